// The main window with the real engine and disk manager on Qt's offscreen platform, and the program
// itself started as a process.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "support/captured_log.h"
#include "support/run_program.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/menu_mnemonics.h"
#include "ui/progress_dialog.h"
#include "ui/results_page.h"
#include "ui/single_instance.h"
#include "ui/ui_text.h"
#include "window_wait.h"

using namespace salvor;

namespace {

// A main window as the start-up makes it, in a sandbox with the project's language files.
struct WindowFixture {
    test::CapturedLog log;  // a logger that keeps lines, so the window's log sink has lines to post
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TForm1> window;

    explicit WindowFixture(const std::vector<std::pair<std::string, ConfigValue>>& mainSettings = {}) {
        InitConfig();
        for (const auto& [key, value] : mainSettings) Config()->WriteValue("main", key, value);
        Language().setliffoldername("lang");
        window = std::make_unique<TForm1>(asker, files);
        window->setProgressForm(new TProgressForm(window.get()));
        window->show();
    }
    ~WindowFixture() { window.reset(); }
};

// A text that is a language key shown as it stands: the key had no text.
bool looksLikeKey(const QString& text) {
    static const QRegularExpression key(QStringLiteral("^[A-Za-z]+_[A-Za-z0-9_]+$"));
    return key.match(text).hasMatch();
}

std::vector<std::string> rawKeysShown(QWidget* top) {
    std::vector<std::string> found;
    auto check = [&](const QString& where, const QString& text) {
        if (looksLikeKey(text)) found.push_back(where.toStdString() + ": " + text.toStdString());
    };
    check(QStringLiteral("caption"), top->windowTitle());
    for (QAction* a : top->findChildren<QAction*>()) {
        check(a->objectName(), a->text());
        check(a->objectName(), a->toolTip());
    }
    for (QMenu* m : top->findChildren<QMenu*>()) check(m->objectName(), m->title());
    for (QLabel* l : top->findChildren<QLabel*>()) check(l->objectName(), l->text());
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) check(b->objectName(), b->text());
    return found;
}

// The Alt+letter keys the window answers at once: the menu bar's titles, hidden menus' too (the menu bar
// keeps their keys), and the visible buttons and labels (a label's key goes to its buddy). Each letter with
// the places that carry it.
std::map<QChar, QStringList> mnemonicsShown(QWidget* top) {
    std::map<QChar, QStringList> keys;
    auto add = [&](const QString& where, const QString& text) {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != u'&') continue;
            if (text[i + 1] != u'&') keys[text[i + 1].toLower()].push_back(where + " \"" + text + "\"");
            ++i;  // "&&" is a plain "&"
        }
    };
    if (QMenuBar* bar = top->findChild<QMenuBar*>())
        for (QAction* a : bar->actions()) add(QStringLiteral("menu"), a->text());
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(top)) add(b->objectName(), b->text());
    for (QLabel* l : top->findChildren<QLabel*>())
        if (l->isVisibleTo(top) && l->buddy()) add(l->objectName(), l->text());
    return keys;
}

// Waits (no timing: until the worker's stop is asked) as a long operation would.
bool waitForStop(TRecovery* engine) {
    const std::shared_ptr<TRecoveryThread> self = engine->getActiveRecoveryThread();
    std::mutex lock;
    std::condition_variable_any cv;
    std::unique_lock guard(lock);
    cv.wait(guard, self->stopToken(), [] { return false; });
    return false;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(MainWindow, BuildsOverTheEngineWithEveryTextTranslated) {
    WindowFixture f;
    ASSERT_NE(f.window->recovery(), nullptr);
    ASSERT_NE(f.window->diskManager(), nullptr);
    EXPECT_EQ(f.window->recovery()->getObserver(), f.window.get());
    EXPECT_TRUE(looksLikeKey(QStringLiteral("action_about")));
    EXPECT_FALSE(looksLikeKey(QStringLiteral("About")));

    std::vector<std::string> raw = rawKeysShown(f.window.get());
    EXPECT_TRUE(raw.empty()) << ::testing::PrintToString(raw);
    f.window->wizardContinue();
    EXPECT_EQ(f.window->currentPage(), WizardPage::MediaType);
    raw = rawKeysShown(f.window.get());
    EXPECT_TRUE(raw.empty()) << ::testing::PrintToString(raw);
    EXPECT_TRUE(f.window->action("ActionGoBack")->isVisible());
    f.window->wizardGoBack();
    EXPECT_FALSE(f.window->action("ActionGoBack")->isVisible());
}

// On every page, each Alt+letter the window shows leads to one control: a letter two controls share only
// moves the focus between them, and the button never fires.
TEST(MainWindow, EveryPageGivesEachAltKeyOneControl) {
    WindowFixture f({{"visibleScanDiskDiags", true}});
    auto expectOneControlEach = [&](const std::string& where) {
        for (const auto& [letter, places] : mnemonicsShown(f.window.get()))
            EXPECT_EQ(places.size(), 1) << where << ", Alt+" << QString(letter).toStdString() << ": "
                                        << places.join(QStringLiteral(", ")).toStdString();
    };
    for (const WizardPage page :
         {WizardPage::Welcome, WizardPage::MediaType, WizardPage::SelectVolume, WizardPage::Scenario,
          WizardPage::Check, WizardPage::Results, WizardPage::SelectSaveVolume, WizardPage::DiskTools,
          WizardPage::Diagnostics}) {
        f.window->showPage(page);
        QApplication::processEvents();
        expectOneControlEach("page " + std::to_string(static_cast<int>(page)));
    }
    // The disk scan's buttons say other things while it runs and while it is paused.
    auto* startStop = f.window->findChild<QPushButton*>(QStringLiteral("ButtonStartStopScan"));
    auto* pauseResume = f.window->findChild<QPushButton*>(QStringLiteral("ButtonPauseResumeScan"));
    ASSERT_NE(startStop, nullptr);
    ASSERT_NE(pauseResume, nullptr);
    startStop->setText(trq("diskdiag_stopscan"));
    expectOneControlEach("a disk scan running");
    pauseResume->setText(trq("diskdiag_resumescan"));
    expectOneControlEach("a disk scan paused");
}

// Alt and a letter open each menu of the menu bar, and in each menu (the list's pop-up menu too) every entry
// has a letter no other entry of that menu has: Alt+F, then the letter of "Open image", opens the image
// file dialog.
TEST(MainWindow, MenusAndTheirEntriesHaveAltLettersOfTheirOwn) {
    WindowFixture f;
    TForm1& w = *f.window;
    std::vector<QMenu*> menus;
    std::set<QChar> titles;
    for (QAction* title : w.menuBar()->actions()) {
        EXPECT_TRUE(titles.insert(mnemonicOf(title->text())).second) << title->text().toStdString();
        menus.push_back(title->menu());
    }
    EXPECT_EQ(titles.count(QChar()), 0u);
    menus.push_back(w.resultsPage()->itemMenu());
    for (QMenu* menu : menus) {
        SCOPED_TRACE(menu->objectName().toStdString());
        std::map<QChar, QString> letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            const QChar letter = mnemonicOf(a->text());
            EXPECT_FALSE(letter.isNull()) << a->text().toStdString();
            const auto [it, fresh] = letters.emplace(letter, a->text());
            EXPECT_TRUE(fresh) << a->text().toStdString() << " and " << it->second.toStdString();
        }
    }

    w.wizardContinue();
    w.wizardContinue();
    ASSERT_EQ(w.currentPage(), WizardPage::SelectVolume);
    w.activateWindow();
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    QApplication::processEvents();
    QMenu* file = w.menu("MenuItemFile");
    ASSERT_EQ(QApplication::activePopupWidget(), file);
    const QChar open = mnemonicOf(w.action("ActionLoadImageFile")->text());
    ASSERT_FALSE(open.isNull());
    QTest::keyClick(file, open.toLatin1());
    QApplication::processEvents();
    EXPECT_FALSE(file->isVisible());
    EXPECT_EQ(f.files.requests().size(), 1u);
}

TEST(MainWindow, SettingsSwitchesHideActionsAndToolButtons) {
    struct Row {
        const char* key;
        bool value;
        const char* object;  // an action, or a tool button's place in the tool bar
        bool toolButton;
    };
    const Row rows[] = {
        {"ActionSaveFolderReportVisible", false, "ActionSaveFolderReport", false},
        {"actionExitVisible", false, "ActionExit", false},
        {"ActionRemoteRecoveryVisible", false, "ActionRemoteRecovery", false},
        {"actionEmailRecVisible", true, "ActionEmailRec", false},  // off unless switched on
        {"ToolButtonAboutVisible", false, "ToolButtonAbout", true},
        {"ToolButtonOptionsVisible", false, "ToolButtonOptions", true},
    };
    std::vector<std::pair<std::string, ConfigValue>> settings;
    for (const Row& r : rows) settings.emplace_back(r.key, r.value);
    WindowFixture f(settings);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        QAction* a = r.toolButton ? f.window->toolButton(r.object) : f.window->action(r.object);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isVisible(), r.value);
    }
    // Untouched switches keep their defaults; tools this platform lacks stay hidden.
    EXPECT_TRUE(f.window->action("ActionAbout")->isVisible());
    EXPECT_TRUE(f.window->toolButton("ToolButtonExit")->isVisible() ==
                f.window->action("ActionExit")->isVisible());
    EXPECT_FALSE(f.window->action("ActionCertMgr")->isVisible());
    EXPECT_FALSE(f.window->action("ActionExportEFS")->isVisible());
}

TEST(MainWindow, OperationEventsComeThroughTheEngineQueue) {
    WindowFixture f;
    TRecovery* engine = f.window->recovery();
    TProgressForm* progress = f.window->progressForm();
    std::vector<double> shownPercent;
    // The worker reports, logs from its own thread and ends; the dialog closes on its finished event.
    std::vector<bool> ended;
    ASSERT_TRUE(f.window->runWithProgress(
        "tb_search", "working",
        [&] {
            return engine->startOperationThread([engine] {
                engine->fireProgressEvent(true, 50);
                Logger().Log(TLogLevel::Report, "a line from the worker");
                Logger().Log(TLogLevel::Info, "sleep inhibitor not available: a housekeeping line");
                return true;
            });
        },
        [&](bool success) { ended.push_back(success); }));
    // It returns at once: the dialog shows while the worker runs, the window waits without a loop of
    // its own.
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(f.window->operationRunning());
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(ended, std::vector<bool>{true});
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(f.window->centralWidget()->isEnabled());
    bool lineShown = false;
    for (size_t i = 0; i < progress->log().size(); ++i)
        lineShown = lineShown || progress->log().at(i).text == "REPORT: a line from the worker";
    EXPECT_TRUE(lineShown);
    // The program's information lines are not what the operation found.
    for (size_t i = 0; i < progress->log().size(); ++i)
        EXPECT_EQ(progress->log().at(i).text.find("housekeeping"), std::string::npos);

    // Cancel in the dialog stops a worker that waits for nothing but its stop.
    progress->OnShowDialog = [progress] {
        QTimer::singleShot(0, progress, [progress] { progress->cancelClicked(); });
    };
    ASSERT_TRUE(f.window->runWithProgress(
        "tb_search", "waiting",
        [&] { return engine->startOperationThread([engine] { return waitForStop(engine); }); },
        [&](bool success) { ended.push_back(success); }));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(ended, (std::vector<bool>{true, false}));
    progress->OnShowDialog = nullptr;
}

TEST(MainWindow, ClosingWhileAWorkerRunsAsksAndStopsIt) {
    WindowFixture f;
    TRecovery* engine = f.window->recovery();
    const std::shared_ptr<TRecoveryThread> worker =
        engine->startOperationThread([engine] { return waitForStop(engine); });
    f.asker.queueAnswer(kResultNo);
    EXPECT_FALSE(f.window->close());
    EXPECT_FALSE(worker->stopRequested());
    f.asker.queueAnswer(kResultYes);
    EXPECT_TRUE(f.window->close());
    EXPECT_TRUE(worker->stopRequested());
    ASSERT_EQ(f.asker.asked().size(), 2u);
    EXPECT_EQ(f.asker.asked()[0].text, tr("other_closewhilerunning"));
    engine->events().waitUntil([&] { return worker->isFinished(); });
}

TEST(Program, SecondInstanceIsRefusedAndEndsItsLog) {
    test::SettingsSandbox sandbox("salvor");
    const std::string runtime = sandbox.path("run");
    ::mkdir(runtime.c_str(), 0700);
    // Only the empty name lets a run go on beside the first instance.
    InitConfig();
    Config()->WriteValue("lang", "locale", "en");
    FreeConfig();

    SingleInstanceLock firstInstance;
    ASSERT_EQ(firstInstance.acquire(runtime, "SALVORAPP"), SingleInstanceLock::Result::Acquired);
    const std::string log = sandbox.path("second.log");
    test::RunOptions options;
    options.timeLimitSeconds = 120;
    options.environment = {"XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen"};
    const test::ProgramRun run =
        test::runProgramWith({SALVOR_GUI_PATH, "-autoanswer", "-logfile", log}, options);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1);
    const std::string text = readText(log);
    EXPECT_NE(text.find("question answered by script"), std::string::npos) << text;
    EXPECT_EQ(text.find("TForm1.FormActivate"), std::string::npos) << "the second instance showed its window";
    const std::string exitLine = "---------------------application exit-------------------";
    const size_t lastLine = text.find_last_not_of("\r\n");
    ASSERT_NE(lastLine, std::string::npos);
    EXPECT_EQ(text.rfind(exitLine), lastLine + 1 - exitLine.size())
        << text.substr(text.size() > 400 ? text.size() - 400 : 0);

    InitConfig();
    Config()->WriteValue("main", "mutexname", "");
    FreeConfig();
    const std::string shots = sandbox.path("shots");
    const test::ProgramRun free = test::runProgramWith(
        {SALVOR_GUI_PATH, "-screenshots", shots, "-logfile", sandbox.path("free.log")}, options);
    EXPECT_EQ(free.exitCode, 0) << readText(sandbox.path("free.log"));
    EXPECT_NE(readText(sandbox.path("free.log")).find("TForm1.FormActivate"), std::string::npos);
}
