// salvor-ini: enciphers a plain settings file (to ship it as the default settings beside the program)
// or deciphers an enciphered one (to read or edit it).
//
//   salvor-ini encipher IN OUT
//   salvor-ini decipher IN OUT
//
// The logger's switches (-logfile PATH, -nologfile, -console, -log LEVEL ...) may be given as well.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/crypted_file_stream.h"
#include "core/file_stream.h"
#include "core/ini_file.h"
#include "core/logger.h"
#include "core/startup.h"

using namespace salvor;

namespace {

// Settings files are small; this keeps a wrong argument from filling the memory.
constexpr int64_t kMaxBytes = 16 * 1024 * 1024;

void usage() {
    std::fputs("usage: salvor-ini encipher IN OUT\n"
               "       salvor-ini decipher IN OUT\n"
               "  encipher: IN is a plain settings file, OUT its enciphered copy\n"
               "  decipher: IN is an enciphered settings file, OUT its plain copy\n",
               stderr);
}

std::string readAll(TStream& in) {
    const int64_t size = in.getSize();
    if (size < 0 || size > kMaxBytes) throw EInOutError("the file is larger than a settings file can be");
    std::string data(static_cast<size_t>(size), '\0');
    in.ReadBuffer(data.data(), size);
    return data;
}

int run(std::string_view command, const std::string& inName, const std::string& outName) {
    if (command == "encipher") {
        TFileStreamUNC in(inName, fmOpenRead);
        const std::string text = readAll(in);
        if (!isPlausibleSettingsText(text))
            std::fprintf(stderr, "salvor-ini: warning: %s does not look like a plain settings text\n",
                         inName.c_str());
        TCryptedFileStream out(outName, fmCreate);
        out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        Logger().LogFmt(TLogLevel::Info, "salvor-ini: enciphered %s into %s", inName, outName);
        return 0;
    }
    TCryptedFileStream in(inName, fmOpenRead);
    const std::string text = readAll(in);
    if (!isPlausibleSettingsText(text))
        std::fprintf(stderr, "salvor-ini: warning: %s does not decipher to a settings text (another key?)\n",
                     inName.c_str());
    TFileStreamUNC out(outName, fmCreate);
    out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    Logger().LogFmt(TLogLevel::Info, "salvor-ini: deciphered %s into %s", inName, outName);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InitSalvorLogging(argc, argv);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-logfile" || a == "-log") {
            ++i;  // the option's value
        } else if (a == "-console" || a == "-nologfile" || a == "-constantflush" ||
                   sameTextAscii(a, "-debug")) {
        } else {
            words.emplace_back(a);
        }
    }
    int rc = 2;
    if (words.size() == 3 && (words[0] == "encipher" || words[0] == "decipher")) {
        try {
            rc = run(words[0], words[1], words[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "salvor-ini: %s\n", e.what());
            Logger().LogFmt(TLogLevel::Error, "salvor-ini: %s", e.what());
            rc = 1;
        }
    } else {
        usage();
    }
    ShutdownLogger();
    return rc;
}
