// The outside programs the window starts on the user's desktop, when the program runs as root for the
// user who invoked it: each goes through the desktop launcher, which is told here who that user is and
// records what it would spawn (the argument vector, the user switched to, the environment), so nothing
// runs as another user and nothing needs root. Stand-ins of the programs are first on the PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/settings_sandbox.h"  // tests/core
#include "platform/shell.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/tools/remote_recovery.h"
#include "ui/window_doubles.h"  // tests/ui

using namespace salvor;

namespace {

using Args = std::vector<std::string>;

DesktopUser ann() {
    DesktopUser user;
    user.switchUser = true;
    user.uid = 4242;
    user.gid = 4243;
    user.name = "ann";
    user.home = "/home/ann";
    return user;
}

// Stand-ins on the PATH, and the launches of the desktop launcher as it would spawn them. A stand-in that
// stays (a VNC program) is a sleep the test ends; the others are /bin/true.
struct Launches {
    test::TempFolder bin;
    test::ScopedEnv env;
    std::vector<DesktopLaunch> seen;
    std::unique_ptr<DesktopLauncherOverride> launcher;

    explicit Launches(const DesktopUser& user = ann()) {
        for (const char* program : {"xdg-open", "gnome-disks", "mail-helper", "vncviewer", "x11vnc"}) {
            const std::string path = bin / program;
            test::writeFile(path, "#!/bin/sh\nexit 0\n");
            ::chmod(path.c_str(), 0755);
        }
        env.set("PATH", bin.path() + ":/usr/bin:/bin");
        env.set("DISPLAY", ":5");
        env.set("SALVOR_TEST_SECRET", "root's");
        launcher = std::make_unique<DesktopLauncherOverride>(
            user, [this](const DesktopLaunch& l, TProcessOptions o) {
                seen.push_back(l);
                const bool stays = std::any_of(l.args.begin(), l.args.end(), [this](const std::string& a) {
                    return a == path("vncviewer") || a == path("x11vnc");
                });
                auto process = std::make_unique<TProcessUNC>();
                process->setArguments(stays ? Args{"/bin/sleep", "30"} : Args{"/bin/true"});
                process->setOptions(o);
                process->Execute();
                return process;
            });
    }
    // What ran as the user: the arguments after the switch, when the launch switched to ann.
    Args program(size_t i) const {
        if (i >= seen.size()) return {"<no launch>"};
        const Args& a = seen[i].args;
        const auto dashes = std::find(a.begin(), a.end(), "--");
        if (a.size() < 5 || a[1] != "--reuid=4242" || a[2] != "--regid=4243" || dashes == a.end())
            return {"<not as ann>"};
        return Args(dashes + 1, a.end());
    }
    bool userEnvironment(size_t i) const {
        if (i >= seen.size()) return false;
        const std::vector<std::string>& e = seen[i].environment;
        const bool root = std::any_of(e.begin(), e.end(), [](const std::string& v) {
            return v.rfind("SALVOR_TEST_SECRET", 0) == 0 || v == "HOME=/root";
        });
        return !root && std::find(e.begin(), e.end(), "HOME=/home/ann") != e.end() &&
               std::find(e.begin(), e.end(), "DISPLAY=:5") != e.end();
    }
    std::string path(const char* program) const { return bin / program; }
};

struct Window {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TForm1> window;

    explicit Window(const std::vector<std::tuple<std::string, std::string, ConfigValue>>& settings = {}) {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        for (const auto& [section, key, value] : settings) Config()->WriteValue(section, key, value);
        Language().setliffoldername("lang");
        // No desktop of the test's: the window's own, which starts programs through the launcher.
        window = std::make_unique<TForm1>(asker, files, std::make_unique<test::NoMachineDisks>());
        window->setProgressForm(new TProgressForm(window.get()));
        window->show();
    }
    ~Window() { window.reset(); }
};

}  // namespace

// Help (F1), the log file, the disk tool of the desktop, the e-mail command from the settings and the
// product page on the welcome page: each starts as the invoking user, with that user's environment.
TEST(DesktopLaunch, TheWindowsProgramsStartAsTheInvokingUser) {
    Launches launches;
    Window w({{"web", "producturl", std::string("https://example.invalid/salvor")},
              {"main", "win_emailRecoveryExecute", std::string("mail-helper --now")}});
    const std::filesystem::path help = std::filesystem::path(w.sandbox.appDir()) / "help";
    std::filesystem::create_directories(help);
    std::ofstream(help / "index.html") << "<html></html>";
    const std::string logFile = std::filesystem::path(w.sandbox.appDir()) / "run.log";
    std::unique_ptr<TLogger> previous = SetGlobalLogger(std::make_unique<TLogger>());
    AddTextFileSink(logFile, false, true);

    // The product page's link on the welcome page, clicked.
    QLabel* url = w.window->findChild<QLabel*>(QStringLiteral("LabelWizardWelcomeURL"));
    ASSERT_NE(url, nullptr);
    QTest::mouseClick(
        url, Qt::LeftButton, {},
        QPoint(url->contentsRect().left() + url->fontMetrics().horizontalAdvance(QStringLiteral("https")),
               url->height() / 2));
    QApplication::setActiveWindow(w.window.get());
    QTest::keyClick(w.window.get(), Qt::Key_F1);
    w.window->action("ActionOpenLogFile")->trigger();
    w.window->action("ActionOSDiskAdmin")->trigger();
    w.window->action("ActionEmailRec")->trigger();

    const std::vector<Args> want = {
        {launches.path("xdg-open"), "https://example.invalid/salvor"},
        {launches.path("xdg-open"), fileUri((help / "index.html").string()) + "#welcome"},
        {launches.path("xdg-open"), logFile},
        {launches.path("gnome-disks")},
        {launches.path("mail-helper"), "--now"}};
    ASSERT_EQ(launches.seen.size(), want.size()) << w.log.all();
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].front());
        EXPECT_EQ(launches.program(i), want[i]);
        EXPECT_TRUE(launches.userEnvironment(i));
    }
    SetGlobalLogger(std::move(previous));
}

// An item opened from the results is saved into our private temporary folder, which the user cannot read:
// the user's program gets a copy handed to that user. The progress dialog's "open the log folder" starts
// the file manager as the user too.
TEST(DesktopLaunch, OpenedItemsAndTheLogFolderAreTheUsers) {
    DesktopUser me = ann();
    me.uid = ::getuid();  // the copy is given to this process's own user: no root needed for it
    me.gid = ::getgid();
    Launches launches(me);
    test::SettingsSandbox sandbox{"salvor"};
    const std::string temp = privateTempDir();
    ASSERT_FALSE(temp.empty());
    const std::string item = temp + "/found photo.jpg";
    test::writeFile(item, "jpeg bytes");
    ASSERT_TRUE(SystemDesktop().openPath(item));
    ASSERT_EQ(launches.seen.size(), 1u);
    const Args& args = launches.seen[0].args;
    const std::string handed = args.back();
    EXPECT_EQ(args[1], "--reuid=" + std::to_string(me.uid));
    EXPECT_NE(handed, item);
    EXPECT_EQ(handed.substr(handed.rfind('/')), "/found photo.jpg");
    EXPECT_EQ(test::readFile(handed), "jpeg bytes");
    std::filesystem::remove_all(std::filesystem::path(handed).parent_path());
    std::filesystem::remove(item);

    // A path of the user's (a saved folder) is opened as it is.
    ASSERT_TRUE(SystemDesktop().openPath("/home/ann/recovered"));
    EXPECT_EQ(launches.seen.back().args.back(), "/home/ann/recovered");

    test::CapturedLog log;
    const std::string logFile = std::filesystem::path(sandbox.appDir()) / "run.log";
    std::unique_ptr<TLogger> previous = SetGlobalLogger(std::make_unique<TLogger>());
    AddTextFileSink(logFile, false, true);
    Language().setliffoldername("lang");
    TProgressForm progress;
    QAction* openFolder = progress.findChild<QAction*>(QStringLiteral("MenuItemOpenLogPath"));
    ASSERT_NE(openFolder, nullptr);
    openFolder->trigger();
    EXPECT_EQ(launches.seen.back().args.back(), sandbox.appDir() + "/");
    SetGlobalLogger(std::move(previous));
}

// The VNC viewer of the supporter's side and the server of the user's side run as the invoking user: they
// show on and share that user's desktop.
TEST(DesktopLaunch, RemoteControlProgramsRunAsTheInvokingUser) {
    Launches launches;
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Language().setliffoldername("lang");
    RemoteRecSettings s;
    s.viewerKillName = "salvor-no-such-viewer";
    s.serverKillName = "salvor-no-such-server";
    s.connectWaitSec = 0;
    ScriptedAsker asker;
    TRemoteRecSession session(s, asker);
    session.Startviewer(5900);
    EXPECT_EQ(session.viewerState(), ViewerState::Running);
    session.Connect("192.0.2.7", 5500);
    EXPECT_EQ(session.connectionState(), ConnectionState::Connected) << session.connectError();
    ASSERT_EQ(launches.seen.size(), 2u);
    EXPECT_EQ(launches.program(0), (Args{launches.path("vncviewer"), "-listen", "5900"}));
    EXPECT_EQ(launches.program(1), (Args{launches.path("x11vnc"), "-rfbport", "0", "-nopw",
                                         "-connect_or_exit", "192.0.2.7:5500"}));
    EXPECT_TRUE(launches.userEnvironment(0));
    EXPECT_TRUE(launches.userEnvironment(1));
    session.Stopviewer();
    session.Disconnect();
    EXPECT_FALSE(session.viewerRunning());
    EXPECT_FALSE(session.serverRunning());
}

// On a desktop without its opener (no xdg-open on the PATH), Help (F1) and the log file say in the window
// that nothing could show them, and why, instead of nothing happening.
TEST(DesktopLaunch, WithoutTheDesktopsOpenerHelpAndTheLogFileSaySo) {
    test::TempFolder noPrograms;
    test::ScopedEnv env;
    env.set("PATH", noPrograms.path());
    Window w;
    const std::filesystem::path help = std::filesystem::path(w.sandbox.appDir()) / "help";
    std::filesystem::create_directories(help);
    std::ofstream(help / "index.html") << "<html></html>";
    const std::string logFile = std::filesystem::path(w.sandbox.appDir()) / "run.log";
    std::unique_ptr<TLogger> previous = SetGlobalLogger(std::make_unique<TLogger>());
    AddTextFileSink(logFile, false, true);
    const std::string why = trFmt("other_openernotinstalled", "xdg-open");

    QApplication::setActiveWindow(w.window.get());
    QTest::keyClick(w.window.get(), Qt::Key_F1);
    ASSERT_EQ(w.asker.asked().size(), 1u);
    EXPECT_EQ(w.asker.asked()[0].kind, QuestionKind::Warning);
    EXPECT_EQ(w.asker.asked()[0].text,
              trFmt("other_cannotopen", fileUri((help / "index.html").string()) + "#welcome", why));

    w.window->action("ActionOpenLogFile")->trigger();
    ASSERT_EQ(w.asker.asked().size(), 2u);
    EXPECT_EQ(w.asker.asked()[1].text, trFmt("other_cannotopen", logFile, why));
    SetGlobalLogger(std::move(previous));
}
