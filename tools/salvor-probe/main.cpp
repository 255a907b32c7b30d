// salvor-probe: runs the engine on image files without the GUI, for tests, benchmarks and cross-checks
// with other tools. Its listings are plain, stable text.
//
//   salvor-probe [logger switches] COMMAND ARGS...

#include <iostream>
#include <string>
#include <vector>

#include "core/logger.h"
#include "disk/disk.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/probe_options.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    const char* usage;
};

const Command kCommands[] = {
    {"disks", salvor::probe::disksCommand, "disks IMAGE...    list the disks and their partitions"},
    {"ls", salvor::probe::lsCommand,
     "ls FOLDER|IMAGE [--partition D.P | --offset BYTES] [--fs TYPE] [--md5]   list a folder or a volume's tree"},
    {"scan", salvor::probe::scanCommand,
     "scan IMAGE --scenario deleted|lost|volumes [--fs LIST] [--md5]   scan and list what was found"},
    {"save", salvor::probe::saveCommand,
     "save SOURCE --to DIR [--scenario S] [--overwrite skip|rename|overwrite] [PATH...]   save a selection"},
};

int usage() {
    std::cerr << "usage: salvor-probe [-logfile PATH] [-log LEVEL] [-console] [-debug] COMMAND ARGS...\n";
    for (const Command& c : kCommands) std::cerr << "  " << c.usage << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = salvor::probe::parseProbeOptions(argc, argv);
    std::vector<const char*> loggerArgv;
    for (const std::string& a : options.loggerArgs) loggerArgv.push_back(a.c_str());
    salvor::InitLogger(static_cast<int>(loggerArgv.size()), loggerArgv.data(), "salvor-probe_log.txt", false);
    // The simulation switches ("-SIMREADERRORS", "-SIMCORRUPTDISK") are read from the whole command line.
    salvor::InitDiskModule(argc, argv);

    int result = -1;
    for (const Command& c : kCommands) {
        if (options.command == c.name) {
            try {
                result = c.run(options.args, std::cout, std::cerr);
            } catch (const std::exception& e) {
                std::cerr << "salvor-probe: " << e.what() << '\n';
                result = 1;
            }
        }
    }
    if (result < 0) result = usage();
    std::cout.flush();
    salvor::ShutdownLogger();
    return result;
}
