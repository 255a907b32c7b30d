/*
 * Splits the command line in two passes: parseProbeOptions takes the global switches out of the
 * whole of argv, then parseCommandLine sorts a command's own arguments against the options that
 * command knows. parseVolumePlace reads the resulting CommandLine, and the number parsers under it
 * give nullopt for bad text, leaving the wording of the complaint to their callers. Complaints
 * about arguments go through refuseArguments, which supplies the exit code 2.
 */
#include "tools/salvor-probe/probe_options.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "disk/image_disk.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

// "-log 3 ls a.img" gives loggerArgs {program, "-log", "3", "-nologfile"}, command "ls" and args
// {"a.img"}. The switches are picked out wherever they stand, so a command never sees them among
// its arguments.
ProbeOptions parseProbeOptions(int argc, const char* const* argv) {
    ProbeOptions o;
    o.loggerArgs.push_back(argc > 0 && argv[0] ? argv[0] : "salvor-probe");
    bool logFile = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        std::string lower = a;
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which plain char can hold for non-ASCII bytes.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (a == "-logfile" || a == "-log" || a == "-lang") {
            if (i + 1 >= argc) {
                o.missingValue = a;
                break;
            }
            // The next argument is taken as the value whatever it looks like, even when it starts
            // with "-".
            const std::string value = argv[++i] ? argv[i] : "";
            if (a == "-lang") continue;  // read by the translation table from the whole command line
            logFile = logFile || a == "-logfile";
            o.loggerArgs.push_back(a);
            o.loggerArgs.push_back(value);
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

// Stopping at "--" matters to raid: a "--help" behind it belongs to the inner command.
bool asksForHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// An absent option and a bare switch both give "", so callers that must tell them apart ask has()
// first.
std::string CommandLine::value(std::string_view name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
}

std::optional<CommandLine> parseCommandLine(std::string_view command, const std::vector<std::string>& args,
                                            std::span<const KnownOption> known, std::ostream& err) {
    CommandLine line;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is positional, which lets raid and raid-probe use it for a missing member.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            line.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const auto option =
            std::find_if(known.begin(), known.end(), [&](const KnownOption& s) { return s.name == a; });
        if (option == known.end()) {
            refuseArguments(command, "unknown option " + a, err);
            return std::nullopt;
        }
        if (line.has(a)) {
            refuseArguments(command, a + " is given twice", err);
            return std::nullopt;
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= args.size()) {
                refuseArguments(command, a + " needs a value", err);
                return std::nullopt;
            }
            // Consuming the value here keeps the loop from judging it as an option, so a value may
            // begin with "-".
            value = args[++i];
        }
        line.options.emplace(a, std::move(value));
    }
    return line;
}

int refuseArguments(std::string_view command, std::string_view what, std::ostream& err) {
    err << "salvor-probe " << command << ": " << what << "\n"
        << "Try 'salvor-probe " << command << " --help'.\n";
    return 2;
}

// 20 digits are enough for the largest 64-bit value, 18446744073709551615; leading zeros count
// towards that length.
std::optional<uint64_t> parseUnsigned(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit 5 still fits, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "3" gives disk 0, partition 3, and "1.2" gives disk 1, partition 2. "1.", ".2" and "1.2.3" are
// refused, because parseUnsigned takes neither empty text nor a dot.
std::optional<PartitionIndex> parsePartitionIndex(std::string_view text) {
    const size_t dot = text.find('.');
    const std::optional<uint64_t> disk =
        dot == std::string_view::npos ? 0 : parseUnsigned(text.substr(0, dot));
    const std::optional<uint64_t> part =
        parseUnsigned(dot == std::string_view::npos ? text : text.substr(dot + 1));
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (!disk || !part || *disk > kMax || *part > kMax) return std::nullopt;
    return PartitionIndex{static_cast<uint32_t>(*disk), static_cast<uint32_t>(*part)};
}

std::optional<std::string> parseVolumePlace(const CommandLine& line, VolumePlace& place) {
    if (line.has("--partition") && line.has("--offset")) return "--partition and --offset exclude each other";
    if (line.has("--partition")) {
        place.partition = parsePartitionIndex(line.value("--partition"));
        if (!place.partition)
            return std::string(!line.positional.empty() && isRaidImage(line.positional.front())
                                   ? "--partition wants D.P, the RAID set being disk 0 (0.1), not "
                                   : "--partition wants D.P as disks numbers it (0.1), not ") +
                   line.value("--partition");
    }
    if (line.has("--offset")) {
        place.offset = parseUnsigned(line.value("--offset"));
        if (!place.offset) return "--offset wants a byte count, not " + line.value("--offset");
    }
    return std::nullopt;
}

std::string whyNotOpened(const std::string& path) {
    // The RAID set has no path to check, so it must be sorted out before checkImageFile.
    if (isRaidImage(path)) return raidOpenFailure();
    const ImageProblem problem = checkImageFile(path);
    return problem ? describeImageProblem(problem) : "see the log";
}

}  // namespace salvor::probe
