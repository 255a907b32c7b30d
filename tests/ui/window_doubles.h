#pragma once
// What the window tests hand the main window in place of the machine: a disk list without the machine's
// own disks (images and folders are opened as the user opens them), and question boxes that turn the
// event loop while they wait for their scripted answer, as a modal box does, or that are the program's
// own boxes answered by Return.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMap>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "support/captured_log.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/recovery_start.h"
#include "window_wait.h"

namespace salvor::test {

class NoMachineDisks : public TDiskManager {
public:
    void scanForDisks() override {
        ++scans;
        clearDisks();
    }
    int scans = 0;
};

class LoopingAsker : public ScriptedAsker {
public:
    int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                const std::vector<QuestionButton>& buttons) override {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (whileAsked) whileAsked(caption, text);
        return ScriptedAsker::ask(caption, text, kind, buttons);
    }
    // Called while a question is shown, to look at the windows behind it.
    std::function<void(const std::string& caption, const std::string& text)> whileAsked;
};

// Each question shown as the program's box and answered as a user at the keyboard answers it: Return, on
// the button that has the keyboard. Keeps what was asked and the answer.
class ReturnKeyAsker : public IAsker {
public:
    int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                const std::vector<QuestionButton>& buttons) override {
        QMap<QAbstractButton*, int32_t> results;
        const std::unique_ptr<QMessageBox> box =
            makeQuestionBox(dialogParent(nullptr), caption, text, kind, buttons, results);
        box->show();
        box->activateWindow();
        settle();
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : box.get(), Qt::Key_Return);
        settle();
        const int32_t answer = results.value(box->clickedButton(), kResultNone);
        asked.push_back({caption, text, kind, buttons, answer});
        return answer;
    }
    std::vector<ScriptedAsker::Asked> asked;
};

// The main window as the program shows it, over the disks given: with its progress dialog, the desktop the
// test scripts, and scenarios run as the application runs them. The settings are the caller's (a sandbox
// and InitConfig first).
inline std::unique_ptr<TForm1> showMainWindow(IAsker& asker, IFileDialogs& files, IDesktop& desktop,
                                              std::unique_ptr<TDiskManager> disks) {
    Language().setliffoldername("lang");
    auto window = std::make_unique<TForm1>(asker, files, std::move(disks));
    window->setProgressForm(new TProgressForm(window.get()));
    window->setDesktop(&desktop);
    window->OnStartRecovery = [w = window.get()](const RecoveryStart& start) { w->processScenario(start); };
    window->show();
    return window;
}

// The main window over no machine disks, in a settings sandbox of its own that turns the device refresh
// off and holds the settings given; its questions, file dialogs and desktop are scripted.
struct WindowSession {
    using Setting = std::tuple<std::string, std::string, ConfigValue>;  // [section], key, value

    CapturedLog log;
    SettingsSandbox sandbox{"salvor"};
    LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window;

    // disks: the machine's disks as the window lists them; none by default.
    explicit WindowSession(const std::vector<Setting>& settings = {}, TLogLevel logged = TLogLevel::Debug,
                           std::unique_ptr<TDiskManager> disks = nullptr)
        : log(logged) {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        for (const auto& [section, key, value] : settings) Config()->WriteValue(section, key, value);
        window = showMainWindow(asker, files, desktop,
                                disks ? std::move(disks) : std::make_unique<NoMachineDisks>());
    }
    ~WindowSession() { window.reset(); }
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;
};

// Selects the chooser's tile with the tag (a scenario, a disk tool); false when there is none.
inline bool selectTile(TChooser* chooser, int32_t tag) {
    for (int i = 0; i < chooser->count(); ++i)
        if (chooser->getItem(i)->Tag == tag) {
            chooser->setSelected(chooser->getItem(i));
            return true;
        }
    return false;
}

// A left click on the middle of the row's name in the tree's viewport, as a user picks a disk; false when
// the tree does not list the ID.
inline bool clickRow(DiskTreeView* tree, const std::string& id) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->toolTip(0).toStdString() != id) continue;
        tree->scrollToItem(*it);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(*it).center());
        settle();
        return true;
    }
    return false;
}

// The ID of the one row the tree highlights; "" for none.
inline std::string highlightedRow(DiskTreeView* tree) {
    const QList<QTreeWidgetItem*> items = tree->selectedItems();
    if (items.size() > 1) return "<" + std::to_string(items.size()) + " rows>";
    return items.empty() ? std::string() : items.front()->toolTip(0).toStdString();
}

// From the scenario page, as a user clicks through: picks the scenario, passes the check page if one comes
// and waits until the scan has ended on the page given (the results; the volume page after a search for
// volumes).
inline ::testing::AssertionResult runScenario(TForm1& window, TScanType scenario,
                                              WizardPage ending = WizardPage::Results) {
    if (window.currentPage() != WizardPage::Scenario)
        return ::testing::AssertionFailure() << "not on the scenario page";
    if (!selectTile(window.scenarioChooser(), static_cast<int32_t>(scenario)))
        return ::testing::AssertionFailure() << "no tile for scenario " << static_cast<int32_t>(scenario);
    window.wizardContinue();
    // A browse starts at once; a scan asks on the check page first.
    if (window.currentPage() == WizardPage::Check) window.wizardContinue();
    if (!waitForOperation(window)) return ::testing::AssertionFailure() << "the scan did not end";
    if (window.currentPage() != ending)
        return ::testing::AssertionFailure() << "not on the page expected after the scan";
    return ::testing::AssertionSuccess();
}

// Back to the volume page, a click on the row, and the scenario run as above: a second scan after Back
// as a user starts it.
inline ::testing::AssertionResult scanRow(TForm1& window, const std::string& rowId, TScanType scenario,
                                          WizardPage ending = WizardPage::Results) {
    while (window.currentPage() != WizardPage::SelectVolume && window.action("ActionGoBack")->isEnabled())
        window.wizardGoBack();
    if (!clickRow(window.sourceTree(), rowId)) return ::testing::AssertionFailure() << "no row " << rowId;
    window.wizardContinue();
    return runScenario(window, scenario, ending);
}

}  // namespace salvor::test
