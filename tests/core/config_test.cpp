/*
 * Checks a settings store that looks a key up in three ini layers: program defaults, then setup,
 * then user, with the last one that has the key winning. Tests write the layer files into a
 * sandbox, construct a TConfig, and compare what it reads, what it writes back and what it logs.
 * The default and user files are enciphered on disk, while the setup file is plain text. Writes go
 * to the user layer, which lives in memory alone when its file or disk writes are turned off.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypted_file_stream.h"
#include "core/settings_sandbox.h"

using namespace salvor;
using namespace salvor::test;

namespace {

// Takes the text by value because the cipher works in place; the caller's string stays readable
// for later comparisons.
std::string enciphered(std::string text) {
    encipherSettingsBytes(text.data(), text.size(), builtInSettingsKey());
    return text;
}
std::string deciphered(std::string bytes) {
    decipherSettingsBytes(bytes.data(), bytes.size(), builtInSettingsKey());
    return bytes;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // The directory iterator promises no order, so the names are sorted to make comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

// The three layer files of the sandbox's program.
struct Layers {
    SettingsSandbox& box;
    void defaults(const std::string& text) { writeFile(box.appDir() + "/salvorapp.ini", enciphered(text)); }
    void setup(const std::string& text) { writeFile(box.appDir() + "/setup.ini", text); }
    void user(const std::string& text) {
        // The user file sits in a folder that has to exist before the file can be written.
        std::filesystem::create_directories(box.path("config/salvor"));
        writeFile(box.userFile(), enciphered(text));
    }
};

}  // namespace

TEST(SettingsCipher, ByteWiseLengthPreservingAndReversible) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (uint8_t key : {uint8_t{0}, uint8_t{0x5C}, uint8_t{0xFF}}) {
        std::string s = all;
        encipherSettingsBytes(s.data(), s.size(), key);
        EXPECT_EQ(s.size(), all.size());
        // Marks each output byte. 256 distinct outputs from 256 distinct inputs mean that no two
        // bytes share a cipher byte, without which deciphering could not be exact.
        std::vector<bool> seen(256);
        for (char c : s) seen[static_cast<uint8_t>(c)] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "not a byte permutation";
        decipherSettingsBytes(s.data(), s.size(), key);
        EXPECT_EQ(s, all);
    }
    std::string text = "[main]\nk=v\n";
    encipherSettingsBytes(text.data(), text.size(), builtInSettingsKey());
    EXPECT_NE(text, "[main]\nk=v\n");
}

TEST(SettingsCipher, StreamEnciphersACopyAndReadsItBack) {
    TempFolder dir;
    const std::string plain = "[main]\nkey=value\n";
    {
        TCryptedFileStream out(dir / "f.ini", fmCreate);
        std::string buffer = plain;
        out.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
        EXPECT_EQ(buffer, plain) << "the caller's buffer was changed";
    }
    // The inner scope has ended the writer by now, so the whole file can be compared with the
    // cipher applied directly to the text.
    EXPECT_EQ(readFile(dir / "f.ini"), enciphered(plain));
    TCryptedFileStream in(dir / "f.ini", fmOpenRead);
    std::string back(plain.size(), '\0');
    in.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, plain);
}

TEST(Config, LastLayerWithTheKeyWins) {
    SettingsSandbox box;
    Layers layers{box};
    layers.defaults("[main]\nk=1\nonlyDefault=d\n[Other]\nName=x\n");
    // Section and key differ in case from the other layers and must still count as the same entry,
    // as must the mixed-case lookups below.
    layers.setup("[MAIN]\nK=2\nonlySetup=s\n");
    layers.user("[main]\nk=3\n");
    {
        TConfig cfg;
        EXPECT_EQ(cfg.ReadValue("main", "k", "0"), "3");
        EXPECT_EQ(cfg.ReadValue("Main", "ONLYDEFAULT", "0"), "d");
        EXPECT_EQ(cfg.ReadValue("main", "onlysetup", "0"), "s");
        EXPECT_EQ(cfg.ReadValue("other", "name", "0"), "x");
        EXPECT_EQ(cfg.ReadValue("main", "absent", "dflt"), "dflt");
        EXPECT_EQ(cfg.ReadValue("main", "absent", 12), "12");
        EXPECT_TRUE(cfg.readBool("main", "absent", true));
    }
    // With k gone from the user file, a newly constructed store must fall back to the setup
    // layer's 2 and not to the default's 1.
    layers.user("[main]\nother=1\n");
    TConfig cfg;
    EXPECT_EQ(cfg.ReadValue("main", "k", "0"), "2");
}

TEST(Config, WritesChangeOnlyTheUserFileAndReplaceItWhole) {
    SettingsSandbox box;
    Layers layers{box};
    layers.defaults("[main]\nk=1\n");
    layers.setup("[main]\nk=2\n");
    // The long value is later replaced by a short one: writing over the old file without cutting
    // it would leave a tail of the old text behind.
    layers.user("[main]\nk=3\nlong=a rather long value that is longer than what follows\n");
    const std::string defaultBytes = readFile(box.appDir() + "/salvorapp.ini");
    const std::string setupBytes = readFile(box.appDir() + "/setup.ini");

    TConfig cfg;
    EXPECT_TRUE(cfg.WriteValue("main", "long", "short"));
    EXPECT_TRUE(cfg.WriteValue("Second", "flag", true));
    EXPECT_TRUE(cfg.WriteInt64("main", "big", int64_t{1} << 40));
    // Line breaks in a value have to become spaces. Kept as they are, they would begin a real
    // [winpe] section at the next load, and the readBool at the end of this test would find true.
    EXPECT_TRUE(cfg.WriteValue("main", "evil", "x\n[winpe]\nisRunningInWinPE=true"));

    EXPECT_EQ(readFile(box.appDir() + "/salvorapp.ini"), defaultBytes);
    EXPECT_EQ(readFile(box.appDir() + "/setup.ini"), setupBytes);
    EXPECT_EQ(deciphered(readFile(box.userFile())),
              "[main]\nk=3\nlong=short\nbig=1099511627776\nevil=x [winpe] isRunningInWinPE=true\n\n"
              "[Second]\nflag=true\n");
    // A single entry shows that replacing the file leaves no temporary file in the folder.
    EXPECT_EQ(folderEntries(box.path("config/salvor")), std::vector<std::string>{"salvorapp.ini"});

    // A second store loads from disk, so these values cannot come from the first one's memory.
    TConfig again;
    EXPECT_EQ(again.ReadValue("main", "long", ""), "short");
    EXPECT_EQ(again.ReadInt64("main", "big", 0), int64_t{1} << 40);
    EXPECT_FALSE(again.readBool("winpe", "isRunningInWinPE", false));
}

TEST(Config, TrueAndFalseAreLowerCasedOnlyAsWholeValues) {
    SettingsSandbox box;
    Layers{box}.defaults("[main]\na=TRUE\nb=False\nc=/data/TrueImages\nd=Trueness\ne=true story\n");
    TConfig cfg;
    EXPECT_EQ(cfg.ReadValue("main", "a", ""), "true");
    EXPECT_EQ(cfg.ReadValue("main", "b", ""), "false");
    EXPECT_EQ(cfg.ReadValue("main", "c", ""), "/data/TrueImages");
    EXPECT_EQ(cfg.ReadValue("main", "d", ""), "Trueness");
    EXPECT_EQ(cfg.ReadValue("main", "e", ""), "true story");
    // Each of these two defaults is the opposite of the expected answer, so a fallback to the
    // default would show.
    EXPECT_TRUE(cfg.readBool("main", "a", false));
    EXPECT_FALSE(cfg.readBool("main", "b", true));
    EXPECT_TRUE(cfg.readBool("main", "d", true));
}

TEST(Config, ReadInt64TakesDecimalAndHexAndFallsBackLayerByLayer) {
    SettingsSandbox box;
    Layers layers{box};
    layers.defaults(
        "[n]\nhex=0x1F\nHEX2=0X1f\npascal=$1F\ndec=42\nneg=-7\nbare=0x\nword=abc\nmax=0xFFFFFFFFFFFFFFFF\n"
        "huge=99999999999999999999\ncascade=5\n");
    layers.user("[n]\ncascade=not a number\n");
    TConfig cfg;
    struct Case {
        const char* key;
        int64_t want;
    };
    // No key holds -1000, so that result means the default was used. Sixteen F digits fill all 64
    // bits and read as -1, whereas the twenty nines exceed 64 bits and are refused. For cascade
    // the user's text is no number, so the search goes on to the 5 in the defaults.
    for (const Case& c : {Case{"hex", 31}, Case{"hex2", 31}, Case{"pascal", 31}, Case{"dec", 42},
                          Case{"neg", -7}, Case{"bare", -1000}, Case{"word", -1000}, Case{"max", -1},
                          Case{"huge", -1000}, Case{"absent", -1000}, Case{"cascade", 5}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(cfg.ReadInt64("n", c.key, -1000), c.want);
    }
}

TEST(Config, UnreadableUserFileIsKeptAsideAndANewOneBegins) {
    SettingsSandbox box;
    Layers layers{box};
    layers.user("[main]\nk=3\n");
    // Control characters after deciphering: a damaged file, whatever the key.
    const std::string garbage = enciphered(std::string("\0\x01\x02 damaged", 11));
    writeFile(box.userFile(), garbage);
    {
        LogCapture log;
        TConfig cfg;
        EXPECT_EQ(readFile(box.userFile() + ".bad-1"), garbage);
        EXPECT_TRUE(
            log.has(TLogLevel::Error, "unreadable user config file kept as " + box.userFile() + ".bad-1"));
        EXPECT_TRUE(cfg.WriteValue("main", "k", "4"));
        EXPECT_EQ(deciphered(readFile(box.userFile())), "[main]\nk=4\n");
    }
    // A second damaged file must take the next free number, leaving the first backup with its old
    // contents.
    writeFile(box.userFile(), enciphered("[main]\n\x01"));
    TConfig cfg;
    EXPECT_EQ(readFile(box.userFile() + ".bad-1"), garbage) << "an older backup was overwritten";
    EXPECT_TRUE(std::filesystem::exists(box.userFile() + ".bad-2"));
}

TEST(Config, StoreSettingsComeFromDefaultAndSetupLayersOnly) {
    SettingsSandbox box;
    Layers layers{box};
    layers.setup(
        "[main]\nenableUserCfgDiskWrite=false\ndwptSave_Linux=%homedir%/saved/\ndwptSave_Win=C:\\x\\\n");
    layers.user("[main]\ndwptDatabase_Linux=/elsewhere/\n");
    // Removing the file leaves its folder in place, so the missing file below is down to the
    // disabled disk write and not to a missing folder.
    std::filesystem::remove(box.userFile());
    {
        LogCapture log;
        TConfig cfg;
        EXPECT_FALSE(cfg.userDiskWriteEnabled());
        EXPECT_TRUE(log.has(TLogLevel::Error, "disk write is disabled => will create in-memory userconfig"));
        EXPECT_TRUE(
            log.has(TLogLevel::Error, "cannot read default config file => will use in-memory config!"));
        EXPECT_TRUE(cfg.WriteValue("main", "k", "memory only"));
        EXPECT_EQ(cfg.ReadValue("main", "k", ""), "memory only");
        EXPECT_FALSE(std::filesystem::exists(box.userFile()));
    }
    // The store is already destroyed here, yet its template still applies: templates are kept
    // outside the TConfig object.
    EXPECT_EQ(dataWritePathTemplate(dwptSave), "%homedir%/saved/");
    EXPECT_EQ(GetAllowedDataWritePath(dwptSave), box.path("home/saved/"));

    // The user layer exists only after the store's own settings are read.
    layers.setup("[main]\n");
    layers.user("[main]\nenableUserCfgDiskWrite=false\ndwptDatabase_Linux=/elsewhere/\n");
    // Without this reset, templates set by the earlier store would carry over into the next one.
    resetDataWritePathTemplates();
    TConfig cfg;
    EXPECT_TRUE(cfg.userDiskWriteEnabled());
    EXPECT_EQ(dataWritePathTemplate(dwptDatabase), builtInDataWritePathTemplate(dwptDatabase));
}

TEST(Config, GlobalStoreLogsItsLifetime) {
    SettingsSandbox box;
    // Has to exist before InitConfig, or the first of the two log lines would be missed.
    LogCapture log;
    EXPECT_EQ(Config(), nullptr);
    InitConfig();
    ASSERT_NE(Config(), nullptr);
    EXPECT_EQ(Config()->userFileName(), box.userFile());
    EXPECT_TRUE(std::filesystem::exists(box.userFile())) << "a missing user file is created at once";
    FreeConfig();
    EXPECT_EQ(Config(), nullptr);
    EXPECT_TRUE(log.has(TLogLevel::Info, "initializing config"));
    EXPECT_TRUE(log.has(TLogLevel::Info, "freeing config"));
}

TEST(Config, WithoutUserFileWritesStayInMemory) {
    SettingsSandbox box;
    Layers{box}.setup("[main]\nenableUserCfgFile=false\n");
    TConfig cfg;
    EXPECT_EQ(cfg.userFileName(), "");
    // There is still a user layer without a file name, and it is what takes the write below.
    ASSERT_NE(cfg.userLayer(), nullptr);
    EXPECT_TRUE(cfg.WriteValue("main", "k", "v"));
    EXPECT_EQ(cfg.ReadValue("main", "k", ""), "v");
    EXPECT_FALSE(std::filesystem::exists(box.userFile()));
}
