// salvor-probe: runs the engine on image files without the GUI, for tests, benchmarks and cross-checks
// with other tools. Its listings are plain, stable text.
//
//   salvor-probe [global switches] COMMAND ARGS...
//   salvor-probe --help | COMMAND --help

#include <iostream>
#include <string>
#include <vector>

#include "core/data_folders.h"
#include "core/logger.h"
#include "core/startup.h"
#include "disk/disk.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"

namespace {

// Ties a command word to its handler and its two help texts. The pointers refer to string literals
// and a plain function, so a row owns nothing and the whole table can be constant.
struct Command {
    const char* name;
    // What it returns becomes the process's exit code unchanged, so a handler keeps to the codes
    // printUsage promises: 0 for done whole, 1 for something that was not, 2 for wrong arguments.
    // It writes to the streams it is given; main passes standard output and standard error.
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    // Printed after "usage: salvor-probe " for a single command and after two spaces in the full
    // list. It therefore starts with the command word and carries no line feed at its end, as both
    // places add one.
    const char* synopsis;
    // Printed as it stands straight after the synopsis line, with nothing added behind it. Each
    // text has to end with a line feed, or the next command's synopsis would run on in its last
    // line.
    const char* help;  // what it does and prints, each line indented
};

// The one place that makes a command known: findCommand looks names up here, and printUsage prints
// the rows in this order. The first row with a matching name wins, so a name used twice would hide
// the later row. A new command that writes to its target also has to be added to the sentence on
// --yes in printUsage, which is fixed text.
const Command kCommands[] = {
    {"disks", salvor::probe::disksCommand, "disks [IMAGE...]",
     "    Lists each image's disk and the partitions found on it, one line each:\n"
     "      index  first-block  block-count  type  block-size  name\n"
     "    A partition's index D.P is what --partition of ls, scan, save, report and search takes. Without\n"
     "    an image, lists the machine's disks and their partitions:\n"
     "      index  device-path  size-bytes  sector-size  kind  name  mount-points\n"},
    {"raid", salvor::probe::raidCommand,
     "raid --level 0|5|jbod [--stripe BYTES] [--order 0,1,2] [--parity ROTATION] [--first BLOCK] MEMBER... "
     "-- "
     "ls|scan ARGS...",
     "    Assembles the RAID set of the member images (\"-\" for a missing member; RAID 5 rebuilds it) and\n"
     "    runs ls or scan on it, with their own arguments after -- (no image). --order names the member at\n"
     "    each position, from 0; --parity is one of forward backward forwarddyn backwarddyn forwarddelay\n"
     "    backwarddelay; --first is the block where the data begin on every member. The set is disk 0\n"
     "    for --partition, as an image is: --partition 0.1 (or 1) reads its second partition; the index\n"
     "    after the members (a set of two members is disk 2) names it too. A volume found whose root\n"
     "    folder cannot be read, or with a folder or item damaged, adds a word on the layout to check.\n"},
    {"raid-probe", salvor::probe::raidProbeCommand,
     "raid-probe [--level 0|5] [--first \"0 63\"] [--stripes \"16 128\"] [--parity LIST] [--orders] [--top "
     "N] "
     "MEMBER...",
     "    Tries the candidate layouts on the member images and prints the best, one line each:\n"
     "      rank  order  first-block  stripe-blocks  rotation  score  jumps  prate  cmp  raiddelta  "
     "rawdelta\n"
     "    --orders also tries the member orders. Progress goes to standard error; Ctrl-C stops.\n"},
    {"diagnose", salvor::probe::diagnoseCommand, "diagnose IMAGE [--burst BYTES] [--map]",
     "    Reads the whole image and classifies every block; prints the blocks of each class\n"
     "    (unknown used fs free bad pttable), one line each, then the bad-block ranges:\n"
     "      bad-range  first  last\n"
     "    and with --map the runs of one class: run  first  count  class\n"
     "    Bad blocks, and a stop before the end, count as what could not be read.\n"},
    {"smart", salvor::probe::smartCommand, "smart DEVICE [--names FILE] [--enable]",
     "    Prints the drive's identify lines and its SMART attributes (needs root), one line each:\n"
     "      id  flags  current  worst  threshold  raw  name\n"
     "    A drive without SMART data (NVMe, most USB bridges) prints \"no data: \" and why. --enable\n"
     "    switches SMART on where the drive has it off. The names come from FILE, else from the\n"
     "    program's SMART attribute names file (smart/smart.db beside it).\n"},
    {"ls", salvor::probe::lsCommand,
     "ls FOLDER | IMAGE [--partition D.P | --offset BYTES] [--fs LIST] [--md5]",
     "    Lists the tree of a folder, or of the file system in an image (the whole disk, partition D.P as\n"
     "    disks numbers it, or the volume that starts BYTES into the image), sorted by path, one line each:\n"
     "      path  size  kind  flags  modified (UTC)  [md5]\n"
     "    In a path, a name's backslash, tab, line breaks and other control characters are escaped (\\\\,\n"
     "    \\t, \\n, \\r, \\xNN) and so is a \"/\" that a name holds (\\x2F); the PATHs of the other "
     "commands\n"
     "    may be given so.\n"
     "    --fs LIST (FAT,NTFS,ExFAT,ext,ISO,HFS,Raw; any case) names the file systems an image is read\n"
     "    with, in every command that takes it: the volume at the place mounts only as one of them, and a\n"
     "    scan searches with their readers alone (Raw: the carving). Where none is found, the blocks\n"
     "    that could not be read while one was looked for are named, and when the whole disk holds\n"
     "    partitions, they are named (with --fs, also those holding one of its file systems).\n"
     "    Flags: Damaged, a structure of the item failed its\n"
     "    check (a checksum, a fix-up, a size beyond its clusters, a first cluster outside the volume, a\n"
     "    FAT chain that no copy of the table could give or that runs into a free or bad-marked entry):\n"
     "    what is shown of it may be wrong or short;\n"
     "    Unreadable (found by --md5), its data hold sectors that could not be read, zeros in their place,\n"
     "    or could not be read whole at all; or its record could not be read (no size, no data).\n"
     "    Such items, a folder whose entries are damaged (those that could be read are listed), a folder\n"
     "    of which nothing could be read and a root folder that cannot be read are counted (files and\n"
     "    folders apart) or named on standard error, as is a structure the volume was mounted without (a\n"
     "    Joliet tree that cannot be read, the primary tree listed in its place; an HFS+ catalog). Deleted\n"
     "    items flagged Damaged (their clusters are free to be reused) are counted apart, as a note.\n"},
    {"scan", salvor::probe::scanCommand,
     "scan IMAGE --scenario deleted|lost|volumes|carve [--partition D.P | --offset BYTES] [--fs LIST] "
     "[--files] [--mime EXPR] [--md5]",
     "    Runs the engine's scan of the image, or of one partition of it, and lists what it found as ls\n"
     "    does. deleted: deleted files of the volumes; lost: files of damaged or re-formatted volumes;\n"
     "    volumes: partitions whose table entry is gone, one line each\n"
     "      lost  first-block  block-count  type  block-size  name\n"
     "    and with --files the tree of each of them, its paths under lost@FIRST-BLOCK/; carve: files found\n"
     "    by their content alone, as CATEGORY/MINOR/BLOCK.EXT (--mime \"image/*|*/pdf\" picks the types);\n"
     "    such a file whose end was not found runs to the next file found and is flagged SizeEstimated.\n"
     "    --fs LIST (as for ls) limits the file systems searched (Raw: the carving). Without it a\n"
     "    volume is searched for its own file system, as the program presets it, with the carving added for\n"
     "    deleted files on a whole disk; where no file system is found, every one is searched. The choice\n"
     "    and the progress go to standard error; Ctrl-C cancels. Blocks of the disk that the scan could\n"
     "    not read are counted and named there too.\n"},
    {"save", salvor::probe::saveCommand,
     "save SOURCE --to DIR [--scenario S|carve] [--partition D.P | --offset BYTES] [--fs LIST] "
     "[--overwrite skip|rename|overwrite] [PATH...]",
     "    Saves items of an image (the whole disk, partition D.P or the volume BYTES into it, as ls reads\n"
     "    them; browsed, or scanned with --scenario as scan scans it) or of a folder into DIR: everything,\n"
     "    or the items at the PATHs (\"docs/a.txt\"). Existing files are renamed by default.\n"
     "    A volume a scan found is saved in a folder named as the window names it: its label, else its\n"
     "    partition and kind (the PATHs are those scan lists). Each file or folder that could not be\n"
     "    saved is named (\"not saved: PATH: WHY\": also a folder that could not be read whole, whose\n"
     "    missing files are not known, a file whose record could not be read and one whose first cluster\n"
     "    lies outside the volume), and each file written with zeros where the disk could not be read or\n"
     "    from a structure that failed its check\n"
     "    (\"damaged: PATH: WHY\", with the unreadable bytes of the file); a root folder that could not be\n"
     "    read whole, a folder whose own entry failed its check, a structure the volume was mounted\n"
     "    without (as ls says) and blocks of the disk the scan could not read (one error) are said too.\n"
     "    Saving everything of an image browsed, a deleted item flagged Damaged is written as found and\n"
     "    named as a note (\"note: deleted item PATH: WHY\"), no error: its clusters are free to be\n"
     "    reused. Then the summary counts the files written whole, their bytes and the errors (damaged\n"
     "    files among them); all on standard error. A file that does not fit into a full DIR is left out\n"
     "    (what of it was written is removed) and the save goes on with the next.\n"},
    {"image", salvor::probe::imageCommand, "image SOURCE --to FILE [--bad-blocks LIST]",
     "    Writes a new image file of a disk or image (an existing FILE is never replaced). Unreadable\n"
     "    blocks hold \"UNREADABLE BLOCK\" repeated and are listed, one \"first<TAB>last\" line each,\n"
     "    and in LIST as a bad-block list file.\n"},
    {"copy", salvor::probe::copyCommand, "copy SOURCE --to TARGET --yes [--bad-blocks LIST]",
     "    Overwrites TARGET (a disk, or an image file at least as large) with every block of SOURCE and\n"
     "    reads back what it wrote. Unreadable blocks as for image.\n"},
    {"refresh", salvor::probe::refreshCommand, "refresh DISK --yes",
     "    Reads every block of DISK and writes it back in place; unreadable blocks are listed and left\n"
     "    alone.\n"},
    {"wipe-disk", salvor::probe::wipeDiskCommand, "wipe-disk DISK --yes",
     "    Overwrites every block of DISK (a device that is not in use, or an image file) with zeros.\n"},
    {"wipe", salvor::probe::wipeCommand, "wipe IMAGE --scenario deleted PATH... --yes",
     "    Scans the image for deleted items as scan does and overwrites the data and entries of those at\n"
     "    the PATHs (as scan lists them). Prints the wipe report: every item with its outcome. Blocks the\n"
     "    scan could not read are named on standard error as scan names them.\n"},
    {"report", salvor::probe::reportCommand,
     "report SOURCE --html|--text [--scenario S] [--partition D.P | --offset BYTES] [--fs LIST] "
     "[--title TEXT] [PATH...]",
     "    Prints the folder report of an image (where and as ls reads it; or scanned with --scenario as\n"
     "    scan scans it) or folder: every folder's files with size, type, date and id, then its subfolders.\n"
     "    What it went through and could not read whole (folders, Damaged items, blocks the scan could\n"
     "    not read), and a disk where no file system is found, are named on standard error as ls and\n"
     "    scan name them (with --scenario, deleted items flagged Damaged count too).\n"},
    {"search", salvor::probe::searchCommand,
     "search IMAGE --name TEXT [--fuzzy] [--scenario S] [--partition D.P | --offset BYTES] [--fs LIST]",
     "    Prints the paths of the items whose names hold TEXT (ASCII letters in any case; --fuzzy allows\n"
     "    up to two edits), one a line; the image is read as report reads it. Folders that could not be\n"
     "    read whole, where names may be missed, Damaged items, blocks the scan could not read and a disk\n"
     "    where no file system is found are named on standard error as ls and scan name them (with\n"
     "    --scenario, deleted items flagged Damaged count too).\n"},
    {"cleanup", salvor::probe::cleanupCommand, "cleanup FOLDER --yes",
     "    Overwrites the free space of the volume mounted at FOLDER with zeros through files that are\n"
     "    deleted again.\n"},
};

// Kept apart from the command list so that a global switch without its value can be answered with
// these two lines alone, where the full usage would push the complaint off the screen.
const char kGlobalSynopsis[] =
    "usage: salvor-probe [-logfile PATH] [-log LEVEL] [-console] [-debug] [-lang CODE] COMMAND ARGS...\n"
    "       salvor-probe --help | COMMAND --help\n";

// The caller picks the stream: standard output when help was asked for, standard error when the
// command line was wrong. A script that reads the output of a mistyped command thus gets no usage
// text mixed into its data.
void printUsage(std::ostream& out) {
    out << kGlobalSynopsis << "\ncommands:\n";
    // Only the synopsis is indented here, because the help texts bring their own indentation on
    // each line.
    for (const Command& c : kCommands) out << "  " << c.synopsis << "\n" << c.help;
    // This text is a contract with scripts that test the exit code. Code 2 for a missing, unknown
    // or incomplete command comes from answerWithoutCommand, and 1 for an exception from main; the
    // rest is up to the handlers, so a change to what they return has to be matched here.
    out << "\nOnly copy, refresh, wipe-disk, wipe and cleanup write to what they are given, and only with "
           "--yes.\n"
           "Exit codes, for every command: 0 when all it was asked for was done whole and sound; 1 when\n"
           "something was not: sectors that could not be read (Unreadable), a structure that failed its\n"
           "check (Damaged, a damaged folder, a root folder that cannot be read), records a scan found\n"
           "that fit no volume, an item not saved or a block not written, each named or counted on\n"
           "standard error; 2 for wrong arguments. Over an image browsed without --scenario, a deleted\n"
           "item's Damaged is a note, not a failure.\n";
}

// Gives a pointer into the static table, valid for the whole run and not to be freed, or null when
// no row has the name. An empty name and the help words have no row either, so null alone does not
// mean a mistyped command.
const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The answer to a command line that runs no command; -1 when it names a command to run.
int answerWithoutCommand(const salvor::probe::ProbeOptions& options, const Command* command) {
    // Tested before the command itself, so a line with an incomplete global switch runs nothing
    // even where it also names a valid command.
    if (!options.missingValue.empty()) {
        std::cerr << "salvor-probe: " << options.missingValue << " needs a value\n" << kGlobalSynopsis;
        return 2;
    }
    // Has to come before the test for an unknown command: none of these words is in the table, so
    // command is null here and "help" would otherwise be refused with code 2.
    if (options.command == "--help" || options.command == "-h" || options.command == "help") {
        printUsage(std::cout);
        return 0;
    }
    // Without a command there is nothing to do, which counts as a wrong call: the same text as for
    // --help, but on standard error and with code 2.
    if (options.command.empty()) {
        printUsage(std::cerr);
        return 2;
    }
    // Also guards what follows: below this point command is not null, both for the help text here
    // and for the call in main.
    if (!command) {
        std::cerr << "salvor-probe: unknown command " << options.command << "\n";
        printUsage(std::cerr);
        return 2;
    }
    // Answered before any handler runs, so asking for help on a command that overwrites, such as
    // wipe-disk, leaves the disk untouched even when a target stands on the same line.
    if (salvor::probe::asksForHelp(options.args)) {
        std::cout << "usage: salvor-probe " << command->synopsis << "\n" << command->help;
        return 0;
    }
    // Lies outside the exit codes given above (0 and 2), so main can tell "go on" from an answer
    // by its sign alone.
    return -1;
}

}  // namespace

// Set-up, one command, tear-down. The command line is judged before the logger, the disk module
// and the language are started, so a wrong or help-only call leaves by the early return with none
// of them to shut down.
int main(int argc, char** argv) {
    // Stands ahead of the option parsing, whose result holds strings and vectors, and so ahead of
    // the first memory that main itself asks for.
    salvor::InitProcessHeap();
    const auto options = salvor::probe::parseProbeOptions(argc, argv);
    // May be null at this point, for an unknown word as well as for "--help" or no command at all;
    // answerWithoutCommand sorts these cases out, and nothing may use the pointer before it has.
    const Command* command = findCommand(options.command);
    // For example, "salvor-probe ls --help" gives 0 and ends here, "salvor-probe lss" gives 2 and
    // ends here, and an ordinary command gives -1 and goes on.
    if (const int answer = answerWithoutCommand(options, command); answer >= 0) {
        std::cout.flush();
        return answer;
    }
    // Borrows the characters of the strings in options, which is constant and lives until main
    // returns, so the pointers stay valid. Unlike the real argv, the array has no null pointer at
    // its end; its length is the only bound.
    std::vector<const char*> loggerArgv;
    for (const std::string& a : options.loggerArgs) loggerArgv.push_back(a.c_str());
    // The logger gets only the switches the parser set aside for it. Without such a switch the
    // count is 0 and data() may be null.
    salvor::InitLogger(static_cast<int>(loggerArgv.size()), loggerArgv.data(), "salvor-probe_log.txt", false);
    // The simulation switches ("-SIMREADERRORS", "-SIMCORRUPTDISK") are read from the whole command line.
    salvor::InitDiskModule(argc, argv);
    // Takes the unfiltered command line, as the disk module does, not the part left over for the
    // command. FreeLanguage below is its counterpart.
    salvor::probe::loadLanguage(argc, argv);

    // Starts as a failure, so only a handler that returns normally can turn it into 0.
    int result = 1;
    {
        // Whatever a command put in the run's temporary folder goes with the folder, on every way out.
        const salvor::PrivateTempDirOwner tempDir;
        // The handler stands inside the scope of tempDir. An exception caught here is reported
        // first; the temporary folder's owner is destroyed after that, at the end of the block,
        // and the shut-down below still runs.
        try {
            result = command->run(options.args, std::cout, std::cerr);
        } catch (const std::exception& e) {
            std::cerr << "salvor-probe: " << e.what() << '\n';
            // Code 1 and not 2, since the arguments had been good enough to start the command.
            // Rows printed before the exception stay on standard output, so a caller has to look
            // at the code to know that a listing is cut short.
            result = 1;
        }
    }
    // Done once the temporary folder's owner is gone and before the shut-down, so the command's
    // output is handed over even if something goes wrong in the steps after it.
    std::cout.flush();
    // Shut down in the reverse of the order of starting: the language came after the logger, so it
    // goes first and the logger last.
    salvor::FreeLanguage();
    salvor::ShutdownLogger();
    return result;
}
