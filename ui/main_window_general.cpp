// The main window's general commands: help, the About box, the log file, the desktop's disk tool, the
// commands that stand for tools this platform does not have, and the debug menu.

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <csignal>
#include <filesystem>
#include <system_error>

#include "core/config.h"
#include "core/data_folders.h"
#include "core/format.h"
#include "core/language.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "ui/dialogs.h"
#include "ui/help_topics.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

#ifndef SALVOR_REVISION
// Used when the build sets no revision; the About text then shows "(rdev)". The macro is passed to
// a %s, so a build that defines it must give a quoted string.
#define SALVOR_REVISION "dev"
#endif

namespace salvor {

// The actions must exist before this runs, since it looks them up by name. Passing the window as
// context makes Qt drop the connections when the window is destroyed.
void TForm1::buildGeneralActions() {
    connect(action("ActionHelp"), &QAction::triggered, this, [this] { helpAction(); });
    connect(action("ActionAbout"), &QAction::triggered, this, [this] { aboutAction(); });
    connect(action("ActionOpenLogFile"), &QAction::triggered, this, [this] { openLogFileAction(); });
    connect(action("ActionOSDiskAdmin"), &QAction::triggered, this, [this] { osDiskAdminAction(); });
    connect(action("ActionCertMgr"), &QAction::triggered, this, [this] {
        Logger().Log(TLogLevel::Info, "TForm1.ActionCertMgrExecute");
        showInformation("other_windowsonly");
    });
    connect(action("ActionEmailRec"), &QAction::triggered, this, [this] { emailRecAction(); });
    // Both open the one remote recovery window.
    connect(action("ActionRemoteRecView"), &QAction::triggered, this, [this] {
        Logger().Log(TLogLevel::Info, "TForm1.ActionRemoteRecViewExecute");
        // Triggering the other action, rather than opening the window here, keeps a single way in:
        // whatever is connected to ActionRemoteRecovery runs for both.
        action("ActionRemoteRecovery")->trigger();
    });
    connect(action("ActionDebugFull"), &QAction::triggered, this, [] {
        Logger().Log(TLogLevel::Info, "TForm1.ActionDebugFullExecute");
        Logger().SetLevel(TLogLevel::Debug);
    });
    connect(action("ActionDebugSimCrash"), &QAction::triggered, this, [] {
        // Logged ahead of the signal, because the process may not survive it.
        Logger().Log(TLogLevel::Info, "TForm1.ActionDebugSimCrashExecute");
        // What an integer division by zero raises: the crash handler logs it with its stack.
        std::raise(SIGFPE);
    });
    connect(action("ActionTestDeletedScan"), &QAction::triggered, this,
            [] { Logger().Log(TLogLevel::Info, "TForm1.ActionTestDeletedScanExecute"); });
    // Without this the menu could not show the state that the two handlers below set with
    // setChecked.
    action("ActionSimulateCorruptDisk")->setCheckable(true);
    action("ActionSimulateReadErrors")->setCheckable(true);
    connect(action("ActionSimulateCorruptDisk"), &QAction::triggered, this, [this] {
        // The simulation flag decides, not the action's mark. Qt has already flipped the mark when
        // triggered arrives, so it is set again from the flag in case the two had drifted apart.
        // With the flag off, one trigger turns it on, checks the action and logs 1.
        SetSimulateCorruptDisk(!SimulateCorruptDisk());
        action("ActionSimulateCorruptDisk")->setChecked(SimulateCorruptDisk());
        Logger().LogFmt(TLogLevel::Info, "TForm1.ActionSimulateCorruptDiskExecute: SIM_CORRUPT_DISK=%d",
                        SimulateCorruptDisk() ? 1 : 0);
    });
    connect(action("ActionSimulateReadErrors"), &QAction::triggered, this, [this] {
        SetSimulateReadErrors(!SimulateReadErrors());
        action("ActionSimulateReadErrors")->setChecked(SimulateReadErrors());
        Logger().LogFmt(TLogLevel::Info, "TForm1.ActionSimulateReadErrorsExecute: SIM_READ_ERRORS=%d",
                        SimulateReadErrors() ? 1 : 0);
    });
}

// A desktop set in fDesktop wins. Otherwise a SystemDesktop is made at the first call and kept in
// fOwnDesktop, so later calls get the same object and the reference stays valid while the window
// holds it.
IDesktop& TForm1::desktop() {
    if (fDesktop) return *fDesktop;
    if (!fOwnDesktop) fOwnDesktop = std::make_unique<SystemDesktop>();
    return *fOwnDesktop;
}

void TForm1::helpAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionHelpExecute");
    // The section of the window or page the keyboard is in (a tool window of this one passes its F1 on
    // to here); the page shown when the keyboard is nowhere.
    const QWidget* from = QApplication::focusWidget();
    if (from == nullptr) from = QApplication::activeWindow();
    if (from == nullptr) from = this;
    std::string topic = helpTopicOf(from);
    if (topic.empty()) topic = helpTopicOfPage(fPage);
    openHelp(desktop(), fAsker, topic);
}

namespace {

std::string aboutText() {
    std::string text = settingText("appname", "long", branding().productNameLong);
    text += "\n" + salvor::tr("about_version") + " " +
            Format("%d.%d.%d.%d", settingInt64("version", "major", 0), settingInt64("version", "minor", 0),
                   settingInt64("version", "build", 0), settingInt64("version", "revision", 0)) +
            Format(" (r%s)", SALVOR_REVISION);
    if (const std::string copyright = copyrightLine(); !copyright.empty()) text += "\n\n" + copyright;
    return text;
}

}  // namespace

void TForm1::aboutAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionAboutExecute");
    fAsker.ask(salvor::tr("action_about"), aboutText(), QuestionKind::Information,
               {{kResultOK, salvor::tr("gui_OK")}});
}

void TForm1::openLogFileAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOpenLogFileExecute");
    // Buffered messages, the one just logged among them, must reach the file before a viewer reads
    // it.
    Logger().FlushFileSinks();
    const auto* sink =
        dynamic_cast<const TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    if (!sink) return;
    const std::string file = sink->fileName();
    std::error_code error;
    // The error_code form returns false instead of throwing when the file is gone or cannot be
    // examined, so both cases end in the log entry below.
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
        Logger().LogFmt(TLogLevel::Error, "Could not find logfile %s", file);
        return;
    }
    Logger().LogFmt(TLogLevel::Info, "logfilename=%s", file);
    if (!openOrSay(desktop(), fAsker, file)) Logger().LogFmt(TLogLevel::Warning, "nothing opened %s", file);
}

void TForm1::osDiskAdminAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOSDiskAdminExecute");
    // The desktop's own disk tool, started as the user who runs the desktop.
    for (const char* tool : {"gnome-disks", "partitionmanager"}) {
        // A tool that is not found or does not start gives way to the next. The first that starts
        // ends the method, so the notice below means that neither did.
        if (findProgram(tool).empty()) continue;
        if (desktop().startProgram({tool})) return;
    }
    showInformation("other_nodisktool");
}

void TForm1::emailRecAction() {
    const std::string setting = settingText("main", "win_emailRecoveryExecute", "");
    std::vector<std::string> args;
    std::string why;
    // With no command set, split is false and why stays empty: nothing is started and no error is
    // logged, just the result.
    const bool split = !setting.empty() && commandArgumentsFromSetting(setting, args, &why);
    Logger().LogFmt(TLogLevel::Info, "TForm1.ActionEmailRecExecute, cfgStr=%s, exec=%s", setting,
                    split ? joinCommandLine(args) : std::string());
    // This value is logged when no exit status was obtained: no usable command, no process object,
    // or an exception on the way.
    uint32_t result = 2;
    if (split && !args.empty()) {
        try {
            // What the command shows is the desktop user's: it runs as that user.
            if (auto process = StartDesktopProcess(args, poNoConsole)) result = process->ExitStatus();
        } catch (const std::exception& e) {
            Logger().LogFmt(TLogLevel::Error, "TForm1.ActionEmailRecExecute: %s", std::string(e.what()));
        }
    } else if (!why.empty()) {
        Logger().LogFmt(TLogLevel::Error, "TForm1.ActionEmailRecExecute: %s", why);
    }
    Logger().LogFmt(TLogLevel::Info, "TForm1.ActionEmailRecExecute, execution result=%d", int64_t(result));
}

}  // namespace salvor
