// What the main window says about itself, on Qt's offscreen platform: the header after the rescan
// question was answered No, and the status bar's panels, each a figure the program knows under the words
// that say what it counts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <set>

#include "carving/stream_analyser.h"
#include "core/config.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/settings_sandbox.h"  // tests/core
#include "engine/recovery.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/controls/drawing_helpers.h"
#include "ui/dialogs.h"
#include "ui/items_session.h"  // tests/ui
#include "ui/main_window.h"
#include "ui/result_models.h"
#include "ui/settings.h"
#include "ui/status_panels.h"
#include "ui/ui_text.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

std::string fatImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_fat_images.sh", test::fixtureFolder("fat"), name, whyNot);
}

std::string labelText(const TForm1& window, const QString& name) {
    const QLabel* l = window.findChild<QLabel*>(name);
    return l ? l->text().toStdString() : std::string("<none>");
}

// The words of a language text before its figure.
std::string labelOf(const char* key) {
    const std::string text = tr(key);
    return text.substr(0, text.find_first_of("{%"));
}

}  // namespace

// While "Search again?" is open the header says that the page shows the results found, not that a search
// runs. No runs nothing: the results stay, the header says they are what the page shows, and Back leads
// on; yes searches again under the searching header. The status bar then names each figure it shows, the
// errors of the search among them.
TEST(WindowTexts, NoToTheRescanKeepsTheResultsHeaderAndTheStatusBarNamesItsFigures) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "fat12.img");
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    auto window = test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
    window->wizardContinue();
    window->wizardContinue();
    files.queuePath(image);
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenImage")), Qt::LeftButton);
    window->wizardContinue();
    ASSERT_TRUE(test::runScenario(*window, TScanType::scanDeletedFiles));
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_save"));
    ResultTreeModel* shown = window->treeModel();
    ASSERT_NE(shown, nullptr);

    window->action("ActionGoBack")->trigger();
    ASSERT_EQ(window->currentPage(), WizardPage::Check);
    const size_t asked = asker.asked().size();
    std::string headerWhileAsked;
    asker.whileAsked = [&](const std::string&, const std::string& text) {
        if (text == tr("wiz_rescan")) headerWhileAsked = labelText(*window, "LabelWizardHeaderTitle");
    };
    asker.queueAnswer(kResultNo);
    window->action("ActionContinue")->trigger();
    test::settle();
    ASSERT_EQ(asker.asked().size(), asked + 1);
    EXPECT_EQ(asker.asked().back().text, tr("wiz_rescan"));
    EXPECT_EQ(headerWhileAsked, tr("wiz_save"));
    EXPECT_FALSE(window->operationRunning());
    EXPECT_EQ(window->currentPage(), WizardPage::Results);
    EXPECT_EQ(window->treeModel(), shown);
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_save"));
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderText"), tr("wiz_save_hint"));
    EXPECT_TRUE(window->action("ActionGoBack")->isVisible());
    EXPECT_TRUE(window->action("ActionGoBack")->isEnabled());

    // Every panel is empty or says what its figure counts; the revision is the About box's.
    window->TimerStatusTimer();
    EXPECT_EQ(labelText(*window, "StatusPanel3"),
              trFmt("other_scanerrors", window->recovery()->getFatalErrorCounter()));
    const std::vector<std::string> labels = {labelOf("other_diskerrors"), labelOf("other_resultcounts"),
                                             labelOf("other_freemem"),    labelOf("other_freeswap"),
                                             tr("other_noswap"),          labelOf("other_scanerrors"),
                                             labelOf("other_loglines")};
    for (int i = 0; i < 5; ++i) {
        const std::string text = labelText(*window, QStringLiteral("StatusPanel%1").arg(i));
        SCOPED_TRACE("panel " + std::to_string(i) + ": " + text);
        EXPECT_TRUE(text.empty() || std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
                        return !l.empty() && text.rfind(l, 0) == 0;
                    }));
    }
    EXPECT_EQ(labelText(*window, "StatusPanel4").rfind(labelOf("other_loglines"), 0), 0U);
    window->action("ActionAbout")->trigger();
    EXPECT_NE(asker.asked().back().text.find(" (r"), std::string::npos) << asker.asked().back().text;

    // Back leads on from the results kept.
    window->action("ActionGoBack")->trigger();
    EXPECT_EQ(window->currentPage(), WizardPage::Check);
    headerWhileAsked.clear();
    asker.queueAnswer(kResultYes);
    window->action("ActionContinue")->trigger();
    EXPECT_EQ(headerWhileAsked, tr("wiz_save"));
    EXPECT_TRUE(window->operationRunning());
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_scanning"));
    ASSERT_TRUE(test::waitForOperation(*window));
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_save"));
    window.reset();
}

// At the window's size on a 1024 x 768 screen (824 x 618) and on the smallest (800 x 600), the table's
// columns other than the name are as wide as what they show and the name column has the rest; the status
// bar's panels share its one line, each whole (a panel that does not fit is left out, and its text is in
// the bar's tool tip).
TEST(WindowTexts, TheNameColumnHasTheRoomTheOthersLeaveAndNoStatusPanelIsCut) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::ItemsSession s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    TForm1& w = *s.window;
    ASSERT_GE(s.showRowOf("keep.bin"), 0);  // the folder Docs in the table
    QTableView* table = w.resultTable();
    for (const auto& [screenWidth, screenHeight] : {std::pair{1024, 768}, std::pair{800, 600}}) {
        const PixelSize size = mainWindowSizeForScreen(screenWidth, screenHeight);
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        w.resize(size.width, size.height);
        test::settle();
        w.updateResultActions();
        w.TimerStatusTimer();
        test::settle();

        // The columns: each but the name's shows what it holds, without room to spare; the name the rest.
        auto content = [&](int c) {
            int widest = table->horizontalHeader()->sectionSizeHint(c);
            for (int r = 0; r < table->model()->rowCount(); ++r)
                widest = std::max(widest, table->sizeHintForIndex(table->model()->index(r, c)).width());
            return widest;
        };
        int others = 0;
        for (int c = 2; c < ResultTableModel::kStateColumn + 1; ++c) {
            SCOPED_TRACE("column " + std::to_string(c));
            EXPECT_GE(table->columnWidth(c), content(c));
            EXPECT_LE(table->columnWidth(c), content(c) + 8);
            others += table->columnWidth(c);
        }
        EXPECT_EQ(table->columnWidth(1), table->viewport()->width() - others);
        EXPECT_GE(table->columnWidth(1), std::min(content(1), table->viewport()->width() / 2));

        // The status bar: every panel that says something is whole, inside the bar, on its one line,
        // beside no other; or it is left out and the bar's tool tip says it.
        const auto* bar = w.findChild<QWidget*>(QStringLiteral("StatusPanels"));
        ASSERT_NE(bar, nullptr);
        std::vector<QRect> panels;
        for (int i = 0; i < 5; ++i) {
            const auto* panel = w.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
            ASSERT_NE(panel, nullptr);
            if (panel->text().isEmpty()) continue;
            SCOPED_TRACE(panel->text().toStdString());
            if (!panel->isVisible()) {
                EXPECT_TRUE(bar->toolTip().split(QLatin1Char('\n')).contains(panel->text()))
                    << bar->toolTip().toStdString();
                continue;
            }
            EXPECT_GE(panel->width(), panel->sizeHint().width());
            const QRect place(panel->mapTo(w.statusBar(), QPoint(0, 0)), panel->size());
            EXPECT_TRUE(w.statusBar()->rect().contains(place));
            if (!panels.empty()) {
                EXPECT_EQ(place.top(), panels.front().top());
            }
            for (const QRect& other : panels) EXPECT_FALSE(other.intersects(place));
            panels.push_back(place);
        }
        EXPECT_GE(panels.size(), 4U);
    }
}

// On the results page at the window's size on a 1024 x 768 screen (824 x 618), the status bar shows one
// line of text at a time and the window keeps its size: the panels take one line, also where they do not
// all fit; the hint of the tool button the pointer passes over (Options) takes their place, and they stay
// hidden under it while their figures change, then come back. The failed reads' panel keeps its text as
// another folder is shown in the table.
TEST(WindowTexts, TheStatusBarShowsOneLineAtATimeAndTheWindowKeepsItsSize) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::ItemsSession s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    TForm1& w = *s.window;
    const PixelSize size = mainWindowSizeForScreen(1024, 768);
    w.resize(size.width, size.height);
    w.TimerStatusTimer();
    test::settle();
    const QSize windowSize = w.size();
    EXPECT_EQ(windowSize, QSize(size.width, size.height));
    const auto* bar = w.findChild<QWidget*>(QStringLiteral("StatusPanels"));
    auto* failedReads = w.findChild<QLabel*>(QStringLiteral("StatusPanel0"));
    ASSERT_TRUE(bar && failedReads);
    const std::string failedText = trFmt("other_diskerrors", uint64_t{0});
    ASSERT_EQ(failedReads->text().toStdString(), failedText);
    const int oneLine = failedReads->sizeHint().height();
    auto shownPanels = [&] {
        std::vector<const QLabel*> shown;
        for (int i = 0; i < 5; ++i)
            if (const auto* p = w.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
                p && p->isVisible())
                shown.push_back(p);
        return shown;
    };
    auto oneLineOfPanels = [&] {
        EXPECT_LT(bar->height(), 2 * oneLine);
        for (const QLabel* p : shownPanels()) EXPECT_EQ(p->y(), 0) << p->text().toStdString();
    };
    oneLineOfPanels();
    EXPECT_FALSE(shownPanels().empty());
    const int barHeight = w.statusBar()->height();

    auto* options = w.findChild<QWidget*>(QStringLiteral("ToolButtonOptions"));
    ASSERT_NE(options, nullptr);
    const std::string hint = w.action("ActionOptions")->statusTip().toStdString();
    ASSERT_FALSE(hint.empty());
    QTest::mouseMove(w.centralWidget(), w.centralWidget()->rect().center());
    test::settle();
    QTest::mouseMove(options, options->rect().center());
    test::settle();
    ASSERT_EQ(w.statusBar()->currentMessage().toStdString(), hint);
    auto* swap = w.findChild<QLabel*>(QStringLiteral("StatusPanel2"));
    ASSERT_NE(swap, nullptr);
    auto* panels = static_cast<StatusPanels*>(w.findChild<QWidget*>(QStringLiteral("StatusPanels")));
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        // The figures change under the hint (a log line more at every tick); at the last, the swap's panel
        // says what it says on a machine with swap, which is longer than "No swap space".
        Logger().Log(TLogLevel::Info, "tick");
        w.TimerStatusTimer();
        w.updateResultActions();
        if (tick == 2)
            panels->setText(
                2, qs(trFmt("other_freeswap", FormatSizeOfTotal(int64_t{1023} << 30, int64_t{1024} << 30))));
        test::settle();
        EXPECT_TRUE(shownPanels().empty())
            << shownPanels().front()->text().toStdString() << " under the hint";
        EXPECT_EQ(w.statusBar()->height(), barHeight);
        EXPECT_EQ(w.size(), windowSize);
    }
    QTest::mouseMove(w.centralWidget(), w.centralWidget()->rect().center());
    test::settle();
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(failedReads->isVisible());
    oneLineOfPanels();
    // The swap's longer text has no room beside the others: the bar's tool tip says it.
    if (!swap->isVisible()) {
        EXPECT_TRUE(bar->toolTip().contains(swap->text())) << bar->toolTip().toStdString();
    }
    EXPECT_EQ(w.statusBar()->height(), barHeight);
    EXPECT_EQ(w.size(), windowSize);

    // Another folder in the table: the failed reads' panel says what it said.
    ASSERT_GE(s.showRowOf("keep.bin"), 0);
    test::settle();
    EXPECT_EQ(failedReads->text().toStdString(), failedText);
    EXPECT_TRUE(failedReads->isVisible());
    EXPECT_EQ(w.size(), windowSize);
}

// Every count the program says in words reads in the singular where it is 1 and in the plural otherwise.
TEST(WindowTexts, ACountOfOneReadsInTheSingular) {
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Language().setliffoldername("lang");
    const auto one = int64_t{1}, two = int64_t{2};
    const std::string ranges = "9";
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {trFmt("other_finishedmsg_unreadable", one),
         "1 block of the disk could not be read, so what it holds was not searched."},
        {trFmt("other_finishedmsg_unreadable", two),
         "2 blocks of the disk could not be read, so what they hold was not searched."},
        {trFmt("other_finishedmsg_filesfound", one, one), "Found: 1 file and 1 folder."},
        {trFmt("other_finishedmsg_filesfound", two, int64_t{0}), "Found: 2 files and 0 folders."},
        {trFmt("progressfrm_foundfilesfolders", one, two), "Found: 1 file and 2 folders"},
        {trFmt("other_disktool_unreadable", one, int64_t{512}, ranges),
         "1 block of 512 bytes could not be read: 9"},
        {trFmt("other_disktool_unwritable", one, int64_t{512}, ranges),
         "1 block of 512 bytes of the disk could not be written: 9"},
        {trFmt("diskdiag_scanfinished", std::string("512.00B"), uint64_t{1}),
         "Scan finished: 512.00B in 1 block."},
        {trFmt("diskdiag_badblockscount", uint64_t{1}, uint64_t{1}), "1 bad block in 1 range"},
        {trFmt("diskdiag_badblockscount", uint64_t{3}, uint64_t{2}), "3 bad blocks in 2 ranges"},
        {trFmt("search_itemsfound", one), "1 item found"},
        {trFmt("other_finishedmsg_logfile", std::string("/x/log"), one), "The log file names it: /x/log"},
        {trFmt("other_finishedmsg_logfile", std::string("/x/log"), two),
         "The log file names each of them: /x/log"},
        {trFmt("opt_tabSheetFileTypes_count", one, int64_t{300}), "1 of 300 file types is searched for"},
        {trFmt("save_failCancelledKept", one),
         "the save was stopped before it was written whole; the 1 byte written could not be removed and is "
         "left under this name"},
        {trFmt("save_failUnreadable", one, one, std::string("0")),
         "saved damaged: 1 of its 1 byte could not be read and is a zero (bytes 0)"},
        {trFmt("save_failDamaged", one, int64_t{0}),
         "incomplete: it declares 1 byte, and only 0 of it could be found and written"},
        {trFmt("prop_clustersizeoutofrange", one).substr(0, 36), "1 byte is no allocation block size ("},
        {trFmt("opt_invalid_burstsize", one).substr(0, 25), "The block size of 1 byte "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.want);
}

// Every major type a carving format can report names its folder of the results in English: none is
// shown as the raw lower-case type ("image (2)").
TEST(WindowTexts, EveryMajorTypeOfTheCarvingFormatsHasAnEnglishFolderName) {
    std::set<std::string> majors;
    for (const std::string& name : registeredStreamAnalyserNames()) {
        const StreamAnalyserMaker make = findStreamAnalyserMaker(name);
        ASSERT_NE(make, nullptr) << name;
        const std::unique_ptr<TStreamAnalyser> analyser = make("");
        for (const TMimeEntry& entry : analyser->mimeEntries()) {
            const size_t slash = entry.mimeType.find('/');
            if (slash != std::string::npos) majors.insert(entry.mimeType.substr(0, slash));
        }
    }
    ASSERT_TRUE(majors.count("image") && majors.count("document") && majors.count("text")) << majors.size();
    TLanguage english;
    english.setliffoldername("lang");
    for (const std::string& major : majors) {
        const std::string key = "core_Category_" + major;
        const std::string name = english.translate("main", key);
        EXPECT_NE(name, key) << major;
        EXPECT_NE(name, major) << major;
    }
}

// The results page's legend names the tree's folder pictures; it shows on that page only, and not at all
// with [main] "wizardNavTabShowLegend" off.
TEST(WindowTexts, TheResultsLegendShowsOnTheResultsPageOnly) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "fat12.img");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        test::WindowSession s({{"main", "wizardNavTabShowLegend", on}});
        auto* legend = s.window->findChild<QWidget*>(QStringLiteral("GroupBoxLegend"));
        ASSERT_NE(legend, nullptr);
        EXPECT_FALSE(legend->isVisible());
        EXPECT_EQ(labelText(*s.window, QStringLiteral("LabelNormalFolder")), tr("wiz_legend_Normal"));
        EXPECT_EQ(labelText(*s.window, QStringLiteral("LabelLostFolder")), tr("wiz_legend_lost"));
        EXPECT_EQ(labelText(*s.window, QStringLiteral("LabelDeletedFolder")), tr("wiz_legend_deleted"));
        for (const char* picture : {"ImageLegendNormal", "ImageLegendLost", "ImageLegendDeleted"}) {
            const QLabel* l = s.window->findChild<QLabel*>(QString::fromLatin1(picture));
            ASSERT_NE(l, nullptr) << picture;
            EXPECT_FALSE(l->pixmap().isNull()) << picture;
        }
        s.window->wizardContinue();
        s.window->wizardContinue();
        s.files.queuePath(image);
        QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenImage")),
                          Qt::LeftButton);
        EXPECT_FALSE(legend->isVisible());
        s.window->wizardContinue();
        ASSERT_TRUE(test::runScenario(*s.window, TScanType::scanDeletedFiles));
        EXPECT_EQ(legend->isVisible(), on);
        QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("BitBtnWizardBack")),
                          Qt::LeftButton);
        EXPECT_NE(s.window->currentPage(), WizardPage::Results);
        EXPECT_FALSE(legend->isVisible());
    }
}

// The copyright line of the About box and the reports names what the settings give, and is left out
// when they give neither year nor company.
TEST(WindowTexts, TheCopyrightLineNamesOnlyWhatIsKnown) {
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Language().setliffoldername("lang");
    struct Case {
        const char* year;
        const char* company;
        std::string expected;
    };
    const Case cases[] = {{"", "", ""},
                          {"2026", "", trFmt("about_copyright", "2026")},
                          {"", "Harbour Data", trFmt("about_copyright", "Harbour Data")},
                          {"2026", "Harbour Data", trFmt("about_copyright", "2026 Harbour Data")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.year) + "|" + c.company);
        Config()->WriteValue("about", "year", std::string(c.year));
        Config()->WriteValue("about", "company", std::string(c.company));
        EXPECT_EQ(copyrightLine(), c.expected);
    }
}
