#pragma once
// The probe's commands. Each writes its listing to out and its complaints to err, and returns the exit
// code: 0 done, 1 something could not be read, 2 wrong arguments. Arguments are checked before any
// image is opened.

#include <ostream>
#include <string>
#include <vector>

namespace salvor::probe {

// disks: the machine's disks, each with its partitions (those of its partition table, then the
// kernel's), one line each:
//   index  device-path  size-bytes  sector-size  kind  name  mount-points
// kind is disk, partition, loop, cd-dvd, dm, md, or "table:" and the table's type text; mount points are
// separated by commas, "-" for none.
// disks IMAGE...: every disk the disk manager lists for the images, and its partitions, one line each:
//   index  first-block  block-count  type  block-size  name
// A disk's index is its place in the list ("0"), a partition's is the disk's and its own ("0.1"); a
// disk's type is its disk type ("Unknown", "CD_DVD"), a partition's its type text ("FAT", "0xCD", a GUID).
int disksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// ls PATH [--md5] | ls IMAGE [--partition D.P | --offset BYTES] [--fs LIST] [--md5]: every item below the
// folder or the volume's root, sorted by path, one line each:
//   path  size  kind  flags  modified (UTC)  [md5]
// kind is r d l p s c b as find and fls print them; links are listed, never followed, and a folder of
// another file system is listed but not entered. With --md5 a file that cannot be read whole shows
// "read-error" (exit code 1). Where no file system is found, the blocks that could not be read while one
// was looked for are named on standard error, and when the whole disk of an image holds partitions, they
// are named there as disks lists them; save, report and search say the same. --fs means the same in every
// command that takes it (parseFileSystemOption): the volume mounts only as one of its file systems, a scan
// searches with their readers alone.
int lsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// scan IMAGE --scenario deleted|lost|volumes [--partition D.P | --offset BYTES] [--fs LIST] [--files]
// [--md5]: the engine's scan of the image (or of the partition, or of the part from the offset on) in its
// worker, then what it found, listed as ls lists a tree. Progress goes to standard error; Ctrl-C cancels.
// The volumes scenario then lists the lost partitions it added to the disk, one line each:
//   lost  first-block  block-count  type  block-size  name
// and with --files, after each, the tree of its file system with the paths under "lost@FIRST-BLOCK/".
int scanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// save SOURCE --to DIR [--scenario S] [--partition D.P | --offset BYTES] [--fs LIST]
// [--overwrite skip|rename|overwrite] [PATH...]: saves a selection (everything by default) of an image (at
// the place ls reads; browsed, or scanned as scan scans it) or a folder through the engine's save. A
// summary goes to standard error; exit code 1 when anything could not be saved, or the scan could not
// read blocks it went over (named as scan names them, one error of the summary).
int saveCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// smart DEVICE [--names FILE] [--enable]: the drive's identify lines, then its SMART attributes, one line
// each:
//   id  flags  current  worst  threshold  raw  name
// (names from --names FILE, else from the SMART attribute names file). A drive that gives no SMART data
// prints "no data: " and the reason, exit code 0. SMART is switched on only with --enable.
int smartCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// raid --level 0|5|jbod [--stripe BYTES] [--order 0,1,2] [--parity ROTATION] [--first BLOCK] MEMBER... --
// ls|scan ARGS...: the RAID set of the member images ("-" for a missing member) is the image that ls or
// scan reads; their other arguments are as without raid.
int raidCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// raid-probe [--level 0|5] [--first LIST] [--stripes LIST] [--parity LIST] [--orders] [--top N] MEMBER...:
// the parameter probe's best layouts, one line each:
//   rank  order  first-block  stripe-blocks  rotation  score  jumps  prate  cmp  raiddelta  rawdelta
int raidProbeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// diagnose IMAGE [--burst BYTES] [--map]: the surface scan; blocks per class ("status count"), then the
// bad-block list ("bad-range first last"), with --map the runs ("run first count status").
int diagnoseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// image SOURCE --to FILE [--bad-blocks LIST]: writes a new image file of the disk or image (an existing
// file is never replaced). Blocks that cannot be read hold "UNREADABLE BLOCK" repeated; they are listed
// on standard output, one "first<TAB>last" line per range, and in LIST as a bad-block list (exit code 1).
int imageCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// copy SOURCE --to TARGET --yes [--bad-blocks LIST]: copies every block onto TARGET (a disk or an image
// file at least as large) and reads back what it wrote; unreadable blocks as image lists them.
int copyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// refresh DISK --yes: reads every block and writes it back in place; unreadable blocks are listed as
// image lists them and left alone (exit code 1).
int refreshCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// wipe-disk DISK --yes: overwrites every block of the disk or image with zeros.
int wipeDiskCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// cleanup FOLDER --yes: overwrites the free space of the volume mounted at FOLDER.
int cleanupCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// wipe IMAGE --scenario deleted PATH... --yes: scans the image for deleted items as scan does and
// overwrites the data and entries of those at the PATHs (as the scan lists them); prints the wipe report.
// Exit code 1 when an item was not wiped or the scan could not read blocks it went over.
int wipeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// report SOURCE --html|--text [--scenario S] [--partition D.P | --offset BYTES] [--fs LIST] [--title TEXT]
// [PATH...]:
// the folder report of an image (at the place ls reads; scanned as scan scans it) or folder (of
// everything, or of the items at the PATHs).
int reportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// search IMAGE --name TEXT [--fuzzy] [--scenario S] [--partition D.P | --offset BYTES] [--fs LIST]: the paths
// of the items whose names hold TEXT, one a line, sorted; the image is read as report reads it.
int searchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace salvor::probe
