// The results page's keyword search: the delay between typing and searching, a search among the 10,000
// entries of a folder of an EXT3 image made by mke2fs, a search without hits; and the results page
// when the disk they were found on goes away.

#include "ui/keyword_search.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/device_change.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/popup_menus.h"  // tests/ui
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/tools/smart_window.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

TEST(KeywordDelay, SearchesOneToTwoIntervalsAfterTheLastKeyStroke) {
    // Each string is a run of timer intervals: the timer ticks at the start of each, then k is a key
    // stroke within it and . none. The intervals at whose start a search runs.
    struct Case {
        const char* keys;
        std::vector<int> searches;
    };
    const Case cases[] = {
        {"k..", {2}},         // the first tick finds the key stroke and waits, the second searches
        {"kkk..", {4}},       // three quick letters: one search, after the last one
        {"k..k...", {2, 5}},  // two words with a pause: two searches
        {"k.k..", {2, 4}},    // a letter right when the search started: a second search after it
        {"....", {}},         // no key, no search
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        KeywordDelay delay;
        std::vector<int> searches;
        for (int i = 0; c.keys[i]; ++i) {
            if (delay.running() && delay.tick() == KeywordDelay::Tick::search) searches.push_back(i);
            if (c.keys[i] == 'k') delay.changed();
        }
        EXPECT_EQ(searches, c.searches);
    }
    // The timer is started once for a run of key strokes, and stopped by a search started by hand.
    KeywordDelay delay;
    EXPECT_TRUE(delay.changed());
    EXPECT_FALSE(delay.changed());
    delay.stop();
    EXPECT_FALSE(delay.running());
    EXPECT_TRUE(delay.changed());
}

TEST(KeywordDelay, WantsThreeCharacters) {
    EXPECT_FALSE(keywordSearchable(""));
    EXPECT_FALSE(keywordSearchable("ab"));
    EXPECT_FALSE(keywordSearchable("ü1"));  // three bytes, two characters
    EXPECT_TRUE(keywordSearchable("abc"));
    EXPECT_TRUE(keywordSearchable("äöü"));
}

std::string extImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_ext_images.sh", test::fixtureFolder("ext"), name, whyNot);
}

using test::NoMachineDisks;

struct BrowseSession {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TForm1> window;

    BrowseSession() {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", true);
        Config()->WriteValue("ext2", "enable", true);
        Language().setliffoldername("lang");
        window = std::make_unique<TForm1>(asker, files, std::make_unique<NoMachineDisks>());
        window->setProgressForm(new TProgressForm(window.get()));
        window->watchDeviceChanges(false);
        window->setDeviceRefreshDelay(0);
        window->OnStartRecovery = [w = window.get()](const RecoveryStart& start) {
            w->processScenario(start);
        };
        window->show();
    }
    ~BrowseSession() { window.reset(); }

    // Opens the image on the volume page and browses it: its files in the result views.
    void browse(const std::string& image) {
        window->wizardContinue();
        window->wizardContinue();
        ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
        std::string row;
        for (const DiskRow& r : window->sourceTree()->rows())
            if (r.kind != DiskRowKind::Note && row.empty()) row = r.id;
        ASSERT_TRUE(window->sourceTree()->selectId(row));
        window->wizardContinue();
        ASSERT_EQ(window->currentPage(), WizardPage::Scenario);
        TChooser* tiles = window->scenarioChooser();
        for (int i = 0; i < tiles->count(); ++i)
            if (tiles->getItem(i)->Tag == static_cast<int32_t>(TScanType::scanBrowse))
                tiles->setSelected(tiles->getItem(i));
        window->wizardContinue();
        ASSERT_TRUE(test::waitForOperation(*window));
        ASSERT_EQ(window->currentPage(), WizardPage::Results);
        ASSERT_NE(window->treeModel(), nullptr);
    }

    // Types the keyword as a user does and turns the keyword timer by hand until the search ran.
    void type(const std::string& keyword) {
        QLineEdit* edit = window->searchEdit();
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(keyword));
        for (int tick = 0; tick < 5 && window->keywordSearchPending(); ++tick) window->keywordTimerTick();
        ASSERT_TRUE(test::waitForOperation(*window));
        test::settle();
    }

    // The names the table shows.
    std::vector<std::string> tableNames() const {
        std::vector<std::string> names;
        ResultTableModel* table = window->tableModel();
        for (int r = 0; table && r < table->rowCount(); ++r)
            names.push_back(table->data(table->index(r, 1), Qt::DisplayRole).toString().toStdString());
        return names;
    }
};

TEST(KeywordSearch, FindsAFileAmongTenThousandAndShowsTheHitFolder) {
    SALVOR_FIXTURE_IMAGE(image, extImage, "ext3-4k.img");
    BrowseSession s;
    s.browse(image);
    ASSERT_FALSE(s.window->searchEdit()->placeholderText().isEmpty());

    // Typed in one go: one search, a moment after the last letter; the hit folder is shown.
    s.type("number 07321");
    EXPECT_EQ(s.log.count("TForm1.ActionSearchExecute (number 07321)"), 1);
    TVolumeItem* results = s.window->recovery()->searchResultsFolder();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(ResultTreeModel::itemOf(s.window->resultTree()->currentIndex()), results);
    ASSERT_TRUE(test::waitForTable(*s.window, results));
    EXPECT_EQ(s.tableNames(), (std::vector<std::string>{"entry number 07321.txt"}));
    ASSERT_EQ(results->getChildCount(true), 1);
    // The hit keeps its own folder.
    EXPECT_EQ(results->getChild(0, true)->getParent()->getName(), "Many");
    EXPECT_TRUE(s.asker.asked().empty());

    // A word that no name holds: said, and the empty hit folder shown. Searching again replaces the hits.
    s.type("zqxwv");
    ASSERT_EQ(s.asker.asked().size(), 1u);
    EXPECT_NE(s.asker.asked()[0].text.find("zqxwv"), std::string::npos) << s.asker.asked()[0].text;
    EXPECT_EQ(s.asker.asked()[0].kind, QuestionKind::Information);
    EXPECT_EQ(ResultTreeModel::itemOf(s.window->resultTree()->currentIndex()),
              s.window->recovery()->searchResultsFolder());
    EXPECT_TRUE(s.tableNames().empty());

    // Two letters are not searched.
    s.window->searchEdit()->setText(QStringLiteral("en"));
    s.window->ActionSearchExecute();
    EXPECT_FALSE(s.window->operationRunning());
    EXPECT_TRUE(s.log.has(TLogLevel::Warning, "keyword too short"));
}

// A new scan drops the results a keyword searched: the field no longer holds it, and a keyword typed but
// not yet searched is not searched in the new results either.
TEST(KeywordSearch, ANewScanEmptiesTheSearchField) {
    SALVOR_FIXTURE_IMAGE(image, extImage, "ext2-1k.img");
    BrowseSession s;
    s.browse(image);
    s.type("readme");
    ASSERT_EQ(s.log.count("TForm1.ActionSearchExecute (readme)"), 1);
    QLineEdit* edit = s.window->searchEdit();
    QTest::keyClicks(edit, QStringLiteral(".txt"));
    ASSERT_TRUE(s.window->keywordSearchPending());

    // Back to the check page and Continue: the scan runs again (the question answered Yes).
    auto click = [&](const char* button) {
        auto* b = s.window->findChild<QToolButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
        test::settle();
    };
    ASSERT_NO_FATAL_FAILURE(click("BitBtnWizardBack"));
    ASSERT_EQ(s.window->currentPage(), WizardPage::Check);
    ASSERT_NO_FATAL_FAILURE(click("BitBtnWizardContinue"));
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_EQ(s.window->currentPage(), WizardPage::Results);
    EXPECT_EQ(edit->text(), QString());
    EXPECT_FALSE(s.window->keywordSearchPending());
    EXPECT_EQ(s.log.count("TForm1.ActionSearchExecute (readme.txt)"), 0);
}

// The pictures beside the search field: the magnifier runs the search at once; the arrow opens the field's
// menu, whose fuzzy-search switch is the Search menu's, so a change in either shows in both; opened by
// Space, the menu has its entry highlighted for Return.
TEST(KeywordSearch, TheFieldsPicturesSearchAndOpenTheFuzzySwitch) {
    SALVOR_FIXTURE_IMAGE(image, extImage, "ext2-1k.img");
    BrowseSession s;
    s.browse(image);
    auto* searchPicture = s.window->findChild<QToolButton*>(QStringLiteral("ImageSearch"));
    auto* menuPicture = s.window->findChild<QToolButton*>(QStringLiteral("ImageSearchPopup"));
    ASSERT_NE(searchPicture, nullptr);
    ASSERT_NE(menuPicture, nullptr);
    ASSERT_TRUE(searchPicture->isVisible() && menuPicture->isVisible());

    s.window->searchEdit()->setText(QStringLiteral("readme"));
    QTest::mouseClick(searchPicture, Qt::LeftButton);
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(s.log.count("TForm1.ActionSearchExecute (readme)"), 1);
    ASSERT_TRUE(test::waitForTable(*s.window, s.window->recovery()->searchResultsFolder()));
    EXPECT_EQ(s.tableNames(), (std::vector<std::string>{"readme.txt"}));

    QAction* fuzzy = s.window->action("ActionFuzzySearch");
    ASSERT_FALSE(fuzzy->isChecked());
    QTest::mouseClick(menuPicture, Qt::LeftButton);
    test::settle();
    QMenu* menu = test::shownMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("PopupMenuSearch"));
    ASSERT_EQ(menu->actions(), QList<QAction*>{fuzzy});
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(fuzzy).center());
    test::settle();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(fuzzy->isChecked());
    EXPECT_TRUE(s.window->menu("MenuItemSearch")->actions().contains(fuzzy));
    // Switched off from the Search menu: the field's menu shows it off.
    fuzzy->trigger();
    QTest::mouseClick(menuPicture, Qt::LeftButton);
    test::settle();
    ASSERT_EQ(test::shownMenu(), menu);
    EXPECT_FALSE(menu->actions().front()->isChecked());
    menu->close();
    test::settle();

    // By keys: Space on the arrow opens the menu with its entry highlighted, and the first Return takes it.
    ASSERT_NO_FATAL_FAILURE(test::focus(menuPicture));
    QTest::keyClick(menuPicture, Qt::Key_Space);
    test::settle();
    ASSERT_EQ(test::shownMenu(), menu);
    EXPECT_EQ(menu->activeAction(), fuzzy);
    QTest::keyClick(menu, Qt::Key_Return);
    test::settle();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(fuzzy->isChecked());

    // The window goes while the menu is open (the program ends with it open): the keyboard leaving the
    // page's controls as they go is told to no page half destroyed.
    QTest::keyClick(menuPicture, Qt::Key_Space);
    test::settle();
    ASSERT_EQ(test::shownMenu(), menu);
    s.window.reset();
}

// The image of the results goes away (a USB disk pulled): device events on the results page say so once,
// the results stay listed and their views keep working.
TEST(KeywordSearch, ASourceThatGoesAwayDuringTheResultsIsSaidOnce) {
    SALVOR_FIXTURE_IMAGE(fixture, extImage, "ext2-1k.img");
    // A second name of the fixture, which the test may remove.
    const std::string image = test::fixtureFolder("ext") + "/gone-" + std::to_string(::getpid()) + ".img";
    std::filesystem::remove(image);
    std::error_code linkError;
    std::filesystem::create_hard_link(fixture, image, linkError);
    if (linkError) std::filesystem::copy_file(fixture, image);
    BrowseSession s;
    s.browse(image);
    auto burst = [&] {
        for (int i = 0; i < 6; ++i)
            s.window->deviceChange()->post(
                {i % 2 ? DeviceAction::Removal : DeviceAction::Arrival, "sdz", false});
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    burst();
    EXPECT_TRUE(s.asker.asked().empty());
    // An image has no SMART data: its window says so.
    s.window->showSmartWindow(s.window->currentDisk());
    ASSERT_NE(s.window->smartForm(), nullptr);
    EXPECT_TRUE(s.window->smartForm()->isVisible());
    EXPECT_FALSE(s.window->smartForm()->tableShown());
    EXPECT_NE(s.window->smartForm()->noDataReason().find("image file"), std::string::npos);
    s.window->smartForm()->hide();

    std::filesystem::remove(image);
    burst();
    burst();
    ASSERT_EQ(s.asker.asked().size(), 1u);
    EXPECT_EQ(s.asker.asked()[0].kind, QuestionKind::Warning);
    EXPECT_NE(s.asker.asked()[0].text.find("is gone"), std::string::npos) << s.asker.asked()[0].text;
    EXPECT_EQ(s.window->currentPage(), WizardPage::Results);
    ASSERT_NE(s.window->treeModel(), nullptr);
    EXPECT_TRUE(s.window->action("ActionGoBack")->isEnabled());
    // The views still show what was found, and searching it still works.
    s.type("readme");
    ASSERT_TRUE(test::waitForTable(*s.window, s.window->recovery()->searchResultsFolder()));
    EXPECT_EQ(s.tableNames(), (std::vector<std::string>{"readme.txt"}));
}

}  // namespace
