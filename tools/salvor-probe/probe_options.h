#pragma once
// The probe's command line: the logger's switches (handed to InitLogger) apart from the command and its
// arguments, and the checks every command makes of its own arguments before it opens anything.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace salvor::probe {

struct ProbeOptions {
    // argv for InitLogger: the program, the logger's switches and their values.
    std::vector<std::string> loggerArgs;
    std::string command;
    std::vector<std::string> args;
    // A global switch that wants a value came last.
    std::string missingValue;
};

// Logger switches: -logfile PATH, -log LEVEL, -console, -nologfile, -constantflush, -debug (any case);
// -lang CODE picks the language of the texts (read by the translation table from the whole command line).
// They may stand anywhere; without -logfile the probe writes no log file.
ProbeOptions parseProbeOptions(int argc, const char* const* argv);

// True when the arguments ask for help ("--help" or "-h" before a "--").
bool asksForHelp(const std::vector<std::string>& args);

// An option a command takes: "--md5" (a switch) or "--to" with a value.
struct KnownOption {
    std::string_view name;
    bool takesValue = false;
};

struct CommandLine {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;  // a switch maps to ""

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    std::string value(std::string_view name) const;
};

// Splits a command's arguments into options and the rest. An argument that starts with "-" (and is not
// "-" alone) is an option unless a "--" came before it. nullopt, with the complaint written to err, for
// an unknown option, an option given twice or one that lacks its value.
std::optional<CommandLine> parseCommandLine(std::string_view command, const std::vector<std::string>& args,
                                            std::span<const KnownOption> known, std::ostream& err);

// Writes "salvor-probe COMMAND: WHAT" and where the help is; returns the exit code 2.
int refuseArguments(std::string_view command, std::string_view what, std::ostream& err);

// A decimal number without sign that fits 64 bits.
std::optional<uint64_t> parseUnsigned(std::string_view text);

// "D.P" (partition P of disk D, as `disks` numbers them) or "P" (a partition of disk 0).
struct PartitionIndex {
    uint32_t disk = 0;
    uint32_t partition = 0;
};
std::optional<PartitionIndex> parsePartitionIndex(std::string_view text);

// Where in an image a command reads: the whole disk, partition D.P, or the volume from a byte offset on.
struct VolumePlace {
    std::optional<PartitionIndex> partition;
    std::optional<uint64_t> offset;
    bool given() const { return partition || offset; }
    bool wholeDisk() const { return !partition && offset.value_or(0) == 0; }
};

// "--partition D.P" or "--offset BYTES", not both (options the command's KnownOption list must hold).
// Fills the one given and gives nothing; a refused value gives the complaint (for refuseArguments).
std::optional<std::string> parseVolumePlace(const CommandLine& line, VolumePlace& place);

// Why an image could not be opened, for the line "PATH: cannot be opened (WHY)": what the system says of
// the path, or that it is neither a regular file nor a block device (a FIFO, a socket, /dev/zero ...).
std::string whyNotOpened(const std::string& path);

}  // namespace salvor::probe
