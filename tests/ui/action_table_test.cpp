// The main window's commands as a user meets them: every command of the window exists with its short cut
// and category, its [main] switch hides it, and the general commands (help, About, the log file, the
// desktop's disk tool, the tools of another platform) do what they say.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/config.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "platform/shell.h"
#include "support/captured_log.h"
#include "ui/action_table.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

using test::NoMachineDisks;

struct Window {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window;

    // The sandbox is a member, so it is already in place when this body calls InitConfig. An empty
    // map writes no switch and leaves the commands at their defaults.
    explicit Window(const std::map<std::string, bool>& switches = {}) {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        for (const auto& [key, on] : switches) Config()->WriteValue("main", key, on);
        window = test::showMainWindow(asker, files, desktop, std::make_unique<NoMachineDisks>());
        test::settle();
    }
};

// One row of the table. An empty category means the command belongs to none, and a null switchKey
// means no setting is expected to hide it. Two rows may share a switchKey, as the EFS export and
// import do.
struct Expected {
    const char* name;
    const char* category;
    const char* shortcut;  // "" for none
    const char* switchKey;
};

// The window's command table as users and the settings know it.
const Expected kExpected[] = {
    {"ActionHelp", "global", "F1", "actionHelpVisible"},
    {"ActionExit", "global", "Ctrl+Q", "actionExitVisible"},
    {"ActionAbout", "global", "", "actionAboutVisible"},
    {"ActionOptions", "global", "F12", "actionOptionsVisible"},
    {"ActionRemoteRecovery", "global", "F10", "ActionRemoteRecoveryVisible"},
    {"ActionRemoteRecView", "", "", nullptr},
    {"ActionCertMgr", "global", "", "ActionCertMgrVisible"},
    {"ActionOSDiskAdmin", "global", "", "ActionOSDiskAdminVisible"},
    {"ActionEmailRec", "global", "", "actionEmailRecVisible"},
    {"ActionOpenLogFile", "global", "", "ActionOpenLogFileVisible"},
    {"ActionViewScanReport", "global", "", "actionViewScanReportVisible"},
    {"ActionOpenSavePath", "global", "", "actionOpenSavePath"},
    {"ActionFuzzySearch", "global", "", nullptr},
    {"ActionContinue", "global", "Ctrl+Right", nullptr},
    {"ActionGoBack", "global", "Ctrl+Left", nullptr},
    {"ActionDebugFull", "global", "", nullptr},
    {"ActionDebugSimCrash", "global", "", nullptr},
    {"ActionTestDeletedScan", "global", "", nullptr},
    {"ActionSimulateCorruptDisk", "", "", nullptr},
    {"ActionSimulateReadErrors", "", "", nullptr},
    {"ActionSave", "recoveryitem", "Ctrl+S", "ActionSaveVisible"},
    {"ActionSaveOpenFP", "recoveryitem", "Ctrl+O", nullptr},
    {"ActionOpenItem", "recoveryitem", "Return", nullptr},
    {"ActionSaveFolderReport", "recoveryitem", "", "ActionSaveFolderReportVisible"},
    {"ActionAddToScanReport", "recoveryitem", "", "actionAddToScanReportVisible"},
    {"ActionWipeItem", "recoveryitem", "Ctrl+W", "actionWipeItemVisible"},
    {"ActionRenameItem", "recoveryitem", "F2", "ActionRenameItemVisible"},
    {"ActionResizeItem", "recoveryitem", "F4", "ActionResizeItemVisible"},
    {"ActionExportEFS", "recoveryitem", "", "ActionExportImportEFSVisible"},
    {"ActionImportEFS", "recoveryitem", "", "ActionExportImportEFSVisible"},
    {"ActionParentFolder", "recoveryitem", "Backspace", nullptr},
    {"ActionView", "recoveryitem", "Ctrl+V", "ActionViewVisible"},
    {"ActionProperties", "recoveryitem", "Alt+Return", "ActionPropertiesVisible"},
    {"ActionSkipItem", "recoveryitem", "Ctrl+T", "actionSkipItemVisible"},
    {"ActionSearch", "resultpage", "", "ActionSearchVisible"},
    {"ActionSelectAll", "resultpage", "Ctrl+A", "ActionSelectAllVisible"},
    {"ActionrefreshdiskTree", "disktools", "", "ActionrefreshdiskTreeVisible"},
    {"ActionLoadImageFile", "disktools", "", "ActionLoadImageFileVisible"},
    {"ActionCreateImageFile", "disktools", "", "actionCreateImageFileVisible"},
    {"ActionRestoreImageFile", "disktools", "", "ActionRestoreImageFileVisible"},
    {"ActionReconstructRAID", "disktools", "", "ActionReconstructRAIDVisible"},
    {"ActionViewDisk", "disktools", "", "actionViewDiskVisible"},
    {"ActionDiskInfo", "disktools", "", "actionDiskInfoVisible"},
    {"ActionWipeDisk", "disktools", "", "actionWipeDiskVisible"},
    {"ActionCopyDisk", "disktools", "", "actionCopyDiskVisible"},
    {"ActionCleanupDisk", "disktools", "", "actionCleanUpDiskVisible"},
    {"ActionRefreshDisk", "disktools", "", "actionRefreshDiskVisible"},
};

TEST(ActionTable, EveryCommandHasItsShortCutCategoryAndSwitch) {
    Window w;
    std::map<std::string, std::string> categories;
    // A command absent from kActionCategories reads back as an empty string through operator[],
    // which is what the rows with category "" expect.
    for (const ActionCategory& c : kActionCategories) categories[c.name] = c.category;
    std::map<std::string, const ActionSpec*> specs;
    for (const ActionSpec& spec : kMainActions) specs[spec.name] = &spec;
    // Together with the lookup of each row below, equal sizes make the two tables hold the same
    // names: a command added to kMainActions alone fails here, and one added to kExpected alone
    // fails in the loop.
    EXPECT_EQ(specs.size(), std::size(kExpected));
    std::map<std::string, int> shortcuts;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        QAction* a = w.window->action(e.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->shortcut().toString().toStdString(), e.shortcut);
        // Commands without a short cut are left out, or they would all be counted under the empty
        // key and fail the check for one command per key.
        if (*e.shortcut) ++shortcuts[e.shortcut];
        EXPECT_EQ(categories[e.name], e.category);
        ASSERT_TRUE(specs.count(e.name));
        // EXPECT_STREQ treats a null pointer and "" as different, so both sides are turned to ""
        // when there is no switch.
        EXPECT_STREQ(specs[e.name]->switchKey ? specs[e.name]->switchKey : "",
                     e.switchKey ? e.switchKey : "");
    }
    // One key, one command: an ambiguous short cut does nothing at all.
    for (const auto& [key, count] : shortcuts) EXPECT_EQ(count, 1) << key;
}

TEST(ActionTable, EverySwitchHidesItsCommandAndTheDefaultsHideTheForeignTools) {
    std::map<std::string, bool> off;
    // Keys shared by two rows fall together into one map entry, and that single setting must then
    // hide both commands.
    for (const Expected& e : kExpected)
        if (e.switchKey) off[e.switchKey] = false;
    {
        // The block ends this window and its sandbox before the next one is built, so the switches
        // turned off here are not carried into the check of the defaults.
        Window w(off);
        for (const Expected& e : kExpected) {
            if (e.switchKey) {
                EXPECT_FALSE(w.window->action(e.name)->isVisible()) << e.name;
            }
        }
    }
    Window w;
    // No switch was written for this second window, so these three must be hidden by the defaults
    // alone.
    for (const char* foreign : {"ActionCertMgr", "ActionEmailRec", "ActionExportEFS"})
        EXPECT_FALSE(w.window->action(foreign)->isVisible()) << foreign;
    // The desktop's disk tool is this platform's own: "Disk management" is in the Extras menu.
    EXPECT_TRUE(w.window->action("ActionOSDiskAdmin")->isVisible());
    EXPECT_TRUE(w.window->menu("MenuItemExtras")->actions().contains(w.window->action("ActionOSDiskAdmin")));
    EXPECT_TRUE(w.window->action("ActionWipeDisk")->isVisible());
    // The debug menu only with -debug.
    EXPECT_FALSE(w.window->menu("MenuItemDebug")->menuAction()->isVisible());
    // QMenu::actions() also returns separators and hidden entries, so adding either to this menu
    // changes the count.
    EXPECT_EQ(w.window->menu("MenuItemDebug")->actions().size(), 6);
}

TEST(ActionTable, GeneralCommandsDoWhatTheySay) {
    Window w;
    // The About box without any version settings.
    w.window->action("ActionAbout")->trigger();
    ASSERT_EQ(w.asker.asked().size(), 1u);
    EXPECT_NE(w.asker.asked()[0].text.find("0.0.0.0"), std::string::npos) << w.asker.asked()[0].text;

    // Help opens the page beside the program, when it is there, at the section of the page shown.
    w.window->action("ActionHelp")->trigger();
    // The help page does not exist yet, so the same command that opens it below must open nothing
    // here.
    EXPECT_TRUE(w.desktop.opened().empty());
    const std::filesystem::path help = std::filesystem::path(w.sandbox.appDir()) / "help";
    std::filesystem::create_directories(help);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the command looks for it.
    std::ofstream(help / "index.html") << "<html></html>";
    w.window->action("ActionHelp")->trigger();
    ASSERT_EQ(w.desktop.opened().size(), 1u);
    EXPECT_EQ(w.desktop.opened()[0], fileUri((help / "index.html").string()) + "#welcome");

    // The log file: present, opened; missing, said in the log and nothing opened.
    {
        const std::string logFile = std::filesystem::path(w.sandbox.appDir()) / "run.log";
        auto logger = std::make_unique<TLogger>();
        logger->SetLevel(TLogLevel::Debug);
        // The replaced logger is kept and put back before the block ends. Until then only EXPECT
        // checks are used: a failing ASSERT would leave the test early, with a global logger whose
        // sink still refers to the local errors list.
        std::unique_ptr<TLogger> previous = SetGlobalLogger(std::move(logger));
        AddTextFileSink(logFile, false, true);
        std::vector<std::string> errors;
        // The sink is set to Error level, and the list spans both triggers, so the single entry
        // checked below also shows that opening the existing file reported no error.
        Logger().AddSink(std::make_unique<TCallbackLogSink>(
            TLogLevel::Error, [&](TLogLevel, std::string_view text) { errors.emplace_back(text); }));
        w.window->action("ActionOpenLogFile")->trigger();
        EXPECT_EQ(w.desktop.opened().back(), logFile);
        std::filesystem::remove(logFile);
        w.window->action("ActionOpenLogFile")->trigger();
        // Still 2, the help page and the first opening of the log: the trigger after the removal
        // added nothing.
        EXPECT_EQ(w.desktop.opened().size(), 2u);
        // The logger handed back by this call is discarded at once, and its callback sink goes
        // with it while errors is still alive.
        SetGlobalLogger(std::move(previous));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("Could not find logfile " + logFile), std::string::npos) << errors[0];
    }

    // A tool of another platform says so; a debug switch flips and reads back.
    w.window->action("ActionCertMgr")->trigger();
    // The expected text is looked up through tr, so the check follows the language in use and is
    // not tied to one wording.
    EXPECT_EQ(w.asker.asked().back().text, salvor::tr("other_windowsonly"));
    w.window->action("ActionSimulateReadErrors")->trigger();
    EXPECT_TRUE(w.window->action("ActionSimulateReadErrors")->isChecked());
    EXPECT_TRUE(w.log.has(TLogLevel::Info, "SIM_READ_ERRORS=1"));
    // The second trigger proves that the command toggles, and it leaves the switch off at the end
    // of the test.
    w.window->action("ActionSimulateReadErrors")->trigger();
    EXPECT_FALSE(w.window->action("ActionSimulateReadErrors")->isChecked());
}

}  // namespace
