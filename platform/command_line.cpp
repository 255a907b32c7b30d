/*
 * Splits a command line into arguments in one pass from left to right, and quotes arguments back
 * into text that the same pass can read. The first error ends the pass, so args may then hold the
 * arguments finished before it and counts only when the result is true. Settings go through the
 * same pass before any macro is replaced.
 */
#include "platform/command_line.h"

#include "core/data_folders.h"

namespace salvor {

namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

}  // namespace

bool splitCommandLine(std::string_view text, std::vector<std::string>& args, std::string* why) {
    args.clear();
    if (text.find('\0') != std::string_view::npos) return fail(why, "a NUL character in the command line");
    std::string current;
    bool inArgument = false;  // set by any character or quote pair, so that "" counts as an argument
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isSeparator(c)) {
            if (inArgument) args.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // argument builds on it.
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return fail(why, "a single quote is not closed");
            current.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return fail(why, "a double quote is not closed");
                const char q = text[i];
                if (q == '"') break;
                // Only the four characters tested below lose their backslash: "\$" gives $, while
                // "\n" keeps the backslash and takes the n on the next round.
                if (q == '\\' && i + 1 < text.size()) {
                    const char next = text[i + 1];
                    if (next == '"' || next == '\\' || next == '$' || next == '`') {
                        current += next;
                        i += 2;
                        continue;
                    }
                }
                current += q;
                ++i;
            }
            ++i;
        } else if (c == '\\' && i + 1 < text.size()) {
            current += text[i + 1];
            i += 2;
        } else {
            current += c;
            ++i;
        }
    }
    if (inArgument) args.push_back(std::move(current));
    return true;
}

std::string quoteArgument(std::string_view arg) {
    static constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:=@%+,";
    // An empty argument must become '', or it would vanish when the line is split again.
    if (!arg.empty() && arg.find_first_not_of(kPlain) == std::string_view::npos) return std::string(arg);
    std::string out = "'";
    for (const char c : arg) {
        // A single quote cannot stand inside single quotes: it's becomes 'it'\''s', which closes,
        // adds an escaped quote and reopens.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        // quoteArgument never returns an empty string, so out is empty only before the first
        // argument.
        if (!out.empty()) out += ' ';
        out += quoteArgument(a);
    }
    return out;
}

bool commandArgumentsFromSetting(std::string_view text, std::vector<std::string>& args, std::string* why) {
    if (!splitCommandLine(text, args, why)) return false;
    for (std::string& a : args) a = ReplaceCmdLineVariablesUTF8(a);
    return true;
}

}  // namespace salvor
