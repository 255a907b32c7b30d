/*
 * Checks the language table and the free functions tr, trFmt and trSection on top of it. The
 * fixture writes small English and German files and asks for German through the environment; a
 * test then calls setliffoldername, which picks and loads the language. Lookups go to the chosen
 * language first, then to English, and end with the key itself. Further tests cover the -lang
 * option, refused locale codes, argument formatting, branding and switching while other threads
 * translate.
 */
#include "core/language.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_sandbox.h"

using namespace salvor;
using namespace salvor::test;

namespace {

// A program with English and German language files beside it.
class LanguageTest : public ::testing::Test {
protected:
    // Files and environment must be ready before setliffoldername is called, since that call
    // chooses the locale. A test that wants another one changes LC_ALL or the program arguments
    // first.
    LanguageTest() {
        mkdir((box.appDir() + "/lang").c_str(), 0700);
        // The doubled backslash puts a backslash and an n into the file, not a line break.
        writeFile(box.appDir() + "/lang/en.lif",
                  "; English\n[main]\ngui_OK=OK\ngui_Cancel=Cancel\nother_files=%d files; %s\n"
                  "other_order={1} before {0}\nother_lines=first\\nsecond\n"
                  "other_brand=%globalproductnameshort% by %globalcompanyname% (%GLOBALCOMPANYNAME%)\n"
                  "other_badfmt=%d of them\nother_all={0}|{1}|{2}|{3}|{4}|{5}\n"
                  "other_count={0} {0|block|blocks} in {1} {1|range|ranges}; {0|it|they}\n"
                  "other_broken={0|block} {0|a|b {0|c}\n[class]\nclass_TDisk=Disk\n");
        // Starts with a byte order mark, which must not hide the first section. Only two keys are
        // given, so the others have to come from English.
        writeFile(box.appDir() + "/lang/de.lif", "\xEF\xBB\xBF[main]\ngui_OK=Gut\nother_order={1} vor {0}\n");
        env.set("LC_ALL", "de_DE.UTF-8");
    }
    std::string langFile(const std::string& locale) const {
        return box.appDir() + "/lang/" + locale + ".lif";
    }

    SettingsSandbox box;
    ScopedEnv env;
};

}  // namespace

TEST_F(LanguageTest, GermanOverridesEnglishAndEnglishFillsTheGaps) {
    LogCapture log;
    Language().setliffoldername("lang");
    EXPECT_EQ(Language().currentLocale(), "de");
    EXPECT_FALSE(Language().localeForced());
    EXPECT_EQ(Language().baseFolder(), box.appDir() + "/");
    EXPECT_EQ(tr("gui_OK"), "Gut");
    EXPECT_EQ(tr("GUI_ok"), "Gut");
    EXPECT_EQ(tr("gui_Cancel"), "Cancel");
    EXPECT_EQ(trSection("Class", "class_tdisk"), "Disk");
    // Counted before the unknown key is looked up: falling back to English is silent, and only a
    // key absent from both files gives a warning.
    EXPECT_EQ(log.countAt(TLogLevel::Warning), 0);

    EXPECT_EQ(tr("other_nosuchkey"), "other_nosuchkey");
    EXPECT_TRUE(log.has(TLogLevel::Warning, "translate: not defined section=main, key=other_nosuchkey"));
    EXPECT_TRUE(log.has(TLogLevel::Info, "TLanguage.setLocale: locale file found: de"));

    std::vector<std::string> found = Language().locales();
    // Sorted so that the order in which the folder is listed does not matter.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"de", "en"}));
}

TEST_F(LanguageTest, PreferredLocaleFromTheEnvironment) {
    TLanguage table;
    struct Case {
        const char* env;
        std::vector<std::string> locales;
        const char* want;
    };
    // Encoding and modifier are cut off, so "pt_BR.UTF-8@x" becomes pt_br. The full code beats the
    // bare language even when listed later, and comes back in lower case. With only "de" on offer,
    // de_DE falls back to de. Without any match the answer is "en", whether or not it is in the
    // list.
    const Case cases[] = {
        {"de_DE.UTF-8", {"en", "de"}, "de"},
        {"pt_BR.UTF-8@x", {"pt", "PT_br"}, "pt_br"},
        {"fr_FR.UTF-8", {"en", "de"}, "en"},
        {"C.UTF-8", {"de", "en"}, "en"},
        {"de_AT", {}, "en"},
        {"", {"de"}, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        env.set("LC_ALL", std::string(c.env));
        // Cleared so that the settings of the machine running the test can't decide the outcome,
        // above all in the row with an empty LC_ALL.
        env.set("LC_MESSAGES", std::nullopt);
        env.set("LANG", std::nullopt);
        EXPECT_EQ(table.getPreferredLocale(c.locales), c.want);
    }
}

TEST_F(LanguageTest, LangOptionForcesTheLocale) {
    // The option is given twice and the last one counts. It also beats the German from the
    // environment.
    const char* argv[] = {"prog", "-lang", "xx", "-lang", "en"};
    setProgramArgs(5, argv);
    Language().setliffoldername("lang");
    EXPECT_EQ(Language().currentLocale(), "en");
    EXPECT_TRUE(Language().localeForced());
    EXPECT_EQ(tr("gui_OK"), "OK");
}

TEST_F(LanguageTest, LangOptionWithoutFileShowsKeys) {
    const char* argv[] = {"prog", "-lang", "xx"};
    setProgramArgs(3, argv);
    LogCapture log;
    Language().setliffoldername("lang");
    EXPECT_TRUE(
        log.has(TLogLevel::Error, "TLanguage.setLocale: " + langFile("xx") + " not found. Locale=en"));
    // Although the log names "en" as the locale, no texts are loaded, so even a key that English
    // has comes back as itself.
    EXPECT_EQ(tr("gui_OK"), "gui_OK");
    EXPECT_EQ(trFmt("other_order", 1, 2), "other_order");

    // A switch that fails keeps the language in place.
    ASSERT_TRUE(Language().setLocale("de"));
    EXPECT_FALSE(Language().setLocale("fr"));
    EXPECT_EQ(tr("gui_OK"), "Gut");
}

TEST_F(LanguageTest, LocaleCodesCannotLeaveTheLanguageFolder) {
    // A real language file outside the language folder, so a code that got through would show up
    // as the text "evil".
    writeFile(box.path("app/evil.lif"), "[main]\ngui_OK=evil\n");
    Language().setliffoldername("lang");
    LogCapture log;
    for (const char* code : {"../evil", "..", "de/../../evil", "", "de.lif"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(Language().setLocale(code));
    }
    // One error for each of the five codes. The capture starts after loading, so nothing earlier
    // is counted.
    EXPECT_EQ(log.countAt(TLogLevel::Error), 5);
    EXPECT_EQ(tr("gui_OK"), "Gut");
}

TEST_F(LanguageTest, LineBreaksArgumentsAndFormats) {
    env.set("LC_ALL", "en_US.UTF-8");
    Language().setliffoldername("lang");
    LogCapture log;
    // The two characters backslash and n in the file come out as CR LF.
    EXPECT_EQ(tr("other_lines"), "first\r\nsecond");
    EXPECT_EQ(trFmt("other_order", 5, 7), "7 before 5");
    EXPECT_EQ(trFmt("other_order", "{1}", "x"), "x before {1}") << "an argument's text is not searched again";
    EXPECT_EQ(trFmt("other_all", int64_t{1} << 40, std::numeric_limits<uint64_t>::max(), -3, 1.5,
                    std::string("txt"), 'c'),
              "1099511627776|18446744073709551615|-3|1.50|txt|c");
    // Texts with percent specifiers work through the same call as those with numbered places.
    EXPECT_EQ(trFmt("other_files", 3, "done"), "3 files; done");
    EXPECT_EQ(log.countAt(TLogLevel::Warning), 0);

    // A text can't fill "%d", so the translation comes back unformatted, with a warning instead of
    // an exception.
    EXPECT_EQ(trFmt("other_badfmt", "three"), "%d of them");
    EXPECT_TRUE(log.has(TLogLevel::Warning, "Badly formatted translation string -- \"other_badfmt\"!"));
    int x = 0;
    // A pointer is not a supported argument: its place is left empty while the other one is still
    // filled.
    EXPECT_EQ(trFmt("other_order", 1, &x), " before 1");
    EXPECT_TRUE(log.has(TLogLevel::Warning, "unknown argument type in translation string: other_order"));
    // Language in German, order of the places kept.
    ASSERT_TRUE(Language().setLocale("de"));
    EXPECT_EQ(trFmt("other_order", 5, 7), "7 vor 5");
}

// "{i|one|other}" is the word that goes with the count i: the first form for exactly 1, signed or not,
// the second for any other count, a fraction or a text. A place that is not whole stays as it is.
TEST_F(LanguageTest, ACountTakesTheWordThatGoesWithIt) {
    env.set("LC_ALL", "en_US.UTF-8");
    Language().setliffoldername("lang");
    // "{0|it|they}" yields only the word, so the count appears only where "{0}" stands as well.
    EXPECT_EQ(trFmt("other_count", 1, uint64_t{1}), "1 block in 1 range; it");
    EXPECT_EQ(trFmt("other_count", int64_t{2}, 0), "2 blocks in 0 ranges; they");
    EXPECT_EQ(trFmt("other_count", -1, uint64_t{11}), "-1 blocks in 11 ranges; they");
    // Neither the fraction 1.0 nor the text "1" counts as exactly one, though both look like it.
    EXPECT_EQ(trFmt("other_count", 1.0, std::string("1")), "1.00 blocks in 1 ranges; they");
    // One place has a single form and the other has a bar too many, so both stay as written.
    EXPECT_EQ(trFmt("other_broken", 1), "{0|block} {0|a|b {0|c}");
}

TEST_F(LanguageTest, BrandingPlaceholdersTakeTheConfiguredValues) {
    Language().setliffoldername("lang");
    // Until branding is set, a placeholder yields its own name. Unlike keys, placeholders are
    // matched with case, so the one in capitals stays.
    EXPECT_EQ(tr("other_brand"), "globalProductNameShort by globalCompanyName (%GLOBALCOMPANYNAME%)");
    Branding b;
    b.productNameShort = "Salvor";
    // The name contains a place and a specifier on purpose: inserted values must come out
    // unchanged.
    b.companyName = "Salvor Team {0} %d";
    // Takes effect without loading the language again.
    setBranding(b);
    EXPECT_EQ(tr("other_brand"), "Salvor by Salvor Team {0} %d (%GLOBALCOMPANYNAME%)");
}

TEST_F(LanguageTest, WithoutLanguageEveryLookupYieldsItsKey) {
    LogCapture log;
    EXPECT_EQ(tr("gui_OK"), "gui_OK");
    EXPECT_EQ(trFmt("other_x", 1), "other_x");
    // With no language loaded the key comes back without a log line, unlike a key missing from a
    // loaded language.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LanguageTest, MissingEnglishFileLeavesTheProgramFolderAsBase) {
    Language().setliffoldername("nolang");
    EXPECT_EQ(Language().baseFolder(), box.appDir() + "/");
    // The English file is still named as the current one though it does not exist, and
    // hasCurrentLanguage tells that nothing was loaded.
    EXPECT_EQ(Language().currentFileName(), box.appDir() + "/nolang/en.lif");
    EXPECT_FALSE(Language().hasCurrentLanguage());
}

TEST(LanguageNames, KnownCodesAnyCaseUnknownAsGiven) {
    EXPECT_EQ(TLanguage::getLanguageName("ZH_TW"), "Chinese (Taiwan)");
    EXPECT_EQ(TLanguage::getLanguageName("cz"), "Czech");
    EXPECT_EQ(TLanguage::getLanguageName("iw"), "Hebrew");
    // An unknown code is returned with its own spelling, not in lower case.
    EXPECT_EQ(TLanguage::getLanguageName("Xx_YY"), "Xx_YY");
}

TEST_F(LanguageTest, SwitchingWhileWorkersTranslate) {
    Language().setliffoldername("lang");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop.load()) {
                const std::string s = tr("gui_OK");
                const std::string f = trFmt("other_order", 1, 2);
                // The language may change between the two lookups, so each result is compared with
                // both languages on its own. A key name or a half-filled text would count as
                // wrong.
                if ((s != "OK" && s != "Gut") || (f != "2 before 1" && f != "2 vor 1")) ++wrong;
            }
        });
    for (int i = 0; i < 200; ++i) Language().setLocale(i % 2 ? "de" : "en");
    // The workers loop until they see this flag, so it must be set before join. The counter is
    // read only after all of them have ended.
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
}
