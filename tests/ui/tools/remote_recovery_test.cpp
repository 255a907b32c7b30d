// The remote recovery logic without a window: what the user types, the argument vectors built from the
// settings, and the programs' lives, with small real programs standing in for the VNC ones.

#include "ui/tools/remote_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"
#include "platform/process.h"

namespace salvor {
namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing and only checks that the process exists. A child that has ended but
// has not been waited for still exists, so true also means that it was reaped. The check on pid
// comes first because kill treats 0 and negative numbers as groups of processes. It also makes a
// session that started nothing, with pid 0, fail a check for an ended program instead of passing
// it.
bool processGone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Settings whose kill names find nothing on this machine, so that no test ever asks about (or ends) a
// program it did not start.
RemoteRecSettings quietSettings() {
    RemoteRecSettings s;
    s.viewerKillName = "salvor-no-such-viewer";
    s.serverKillName = "salvor-no-such-server";
    s.connectWaitSec = 0;
    s.preconnectWaitSec = 0;
    return s;
}

// The program's own texts, so that what the questions say can be looked at.
struct TranslatedTexts {
    // The sandbox member is built before this body runs, so InitConfig already works inside the
    // sandbox. Tests that look at the wording of a question create this object before the session.
    TranslatedTexts() {
        InitConfig();
        Language().setliffoldername("lang");
    }
    test::SettingsSandbox sandbox{"salvor"};
};

TEST(RemoteRecoveryInput, PortsAndHostsAreChecked) {
    struct PortCase {
        const char* text;
        std::optional<int> port;
    };
    // Both ends of the range 1 to 65535 are tried together with their neighbours 0 and 65536. The
    // last entry does not fit a 32-bit int, so the parser must refuse it rather than wrap it
    // round. A blank inside the number or a hexadecimal prefix makes the whole text invalid.
    const PortCase ports[] = {{"5900", 5900},          {"1", 1},
                              {"65535", 65535},        {"0", std::nullopt},
                              {"65536", std::nullopt}, {"", std::nullopt},
                              {"-1", std::nullopt},    {"59 00", std::nullopt},
                              {"0x10", std::nullopt},  {"99999999999", std::nullopt}};
    for (const PortCase& c : ports) {
        SCOPED_TRACE(c.text);
        // Both sides are optionals, so a refused text has to give nullopt and not merely some
        // number outside the range.
        EXPECT_EQ(parseRemotePort(c.text), c.port);
    }

    struct HostCase {
        const char* host;
        bool valid;
    };
    // A host ends up in a program's argument vector, so a leading dash, which could be read as an
    // option, is refused along with blanks, quotes and shell characters. Colons are accepted in a
    // bare IPv6 address, yet "host:5900" is not, because the port is passed separately.
    const HostCase hosts[] = {{"127.0.0.1", true},
                              {"192.168.10.20", true},
                              {"helper.example.org", true},
                              {"helper.example.org.", true},
                              {"my-pc", true},
                              {"::1", true},
                              {"fe80::1", true},
                              {"", false},
                              {"-e", false},
                              {"-connect", false},
                              {"--exec=/bin/sh", false},
                              {"1.2.3.4 -exec sh", false},
                              {"host;reboot", false},
                              {"host\"x", false},
                              {"host'x", false},
                              {"$(id)", false},
                              {"a..b", false},
                              {".example", false},
                              {"bad-.label", false},
                              {"host/path", false},
                              {"host\n", false},
                              {"host:5900", false}};
    for (const HostCase& c : hosts) {
        SCOPED_TRACE(c.host);
        std::string why;
        EXPECT_EQ(isValidRemoteHost(c.host, &why), c.valid) << why;
    }
}

TEST(RemoteRecoveryInput, ArgumentVectorsFromSettings) {
    RemoteRecSettings s;
    using Args = std::vector<std::string>;
    // The defaults: the listening viewer and the server calling out.
    EXPECT_EQ(viewerArguments(s, 5901), (Args{"vncviewer", "-listen", "5901"}));
    EXPECT_EQ(connectArguments(s, "10.0.0.7", 5500),
              (Args{"x11vnc", "-rfbport", "0", "-nopw", "-connect_or_exit", "10.0.0.7:5500"}));

    struct ViewerCase {
        const char* run;
        bool format;
        Args args;
    };
    // The command is split into arguments here and no shell takes part. Quotes hold a path with a
    // blank together and are then dropped, and ";reboot" stays plain text in its argument. With
    // the format flag off, "%d" is passed on unchanged. An empty command or an unclosed quote
    // gives an empty vector, which means there is nothing to run.
    const ViewerCase viewers[] = {{"vncviewer -listen %d", false, {"vncviewer", "-listen", "%d"}},
                                  {"'/opt/my viewer/vncviewer' -listen %d -Log '*:stderr:100'",
                                   true,
                                   {"/opt/my viewer/vncviewer", "-listen", "7000", "-Log", "*:stderr:100"}},
                                  // One argument only: the second "%d" and a "%%" stay text.
                                  {"viewer %d %d 100%%", true, {"viewer", "7000", "%d", "100%"}},
                                  {"viewer --port=%d;reboot", true, {"viewer", "--port=7000;reboot"}},
                                  {"", true, {}},
                                  {"viewer 'unterminated", true, {}}};
    for (const ViewerCase& c : viewers) {
        SCOPED_TRACE(c.run);
        s.viewerRun = c.run;
        s.formatRunWithViewerPort = c.format;
        EXPECT_EQ(viewerArguments(s, 7000), c.args);
    }

    // The address and port each fill one argument, wherever they stand in it.
    s.connectProgram = "/usr/bin/x11vnc";
    // The address appears twice and both places are filled. The quoted part is still one argument
    // after the replacement, "for helper.example.org".
    s.connectParams = "-display :0 -connect %ipaddress%:%port% -desktop 'for %ipaddress%'";
    EXPECT_EQ(connectArguments(s, "helper.example.org", 5500),
              (Args{"/usr/bin/x11vnc", "-display", ":0", "-connect", "helper.example.org:5500", "-desktop",
                    "for helper.example.org"}));
    // A refused host empties the whole vector instead of leaving out one argument, so no command
    // with a gap in it can be started.
    for (const char* bad : {"-e", "1.2.3.4 -exec sh", "", "a'b"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(connectArguments(s, bad, 5500).empty());
    }
    // The address is valid here, so the empty result comes from the missing program alone.
    s.connectProgram = "";
    EXPECT_TRUE(connectArguments(s, "127.0.0.1", 5500).empty());
}

// The first argument is the X display and the second the Wayland one. An X display is enough even
// when Wayland is present, and an empty string counts the same as null. The result is the key of a
// text, or empty when there is no problem.
TEST(RemoteRecoveryInput, DisplayProblems) {
    EXPECT_EQ(remoteDisplayProblem(":0", nullptr), "");
    EXPECT_EQ(remoteDisplayProblem(":1", "wayland-0"), "");
    EXPECT_EQ(remoteDisplayProblem(nullptr, "wayland-0"), "remote_needsx11");
    EXPECT_EQ(remoteDisplayProblem("", "wayland-0"), "remote_needsx11");
    EXPECT_EQ(remoteDisplayProblem(nullptr, nullptr), "remote_nodisplay");
}

// Commands come only from the settings beside the program; the rest from any layer, the viewer's keys
// under each of their section spellings.
TEST(RemoteRecoverySettings, CommandsOnlyFromTheProgramsSettings) {
    // The sandbox has to exist before setup.ini is written, since it supplies the folder that
    // InitConfig reads from afterwards.
    test::SettingsSandbox sandbox;
    {
        // The inner block closes the stream, so the file is complete on disk before InitConfig
        // reads it.
        std::ofstream setup(sandbox.appDir() + "/setup.ini");
        setup << "[remoterecserver]\nwin_connect=/usr/local/bin/x11vnc\nwin_connectwaitsec=7\n"
                 "[REMOTERECVIEW]\nformat_win_run_with_viewerport=false\n";
    }
    InitConfig();
    TConfig* cfg = Config();
    ASSERT_NE(cfg, nullptr);
    // These values go in through WriteValue and not through setup.ini. The commands and the format
    // flag among them must have no effect, while the address, port, kill name and enabled flag
    // must come through.
    cfg->WriteValue("remoterecServer", "win_connectparams", "-exec /bin/sh");
    cfg->WriteValue("remoterecServer", "win_preconnect", "/bin/sh -c reboot");
    cfg->WriteValue("remoterecServer", "win_disconnect", "rm -rf /");
    cfg->WriteValue("RemoteRecView", "win_run", "/bin/sh");
    cfg->WriteValue("remoterecview", "format_win_run_with_viewerport", "true");
    cfg->WriteValue("RemoteRecView", "defaultViewerIP", "10.1.2.3");
    cfg->WriteValue("RemoteRecView", "defaultViewerPort", "5555");
    cfg->WriteValue("remoteRecView", "killProcName_Win", "myviewer");
    cfg->WriteValue("remoterecServer", "lastConnectIP", "10.9.8.7");
    cfg->WriteValue("remoterecServer", "enabled", "false");

    const RemoteRecSettings s = remoteRecSettingsFromConfig();
    // Untouched settings serve as the yardstick, so the checks on refused commands hold even if
    // the built-in defaults change.
    const RemoteRecSettings defaults;
    EXPECT_EQ(s.connectProgram, "/usr/local/bin/x11vnc");
    EXPECT_EQ(s.connectWaitSec, 7);
    EXPECT_FALSE(s.formatRunWithViewerPort);
    EXPECT_EQ(s.connectParams, defaults.connectParams);
    EXPECT_EQ(s.preconnect, defaults.preconnect);
    EXPECT_EQ(s.disconnect, defaults.disconnect);
    EXPECT_EQ(s.viewerRun, defaults.viewerRun);
    EXPECT_EQ(s.defaultViewerIP, "10.1.2.3");
    EXPECT_EQ(s.defaultViewerPort, 5555);
    EXPECT_EQ(s.viewerKillName, "myviewer");
    EXPECT_EQ(s.lastConnectIP, "10.9.8.7");
    EXPECT_FALSE(s.enabled);
}

// --- the programs ---

TEST(RemoteRecoverySession, ServerSideConnectsDisconnectsAndFollowsItsProgram) {
    ScriptedAsker asker;
    RemoteRecSettings s = quietSettings();
    s.connectProgram = "sleep";
    // There is no placeholder in the parameters, so the address and port are not passed on and the
    // process is simply "sleep 30", which lives long enough to be watched.
    s.connectParams = "30";
    TRemoteRecSession session(s, asker);

    session.Connect("127.0.0.1", 5500);
    ASSERT_EQ(session.connectionState(), ConnectionState::Connected) << session.connectError();
    const pid_t first = session.serverPid();
    ASSERT_GT(first, 0);
    // Connect does nothing while connected; Disconnect ends the server.
    session.Connect("127.0.0.1", 5500);
    // The same pid shows that the second Connect neither replaced the server nor started another.
    EXPECT_EQ(session.serverPid(), first);
    session.Disconnect();
    EXPECT_EQ(session.connectionState(), ConnectionState::Disconnected);
    // This is checked straight after Disconnect without a poll, so Disconnect itself must wait for
    // the program's end.
    EXPECT_TRUE(processGone(first));

    // A server that ends by itself (the supporter went away) is noticed.
    session.Connect("127.0.0.1", 5500);
    ASSERT_EQ(session.connectionState(), ConnectionState::Connected);
    const pid_t second = session.serverPid();
    ASSERT_EQ(::kill(second, SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The end is noticed through poll, so the loop calls it every 20 ms and leaves at the first
    // change of state. The deadline of 10 seconds keeps a missed end from hanging the test.
    while (session.connectionState() == ConnectionState::Connected &&
           std::chrono::steady_clock::now() < deadline) {
        session.poll();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(session.connectionState(), ConnectionState::Disconnected);
    EXPECT_TRUE(asker.asked().empty());
}

TEST(RemoteRecoverySession, AConnectThatDoesNotStartSaysWhyAndCanBeTriedAgain) {
    struct Case {
        const char* what;
        const char* program;
        const char* params;
        const char* preconnect;
        const char* host;
        bool errorBox;
    };
    // Only a program that cannot be found brings up an error box. The other failures are reported
    // through connectError alone.
    const Case cases[] = {
        {"the server ends at once", "false", "", "", "127.0.0.1", false},
        {"no such program", "salvor-no-such-vnc-server", "", "", "127.0.0.1", true},
        {"the program started before ends at once", "sleep", "30", "false", "127.0.0.1", false},
        {"an option for an address", "sleep", "%ipaddress%", "", "-e", false},
        {"an address with a blank", "sleep", "%ipaddress%", "", "1.2.3.4 5", false},
    };
    TranslatedTexts texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAsker asker;
        RemoteRecSettings s = quietSettings();
        s.connectProgram = c.program;
        s.connectParams = c.params;
        s.preconnect = c.preconnect;
        // Three of the cases depend on how a program starts or ends during Connect, so the zero
        // waits of quietSettings are raised to one second.
        s.connectWaitSec = 1;
        s.preconnectWaitSec = 1;
        TRemoteRecSession session(s, asker);
        session.Connect(c.host, 5500);
        EXPECT_EQ(session.connectionState(), ConnectionState::Disconnected);
        EXPECT_FALSE(session.connectError().empty());
        EXPECT_EQ(session.serverPid(), 0);
        // This is an ASSERT because the lines below read the first question, which must exist.
        ASSERT_EQ(asker.asked().size(), c.errorBox ? 1u : 0u);
        if (c.errorBox) {
            EXPECT_EQ(asker.asked()[0].kind, QuestionKind::Error);
            EXPECT_NE(asker.asked()[0].text.find("salvor-no-such-vnc-server"), std::string::npos);
        }
    }
}

// With a program started before the connect command, that one is the server watched, and a disconnect
// command of TERMINATEPROCESS in any letter case ends it.
TEST(RemoteRecoverySession, PreconnectProgramIsWatchedAndEndedOnDisconnect) {
    ScriptedAsker asker;
    RemoteRecSettings s = quietSettings();
    s.preconnect = "sleep 30";
    // This command succeeds and ends at once, so the living process found below can only be the
    // "sleep 30" started before it.
    s.connectProgram = "true";
    s.connectParams = "%ipaddress%:%port%";
    s.disconnect = "terminateProcess";
    TRemoteRecSession session(s, asker);
    session.Connect("127.0.0.1", 5500);
    ASSERT_EQ(session.connectionState(), ConnectionState::Connected) << session.connectError();
    const pid_t server = session.serverPid();
    ASSERT_GT(server, 0);
    EXPECT_FALSE(processGone(server));
    session.Disconnect();
    EXPECT_EQ(session.connectionState(), ConnectionState::Disconnected);
    EXPECT_TRUE(processGone(server));
}

TEST(RemoteRecoverySession, ViewerStartsStopsAndEndsWithTheSession) {
    ScriptedAsker asker;
    RemoteRecSettings s = quietSettings();
    // The port doubles as the number of seconds to sleep: Startviewer(30) runs "sleep 30", and
    // Connect with port 40 runs "sleep 40".
    s.viewerRun = "sleep %d";
    s.connectProgram = "sleep";
    s.connectParams = "%port%";
    // The pids are kept outside the block so that they can be checked once the session has been
    // destroyed.
    pid_t viewer = 0, server = 0;
    {
        TRemoteRecSession session(s, asker);
        session.Startviewer(30);
        ASSERT_EQ(session.viewerState(), ViewerState::Running);
        viewer = session.viewerPid();
        session.Stopviewer();
        EXPECT_EQ(session.viewerState(), ViewerState::Stopped);
        EXPECT_TRUE(processGone(viewer));

        // A viewer can be started again after a stop. This time neither program is stopped by
        // hand, so the session's destructor has to end both.
        session.Startviewer(30);
        viewer = session.viewerPid();
        session.Connect("127.0.0.1", 40);
        server = session.serverPid();
        ASSERT_GT(viewer, 0);
        ASSERT_GT(server, 0);
    }
    EXPECT_TRUE(processGone(viewer));
    EXPECT_TRUE(processGone(server));

    // Without a viewer command nothing starts.
    s.viewerRun = "";
    TRemoteRecSession session(s, asker);
    session.Startviewer(5900);
    EXPECT_EQ(session.viewerState(), ViewerState::Stopped);
    EXPECT_EQ(session.viewerPid(), 0);
}

// Programs found by name are ended only after the user said yes, one question each.
TEST(RemoteRecoverySession, ProgramsFoundByNameAreEndedAfterAsking) {
    TranslatedTexts texts;
    test::TempFolder folder;
    // The test's own pid makes the name unique, so the search by name cannot hit a program from
    // another run or one belonging to the user.
    const std::string name = "salvorremotetest" + std::to_string(::getpid());
    const std::string copy = folder / name;
    std::filesystem::copy_file(findProgram("sleep"), copy);
    ::chmod(copy.c_str(), 0755);
    // The program is started outside the session, which therefore has no pid for it and can find
    // it only by name.
    TProcessUNC other;
    other.setArguments({copy, "30"});
    other.Execute();
    ASSERT_TRUE(other.Running());

    ScriptedAsker asker;
    RemoteRecSettings s = quietSettings();
    // With pid 4321 the name is "salvorremotetest4321" and the search text becomes
    // "LVORREMOTETEST4321".
    s.viewerKillName = name.substr(2);  // a part of the name, in another letter case
    for (char& c : s.viewerKillName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TRemoteRecSession session(s, asker);
    // The answer is queued before the call because the question is asked while the call runs.
    asker.queueAnswer(kResultNo);
    session.TerminateViewerProcess(true);
    ASSERT_EQ(asker.asked().size(), 1u);
    EXPECT_NE(asker.asked()[0].text.find(name), std::string::npos);
    // After a No the program must be left alone, which also leaves it there for the second round.
    EXPECT_TRUE(other.Running());

    asker.queueAnswer(kResultYes);
    session.TerminateViewerProcess(true);
    EXPECT_EQ(asker.asked().size(), 2u);  // asked once, then nothing more was found
    EXPECT_FALSE(other.Running());
}

}  // namespace
}  // namespace salvor
