/*
 * Starts programs through the shell functions and checks what the started program received: its
 * arguments, user, environment and folder. Most tests put small scripts first on PATH and read
 * back what these recorded, so a launch must have been waited for, by the launcher itself or by
 * waitForOrphanedChildren, before its records are read. Tests of the switch to another user mostly
 * replace the environment, the owner check or the spawn with functions of their own, and so need
 * no root. PATH, the settings and the desktop user are state of the whole process, which is why
 * each test sets up its own helpers.
 */
#include "platform/shell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "core/settings_sandbox.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"

namespace salvor {
namespace {

using Args = std::vector<std::string>;

// Stand-ins for the desktop's programs, first on PATH: each records its arguments, the user it ran as
// and a few environment variables into a folder, then ends with the status it was made with. Made
// before the sandbox (whose folder is private) so that another user can run them.
class FakeDesktop {
public:
    // The root folder is opened to 0755 so that another user can reach bin, and the record folder
    // to 0777 so that a fake running as that user can create its files there.
    FakeDesktop() {
        ::chmod(fRoot.path().c_str(), 0755);
        ::mkdir((fRoot / "bin").c_str(), 0755);
        ::mkdir(record("").c_str(), 0777);
        ::chmod(record("").c_str(), 0777);  // whatever the umask
        // The system folders stay behind the fakes, so that real tools such as setpriv are still
        // found.
        fEnv.set("PATH", (fRoot / "bin") + ":/usr/bin:/bin");
    }
    // Writes the fake as a shell script; installing the same name again replaces it, for example
    // with another exit status. Each argument is recorded with a NUL after it, so blanks and line
    // breaks inside survive. A call without arguments still prints one NUL and reads back as one
    // empty argument. The script names id by its full path, because PATH may hold nothing but the
    // fakes. The form ${...-unset} tells a variable that is absent from one that is empty.
    void install(const std::string& name, int status = 0) {
        const auto into = [&](const char* ext) { return " > '" + record(name + ext) + "'\n"; };
        const std::string script =
            "#!/bin/sh\nprintf '%s\\0' \"$@\"" + into(".argv") + "/usr/bin/id -u" + into(".uid") +
            "printf '%s|%s|%s' \"$HOME\" \"$DISPLAY\" \"${SALVOR_TEST_SECRET-unset}\"" + into(".env") +
            "exit " + std::to_string(status) + "\n";
        const std::string path = fRoot / ("bin/" + name);
        test::writeFile(path, script);
        ::chmod(path.c_str(), 0755);
    }
    void remove(const std::string& name) { ::unlink((fRoot / ("bin/" + name)).c_str()); }
    // Only the fakes' folder on PATH: nothing else is installed.
    void hideEverythingElse() { fEnv.set("PATH", fRoot / "bin"); }
    // The script's first command creates the .argv file, so its presence means that the fake was
    // started. Call forget() before a new launch, or an old record answers for it.
    bool ran(const std::string& name) const { return ::access(record(name + ".argv").c_str(), F_OK) == 0; }
    Args args(const std::string& name) const {
        const std::string bytes = test::readFile(record(name + ".argv"));
        Args out;
        // Cuts at each NUL: the bytes "a b", NUL, "c", NUL give two arguments. Bytes after the
        // last NUL are left out.
        for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(bytes.substr(start, end - start));
        return out;
    }
    // Ends with the line break that id prints, so compare it with a string that has one too.
    std::string uid(const std::string& name) const { return test::readFile(record(name + ".uid")); }
    // Holds HOME, DISPLAY and the secret, joined by "|".
    std::string env(const std::string& name) const { return test::readFile(record(name + ".env")); }
    // Deletes the records of these two programs; those of other fakes, such as "browser", stay.
    // The scripts themselves remain installed.
    void forget() {
        for (const char* name : {"xdg-open", "dbus-send"})
            for (const char* ext : {".argv", ".uid", ".env"})
                ::unlink(record(std::string(name) + ext).c_str());
    }
    test::ScopedEnv& environment() { return fEnv; }

private:
    // An empty name gives the record folder itself, which the constructor uses to create it.
    std::string record(const std::string& file) const { return fRoot / ("rec/" + file); }

    test::TempFolder fRoot;
    test::ScopedEnv fEnv;
};

const std::string kOwnUid = std::to_string(::getuid()) + "\n";

std::string cwd() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST(Shell, LaunchersHandTheOpenerOneArgumentEach) {
    FakeDesktop desktop;
    test::SettingsSandbox box;
    desktop.install("xdg-open");
    using Launcher = bool (*)(const std::string&, bool);
    // Pairs the text given to the launcher with the one argument the opener must get.
    struct Case {
        const char* what;
        Launcher launch;
        std::string given;
        std::string passed;
    };
    // The texts are full of characters that a shell would act on: blanks, quotes, $HOME,
    // semicolons, pipes, backquotes. They arrive unchanged only if no shell sees them on the way.
    const Case cases[] = {
        {"address", OpenURL, "http://example.invalid/a b?x=1&y=$HOME;z|w",
         "http://example.invalid/a b?x=1&y=$HOME;z|w"},
        {"file address", OpenURL, "file:///tmp/it's \"here\"/*.html", "file:///tmp/it's \"here\"/*.html"},
        {"backslash kept", OpenURL, "/tmp/a\\b.html", "/tmp/a\\b.html"},
        {"mail address", OpenURL, "mailto:someone@example.invalid", "mailto:someone@example.invalid"},
        // Relative paths are made absolute: a name beginning with "-" is no option then.
        {"no option", OpenURL, "-rf", cwd() + "/-rf"},
        {"relative page", OpenURL, "docs/a:b.html", cwd() + "/docs/a:b.html"},
        {"folder", OpenInExplorer, "/tmp/folder with blanks/", "/tmp/folder with blanks/"},
        {"picture", ShowImageFile, "/tmp/写真 `id`.jpg", "/tmp/写真 `id`.jpg"},
        {"media", PlayMediaFile, "/tmp/a;b.mp3", "/tmp/a;b.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.forget();
        // With false the launcher waits for the opener to end, so the records are complete when it
        // returns.
        EXPECT_TRUE(c.launch(c.given, false));
        EXPECT_EQ(desktop.args("xdg-open"), Args{c.passed});
        EXPECT_EQ(desktop.uid("xdg-open"), kOwnUid);
    }

    // Without waiting: true at once, and the opener still gets its argument (and is reaped).
    desktop.forget();
    EXPECT_TRUE(OpenURL("http://example.invalid/later", true));
    // The launcher came back before the opener was done. Reading the record without this wait
    // could find it missing or half written.
    ASSERT_TRUE(waitForOrphanedChildren(std::chrono::seconds(30)));
    EXPECT_EQ(desktop.args("xdg-open"), Args{"http://example.invalid/later"});

    // An opener that reports failure (here: no program for the type) makes a waited launch false.
    desktop.install("xdg-open", 3);
    test::CapturedLog log;
    EXPECT_FALSE(OpenURL("/tmp/unknown.type", false));
    EXPECT_TRUE(log.has(TLogLevel::Warning, "ended with exit status 3")) << log.all();
}

TEST(Shell, ConfiguredBrowserOpensAddressesInWindowsPESetUps) {
    FakeDesktop desktop;
    test::SettingsSandbox box;
    desktop.install("browser");
    // Switches the setting by writing a new setup.ini. The file has to be in place before
    // InitConfig, and InitWinPEVariables comes last because it works from the loaded settings.
    const auto configure = [&box](bool winPE) {
        FreeConfig();
        test::writeFile(box.appDir() + "/setup.ini", std::string("[winpe]\nisRunningInWinPE=") +
                                                         (winPE ? "true" : "false") +
                                                         "\nwinPEbrowserexec=browser --new-window\n");
        InitConfig();
        InitWinPEVariables();
    };
    configure(true);
    EXPECT_TRUE(OpenURL("http://example.invalid/a b", false));
    // The configured value is split into program and option, while the address is added as one
    // argument of its own, blank included.
    EXPECT_EQ(desktop.args("browser"), (Args{"--new-window", "http://example.invalid/a b"}));
    // Sets the flag back, so that it does not stay on for tests that run later in this process.
    configure(false);
}

TEST(Shell, MissingProgramsAreNamed) {
    FakeDesktop desktop;
    test::SettingsSandbox box;
    desktop.hideEverythingElse();
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too. The 2 in
    // it is ENOENT.
    try {
        OpenURL("http://example.invalid/", false);
        ADD_FAILURE() << "started";
    } catch (const EProcess& e) {
        EXPECT_EQ(e.message(),
                  "Failed to execute xdg-open http://example.invalid/ : 2 (xdg-open is not installed)");
    }
    // The slash at the end makes this a folder, which goes straight to xdg-open, and that is
    // missing as well.
    EXPECT_THROW(ShowInExplorer("/tmp/x/"), EProcess);
}

TEST(Shell, ShowInExplorerAsksTheFileManagerThenOpensTheFolder) {
    FakeDesktop desktop;
    test::SettingsSandbox box;
    desktop.hideEverythingElse();  // the machine's own dbus-send must not answer
    desktop.install("xdg-open");
    // The comma in the file name must be sent as %2C, since dbus-send separates the items of an
    // array with commas. The percent sign itself becomes %25; otherwise the receiver would decode
    // it as the start of an escape.
    const Args ask = {"--session",
                      "--print-reply",
                      "--reply-timeout=3000",
                      "--dest=org.freedesktop.FileManager1",
                      "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1.ShowItems",
                      "array:string:file:///tmp/a%20b/c%2Cd%25%27.txt",
                      "string:"};
    struct Case {
        const char* what;
        // The exit status of the fake dbus-send; anything but 0 stands for a call that no file
        // manager answered.
        int dbusSend;  // -1: not installed
        std::string path;
        bool asked;
        Args opened;  // empty: xdg-open not run
    };
    // With status 0 nothing else is opened. Otherwise the folder that holds the file goes to
    // xdg-open, and for "/file" that is "/", not an empty path. A path ending in a slash is a
    // folder already and skips the file manager.
    const Case cases[] = {
        {"file manager answers", 0, "/tmp/a b/c,d%'.txt", true, {}},
        {"no file manager", 1, "/tmp/a b/c,d%'.txt", true, {"/tmp/a b"}},
        {"no dbus-send", -1, "/tmp/a b/c,d%'.txt", false, {"/tmp/a b"}},
        {"a folder", 0, "/tmp/a b/", false, {"/tmp/a b/"}},
        {"in the root", 1, "/file", true, {"/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.forget();
        // Each row sets dbus-send up anew, because the row before may have removed it or given it
        // another status.
        if (c.dbusSend < 0)
            desktop.remove("dbus-send");
        else
            desktop.install("dbus-send", c.dbusSend);
        EXPECT_TRUE(ShowInExplorer(c.path));
        // ShowInExplorer may return while a program it started still runs, so the records are read
        // after this wait.
        ASSERT_TRUE(waitForOrphanedChildren(std::chrono::seconds(30)));
        EXPECT_EQ(desktop.ran("dbus-send"), c.asked);
        // The expected arguments name this one file; the row for "/file" asks too, but with
        // another address.
        if (c.asked && c.path == "/tmp/a b/c,d%'.txt") {
            EXPECT_EQ(desktop.args("dbus-send"), ask);
        }
        EXPECT_EQ(desktop.ran("xdg-open"), !c.opened.empty());
        if (!c.opened.empty()) {
            EXPECT_EQ(desktop.args("xdg-open"), c.opened);
        }
    }
}

TEST(Shell, CommandLinesRunWithoutAShell) {
    test::TempFolder tmp;
    test::CapturedLog log;
    const std::string out = tmp / "argv";
    // The program run here is itself a shell, used to record its arguments; its script is a single
    // quoted word. The word "sh" after the script becomes $0, so "$@" starts at 'a b'. The words
    // behind it are split by RunCommandLine alone, which is why $HOME and `id` must arrive as
    // written.
    const std::string command = "/bin/sh -c 'printf \"%s\\0\" \"$@\" > " + out +
                                "; exit 3' sh 'a b' '$HOME' ';' '*' \"it's\" `id` '|' ''";
    EXPECT_EQ(RunCommandLine(command, false), 3u);
    std::string want;
    // The last argument is empty and must still arrive, as a NUL with nothing before it.
    for (const char* arg : {"a b", "$HOME", ";", "*", "it's", "`id`", "|", ""})
        want += std::string(arg) + '\0';
    EXPECT_EQ(test::readFile(out), want);

    // A program that cannot be started gives the system's error number, here 2 (ENOENT), in the
    // same return value as an exit status. The number alone does not tell the two apart, so the
    // log is checked as well.
    EXPECT_EQ(RunCommandLine("no-such-program-x 1", false), 2u);
    EXPECT_TRUE(log.has(TLogLevel::Error, "RunCommandLine: Failed to execute no-such-program-x 1 : 2"))
        << log.all();

    std::unique_ptr<TProcessUNC> process;
    // A program still running gives kStillActive, and the process object is handed to the caller.
    EXPECT_EQ(StartCommandLine("sleep 1000", true, process), kStillActive);
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->Running());
    // Ends the sleep, which would otherwise run on after the test.
    EXPECT_TRUE(process->Terminate(0));

    // The quote is not closed, so the line cannot be split and nothing is started. process still
    // holds the sleep from above; that it is null afterwards shows that a failed start clears the
    // old object.
    EXPECT_EQ(StartCommandLine("viewer 'open", true, process), 2u);
    EXPECT_FALSE(process);
    EXPECT_TRUE(log.has(TLogLevel::Error, "StartCommandLine: Cannot split command-line viewer 'open"))
        << log.all();
}

TEST(Shell, DesktopProgramsRunAsTheInvokingUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can start a program as another user";
    if (findProgram("setpriv").empty()) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const passwd* nobody = ::getpwnam("nobody");
    // If "nobody" had user id 0, a launch without any switch would pass as well.
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user 'nobody'";
    // Copied into strings at once, because a later getpwnam or getpwuid call may overwrite the
    // record it points to.
    const std::string nobodyUid = std::to_string(nobody->pw_uid);
    const std::string nobodyHome = nobody->pw_dir;

    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
        SCOPED_TRACE(variable);
        FakeDesktop desktop;
        test::SettingsSandbox box;
        desktop.install("xdg-open");
        box.env().set(variable, nobodyUid);
        box.env().set("DISPLAY", ":7");
        box.env().set("SALVOR_TEST_SECRET", "root's");
        // Must come after the variables are set, since the invoking user is worked out from them
        // here.
        InitGlobalOSVars(false);
        EXPECT_TRUE(OpenURL("http://example.invalid/a b", false));
        EXPECT_EQ(desktop.uid("xdg-open"), nobodyUid + "\n");
        // HOME is the target user's own, DISPLAY is passed on, and the secret from root's
        // environment does not arrive.
        EXPECT_EQ(desktop.env("xdg-open"), nobodyHome + "|:7|unset");
        EXPECT_EQ(desktop.args("xdg-open"), Args{"http://example.invalid/a b"});
    }
}

TEST(Shell, DesktopEnvironmentOfTheInvokingUser) {
    DesktopUser user;
    user.switchUser = true;
    user.uid = 1000;
    user.gid = 1000;
    user.name = "ann";
    user.home = "/home/ann";
    user.shell = "/bin/bash";
    struct Case {
        const char* what;
        // The environment this process is supposed to have; the real one is not consulted.
        std::map<std::string, std::string> ours;
        // The paths that the owner check below reports as the user's own.
        std::vector<std::string> ownedByUser;
        std::vector<std::string> want;
    };
    // In the first row root's HOME, USER and bus address are replaced by the user's, while
    // LD_PRELOAD, XDG_CONFIG_HOME and SUDO_COMMAND are dropped. In the second the runtime folder
    // is not the user's, so it is left out, and with it the Wayland name that is relative to it.
    // In the third the folder is there but its bus is not, so no bus address is given. Where PATH
    // is missing, a default is filled in.
    const Case cases[] = {
        {"a whole session",
         {{"DISPLAY", ":0"},
          {"XAUTHORITY", "/home/ann/.Xauthority"},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"LANG", "de_DE.UTF-8"},
          {"PATH", "/usr/sbin:/usr/bin"},
          {"HOME", "/root"},
          {"USER", "root"},
          {"LD_PRELOAD", "/tmp/x.so"},
          {"XDG_CONFIG_HOME", "/root/.config"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"},
          {"SUDO_COMMAND", "/usr/bin/salvor"}},
         {"/run/user/1000", "/run/user/1000/bus"},
         {"DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority", "LANG=de_DE.UTF-8", "PATH=/usr/sbin:/usr/bin",
          "HOME=/home/ann", "USER=ann", "LOGNAME=ann", "SHELL=/bin/bash", "XDG_RUNTIME_DIR=/run/user/1000",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "WAYLAND_DISPLAY=wayland-0"}},
        {"no runtime folder of the user",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/0"}},
         {},
         {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/home/ann", "USER=ann", "LOGNAME=ann",
          "SHELL=/bin/bash"}},
        {"runtime folder without a bus",
         {{"WAYLAND_DISPLAY", "/run/user/1000/wl"}},
         {"/run/user/1000"},
         {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/home/ann", "USER=ann", "LOGNAME=ann", "SHELL=/bin/bash",
          "XDG_RUNTIME_DIR=/run/user/1000", "WAYLAND_DISPLAY=/run/user/1000/wl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
            const auto it = c.ours.find(name);
            return it == c.ours.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Answers for user 1000 and exact paths, so the test needs neither such a user nor such
        // folders on the machine.
        const OwnerCheck owned = [&c](const std::string& path, uid_t uid) {
            return uid == 1000 &&
                   std::find(c.ownedByUser.begin(), c.ownedByUser.end(), path) != c.ownedByUser.end();
        };
        std::vector<std::string> got = desktopEnvironment(env, user, owned);
        std::vector<std::string> want = c.want;
        // The order of the variables does not matter; sorting both lists still catches one that is
        // missing, extra or given twice.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

// The launch of a desktop program, as spawned: unchanged for this process's own user; for the user who
// invoked the program through sudo or pkexec, through setpriv to that user's ids and groups, with that
// user's environment, in that user's own home (never root's working folder).
TEST(Shell, DesktopLaunchSwitchesOnlyToTheInvokingUser) {
    const DesktopUser own;  // no switch
    DesktopUser ann;
    ann.switchUser = true;
    ann.uid = 1000;
    // Differs from the user id, so that a mix-up of the two would show in the arguments.
    ann.gid = 1001;
    ann.name = "ann";
    ann.home = "/home/ann";
    DesktopUser nameless = ann;
    nameless.name.clear();
    // HOME is root's on purpose: it must not reach the user's environment.
    const EnvLookup env = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "DISPLAY") return ":0";
        if (std::string_view(name) == "HOME") return "/root";
        return std::nullopt;
    };
    const Args program = {"/usr/bin/xdg-open", "/tmp/a b"};
    // "--" ends setpriv's own options, so that nothing in the program's command line is read as
    // one of them.
    const Args asAnn = {"/usr/bin/setpriv",  "--reuid=1000", "--regid=1001", "--init-groups", "--",
                        "/usr/bin/xdg-open", "/tmp/a b"};
    struct Case {
        const char* what;
        DesktopUser user;
        // Whether the owner check says that /home/ann belongs to the user. If it does not, the
        // program starts in "/" instead.
        bool homeOwned;
        Args args;
        std::string folder;
    };
    const Case cases[] = {
        {"this process's user", own, true, program, ""},
        {"the invoking user", ann, true, asAnn, "/home/ann"},
        {"a home that is not the user's", ann, false, asAnn, "/"},
        {"a user without a name has no groups",
         nameless,
         true,
         {"/usr/bin/setpriv", "--reuid=1000", "--regid=1001", "--clear-groups", "--", "/usr/bin/xdg-open",
          "/tmp/a b"},
         "/home/ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OwnerCheck owned = [&c](const std::string& path, uid_t uid) {
            return c.homeOwned && path == "/home/ann" && uid == 1000;
        };
        const DesktopLaunch launch = desktopLaunch(program, c.user, "/usr/bin/setpriv", env, owned);
        EXPECT_EQ(launch.args, c.args);
        EXPECT_EQ(launch.folder, c.folder);
        if (c.user.switchUser) {
            // The contents are checked in the test before this one; here it matters that the
            // launch carries that same environment.
            EXPECT_EQ(launch.environment, desktopEnvironment(env, c.user, owned));
        } else {
            EXPECT_TRUE(launch.environment.empty());  // this process's own
        }
    }
}

// Every launcher of the desktop's programs goes through the desktop user's launch: what is spawned
// starts with the switch to that user, gets that user's environment and none of root's.
TEST(Shell, EveryDesktopLauncherStartsAsTheDesktopUser) {
    const std::string setpriv = findProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    FakeDesktop desktop;
    test::SettingsSandbox box;
    for (const char* program : {"xdg-open", "gnome-disks", "viewer"}) desktop.install(program);
    desktop.install("dbus-send");
    box.env().set("DISPLAY", ":5");
    box.env().set("SALVOR_TEST_SECRET", "root's");
    DesktopUser ann;
    ann.switchUser = true;
    ann.uid = 4242;
    ann.gid = 4243;
    ann.name = "ann";
    ann.home = "/home/ann";
    std::vector<DesktopLaunch> launches;
    std::vector<TProcessOptions> options;
    // Takes the place of the spawn: it notes the launch and its options, then runs /bin/true with
    // the same options so that the launcher gets a real process back. No program runs as user
    // 4242, so no root is needed. It refers to launches and options, which must therefore be
    // declared before it and outlive it.
    DesktopLauncherOverride asAnn(ann, [&](const DesktopLaunch& launch, TProcessOptions o) {
        launches.push_back(launch);
        options.push_back(o);
        auto process = std::make_unique<TProcessUNC>();
        process->setArguments({"/bin/true"});
        process->setOptions(o);
        process->Execute();
        return process;
    });
    // The folder of the fakes with its closing slash, taken from where xdg-open is found.
    const std::string bin = findProgram("xdg-open").substr(0, findProgram("xdg-open").rfind('/') + 1);
    struct Case {
        const char* what;
        std::function<void()> start;
        Args program;  // what runs as ann
    };
    const Case cases[] = {
        {"address",
         [] { OpenURL("http://example.invalid/a b", false); },
         {bin + "xdg-open", "http://example.invalid/a b"}},
        {"folder", [] { OpenInExplorer("/tmp/f/", true); }, {bin + "xdg-open", "/tmp/f/"}},
        {"picture", [] { ShowImageFile("/tmp/p.jpg", true); }, {bin + "xdg-open", "/tmp/p.jpg"}},
        {"media", [] { PlayMediaFile("/tmp/m.mp3", true); }, {bin + "xdg-open", "/tmp/m.mp3"}},
        {"file in the file manager",
         [] { ShowInExplorer("/tmp/d/f.txt"); },
         {bin + "dbus-send", "--session", "--print-reply", "--reply-timeout=3000",
          "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems", "array:string:file:///tmp/d/f.txt", "string:"}},
        {"program", [] { StartDesktopProgram({"gnome-disks"}); }, {bin + "gnome-disks"}},
        {"program with its output read",
         [] {
             StartDesktopProcess({"viewer", "-listen", "5900"}, poUsePipes | poStderrToOutPut);
         },
         {bin + "viewer", "-listen", "5900"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the launches are cleared for each row; options keeps growing.
        launches.clear();
        c.start();
        // Some rows do not wait for their program. Its process must be gone before the next row
        // starts.
        ASSERT_TRUE(waitForOrphanedChildren(std::chrono::seconds(30)));
        ASSERT_FALSE(launches.empty());
        for (const DesktopLaunch& launch : launches) {
            // Five words of setpriv and at least the program's name; checked first, because the
            // ranges below would otherwise run past the end.
            ASSERT_GE(launch.args.size(), 6u);
            EXPECT_EQ(Args(launch.args.begin(), launch.args.begin() + 5),
                      (Args{setpriv, "--reuid=4242", "--regid=4243", "--init-groups", "--"}));
            const std::vector<std::string>& env = launch.environment;
            EXPECT_NE(std::find(env.begin(), env.end(), "HOME=/home/ann"), env.end());
            EXPECT_NE(std::find(env.begin(), env.end(), "USER=ann"), env.end());
            EXPECT_NE(std::find(env.begin(), env.end(), "DISPLAY=:5"), env.end());
            for (const std::string& e : env) EXPECT_EQ(e.find("SALVOR_TEST_SECRET"), std::string::npos);
            // /home/ann does not belong to user 4242, so the launch falls back to the root folder.
            EXPECT_EQ(launch.folder, "/");
        }
        // What follows the five words of the switch is the command itself. For the file manager
        // row /bin/true ends with 0, which counts as an answer, so no xdg-open launch comes after
        // it.
        EXPECT_EQ(Args(launches.back().args.begin() + 5, launches.back().args.end()), c.program);
    }
    // Looks at the last launch of all, so the row that starts a program with its output read has
    // to stay the last one.
    EXPECT_EQ(options.back(), poUsePipes | poStderrToOutPut);
}

// A file of ours reaches the desktop user's programs as a copy in a folder of that user's: written
// afresh, never through a link that stands under its name, and a link given as the file is not read.
TEST(Shell, FilesAreHandedToTheDesktopUserWithoutFollowingLinks) {
    test::TempFolder dir;
    test::CapturedLog log;
    const std::string file = dir / "photo 1.jpg";
    test::writeFile(file, "picture bytes");
    DesktopUser me;
    me.uid = ::getuid();
    me.gid = ::getgid();
    me.name = "me";
    {
        // Without a switch of user no copy is needed, and the path comes back as it was given. The
        // block ends this override before the next one is made.
        DesktopLauncherOverride same(me, {});
        EXPECT_EQ(fileForDesktopUser(file), file);
    }
    me.switchUser = true;  // to this process's own user: the copy can be given without root
    DesktopLauncherOverride other(me, {});
    const std::string copy = fileForDesktopUser(file);
    ASSERT_FALSE(copy.empty()) << log.all();
    EXPECT_NE(copy, file);
    EXPECT_EQ(test::readFile(copy), "picture bytes");
    const std::string folder = copy.substr(0, copy.rfind('/'));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, me.uid);
    // Nobody but the owner may enter the folder, and below the copy itself gives no rights to
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // lstat does not follow a link, so a link standing under the copy's name would show here as a
    // link.
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    const std::string victim = dir / "victim";
    test::writeFile(victim, "keep");
    ASSERT_EQ(::unlink(copy.c_str()), 0);
    // Puts a link to another file where the copy was. The next call returns the same path, so it
    // meets this link; writing through it would change "victim" from "keep" to "second".
    ASSERT_EQ(::symlink(victim.c_str(), copy.c_str()), 0);
    test::writeFile(file, "second");
    EXPECT_EQ(fileForDesktopUser(file), copy);
    EXPECT_EQ(test::readFile(victim), "keep");
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::readFile(copy), "second");

    const std::string link = dir / "link.jpg";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // The link's target is readable, so the empty result comes from the file being a link and not
    // from a failed read.
    EXPECT_EQ(fileForDesktopUser(link), "");
    EXPECT_TRUE(log.has(TLogLevel::Error, "fileForDesktopUser")) << log.all();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace salvor
