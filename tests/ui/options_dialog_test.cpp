// The options: each value through the settings file and a restart into the engine, refused values,
// the page switches, the dialog's OK and Cancel, the file-type filters, the size menu and the bad-block
// list, and the main window's options action.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <sstream>

#include "carving/mime_types.h"
#include "core/config.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/settings_sandbox.h"
#include "disk/bad_block_man.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "support/fake_disk.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/options_model.h"
#include "ui/progress_dialog.h"
#include "ui/ui_text.h"

namespace salvor {
namespace {

// Binary mode keeps the bytes as stored, so two readings can be compared to prove that nothing was
// written. A file that cannot be opened reads as an empty string, which lets a before-and-after
// comparison hold when there is no file yet.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Settings in a sandbox, with the English texts.
struct OptionsFixture {
    // As a member it is built before the constructor body, so InitConfig already runs inside the
    // sandbox. Fixtures derived from this one destroy their own members first, while the sandbox
    // still stands.
    test::SettingsSandbox sandbox{"salvor"};
    OptionsFixture() {
        InitConfig();
        Language().setliffoldername("lang");
    }
    // A restart: the store is built again from the same files.
    void restart() {
        // Dropping the store first means that a value read afterwards has come from the files, not
        // from memory. The language folder is not set again, and engines or dialogs made earlier
        // keep their state.
        FreeConfig();
        InitConfig();
    }
};

// Each value set, written, read back after a restart, and applied to a fresh engine.
TEST(OptionsModel, EachValueRoundTripsThroughTheSettingsIntoTheEngine) {
    struct Case {
        const char* what;
        // Changes one setting, or a pair that belongs together, in values that otherwise hold the
        // engine's defaults.
        std::function<void(OptionsValues&)> set;
        // Asked after the loaded values were applied. It gets the engine but may look in the
        // settings store instead, as the expert mode case does.
        std::function<bool(TRecovery&)> engineHas;
    };
    // Each bit turned from the engine's default to the other state.
    auto bitToggled = [](TRecoveryOption bit) {
        // The expected state is the opposite of the default, so a bit that is on by default is
        // tested by switching it off. Testing for a fixed "on" would pass for such a bit even if
        // nothing had been saved or loaded. The temporary engine lives to the end of this
        // statement, and it is made while the case list is built, before this test has a fixture.
        const bool def = engineOptionValues(*std::make_unique<TRecovery>()).bit(bit);
        return Case{"", [bit](OptionsValues& v) { v.setBit(bit, !v.bit(bit)); },
                    [bit, def](TRecovery& e) { return e.isOptionSet(bit) == !def; }};
    };
    std::vector<Case> cases = {
        {"picture filter", [](OptionsValues& v) { v.mimeFilterIndex = 1; },
         [](TRecovery& e) { return e.getMimeFilter() == "image/*"; }},
        {"office filter", [](OptionsValues& v) { v.mimeFilterIndex = 5; },
         [](TRecovery& e) {
             // One menu entry can stand for several types: index 5 becomes three alternatives in
             // parentheses, joined by "|".
             return e.getMimeFilter() ==
                    "(application/msword)|(application/msexcel)|(application/mspowerpoint)";
         }},
        {"own filter",
         [](OptionsValues& v) {
             // The text counts only together with the custom index; with both set it must reach
             // the engine unchanged.
             v.mimeFilterIndex = kMimeFilterCustom;
             v.customMimeFilter = "image/png|audio/*";
         },
         [](TRecovery& e) { return e.getMimeFilter() == "image/png|audio/*"; }},
        {"scan region",
         [](OptionsValues& v) {
             v.scanRegionStart = 10;
             v.scanRegionStop = 60;
         },
         [](TRecovery& e) {
             return e.getScanParams().startPercent == 10 && e.getScanParams().stopPercent == 60;
         }},
        {"expert mode", [](OptionsValues& v) { v.expertMode = true; },
         [](TRecovery&) { return Config()->readBool("optionsform", "expertMode", false); }},
        {"skip used: yes", [](OptionsValues& v) { v.skipUsedMode = 0; },
         [](TRecovery& e) { return e.getScanParams().skipUsedMode == 0; }},
        {"skip used: auto", [](OptionsValues& v) { v.skipUsedMode = 2; },
         [](TRecovery& e) {
             // The mode is a number in the values and the engine but a word in the settings, so
             // the stored text is checked too: 2 is written as "auto".
             return e.getScanParams().skipUsedMode == 2 &&
                    Config()->ReadValue("optionsform", "skipUsedAllocBlocks", "") == "auto";
         }},
        {"burst 64 kB", [](OptionsValues& v) { v.scanBurstSize = 65536; },
         [](TRecovery& e) { return e.getScanParams().ScanBurstSize == 65536; }},
        {"lost-file sizes",
         [](OptionsValues& v) {
             // 2^40 does not fit in 32 bits; cut down to them it would become 0, so this also
             // shows that the size stays 64 bits wide on the whole way.
             v.maxLostFileSize = int64_t{1} << 40;
             v.minLostFileSize = 4096;
         },
         [](TRecovery& e) {
             return e.getScanParams().MaxLostFileSize == (int64_t{1} << 40) &&
                    e.getScanParams().MinLostFileSize == 4096;
         }},
        {"wipe with zeros", [](OptionsValues& v) { v.wipeMethod = 0; },
         [](TRecovery& e) { return e.getWipeParams().method == 0; }},
        {"wipe report", [](OptionsValues& v) { v.createWipeReport = true; },
         [](TRecovery& e) { return e.getWipeParams().createReport; }},
    };
    // Keys marked readOnly are left out, because this round trip needs the save to write the key.
    for (const OptionBitKey& k : kOptionBitKeys)
        if (!k.readOnly) {
            Case c = bitToggled(k.bit);
            // bitToggled leaves the label empty; the key's name is filled in here so that a
            // failure tells which bit it was.
            c.what = k.key;
            cases.push_back(c);
        }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sandbox for each case, so that a value stored by one cannot satisfy the next.
        OptionsFixture f;
        OptionsValues v;
        {
            // This engine supplies the starting values and goes at the end of the block. The check
            // below uses a second one that has seen none of the changes.
            TRecovery engine;
            v = engineOptionValues(engine);
            c.set(v);
            // Makes sure the case itself holds allowed values, so that a later failure points to
            // saving, loading or applying.
            ASSERT_EQ(validateOptionValues(v), "");
            ASSERT_TRUE(saveOptionValues(*Config(), v));
        }
        f.restart();
        TRecovery engine;
        // The defaults of the new engine are passed in as the fallback for anything not stored.
        // The comparison covers the whole set of values, so a neighbouring field spoilt on the way
        // fails the case as well.
        const OptionsValues loaded = loadOptionValues(*Config(), engineOptionValues(engine));
        EXPECT_EQ(loaded, v);
        applyOptionValues(loaded, engine);
        EXPECT_TRUE(c.engineHas(engine));
    }
}

// Keys no control writes (and the other spelling of the block-offset key) still reach the engine.
TEST(OptionsModel, KeysOnlyReadReachTheEngine) {
    const std::pair<const char*, TRecoveryOption> cases[] = {
        {"CheckDiskFreeImageRestore", roCheckDiskFreeImageRestore},
        {"CheckDiskFreeImageCreation", roCheckDiskFreeImageCreation},
        {"DisableFATReverseLookupTable", roDisableFATReverseLookupTable},
        {"autoblockoffsetDetection", roAutoBlockOffsetDetection},
    };
    for (const auto& [key, bit] : cases) {
        SCOPED_TRACE(key);
        OptionsFixture f;
        // Written straight to the store, since saving through the option values would not produce
        // these keys.
        ASSERT_TRUE(Config()->WriteValue("optionsform", key, true));
        f.restart();
        TRecovery engine;
        // The bit has to be off at first; otherwise the check after applying would pass without
        // the stored key.
        ASSERT_FALSE(engine.isOptionSet(bit));
        applyOptionValues(loadOptionValues(*Config(), engineOptionValues(engine)), engine);
        EXPECT_TRUE(engine.isOptionSet(bit));
    }
    // The signature matcher can be switched off.
    OptionsFixture f;
    ASSERT_TRUE(Config()->WriteValue("optionsform", "UseSigMatcherInRawAnalyser", false));
    TRecovery engine;
    // Switched on by hand so that the fallback values, read from this engine in the next
    // statement, say "on". The "off" found at the end can then come from nothing but the stored
    // key, whatever the engine's own default is.
    engine.setOption(true, roUseSigMatcherInRawAnalyser);
    applyOptionValues(loadOptionValues(*Config(), engineOptionValues(engine)), engine);
    EXPECT_FALSE(engine.isOptionSet(roUseSigMatcherInRawAnalyser));
}

// Stored values that no control offers leave the default (the engine's state).
TEST(OptionsModel, UnusableStoredValuesKeepTheDefaults) {
    OptionsFixture f;
    // All six are stored together and one comparison judges them: a single value let through makes
    // the sets differ, and the failure does not name the key. 1000 is a number but no burst size
    // on offer, and 150 lies beyond the percent range.
    const std::pair<const char*, const char*> stored[] = {
        {"skipUsedAllocBlocks", "sometimes"}, {"scanBurstSize", "1000"}, {"wipeMethod", "7"},
        {"defaultMimeTypesFilter", "12"},     {"MaxLostFileSize", "-5"}, {"scanRegionStartPercent", "150"}};
    for (const auto& [key, value] : stored) ASSERT_TRUE(Config()->WriteValue("optionsform", key, value));
    TRecovery engine;
    const OptionsValues defaults = engineOptionValues(engine);
    EXPECT_EQ(loadOptionValues(*Config(), defaults), defaults);
}

TEST(OptionsModel, RefusesValuesOutOfRangeWithTheReason) {
    // Needed before the table below: the expected reasons are translated while the table is built,
    // so the language folder must be set by then.
    OptionsFixture f;
    TRecovery engine;
    const OptionsValues good = engineOptionValues(engine);
    ASSERT_EQ(validateOptionValues(good), "");
    struct Case {
        const char* what;
        std::function<void(OptionsValues&)> set;
        // The complete message, with the refused figures in it, not just the fact of a refusal.
        std::string reason;
    };
    // A region needs its start strictly below its stop, so 40 to 40 is refused like 70 to 20. The
    // "past 100" case changes the stop alone and expects "0, 101", so it relies on a default start
    // of 0. In the same way the empty own filter relies on the default filter text being empty.
    const Case cases[] = {
        {"empty region", [](OptionsValues& v) { v.scanRegionStart = v.scanRegionStop = 40; },
         trFmt("opt_invalid_scanregion", 40, 40)},
        {"reversed region",
         [](OptionsValues& v) {
             v.scanRegionStart = 70;
             v.scanRegionStop = 20;
         },
         trFmt("opt_invalid_scanregion", 70, 20)},
        {"region past 100", [](OptionsValues& v) { v.scanRegionStop = 101; },
         trFmt("opt_invalid_scanregion", 0, 101)},
        {"size above 2^60", [](OptionsValues& v) { v.maxLostFileSize = kMaxLostFileSizeLimit + 1; },
         trFmt("opt_invalid_lostfilesize", kMaxLostFileSizeLimit + 1, kMaxLostFileSizeLimit)},
        {"negative size", [](OptionsValues& v) { v.minLostFileSize = -1; },
         trFmt("opt_invalid_lostfilesize", int64_t{-1}, kMaxLostFileSizeLimit)},
        {"smallest above largest",
         [](OptionsValues& v) {
             // Both sizes are within the limit taken singly, so the refusal can come only from
             // comparing them.
             v.maxLostFileSize = 1024;
             v.minLostFileSize = 2048;
         },
         trFmt("opt_invalid_minabovemax", FormatSize(2048), FormatSize(1024))},
        {"burst not offered", [](OptionsValues& v) { v.scanBurstSize = 1000; },
         trFmt("opt_invalid_burstsize", int64_t{1000})},
        {"own filter empty", [](OptionsValues& v) { v.mimeFilterIndex = kMimeFilterCustom; },
         tr("opt_invalid_nofiletypes")},
        {"wipe method 3", [](OptionsValues& v) { v.wipeMethod = 3; }, tr("opt_invalid_wipemethod")},
        {"log level 7", [](OptionsValues& v) { v.logLevel = 7; }, tr("opt_invalid_loglevel")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from the good values again leaves one reason for a refusal per case.
        OptionsValues v = good;
        c.set(v);
        EXPECT_EQ(validateOptionValues(v), c.reason);
    }
    OptionsValues broken = good;
    broken.mimeFilterIndex = kMimeFilterCustom;
    broken.customMimeFilter = "(image/*";
    EXPECT_NE(validateOptionValues(broken).find("Parenthesis mismatch"), std::string::npos);
}

// The checked sizes fit 512 << index: index 0 is 512 bytes, index 1 is 1 kB, and 16384 kB is 512
// << 15. By the same rule the default at index 14 is 8388608 bytes. A size between two steps, such
// as 3000, has no index and gives -1.
TEST(OptionsModel, BurstAndSizeMenuEntries) {
    EXPECT_EQ(burstSizeLabel(burstSizeAt(0)), "512 bytes");
    EXPECT_EQ(burstSizeLabel(burstSizeAt(1)), "1 kB");
    EXPECT_EQ(burstSizeLabel(burstSizeAt(kBurstSizeCount - 1)), "16384 kB");
    EXPECT_EQ(burstSizeIndex(kDefaultBurstSize), 14);
    EXPECT_EQ(burstSizeIndex(3000), -1);
    // Captions say MB and GB but the sizes are powers of two: 4GB is 2^32. Positions here count
    // from 0 without the user-defined entry that the dialog's menu puts in front.
    const auto menu = sizeMenuEntries();
    EXPECT_EQ(std::string(menu.front().caption), "1MB");
    EXPECT_EQ(menu.front().sizeBytes, int64_t{1} << 20);
    EXPECT_EQ(std::string(menu[12].caption), "4GB");
    EXPECT_EQ(menu[12].sizeBytes, 4294967296);
    EXPECT_EQ(std::string(menu.back().caption), "64GB");
    EXPECT_EQ(menu.back().sizeBytes, int64_t{1} << 36);
}

// --- the dialog ---

struct DialogFixture : OptionsFixture {
    // The order of these members matters: the form refers to the asker, the file dialogs and the
    // engine, and being declared last it is destroyed first.
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TRecovery> engine = std::make_unique<TRecovery>();
    std::unique_ptr<TOptionsForm> form;

    // Kept out of the constructor so that a test can store settings before the form is made, as
    // the page switches need.
    void makeForm() {
        form = std::make_unique<TOptionsForm>(asker, files);
        form->setRecovery(engine.get());
    }
    // Looks a control up by type and object name, so renaming a control in the dialog breaks the
    // tests that use it. EXPECT is used because ASSERT works only in functions that return void; a
    // miss is reported by name and a null pointer is returned.
    template <class W> W* child(const char* name) const {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
};

TEST(OptionsDialog, PageSwitchesHidePages) {
    {
        // The inner block ends this fixture, with its sandbox, before the next one is set up.
        // Nothing is stored here, so the loop sees the default switches.
        DialogFixture f;
        f.makeForm();
        for (const OptionsPageSpec& spec : kOptionsPages) {
            SCOPED_TRACE(spec.name);
            EXPECT_EQ(f.form->pageListed(spec.page), spec.page != OptionsPage::WipeOptions);
        }
    }
    DialogFixture f;
    // The switches go against the defaults in both directions, one page on and two off, and are
    // stored before the form is made.
    ASSERT_TRUE(Config()->WriteValue("optionsform", "TabSheetWipeOptionsVisible", true));
    ASSERT_TRUE(Config()->WriteValue("optionsform", "TabSheetLoggingVisible", false));
    ASSERT_TRUE(Config()->WriteValue("optionsform", "TabSheetFileTypesVisible", false));
    f.makeForm();
    EXPECT_TRUE(f.form->pageListed(OptionsPage::WipeOptions));
    EXPECT_FALSE(f.form->pageListed(OptionsPage::Logging));
    EXPECT_FALSE(f.form->pageListed(OptionsPage::FileTypes));
    f.form->show();
    f.form->selectPage(OptionsPage::Logging);  // not listed: nothing changes
    // The current page is an optional, so this also holds when no page is selected.
    EXPECT_NE(f.form->currentPage(), std::optional(OptionsPage::Logging));
    // The groups' own entries open no hidden page.
    QTreeWidget* tree = f.child<QTreeWidget>("TreeView1");
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_NE(f.form->currentPage(), std::optional(OptionsPage::FileTypes));
    f.form->selectPage(OptionsPage::WipeOptions);
    EXPECT_EQ(f.form->currentPage(), std::optional(OptionsPage::WipeOptions));
}

// Controls changed, OK: the file holds the values and the engine has them; Cancel keeps both as they were.
TEST(OptionsDialog, OkWritesAndAppliesCancelLeavesEverything) {
    DialogFixture f;
    f.makeForm();
    f.form->show();
    // The two options start in opposite states, so unticking one and ticking the other are both
    // real changes.
    ASSERT_TRUE(f.engine->isOptionSet(roAutoRename));
    ASSERT_FALSE(f.engine->isOptionSet(roAutoBlockOffsetDetection));
    f.child<QCheckBox>("CheckBoxAutoRename")->setChecked(false);
    f.child<QCheckBox>("CheckBoxAutoOffset")->setChecked(true);
    f.child<QComboBox>("ComboBoxScanBurstSize")->setCurrentIndex(7);  // 64 kB
    f.child<QComboBox>("ComboBoxWipeMethod")->setCurrentIndex(1);
    f.child<QSlider>("TrackBarScanRegionStart")->setValue(25);
    f.child<QLineEdit>("SpinEditMinLostFileSize")->setText("1000");
    f.child<QCheckBox>("CheckBoxExpert")->setChecked(true);
    bool applied = false;
    f.form->OnApplied = [&] { applied = true; };
    ASSERT_TRUE(f.form->BitBtnOkClick());
    EXPECT_FALSE(f.form->isVisible());
    EXPECT_TRUE(applied);
    EXPECT_FALSE(f.engine->isOptionSet(roAutoRename));
    EXPECT_TRUE(f.engine->isOptionSet(roAutoBlockOffsetDetection));
    EXPECT_EQ(f.engine->getScanParams().ScanBurstSize, 65536);
    EXPECT_EQ(f.engine->getWipeParams().method, 1);
    EXPECT_EQ(f.engine->getScanParams().startPercent, 25);
    EXPECT_EQ(f.engine->getScanParams().MinLostFileSize, 1000);
    // The form and the engine live on across this restart; the checks that follow read the new
    // store, and the later show takes its values from it.
    f.restart();
    EXPECT_FALSE(Config()->readBool("optionsform", "autoRename", true));
    EXPECT_TRUE(Config()->readBool("optionsform", "autoblockoffsetDetection", false));
    EXPECT_TRUE(Config()->readBool("optionsform", "expertMode", false));
    EXPECT_EQ(Config()->ReadInt64("optionsform", "scanBurstSize", 0), 65536);

    // Taken after OK as the reference for Cancel. It must not be empty, or the comparison would
    // prove little.
    const std::string saved = fileText(Config()->userFileName());
    ASSERT_FALSE(saved.empty());
    f.form->show();
    EXPECT_FALSE(f.child<QCheckBox>("CheckBoxAutoRename")->isChecked());
    // Both controls are moved away from the stored values, so a Cancel that wrote or applied
    // anything would show up in the file or in the engine.
    f.child<QCheckBox>("CheckBoxAutoRename")->setChecked(true);
    f.child<QComboBox>("ComboBoxScanBurstSize")->setCurrentIndex(0);
    f.form->BitBtnCancelClick();
    EXPECT_FALSE(f.form->isVisible());
    EXPECT_EQ(fileText(Config()->userFileName()), saved);
    EXPECT_FALSE(f.engine->isOptionSet(roAutoRename));
    EXPECT_EQ(f.engine->getScanParams().ScanBurstSize, 65536);
    // The next show reloads what is stored.
    f.form->show();
    // The cancelled edits had left the box ticked and the list at index 0, so finding it unticked
    // and at 7 (64 kB) shows that the controls were filled again.
    EXPECT_FALSE(f.child<QCheckBox>("CheckBoxAutoRename")->isChecked());
    EXPECT_EQ(f.child<QComboBox>("ComboBoxScanBurstSize")->currentIndex(), 7);
}

// A refused value is said in an error box; nothing is written or applied and the dialog stays.
TEST(OptionsDialog, RefusedValueWritesNothing) {
    struct Case {
        const char* what;
        // Works on the controls, not on the values, so that reading the fields is part of the
        // test.
        std::function<void(DialogFixture&)> set;
    };
    const Case cases[] = {
        {"empty scan region",
         [](DialogFixture& f) {
             f.child<QSlider>("TrackBarScanRegionStart")->setValue(50);
             f.child<QSlider>("TrackBarScanRegionStop")->setValue(50);
         }},
        {"smallest above largest",
         [](DialogFixture& f) {
             f.child<QLineEdit>("SpinEditMaxLostFileSize")->setText("100");
             f.child<QLineEdit>("SpinEditMinLostFileSize")->setText("200");
         }},
        {"size field empty",
         [](DialogFixture& f) { f.child<QLineEdit>("SpinEditMaxLostFileSize")->clear(); }},
        {"size above 2^60",
         [](DialogFixture& f) {
             // 2000000000000000000 is above 2^60 (about 1.15e18) but below 2^63 (about 9.2e18): it
             // still fits a signed 64-bit number, so it is the limit that refuses it.
             f.child<QLineEdit>("SpinEditMaxLostFileSize")->setText("2000000000000000000");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogFixture f;
        f.makeForm();
        f.form->show();
        // An acceptable change beside the refused one: if OK applied the good values one by one,
        // this bit would be set in the engine afterwards.
        f.child<QCheckBox>("CheckBoxAutoOffset")->setChecked(true);
        c.set(f);
        const std::string before = fileText(Config()->userFileName());
        // The reason is worked out from the same controls before OK is pressed, so this test
        // checks that the dialog shows it and leaves the wording to the model's test.
        const std::string reason = validateOptionValues(f.form->values());
        ASSERT_NE(reason, "");
        EXPECT_FALSE(f.form->BitBtnOkClick());
        ASSERT_EQ(f.asker.asked().size(), 1u);
        EXPECT_EQ(f.asker.asked().front().kind, QuestionKind::Error);
        EXPECT_EQ(f.asker.asked().front().text, reason);
        EXPECT_TRUE(f.form->isVisible());
        EXPECT_FALSE(f.engine->isOptionSet(roAutoBlockOffsetDetection));
        EXPECT_EQ(fileText(Config()->userFileName()), before);
    }
}

TEST(OptionsDialog, FileTypeFiltersAndOwnChoice) {
    DialogFixture f;
    TMimeTypes types;
    // Added in mixed order, while the lists expected below run by type name: gif comes before jpeg
    // and png although it was added last.
    for (const auto& [mime, ext] :
         {std::pair{"image/jpeg", "jpg"}, std::pair{"image/png", "png"}, std::pair{"audio/mpeg", "mp3"},
          std::pair{"application/pdf", "pdf"}, std::pair{"video/mp4", "mp4"}, std::pair{"image/gif", "gif"}})
        types.add(mime, ext, nullptr, ext);
    f.makeForm();
    f.form->setMimeTypes(&types);
    f.form->show();
    ASSERT_EQ(f.form->fileTypeRowCount(), 6);
    // Gives the types of the ticked rows from top to bottom, so the comparisons depend on the
    // order of the rows.
    auto checked = [&] {
        std::vector<std::string> on;
        for (int i = 0; i < f.form->fileTypeRowCount(); ++i)
            if (f.form->fileTypeRowChecked(i)) on.push_back(f.form->fileTypeRowMime(i));
        return on;
    };
    EXPECT_EQ(checked().size(), 6u);
    f.form->chooseMimeFilter(1);
    EXPECT_EQ(checked(), (std::vector<std::string>{"image/gif", "image/jpeg", "image/png"}));
    // A click on the audio row makes the choice the user's own, listing every checked type.
    int audio = -1;
    // The row is searched for by type because its position follows from the sorting, not from the
    // order of adding.
    for (int i = 0; i < f.form->fileTypeRowCount(); ++i)
        if (f.form->fileTypeRowMime(i) == "audio/mpeg") audio = i;
    f.form->clickFileTypeRow(audio);
    EXPECT_EQ(f.child<QComboBox>("ComboBoxMimeFilter")->currentIndex(), kMimeFilterCustom);
    // The three picture types left by the filter plus the clicked one, joined by "|" in row order.
    // This text is what the engine receives as its filter after OK.
    EXPECT_EQ(f.form->values().customMimeFilter, "audio/mpeg|image/gif|image/jpeg|image/png");
    // Only the digit is looked for, so the label's wording is free to change.
    EXPECT_NE(us(f.form->enabledTypesLabel()->text()).find('4'), std::string::npos);
    ASSERT_TRUE(f.form->BitBtnOkClick());
    EXPECT_EQ(f.engine->getMimeFilter(), "audio/mpeg|image/gif|image/jpeg|image/png");
    // Shown again, the stored own choice checks the same rows.
    f.form->show();
    EXPECT_EQ(checked().size(), 4u);
}

TEST(OptionsDialog, SizeMenuFillsTheFocusedField) {
    DialogFixture f;
    f.makeForm();
    f.form->show();
    // Qt gives a widget the keyboard focus only in an active window, and the focus decides which
    // field the size menu fills.
    f.form->activateWindow();
    QLineEdit* max = f.child<QLineEdit>("SpinEditMaxLostFileSize");
    QLineEdit* min = f.child<QLineEdit>("SpinEditMinLostFileSize");
    max->setFocus();
    // Entry 0 is the user-defined one, so 13 here is position 12 of sizeMenuEntries(): 2^32 =
    // 4294967296 bytes.
    f.form->chooseSizeMenuEntry(13, false);  // "4GB", into the field with the focus
    EXPECT_EQ(max->text(), QStringLiteral("4294967296"));
    const QList<QAction*> entries = f.form->sizeMenu()->actions();
    EXPECT_FALSE(entries.front()->isChecked());  // the user-defined entry
    // Counts over the whole menu, so an entry left ticked from before would be noticed.
    int checkedCount = 0;
    for (QAction* a : entries) checkedCount += a->isChecked() ? 1 : 0;
    EXPECT_EQ(checkedCount, 1);
    // The mouse over a field gives it the focus and unchecks the menu.
    QEvent enter(QEvent::Enter);
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack
    // and the checks can follow directly.
    QCoreApplication::sendEvent(min, &enter);
    for (QAction* a : entries) EXPECT_FALSE(a->isChecked());
    EXPECT_EQ(f.form->focusWidget(), min);
    // Typing checks the user-defined entry again.
    min->setText("77");
    EXPECT_TRUE(entries.front()->isChecked());
}

TEST(OptionsDialog, BadBlockListEditsTheSourceDisk) {
    DialogFixture f;
    test::FakeDisk disk(4096);
    ASSERT_TRUE(disk.open(false));
    f.makeForm();
    f.form->show();
    QPushButton* add = f.child<QPushButton>("ButtonAddBadBlk");
    EXPECT_FALSE(add->isEnabled());  // no source disk
    f.form->hide();
    // The disk is set while the form is hidden, and the show that follows lets the form take it up
    // and enable the button.
    f.engine->setDisk(&disk);
    f.form->show();
    ASSERT_TRUE(add->isEnabled());
    QLineEdit* from = f.child<QLineEdit>("EditFrom");
    QLineEdit* to = f.child<QLineEdit>("EditTo");
    QTreeWidget* list = f.child<QTreeWidget>("ListViewBadBlocks");
    struct Step {
        const char* from;
        const char* to;
        // Rows after the step, counted over the steps so far. Ranges include both ends, so 21-25
        // adjoins 10-20 and the row becomes 10-25, still one; the single block 100-100 makes two,
        // and the three ignored inputs leave it at two.
        int rows;
    };
    // Added ranges are merged by the list; reversed, negative and non-numbers are ignored.
    for (const Step& s : {Step{"10", "20", 1}, Step{"21", "25", 1}, Step{"100", "100", 2},
                          Step{"50", "40", 2}, Step{"x", "5", 2}, Step{"-3", "4", 2}}) {
        SCOPED_TRACE(s.from);
        from->setText(QString::fromLatin1(s.from));
        to->setText(QString::fromLatin1(s.to));
        f.form->ButtonAddBadBlkClick();
        EXPECT_EQ(list->topLevelItemCount(), s.rows);
    }
    // Read from the disk itself: the edits reach its list directly, without OK being pressed.
    EXPECT_EQ(disk.badBlockMan().entries(), (std::vector<TBadBlockEntry>{{10, 25}, {100, 100}}));
    // Selecting a row, changing it, saving, clearing, loading.
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(from->text(), QStringLiteral("100"));
    // The start stays as the selection filled it in, so Apply turns the selected 100-100 into
    // 100-120.
    to->setText(QStringLiteral("120"));
    f.form->ButtonApplyBadBlkClick();
    EXPECT_EQ(disk.badBlockMan().entries(), (std::vector<TBadBlockEntry>{{10, 25}, {100, 120}}));
    const std::string file = f.sandbox.path("home/list.txt");
    // The path must be queued before the click, because the scripted dialog answers from what is
    // waiting.
    f.files.queuePath(file);
    f.form->ButtonSaveListClick();
    ASSERT_EQ(f.files.requests().size(), 1u);
    EXPECT_EQ(f.files.requests().back().fileName, "bad blocks of " + disk.getName() + ".txt");
    f.form->ButtonClearListClick();
    // With the list empty, the two rows after loading can only have come from the saved file.
    EXPECT_EQ(disk.badBlockMan().getCount(), 0);
    f.files.queuePath(file);
    f.form->ButtonLoadListClick();
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // Row 0 is 10-25, so deleting it leaves 100-120.
    list->setCurrentItem(list->topLevelItem(0));
    f.form->ButtonDelBadBlkClick();
    EXPECT_EQ(disk.badBlockMan().entries(), (std::vector<TBadBlockEntry>{{100, 120}}));
    f.form->hide();
    // The disk is declared after the fixture and so is destroyed before it. The engine has to let
    // go of it here, or it would keep a pointer to a disk that no longer exists.
    f.engine->setDisk(nullptr);
    disk.close();
}

// The main window applies the stored options at its first activation and shows the dialog from its
// action.
TEST(OptionsDialog, MainWindowAppliesAndShowsTheOptions) {
    OptionsFixture f;
    // Both settings are stored before the window exists, since it makes its own engine and options
    // dialog and reads what is there.
    ASSERT_TRUE(Config()->WriteValue("optionsform", "autoConcatBrokenVideoStreams", true));
    ASSERT_TRUE(Config()->WriteValue("optionsform", "defaultMimeTypesFilter", 2));
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    TForm1 window(asker, files);
    window.show();
    // The test processes no events between the show and this check, so the options must have been
    // applied by the time show returns.
    EXPECT_TRUE(window.recovery()->isOptionSet(roAutoConcatBrokenVideoStreams));
    EXPECT_EQ(window.recovery()->getMimeFilter(), "video/*");
    ASSERT_TRUE(window.optionsForm());
    EXPECT_FALSE(window.optionsForm()->isVisible());
    // trigger runs the connected handler directly and comes back with the dialog still open, so
    // the action must not wait in a modal loop of its own.
    window.action("ActionOptions")->trigger();
    ASSERT_TRUE(window.optionsForm()->isVisible());
    window.optionsForm()->findChild<QCheckBox*>(QStringLiteral("CheckBoxExpert"))->setChecked(true);
    ASSERT_TRUE(window.optionsForm()->BitBtnOkClick());
    // Shows that OK reaches the window as well: its own expert mode follows the box just ticked.
    EXPECT_TRUE(window.expertMode());
    window.close();
}

}  // namespace
}  // namespace salvor
