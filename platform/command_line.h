#pragma once
// Command lines taken from settings, split into argument vectors for the process launcher. Nothing here
// runs a shell or expands anything: "$HOME", ";", "|", "&", "*", "~" and backquotes are plain characters.
//
// Splitting rules (a small subset of the POSIX shell's quoting):
//   blanks, tabs and line ends outside quotes separate arguments;
//   '...'   everything up to the next single quote, as it stands;
//   "..."   everything up to the next unescaped double quote; inside, a backslash before '"', '\', '$'
//           or a backquote gives that character, any other backslash stays;
//   \c      outside quotes, the character c as it stands (a backslash at the very end stays itself);
//   quotes group: a"b c"d is one argument (ab cd), and "" is an empty argument.
//
// Threads: pure functions, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace salvor {

// The arguments of the command line; false (with the reason in why) for an unterminated quote or a NUL
// character, which no argument can carry.
bool splitCommandLine(std::string_view commandLine, std::vector<std::string>& args,
                      std::string* why = nullptr);

// The argument quoted so that splitCommandLine gives it back unchanged; as it stands when it needs no
// quotes. For log lines and messages: nothing is ever run through a shell.
std::string quoteArgument(std::string_view arg);
// The arguments joined by blanks, each quoted where needed.
std::string joinCommandLine(const std::vector<std::string>& args);

// A command from the settings: split first, then the path macros replaced in each argument on its own
// (ReplaceCmdLineVariablesUTF8), so that a macro's value never splits into more arguments or adds any.
// False when the text does not split.
bool commandArgumentsFromSetting(std::string_view text, std::vector<std::string>& args,
                                 std::string* why = nullptr);

}  // namespace salvor
