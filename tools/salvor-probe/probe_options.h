#pragma once
// The probe's command line: the logger's switches (handed to InitLogger) apart from the command and its
// arguments.

#include <string>
#include <vector>

namespace salvor::probe {

struct ProbeOptions {
    // argv for InitLogger: the program, the logger's switches and their values.
    std::vector<std::string> loggerArgs;
    std::string command;
    std::vector<std::string> args;
};

// Logger switches: -logfile PATH, -log LEVEL, -console, -nologfile, -constantflush, -debug (any case).
// Without -logfile the probe writes no log file.
ProbeOptions parseProbeOptions(int argc, const char* const* argv);

}  // namespace salvor::probe
