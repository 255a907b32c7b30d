#include "tools/salvor-probe/probe_options.h"

#include <algorithm>
#include <cctype>

namespace salvor::probe {

ProbeOptions parseProbeOptions(int argc, const char* const* argv) {
    ProbeOptions o;
    o.loggerArgs.push_back(argc > 0 && argv[0] ? argv[0] : "salvor-probe");
    bool logFile = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        std::string lower = a;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if ((a == "-logfile" || a == "-log") && i + 1 < argc) {
            logFile = logFile || a == "-logfile";
            o.loggerArgs.push_back(a);
            o.loggerArgs.push_back(argv[++i] ? argv[i] : "");
        } else if (a == "-console" || a == "-nologfile" || a == "-constantflush" || lower == "-debug") {
            o.loggerArgs.push_back(a);
        } else if (a == "-SIMREADERRORS" || a == "-SIMCORRUPTDISK") {
            // read by the disk layer from the whole command line
        } else {
            rest.push_back(a);
        }
    }
    if (!logFile) o.loggerArgs.push_back("-nologfile");
    if (!rest.empty()) {
        o.command = rest.front();
        o.args.assign(rest.begin() + 1, rest.end());
    }
    return o;
}

}  // namespace salvor::probe
