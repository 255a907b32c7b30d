// The remote recovery window: its views and controls offscreen, the main window's action, and the real
// VNC programs handing a desktop over on this machine (a virtual X server, the loopback address).

#include "ui/tools/remote_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "platform/net_lookup.h"
#include "platform/process.h"
#include "support/captured_log.h"
#include "support/local_http_server.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/ui_text.h"
#include "ui/window_wait.h"  // tests/ui

namespace salvor {
namespace {

using namespace std::chrono_literals;

// No test ever asks about (or ends) a program it did not start: the kill names find nothing. Nor does it
// ask an outside service for the public address: none is set.
constexpr const char* kQuietKillNames = "[remoteRecView]\nkillProcName_Win=salvor-no-such-viewer\n"
                                        "[remoterecServer]\nkillProcName_Win=salvor-no-such-server\n"
                                        "[wanip]\nprovider0=\nprovider1=\nprovider2=\nprovider3=\n"
                                        "provider4=\nprovider5=\n";

void writeSetup(const test::SettingsSandbox& sandbox, const std::string& text) {
    std::ofstream(sandbox.appDir() + "/setup.ini") << kQuietKillNames << text;
}

bool groupGone(pid_t group) {
    return group > 0 && ::kill(-group, 0) != 0 && errno == ESRCH;
}

template <class Pred> bool serveUntil(TremoteRecFrm& window, Pred done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        window.pollPrograms();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class RemoteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.env().set("DISPLAY", ":0");
        sandbox.env().set("WAYLAND_DISPLAY", std::nullopt);
    }
    void start(const std::string& setup = {}) {
        writeSetup(sandbox, setup);
        InitConfig();
        Language().setliffoldername("lang");
        window = std::make_unique<TremoteRecFrm>(asker);
    }
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    std::unique_ptr<TremoteRecFrm> window;
};

TEST_F(RemoteWindowTest, ChoiceViewThenOneSide) {
    start("[RemoteRecView]\ndefaultViewerIP=10.20.30.40\ndefaultViewerPort=5901\n"
          "[remoterecServer]\nlastConnectIP=10.1.1.1\nlastConnectPort=5999\n");
    ASSERT_TRUE(window->prepare());
    window->show();
    EXPECT_EQ(window->viewerIPLabel()->text(), "10.20.30.40");
    EXPECT_EQ(window->viewerPortEdit()->text(), "5901");
    EXPECT_EQ(window->serverIPEdit()->text(), "10.1.1.1");
    EXPECT_EQ(window->serverPortEdit()->text(), "5999");
    EXPECT_TRUE(window->viewerChoice()->isVisible());
    EXPECT_TRUE(window->serverChoice()->isVisible());
    EXPECT_FALSE(window->viewerSteps()->isVisible());
    EXPECT_FALSE(window->serverSteps()->isVisible());

    // The panels turn white under the mouse and back to their colour (0xBEF9FC, BGR) after it.
    RemoteChoicePanel* panel = window->viewerChoice();
    const QColor designed(0xFC, 0xF9, 0xBE);
    EXPECT_EQ(panel->colour(), designed);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(panel, &enter);
    EXPECT_EQ(panel->colour(), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    EXPECT_EQ(panel->colour(), designed);

    window->Panel3Click();
    EXPECT_FALSE(window->viewerChoice()->isVisible());
    EXPECT_TRUE(window->serverSteps()->isVisible());
    EXPECT_FALSE(window->viewerSteps()->isVisible());

    // Reopened, the choice comes back; the viewer's side then.
    window->hide();
    ASSERT_TRUE(window->prepare());
    window->show();
    EXPECT_TRUE(window->serverChoice()->isVisible());
    window->Panel2Click();
    EXPECT_TRUE(window->viewerSteps()->isVisible());
    EXPECT_FALSE(window->serverChoice()->isVisible());
    EXPECT_FALSE(window->serverSteps()->isVisible());
}

TEST_F(RemoteWindowTest, ButtonsFollowTheEdits) {
    start();
    ASSERT_TRUE(window->prepare());
    struct Case {
        const char* port;
        const char* ip;
        bool enabled;
    };
    const Case cases[] = {{"5900", "127.0.0.1", true}, {"1", "helper", true},    {"65535", "h", true},
                          {"0", "127.0.0.1", false},   {"", "127.0.0.1", false}, {"65536", "h", false},
                          {"5900", "", false},         {"5900", "   ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.ip);
        window->viewerPortEdit()->setText(QString::fromLatin1(c.port));
        window->serverPortEdit()->setText(QString::fromLatin1(c.port));
        window->serverIPEdit()->setText(QString::fromLatin1(c.ip));
        EXPECT_EQ(window->startViewerButton()->isEnabled(), parseRemotePort(c.port).has_value());
        EXPECT_EQ(window->connectButton()->isEnabled(), c.enabled);
    }
    // A typed option is refused when connecting, and said under the button.
    window->serverIPEdit()->setText("-exec");
    window->serverPortEdit()->setText("5900");
    window->ButtonConnectClick();
    EXPECT_EQ(window->session().connectionState(), ConnectionState::Disconnected);
    EXPECT_EQ(window->connectStatusLabel()->text(), qs(trFmt("remote_badaddress", "-exec")));
    EXPECT_TRUE(window->connectButton()->isEnabled());
}

TEST_F(RemoteWindowTest, WithoutAnXSessionBothSidesSaySo) {
    sandbox.env().set("DISPLAY", std::nullopt);
    sandbox.env().set("WAYLAND_DISPLAY", "wayland-0");
    start();
    ASSERT_TRUE(window->prepare());
    window->show();
    EXPECT_TRUE(window->displayNotice()->isVisible());
    EXPECT_EQ(window->displayNotice()->text(), qs(tr("remote_needsx11")));
    EXPECT_FALSE(window->viewerChoice()->isEnabled());
    window->Panel2Click();
    EXPECT_FALSE(window->viewerSteps()->isVisible());
}

// A server that is gone when the connect is done: with [remoterecServer] win_disconnectIfProcNotRunning the
// window disconnects it at once (its disconnect command runs); without, only the connect's failure is
// said. Either way the connect can be tried again.
TEST_F(RemoteWindowTest, AServerGoneAtTheConnectIsDisconnectedWhereTheSettingSaysSo) {
    for (const bool disconnect : {true, false}) {
        SCOPED_TRACE(disconnect ? "disconnected" : "left");
        const std::string marker = sandbox.path(disconnect ? "ran-on" : "ran-off");
        start("[remoterecServer]\nwin_connect=false\nwin_connectparams=\nwin_connectwaitsec=1\n"
              "win_disconnect=touch " +
              marker + "\nwin_disconnectIfProcNotRunning=" + (disconnect ? "1" : "0") + "\n");
        ASSERT_TRUE(window->prepare());
        window->show();
        QTest::mouseClick(window->serverChoice(), Qt::LeftButton);
        ASSERT_TRUE(window->serverSteps()->isVisible());
        window->serverIPEdit()->clear();
        QTest::keyClicks(window->serverIPEdit(), QStringLiteral("127.0.0.1"));
        window->serverPortEdit()->clear();
        QTest::keyClicks(window->serverPortEdit(), QStringLiteral("5500"));
        ASSERT_TRUE(window->connectButton()->isEnabled());
        const int said = log.count("disconnecting, since VNC process is not running");
        QTest::mouseClick(window->connectButton(), Qt::LeftButton);
        EXPECT_EQ(window->session().connectionState(), ConnectionState::Disconnected);
        EXPECT_EQ(std::filesystem::exists(marker), disconnect);
        EXPECT_EQ(log.count("TremoteRecFrm.Connect: disconnecting, since VNC process is not running") - said,
                  disconnect ? 1 : 0);
        EXPECT_EQ(window->connectStatusLabel()->text(), qs(tr("remote_connectfailed")));
        EXPECT_TRUE(window->connectButton()->isEnabled());
        EXPECT_EQ(window->session().serverPid(), 0);
        window->hide();
    }
}

TEST_F(RemoteWindowTest, SwitchedOffTheActionOpensNothing) {
    writeSetup(sandbox, "[remoterecServer]\nenabled=false\n");
    InitConfig();
    Language().setliffoldername("lang");
    ScriptedFileDialogs files;
    TForm1 main(asker, files);
    ASSERT_TRUE(main.createToolWindow("TremoteRecFrm"));
    ASSERT_NE(main.remoteRecForm(), nullptr);
    main.action("ActionRemoteRecovery")->trigger();
    EXPECT_TRUE(log.has(TLogLevel::Error, "TFormRemote.Execute: remote recovery is disabled. Exiting."));
    EXPECT_FALSE(main.remoteRecForm()->isVisible());
}

// The public address is asked away from the window's thread. With six address services that send a byte a
// second and never an address, F10 in the main window opens Remote recovery at once with "..." for the
// address, and the window answers the mouse and the keys while the services are asked; Escape closes it.
// A service that answers gives its address; where none gives one, the local address is shown.
TEST_F(RemoteWindowTest, ThePublicAddressIsAskedWhileTheWindowAnswers) {
    using Kind = test::LocalHttpServer::Kind;
    test::LocalHttpServer server({{"/slow", {Kind::OneByteASecond, ""}},
                                  {"/address", {Kind::Answer, "203.0.113.7"}},
                                  {"/none", {Kind::Answer, "no address", "404 Not Found"}}});
    ASSERT_TRUE(server.running());
    writeSetup(sandbox, "");
    InitConfig();
    Language().setliffoldername("lang");
    auto askServices = [&](const std::string& path) {
        for (int i = 0; i < 6; ++i) {
            const std::string key = "provider" + std::to_string(i);
            Config()->WriteValue("wanip", key, server.url(path));
            Config()->WriteValue("wanip", key + "_start", std::string());
        }
    };
    ScriptedFileDialogs files;
    TForm1 main(asker, files);
    ASSERT_TRUE(main.createToolWindow("TremoteRecFrm"));
    TremoteRecFrm* remote = main.remoteRecForm();
    main.show();
    main.activateWindow();
    test::settle();
    // F10 where the keyboard is; the first turn of the event loop after it sees what the window shows (a
    // window that waits for the services and then runs a modal loop of its own is closed there, so that
    // the test goes on).
    auto openByKey = [&](QString& addressAtOnce) {
        addressAtOnce.clear();
        QTimer::singleShot(0, remote, [&] {
            addressAtOnce =
                remote->isVisible() ? remote->viewerIPLabel()->text() : QStringLiteral("<hidden>");
            if (QThread::currentThread()->loopLevel() > 0) remote->reject();
        });
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : static_cast<QWidget*>(&main), Qt::Key_F10);
        test::settle();
    };
    auto closeByKey = [&] {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : remote, Qt::Key_Escape);
        test::settle();
        EXPECT_FALSE(remote->isVisible());
    };

    askServices("/slow");
    QString address;
    openByKey(address);
    EXPECT_EQ(address, QStringLiteral("..."));
    ASSERT_TRUE(remote->isVisible());
    // The window answers meanwhile: the supporter's side opens by a click, its port takes typed digits.
    QTest::mouseClick(remote->viewerChoice(), Qt::LeftButton);
    EXPECT_TRUE(remote->viewerSteps()->isVisible());
    remote->viewerPortEdit()->clear();
    QTest::keyClicks(remote->viewerPortEdit(), QStringLiteral("5901"));
    EXPECT_EQ(remote->viewerPortEdit()->text(), QStringLiteral("5901"));
    EXPECT_EQ(remote->viewerIPLabel()->text(), QStringLiteral("..."));
    closeByKey();

    const std::pair<const char*, std::string> answers[] = {{"/address", "203.0.113.7"},
                                                           {"/none", GetLANIP()}};
    for (const auto& [path, shown] : answers) {
        SCOPED_TRACE(path);
        askServices(path);
        openByKey(address);
        EXPECT_TRUE(remote->isVisible());
        QDeadlineTimer deadline(60 * 1000);
        while (remote->viewerIPLabel()->text() == QStringLiteral("...") && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(remote->viewerIPLabel()->text().toStdString(), shown);
        closeByKey();
    }
}

// --- the real programs ---

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// A virtual X server on a display number nobody uses, ended with the object.
class VirtualDisplay {
public:
    bool start(std::string& why) {
        if (findProgram("Xvfb").empty()) return (why = "Xvfb is not installed"), false;
        for (int n = 91; n < 160; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
            fServer.setArguments(
                {"Xvfb", ":" + std::to_string(n), "-screen", "0", "640x480x24", "-nolisten", "tcp"});
            fServer.setOptions(poUsePipes | poStderrToOutPut);
            fServer.Execute();
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (fServer.Running() && !std::filesystem::exists(socket) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            if (fServer.Running() && std::filesystem::exists(socket)) {
                fName = ":" + std::to_string(n);
                return true;
            }
            fServer.Terminate(0);  // someone took the number meanwhile: the next one
        }
        return (why = "no free display number"), false;
    }
    ~VirtualDisplay() {
        if (fServer.Running()) fServer.Terminate(0);
    }
    const std::string& name() const { return fName; }

private:
    TProcessUNC fServer;
    std::string fName;
};

TEST_F(RemoteWindowTest, TheViewerSeesTheServerAndClosingEndsBoth) {
    for (const char* program : {"x11vnc", "vncviewer"})
        if (findProgram(program).empty())
            GTEST_SKIP() << program << " is not installed (bash scripts/install-deps.sh)";
    VirtualDisplay display;
    std::string why;
    if (!display.start(why)) GTEST_SKIP() << why;
    sandbox.env().set("DISPLAY", display.name());
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    start("[RemoteRecView]\ndefaultViewerIP=127.0.0.1\n"
          "[remoterecServer]\nwin_connectwaitsec=1\nwin_connectparams=-display " +
          display.name() + " -rfbport 0 -nopw -connect_or_exit %ipaddress%:%port%\n");
    ASSERT_TRUE(window->prepare());
    window->show();

    // The supporter's side listens...
    window->Panel2Click();
    window->viewerPortEdit()->setText(QString::number(port));
    window->ButtonStartViewerClick();
    ASSERT_EQ(window->session().viewerState(), ViewerState::Running) << log.all();
    EXPECT_EQ(window->startViewerButton()->text(), qs(tr("remoteview_stopviewer")));
    ASSERT_TRUE(serveUntil(
        *window, [&] { return window->session().viewerOutput().find("Listening") != std::string::npos; },
        10s))
        << window->session().viewerOutput();

    // ... and the user's side calls it.
    window->serverIPEdit()->setText("127.0.0.1");
    window->serverPortEdit()->setText(QString::number(port));
    window->ButtonConnectClick();
    ASSERT_EQ(window->session().connectionState(), ConnectionState::Connected)
        << window->session().connectError() << "\n"
        << window->session().serverOutput();
    EXPECT_EQ(window->connectStatusLabel()->text(), qs(tr("remote_connected")));
    EXPECT_EQ(window->connectButton()->text(), qs(tr("remote_disconnect")));
    EXPECT_FALSE(window->serverIPEdit()->isEnabled());
    ASSERT_TRUE(serveUntil(
        *window, [&] { return window->session().viewerOutput().find("CConnection:") != std::string::npos; },
        15s))
        << window->session().viewerOutput();

    const pid_t viewer = window->session().viewerPid();
    const pid_t server = window->session().serverPid();
    ASSERT_GT(viewer, 0);
    ASSERT_GT(server, 0);
    window->reject();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(groupGone(viewer));
    EXPECT_TRUE(groupGone(server));
    EXPECT_EQ(window->session().viewerState(), ViewerState::Stopped);
    EXPECT_EQ(window->session().connectionState(), ConnectionState::Disconnected);
    EXPECT_TRUE(asker.asked().empty());
}

}  // namespace
}  // namespace salvor
