#pragma once
// The settings store. Three ini layers answer every read, the last layer holding the key winning:
//   default  "<appid>.ini" beside the program; enciphered; read only
//   setup    "setup.ini" beside the program; plain text; read only
//   user     "<appid>.ini" in the user-configuration folder (dwptUserConfig); enciphered; every write
//            goes here and is saved at once
// The cipher (crypted_file_stream.h) only hides the text from a casual look: nothing secret belongs in
// a settings file. Settings text: "[section]" and "key=value" lines; everything from a line's first ";"
// on is a comment, so no value holds a ";". Section and key names compare without regard to letter case.
//
// A user file that exists but cannot be read is renamed aside ("<name>.bad-1", "-2" ...) and a new one
// begins; the user file is replaced atomically (a new file in the same folder, flushed to disk, renamed
// over the old one).
//
// Threads: the GUI thread only (created, read, written and freed there); workers get copies of the
// values they need when they start.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/ini_file.h"
#include "core/stream.h"

namespace salvor {

// One layer: an in-memory ini read from its file, written back by UpdateFile.
class TEncryptedIniFile : public MemIniFile {
public:
    // An empty layer that is never loaded nor written.
    static std::unique_ptr<TEncryptedIniFile> CreateInMemory();
    // Loads the layer from its file (keyByte 0: the built-in key). With fmCreate, makes the file empty
    // at once. A file that cannot be read leaves the layer empty and without file name (loadFailed()).
    TEncryptedIniFile(std::string fileName, bool enciphered, uint8_t keyByte, uint16_t fileMode);

    // A new stream on the layer's file in the given mode, enciphered when the layer is.
    std::unique_ptr<TStream> OpenStream(uint16_t mode) const;
    // Saves the layer; nothing without a file name. False (and logged) when the file could not be
    // replaced; the old file is then untouched.
    bool UpdateFile();

    // The key's value read as a 64-bit integer: decimal, "0x" or "$" followed by hexadecimal digits; the
    // default when the key is absent or its text is no such number.
    int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
    // Writes the decimal text (without saving).
    void WriteInt64(std::string_view section, std::string_view key, int64_t value);

    const std::string& fileName() const { return fFileName; }
    bool enciphered() const { return fEnciphered; }
    bool loadFailed() const { return fLoadFailed; }

private:
    TEncryptedIniFile() = default;
    void load();

    std::string fFileName;
    bool fEnciphered = true;
    uint8_t fKeyByte = 0;
    uint16_t fFileMode = 0;
    bool fLoadFailed = false;
};

// A value handed to the store: texts as they are, booleans as "true"/"false", numbers in decimal with a
// "." decimal separator whatever the locale.
class ConfigValue {
public:
    ConfigValue(const char* text) : fText(text ? text : "") {}
    ConfigValue(std::string_view text) : fText(text) {}
    ConfigValue(const std::string& text) : fText(text) {}
    ConfigValue(bool value) : fText(value ? "true" : "false") {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    ConfigValue(T value) : fText(std::to_string(value)) {}
    ConfigValue(double value);
    const std::string& text() const { return fText; }

private:
    std::string fText;
};

class TConfig {
public:
    // Opens the layers and reads the store's own settings (section "main": the folder templates of
    // data_folders.h, "enableUserCfgDiskWrite", "enableUserCfgFile"). Never raises.
    TConfig();
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // The value of the last layer that has the key, else the default. A value that is the word true or
    // false in any letter case comes back in lower case.
    std::string ReadValue(std::string_view section, std::string_view key, const ConfigValue& def) const;
    // As ReadValue, then "true" -> true, "false" -> false, an integer -> not 0, else the default.
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    // Each layer's number in turn, a layer without a valid number keeping the value so far.
    int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;

    // Into the user layer, saved at once; false without user layer or when the file could not be saved.
    // Line breaks in the value become blanks (a value is one line of the file).
    bool WriteValue(std::string_view section, std::string_view key, const ConfigValue& value);
    bool WriteInt64(std::string_view section, std::string_view key, int64_t value);

    const std::string& defaultFileName() const { return fDefaultFileName; }
    const std::string& setupFileName() const { return fSetupFileName; }
    const std::string& userFileName() const { return fUserFileName; }
    bool userDiskWriteEnabled() const { return fUserDiskWriteEnabled; }
    const TEncryptedIniFile* defaultLayer() const { return fDefault.get(); }
    const TEncryptedIniFile* setupLayer() const { return fSetup.get(); }
    const TEncryptedIniFile* userLayer() const { return fUser.get(); }

private:
    std::unique_ptr<TEncryptedIniFile> fDefault;
    std::unique_ptr<TEncryptedIniFile> fSetup;
    std::unique_ptr<TEncryptedIniFile> fUser;
    std::string fDefaultFileName;
    std::string fSetupFileName;
    std::string fUserFileName;
    bool fUserDiskWriteEnabled = true;
};

// Creates the global store ("initializing config") / frees it ("freeing config").
void InitConfig();
void FreeConfig();
// The global store; null outside InitConfig .. FreeConfig.
TConfig* Config();

// Text read from a settings file is taken only when it is UTF-8 without control characters other than
// tab and line ends: anything else is a damaged file or one enciphered with another key.
bool isPlausibleSettingsText(std::string_view text);

}  // namespace salvor
