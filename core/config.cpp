/*
 * Builds the settings store from up to three INI layers: a default one, an optional setup one and
 * the user's. A read starts at the default layer and lets setup, then user, override it; a write
 * changes the user layer only and saves it at once. A layer that cannot be loaded is left empty,
 * nameless and marked as failed, and the TConfig constructor decides what takes its place.
 * InitConfig must run before Config() gives a store, and FreeConfig ends it.
 */
#include "core/config.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/crypted_file_stream.h"
#include "core/data_folders.h"
#include "core/file_access.h"
#include "core/file_stream.h"
#include "core/logger.h"

namespace salvor {
namespace {

// Settings files are a few kilobytes; anything this large is no settings file.
constexpr int64_t kMaxSettingsFileBytes = 16 * 1024 * 1024;
// How many "<name>.bad-N" backups are tried before giving up on keeping a damaged user file aside.
constexpr int kMaxBackupNames = 1000;

// The folder part of a path, which UpdateFile syncs after its rename: "/etc/a.ini" gives "/etc",
// "/a.ini" gives "/" and a bare "a.ini" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads a whole number: an optional sign, then decimal digits or "$" and hexadecimal digits. Hexadecimal
// takes the full 64 bits ("$FFFFFFFFFFFFFFFF" is -1).
bool parseInt64(std::string_view s, int64_t& out) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Tested after the sign is gone, so a lone "-" is refused like an empty text.
    if (s.empty()) return false;
    uint64_t u = 0;
    if (s[0] == '$') {
        s.remove_prefix(1);
        // 16 hexadecimal digits fill 64 bits.
        if (s.empty() || s.size() > 16) return false;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 16);
        if (ec != std::errc() || p != s.data() + s.size()) return false;
        // Negation is done unsigned, where it wraps without undefined behaviour: "-$1" becomes 0 -
        // 1, all bits set, and so -1.
        out = static_cast<int64_t>(negative ? 0 - u : u);
        return true;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 10);
    // The parse must reach the end of the text, so "12abc" is refused rather than read as 12. A
    // second sign fails too, because from_chars takes none for an unsigned type.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is
        // INT64_MIN and is accepted.
        if (u > uint64_t{1} << 63) return false;
        out = static_cast<int64_t>(0 - u);
    } else {
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(u);
    }
    return true;
}

// Keeps a value on one line, since a line break inside it would be read back as separate lines of
// the INI text. Each character is replaced on its own, so "\r\n" leaves two spaces.
std::string oneLine(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

// Accepts strict UTF-8 without control characters other than tab, CR and LF. load() uses it on the
// deciphered bytes to turn away content that is no text. An empty text passes.
bool isPlausibleSettingsText(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
            if (c == 0x7F) return false;
            ++i;
            continue;
        }
        // The lead byte gives the length and the top bits, and each following byte adds six. E2 82
        // AC starts with 2, grows to 0x82 and ends as 0x20AC. A stray continuation byte matches no
        // lead pattern and is refused.
        size_t len = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        // Must come before the loop below, which reads len - 1 bytes beyond the lead byte.
        if (text.size() - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len. C0 80 decodes to 0, below
        // 0x80, and is refused as overlong; ED A0 80 gives 0xD800, a surrogate, and is refused
        // too.
        static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// --- one layer ---

std::unique_ptr<TEncryptedIniFile> TEncryptedIniFile::CreateInMemory() {
    std::unique_ptr<TEncryptedIniFile> layer(new TEncryptedIniFile());
    // No file name is set here, so UpdateFile reports success for this layer without touching the
    // disk.
    layer->fEnciphered = true;
    layer->fKeyByte = 0;
    layer->fFileMode = fmOpenReadWrite;
    return layer;
}

// With fmCreate the file is written at once from the still empty layer instead of being read.
// Errors are not thrown from the load or the save: the caller has to ask loadFailed().
TEncryptedIniFile::TEncryptedIniFile(std::string fileName, bool enciphered, uint8_t keyByte,
                                     uint16_t fileMode)
    : fFileName(std::move(fileName)), fEnciphered(enciphered), fKeyByte(keyByte), fFileMode(fileMode) {
    if (fFileName.empty()) {
        fLoadFailed = true;
        return;
    }
    if (fFileMode == fmCreate) {
        if (!UpdateFile()) {
            fFileName.clear();
            fLoadFailed = true;
        }
        return;
    }
    load();
}

void TEncryptedIniFile::load() {
    try {
        // Reading needs no write access, whatever the layer is opened for later.
        std::unique_ptr<TStream> stream = OpenStream(fmOpenRead);
        const int64_t size = stream->getSize();
        // The size is checked before the buffer is allocated, so an absurd file costs no memory.
        if (size < 0 || size > kMaxSettingsFileBytes)
            throw EInOutError("settings file of " + std::to_string(size) + " bytes refused");
        std::string text(static_cast<size_t>(size), '\0');
        stream->ReadBuffer(text.data(), size);
        if (!isPlausibleSettingsText(text)) throw EConvertError("not a settings text");
        loadFromText(text, CommentRule::CutAtSemicolon);
    } catch (const std::exception& e) {
        // Argument 0 is the message and 1 the exception's address, so the file name is number 2.
        salvor::logException(e, "cannot load settings file %2:s: %0:s", fFileName);
        clear();
        // Without its name the layer can no longer be saved, so a later UpdateFile cannot
        // overwrite the file that could not be read.
        fFileName.clear();
        fLoadFailed = true;
    }
}

// A key byte of 0 selects the built-in key. UpdateFile makes the same choice, and the two must
// agree or a saved file could not be read back.
std::unique_ptr<TStream> TEncryptedIniFile::OpenStream(uint16_t mode) const {
    if (fEnciphered)
        return std::make_unique<TCryptedFileStream>(fFileName, fKeyByte ? fKeyByte : builtInSettingsKey(),
                                                    mode);
    return std::make_unique<TFileStreamUNC>(fFileName, mode);
}

// Saves by writing a temporary file in the same folder and renaming it over the old one. Staying
// in one folder keeps the rename within a file system and therefore atomic: a reader finds the old
// settings or the new ones, not half a file.
bool TEncryptedIniFile::UpdateFile() {
    if (fFileName.empty()) return true;
    const std::string folder = folderOf(fFileName);
    std::string tempName = fFileName + ".new-XXXXXX";
    try {
        // mkostemp replaces the X's inside tempName, so from here on the string holds the real
        // name used by the rename and the cleanup.
        const int fd = mkostemp(tempName.data(), O_CLOEXEC);
        if (fd < 0)
            throw EInOutError(std::string("cannot create a file next to it: ") + std::strerror(errno));
        UniqueFd owned(fd);
        std::unique_ptr<TFileStreamUNC> stream;
        if (fEnciphered)
            stream = std::make_unique<TCryptedFileStream>(std::move(owned), tempName,
                                                          fKeyByte ? fKeyByte : builtInSettingsKey());
        else
            stream = std::make_unique<TFileStreamUNC>(std::move(owned), tempName);
        const std::string text = toText();
        stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        // The data must be on disk before the rename, or a crash could leave the final name
        // pointing at an incomplete file.
        if (fsync(stream->handle()) != 0) throw EInOutError(std::string("fsync: ") + std::strerror(errno));
        stream.reset();
        giveBackToInvokingUser(tempName);
        if (rename(tempName.c_str(), fFileName.c_str()) != 0)
            throw EInOutError(std::string("rename: ") + std::strerror(errno));
        // The rename itself reaches the disk with the folder.
        if (const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
            // The result is ignored: the new file is already in place, so the save still counts as
            // done.
            fsync(dirFd);
            close(dirFd);
        }
        return true;
    } catch (const std::exception& e) {
        // Nothing after a successful rename throws, so the previous settings file is still in
        // place here and only the temporary one is removed.
        unlink(tempName.c_str());
        salvor::logException(e, "cannot save settings file %2:s: %0:s", fFileName);
        return false;
    }
}

int64_t TEncryptedIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
    const std::string* value = findValue(section, key);
    if (!value) return def;
    std::string text = *value;
    // Rewrites the C prefix to the form parseInt64 knows: "0x1F" becomes "$1F" and reads as 31. A
    // bare "0x" is left as it is, fails to parse and gives def.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
    int64_t result = 0;
    return parseInt64(text, result) ? result : def;
}

// Changes the layer in memory only; the caller saves it with UpdateFile.
void TEncryptedIniFile::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
    writeString(section, key, std::to_string(value));
}

// --- the store ---

ConfigValue::ConfigValue(double value) {
    // to_chars writes the shortest text that reads back as the same double, with a point whatever
    // the locale. 64 bytes are ample for that.
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    fText.assign(buf, ec == std::errc() ? p : buf);
}

// The order matters: the default and setup layers are opened first because the path templates and
// switches read below come from them. The user layer does not exist yet at that point, so a user
// file cannot change where it is itself looked for.
TConfig::TConfig() {
    const std::string appId = GetAppID();

    fDefaultFileName = FindResourceFile(appId, "ini", "");
    if (!fDefaultFileName.empty()) {
        Logger().LogFmt(TLogLevel::Info, "reading default config file: %s", fDefaultFileName);
        fDefault = std::make_unique<TEncryptedIniFile>(fDefaultFileName, true, 0, fmOpenRead);
    }
    // From here on fDefault is non-null, whether it was read from a file or is empty.
    if (!fDefault || fDefault->loadFailed()) {
        Logger().Log(TLogLevel::Error, "cannot read default config file => will use in-memory config!");
        fDefault = TEncryptedIniFile::CreateInMemory();
    }

    fSetupFileName = FindResourceFile("setup", "ini", "");
    if (!fSetupFileName.empty()) {
        Logger().LogFmt(TLogLevel::Info, "reading setup config file: %s", fSetupFileName);
        // Unlike the other two layers, this one is read as plain text.
        fSetup = std::make_unique<TEncryptedIniFile>(fSetupFileName, false, 0, fmOpenRead);
        if (fSetup->loadFailed()) fSetup.reset();
    }

    for (TDataWritePathType kind :
         {dwptUserConfig, dwptSessionData, dwptLogging, dwptSave, dwptDatabase, dwptTempData})
        setDataWritePathTemplate(
            kind, ReadValue("main", dataWritePathSettingsKey(kind), dataWritePathTemplate(kind)));

    fUserDiskWriteEnabled = readBool("main", "enableUserCfgDiskWrite", true);
    try {
        if (readBool("main", "enableUserCfgFile", true)) {
            fUserFileName = GetAllowedDataWritePath(dwptUserConfig) + appId + ".ini";
            if (FileExistsUNC(fUserFileName)) {
                Logger().LogFmt(TLogLevel::Info, "reading user config file: %s", fUserFileName);
                auto user = std::make_unique<TEncryptedIniFile>(fUserFileName, true, 0, fmOpenReadWrite);
                if (!user->loadFailed()) {
                    fUser = std::move(user);
                } else {
                    // Keep what could not be read: the user's settings may still be in there.
                    std::string backup;
                    // A name already taken gives EEXIST and the next number is tried: with
                    // ".bad-1" present the file becomes ".bad-2". Another error would recur with
                    // each number, so it ends the search.
                    for (int n = 1; n <= kMaxBackupNames && backup.empty(); ++n) {
                        const std::string candidate = fUserFileName + ".bad-" + std::to_string(n);
                        if (RenameFileUNC(fUserFileName, candidate))
                            backup = candidate;
                        else if (errno != EEXIST)
                            break;
                    }
                    if (backup.empty()) {
                        Logger().LogFmt(TLogLevel::Error,
                                        "cannot keep the unreadable user config file %s aside => will use "
                                        "in-memory userconfig",
                                        fUserFileName);
                        // Setting fUser here also skips the creation below, which would replace
                        // the unreadable file still lying under that name.
                        fUser = TEncryptedIniFile::CreateInMemory();
                    } else {
                        // fUser stays null, so the block below sets up a fresh layer now that the
                        // old file has been moved away.
                        Logger().LogFmt(TLogLevel::Error, "unreadable user config file kept as %s", backup);
                    }
                }
            }
        }
        if (!fUser) {
            // Without a name ("enableUserCfgFile" false) the layer stays nameless and in memory.
            if (fUserDiskWriteEnabled) {
                Logger().LogFmt(TLogLevel::Error,
                                "cannot read user config file => will create new userconfig file %s",
                                fUserFileName);
                // loadFailed() is not asked: a layer whose file could not be created is kept and
                // holds its settings in memory.
                fUser = std::make_unique<TEncryptedIniFile>(fUserFileName, true, 0, fmCreate);
            } else {
                Logger().Log(TLogLevel::Error, "disk write is disabled => will create in-memory userconfig");
                fUser = TEncryptedIniFile::CreateInMemory();
            }
        }
    } catch (const std::exception& e) {
        salvor::logException(e, "TConfig.create: EXCEPTION occured: %s at address: %p ");
        // Reads go on with the remaining layers, while WriteValue and WriteInt64 return false.
        fUser.reset();
    }
}

// Nothing is saved here, since each write has already called UpdateFile.
TConfig::~TConfig() = default;

// The last layer that has the key wins, even with an empty value; def counts only when no layer
// has it. "TRUE" or "False" come back in lower case, which readBool relies on for its exact
// comparison.
std::string TConfig::ReadValue(std::string_view section, std::string_view key, const ConfigValue& def) const {
    const std::string* value = fDefault ? fDefault->findValue(section, key) : nullptr;
    std::string text = value ? *value : def.text();
    if (fSetup)
        if (const std::string* v = fSetup->findValue(section, key)) text = *v;
    if (fUser)
        if (const std::string* v = fUser->findValue(section, key)) text = *v;
    if (sameTextAscii(text, "true")) return "true";
    if (sameTextAscii(text, "false")) return "false";
    return text;
}

bool TConfig::readBool(std::string_view section, std::string_view key, bool def) const {
    const std::string text = ReadValue(section, key, def);
    if (text == "true") return true;
    if (text == "false") return false;
    int64_t n = 0;
    // Numbers count as well: "0" is false and "2" is true, while a text such as "yes" gives def.
    return parseInt64(text, n) ? n != 0 : def;
}

// Each layer's result is the next one's default. With 5 in the default layer and "abc" in the user
// layer the answer is 5, whereas ReadValue would return "abc".
int64_t TConfig::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
    int64_t value = fDefault ? fDefault->ReadInt64(section, key, def) : def;
    if (fSetup) value = fSetup->ReadInt64(section, key, value);
    if (fUser) value = fUser->ReadInt64(section, key, value);
    return value;
}

// False means there is no user layer or the save failed; in the second case the new value still
// holds in memory. A nameless layer gives true although nothing reaches the disk.
bool TConfig::WriteValue(std::string_view section, std::string_view key, const ConfigValue& value) {
    if (!fUser) return false;
    fUser->writeString(section, key, oneLine(value.text()));
    return fUser->UpdateFile();
}

bool TConfig::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
    if (!fUser) return false;
    fUser->WriteInt64(section, key, value);
    return fUser->UpdateFile();
}

// --- the global store ---

namespace {
// A static inside a function is built on first use, so it does not depend on the initialization
// order of other globals.
std::unique_ptr<TConfig>& globalConfig() {
    static std::unique_ptr<TConfig> config;
    return config;
}
}  // namespace

void InitConfig() {
    Logger().Log(TLogLevel::Info, "initializing config");
    // The new store is complete before it replaces an earlier one, and pointers obtained from
    // Config() before that become invalid.
    globalConfig() = std::make_unique<TConfig>();
}

void FreeConfig() {
    Logger().Log(TLogLevel::Info, "freeing config");
    globalConfig().reset();
}

// The pointer stays owned by the global store; it is null before InitConfig and after FreeConfig.
TConfig* Config() {
    return globalConfig().get();
}

}  // namespace salvor
