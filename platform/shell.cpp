/*
 * Opens addresses, files and folders in desktop programs, and runs plain command lines. The
 * desktop functions pass through StartDesktopProcess, which finds the program, determines the
 * desktop's user and, when root acts for that user, wraps the command in setpriv with an
 * environment and working folder built for them. fileForDesktopUser copies a file into a folder
 * that user owns, so that the started program can read it. RunCommandLine and StartCommandLine
 * take neither step and run without a change of user. Two locks guard the shared state: the test
 * override and the hand-over folder.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/format.h"
#include "core/logger.h"
#include "core/unique_fd.h"
#include "platform/command_line.h"

namespace salvor {

namespace {

// How long ShowInExplorer waits for the file manager's answer on the bus.
constexpr std::chrono::milliseconds kFileManagerAnswerWait{5000};
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Variables of ours that a desktop program of the invoking user still needs.
constexpr const char* kPassedVariables[] = {
    "DISPLAY",
    "XAUTHORITY",
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "LC_NUMERIC",
    "LC_TIME",
    "LC_COLLATE",
    "LC_MONETARY",
    "LC_MESSAGES",
    "LC_PAPER",
    "LC_NAME",
    "LC_ADDRESS",
    "LC_TELEPHONE",
    "LC_MEASUREMENT",
    "LC_IDENTIFICATION",
    "TZ",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE",
    "DESKTOP_SESSION",
};

// Keeps unset (nullopt) apart from set but empty; desktopEnvironment treats both as missing.
std::optional<std::string> processEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// lstat judges the entry itself, so a symbolic link counts by its own owner and not by its
// target's. A missing path gives false.
bool ownedByUser(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

// Only puts the working folder in front: "../a" in /home/x becomes /home/x/../a. If the working
// folder cannot be read, the path comes back relative.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// "scheme:..." with a scheme of at least two characters (letters, then letters, digits, "+", "-", ".").
bool looksLikeAddress(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A relative path becomes absolute: the program may start in another folder (desktop programs of the
// invoking user start in that user's home), and a name beginning with "-" is no longer taken for an
// option.
std::string asOperand(const std::string& pathOrAddress) {
    if (pathOrAddress.empty() || looksLikeAddress(pathOrAddress)) return pathOrAddress;
    return absolutePath(pathOrAddress);
}

// program may differ from the first argument: when setpriv is what is lacking, the message shows
// the wanted command line but names setpriv.
std::string notFoundMessage(const std::vector<std::string>& args, const std::string& program) {
    return Format("Failed to execute %s : %d (%s is not installed)", joinCommandLine(args), int64_t(2),
                  program);
}

// A test's user and spawner in place of the machine's (DesktopLauncherOverride).
struct LauncherOverride {
    DesktopUser user;
    // May be empty: StartDesktopProcess then starts a real process, yet still for the user given
    // here.
    DesktopLauncherOverride::Spawner spawn;
};
std::mutex gOverrideLock;
std::optional<LauncherOverride> gOverride;

// Returns a copy, so the lock is not held while a spawner runs or a process starts.
std::optional<LauncherOverride> launcherOverride() {
    std::scoped_lock lock(gOverrideLock);
    return gOverride;
}

// Follows the same override as StartDesktopProcess, so a file is handed to the very user the
// program will run as.
DesktopUser currentDesktopUser() {
    const std::optional<LauncherOverride> over = launcherOverride();
    return over ? over->user : desktopUser();
}

// The folder that hands files to the desktop's user: made by us, then given to them; we keep a
// descriptor of it, so that whatever the user does to its name, we write only into it.
struct HandOverFolder {
    UniqueFd dir;
    std::string path;
    // The owner the folder was given to; a different desktop user gets a new folder.
    uid_t uid = 0;
};
// Held by fileForDesktopUser from the folder check to the end of the copy, so two copies under one
// name cannot mix.
std::mutex gHandOverLock;
std::optional<HandOverFolder> gHandOver;

// True only once the end of the input is reached with all of it written. On false the output may
// hold part of the data, and the caller removes it.
bool copyInto(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            // A write may take less than offered: if 40000 of 65536 bytes go out, the next turn
            // offers the remaining 25536.
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// With noWait, true says only that the program was started; otherwise it says that it ended with
// status 0. An EProcess from the start passes through to the caller.
bool openDesktop(std::vector<std::string> args, bool noWait) {
    auto process =
        StartDesktopProcess(std::move(args), poNoConsole | (noWait ? 0 : TProcessOptions(poWaitOnExit)));
    if (noWait) return true;
    const uint32_t status = process->ExitStatus();
    if (status != 0)
        Logger().LogFmt(TLogLevel::Warning, "%s ended with exit status %d", process->CommandLine(),
                        int64_t(status));
    return status == 0;
}

std::vector<std::string> xdgOpen(const std::string& target) {
    return {"xdg-open", asOperand(target)};
}

}  // namespace

DesktopUser desktopUser() {
    DesktopUser user;
    const UserFolders folders = currentUserFolders();
    // giveBack decides whose identity counts: the one from currentUserFolders or the process's own
    // real ids.
    user.uid = folders.giveBack ? folders.uid : ::getuid();
    user.gid = folders.giveBack ? folders.gid : ::getgid();
    user.home = folders.home;
    // Both conditions are needed: there must be a user to act for, and only as root can the
    // process take on that user's ids.
    user.switchUser = folders.giveBack && ::geteuid() == 0;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The entry's strings point into buffer, so they are copied out before it goes. Without an
    // entry, name and shell stay empty; desktopEnvironment then omits their variables and
    // desktopLaunch clears the groups.
    if (::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        user.name = found->pw_name ? found->pw_name : "";
        user.shell = found->pw_shell ? found->pw_shell : "";
    }
    return user;
}

// Starts from an empty list, so a variable of this process reaches the program only if it is named
// here. The environment and file ownership are consulted only through the two callbacks.
std::vector<std::string> desktopEnvironment(const EnvLookup& env, const DesktopUser& user,
                                            const OwnerCheck& owned) {
    std::vector<std::string> out;
    for (const char* name : kPassedVariables) {
        const std::optional<std::string> v = env(name);
        if (v && !v->empty()) out.push_back(std::string(name) + "=" + *v);
    }
    const std::optional<std::string> path = env("PATH");
    out.push_back("PATH=" + (path && !path->empty() ? *path : std::string(kDefaultPath)));
    if (!user.home.empty()) out.push_back("HOME=" + user.home);
    if (!user.name.empty()) {
        out.push_back("USER=" + user.name);
        out.push_back("LOGNAME=" + user.name);
    }
    if (!user.shell.empty()) out.push_back("SHELL=" + user.shell);
    // For uid 1000 this is /run/user/1000. It is derived from the uid, not read from our own
    // XDG_RUNTIME_DIR, which may belong to root's session.
    const std::string runtime = Format("/run/user/%d", int64_t(user.uid));
    const bool haveRuntime = owned(runtime, user.uid);
    if (haveRuntime) {
        out.push_back("XDG_RUNTIME_DIR=" + runtime);
        const std::string bus = runtime + "/bus";
        // The bus address is given only if something stands at that path and belongs to the user.
        if (owned(bus, user.uid)) out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
    }
    // A Wayland display name is relative to the runtime folder unless it is a path.
    const std::optional<std::string> wayland = env("WAYLAND_DISPLAY");
    // "wayland-0" is dropped without a runtime folder to resolve it against; a name starting with
    // "/" needs none.
    if (wayland && !wayland->empty() && (haveRuntime || wayland->front() == '/'))
        out.push_back("WAYLAND_DISPLAY=" + *wayland);
    return out;
}

// Works out what to start without starting it. Without a change of user the arguments pass
// unchanged, and environment and folder stay empty, which StartDesktopProcess takes as leaving
// both unset on the process. args.front() should already be the resolved program.
DesktopLaunch desktopLaunch(std::vector<std::string> args, const DesktopUser& user,
                            const std::string& setpriv, const EnvLookup& env, const OwnerCheck& owned) {
    DesktopLaunch launch;
    if (!user.switchUser) {
        launch.args = std::move(args);
        return launch;
    }
    // Without a name the user has no groups to take on: none then, never root's.
    launch.args = {setpriv, Format("--reuid=%d", int64_t(user.uid)), Format("--regid=%d", int64_t(user.gid)),
                   user.name.empty() ? "--clear-groups" : "--init-groups", "--"};
    // Follows the "--", so setpriv does not read the program's own options as its own. The result
    // has the form: setpriv --reuid=1000 --regid=1000 --init-groups -- program argument.
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.environment = desktopEnvironment(env, user, owned);
    // Not root's working folder, which the user may not even be allowed to look into.
    launch.folder = !user.home.empty() && owned(user.home, user.uid) ? user.home : "/";
    return launch;
}

// Throws EProcess when args is empty or when the program, or a needed setpriv, is not found. These
// checks come before anything is started. waitTimeout applies to a real process only; an
// override's spawner is given just the launch and the options.
std::unique_ptr<TProcessUNC> StartDesktopProcess(std::vector<std::string> args, TProcessOptions options,
                                                 std::chrono::milliseconds waitTimeout) {
    if (args.empty()) throw EProcess("Cannot execute empty command-line");
    const std::string program = findProgram(args.front());
    if (program.empty()) throw EProcess(notFoundMessage(args, args.front()));
    // The resolved program replaces the name, so what was found here is what gets started, even
    // under another user's environment.
    args.front() = program;
    // Taken once, so user and spawner come from the same override even if it ends meanwhile.
    const std::optional<LauncherOverride> over = launcherOverride();
    const DesktopUser user = over ? over->user : desktopUser();
    std::string setpriv;
    if (user.switchUser) {
        setpriv = findProgram("setpriv");
        if (setpriv.empty()) throw EProcess(notFoundMessage(args, "setpriv"));
        Logger().LogFmt(TLogLevel::Info, "starting %s as %s (uid %d)", program, user.name, int64_t(user.uid));
    }
    const DesktopLaunch launch = desktopLaunch(std::move(args), user, setpriv, processEnv, ownedByUser);
    if (over && over->spawn) return over->spawn(launch, options);
    auto process = std::make_unique<TProcessUNC>();
    process->setArguments(launch.args);
    // An empty environment here means "not set up", not "start with no variables", so it must not
    // be passed on.
    if (!launch.environment.empty()) process->setEnvironment(launch.environment);
    if (!launch.folder.empty()) process->setCurrentDirectory(launch.folder);
    process->setWaitTimeout(waitTimeout);
    process->setOptions(options);
    process->Execute();
    return process;
}

// Overrides do not nest: a second one replaces the first, and the destructor clears the override
// instead of restoring an earlier one.
DesktopLauncherOverride::DesktopLauncherOverride(DesktopUser user, Spawner spawn) {
    std::scoped_lock lock(gOverrideLock);
    gOverride = LauncherOverride{std::move(user), std::move(spawn)};
}

DesktopLauncherOverride::~DesktopLauncherOverride() {
    std::scoped_lock lock(gOverrideLock);
    gOverride.reset();
}

std::string fileUri(std::string_view absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : absolutePath) {
        const auto c = static_cast<unsigned char>(ch);
        // A comma is encoded too, as %2C. ShowInExplorer relies on that, since dbus-send splits an
        // array argument at commas.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            // c must be unsigned here: a negative char shifted right would index before the table.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns the file unchanged when no change of user is needed, otherwise the path of a copy the
// user owns. An empty string means failure, already logged. A later file of the same name replaces
// the earlier copy.
std::string fileForDesktopUser(const std::string& file) {
    const DesktopUser user = currentDesktopUser();
    if (!user.switchUser) return file;
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    auto fail = [&file](const char* what) {
        Logger().LogFmt(TLogLevel::Error, "fileForDesktopUser: %s %s: %s", what, file, std::strerror(errno));
        return std::string();
    };
    // A path ending in "/" leaves an empty name, and "." or ".." would refer to a folder, not to
    // an entry that can be created.
    if (name.empty() || name == "." || name == "..") {
        // No system call has failed at this point, so errno is set by hand for the message fail
        // builds from it.
        errno = EINVAL;
        return fail("no file name in");
    }
    std::scoped_lock lock(gHandOverLock);
    // A folder removed meanwhile (by the user, by a cleaner of /tmp) is made anew.
    struct stat st {};
    // An open descriptor outlives the folder's removal and fstat still succeeds on it; a link
    // count of 0 is what gives the removal away.
    if (gHandOver && (::fstat(gHandOver->dir.get(), &st) != 0 || st.st_nlink == 0)) gHandOver.reset();
    if (!gHandOver || gHandOver->uid != user.uid) {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a modifiable
        // string. The folder is created with mode 0700.
        std::string path = "/tmp/salvor-open-XXXXXX";
        if (!::mkdtemp(path.data())) return fail("no folder for");
        UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Ownership changes through the descriptor, so it applies to the folder that was opened,
        // not to whatever the name leads to by then.
        if (!dir || ::fchown(dir.get(), user.uid, user.gid) != 0) {
            ::rmdir(path.c_str());
            return fail("cannot give a folder for");
        }
        // Stored only after the change of owner worked, so a half-prepared folder is never reused.
        gHandOver = HandOverFolder{std::move(dir), path, user.uid};
    }
    const int dir = gHandOver->dir.get();
    // Opened before the old copy is removed: a file that cannot be read leaves the earlier copy in
    // place.
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return fail("cannot read");
    // An earlier copy, or whatever else stands under the name now, goes; the new one is made afresh.
    ::unlinkat(dir, name.c_str(), 0);
    // Created relative to the descriptor, not by path. O_EXCL makes it fail if the name is still
    // taken, for instance by a folder, which unlinkat with flags 0 does not remove.
    UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail("cannot copy");
    // The copy is given to the user last: with mode 0600 and our ownership, the user cannot open
    // it while it is incomplete.
    if (!copyInto(in.get(), out.get()) || ::fchown(out.get(), user.uid, user.gid) != 0) {
        ::unlinkat(dir, name.c_str(), 0);
        return fail("cannot copy");
    }
    return gHandOver->path + "/" + name;
}

bool OpenURL(const std::string& address, bool noWait) {
    if (address.empty()) {
        Logger().Log(TLogLevel::Warning, "OpenURL: no address given");
        return false;
    }
    // The configured browser counts only when isRunningInWinPE holds; an empty setting falls
    // through to xdg-open.
    const std::string browser = isRunningInWinPE() ? winPEbrowserExec() : std::string();
    if (!browser.empty()) {
        std::vector<std::string> args;
        std::string why;
        if (!splitCommandLine(browser, args, &why) || args.empty())
            throw EProcess(Format("Cannot split command-line %s: %s", browser, why));
        // Appended after the split, so spaces or quotes in the address cannot break it into
        // several arguments.
        args.push_back(address);
        return openDesktop(std::move(args), noWait);
    }
    return openDesktop(xdgOpen(address), noWait);
}

bool OpenInExplorer(const std::string& path, bool noWait) {
    return openDesktop(xdgOpen(path), noWait);
}

// Asks the file manager over D-Bus to show the item and, if that fails, opens the folder that
// holds it. A path ending in "/" is opened directly as a folder.
bool ShowInExplorer(const std::string& path) {
    if (path.empty()) return false;
    if (path.back() == '/') return openDesktop(xdgOpen(path), true);
    const std::string full = absolutePath(path);
    if (!findProgram("dbus-send").empty()) {
        try {
            // --print-reply makes dbus-send wait for the answer, so its exit status tells whether
            // the call worked. Its limit of 3000 ms lies below kFileManagerAnswerWait, so it
            // normally gives up by itself before our wait runs out.
            const std::vector<std::string> ask = {"dbus-send",
                                                  "--session",
                                                  "--print-reply",
                                                  "--reply-timeout=3000",
                                                  "--dest=org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1.ShowItems",
                                                  "array:string:" + fileUri(full),
                                                  "string:"};
            auto process = StartDesktopProcess(ask, poNoConsole | poWaitOnExit, kFileManagerAnswerWait);
            if (process->ExitStatus() == 0) return true;
            Logger().LogFmt(TLogLevel::Info,
                            "ShowInExplorer: no file manager answered (%d): opening the folder",
                            int64_t(process->ExitStatus()));
        } catch (const EProcess& e) {
            // Not passed on: a failed request is only a reason to take the fallback below.
            Logger().LogFmt(TLogLevel::Info, "ShowInExplorer: %s: opening the folder", e.message());
        }
    }
    const size_t slash = full.rfind('/');
    // "/a/b.txt" gives "/a". For "/b.txt" the slash is at 0 and the substring would be empty,
    // hence "/".
    const std::string folder = slash == 0 || slash == std::string::npos ? "/" : full.substr(0, slash);
    return openDesktop(xdgOpen(folder), true);
}

bool ShowImageFile(const std::string& file, bool noWait) {
    return openDesktop(xdgOpen(file), noWait);
}

// An mplayer found in the tools resources is preferred; otherwise the desktop's own choice opens
// the file.
bool PlayMediaFile(const std::string& file, bool noWait) {
    const std::string player = FindResourceFile("mplayer", "", "tools");
    if (!player.empty()) return openDesktop({player, asOperand(file)}, noWait);
    return openDesktop(xdgOpen(file), noWait);
}

// Unlike the functions above, this one turns an EProcess into a logged false, so a missing program
// does not throw. True means started, not finished.
bool StartDesktopProgram(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    try {
        return openDesktop(args, true);
    } catch (const EProcess& e) {
        Logger().LogFmt(TLogLevel::Error, "StartDesktopProgram: %s", e.message());
        return false;
    }
}

uint32_t RunCommandLine(const std::string& commandLine, bool noWait) {
    try {
        TProcessUNC process;
        process.setCommandLine(commandLine);
        process.setOptions(poNoConsole | (noWait ? 0 : TProcessOptions(poWaitOnExit)));
        process.Execute();
        return process.ExitStatus();
    } catch (const EProcess& e) {
        Logger().LogFmt(TLogLevel::Error, "RunCommandLine: %s", e.message());
        // A caller cannot tell this from a program that itself ended with status 2; only the log
        // shows the difference.
        return 2;
    }
}

// Like RunCommandLine, but the process object goes to the caller. Whatever process held before is
// replaced on entry. After a caught exception it is null, so test it before use.
uint32_t StartCommandLine(const std::string& commandLine, bool noWait,
                          std::unique_ptr<TProcessUNC>& process) {
    try {
        process = std::make_unique<TProcessUNC>();
        process->setCommandLine(commandLine);
        process->setOptions(poNoConsole | (noWait ? 0 : TProcessOptions(poWaitOnExit)));
        process->Execute();
        return process->ExitStatus();
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Error, "StartCommandLine: %s", e.what());
        process.reset();
        return 2;
    }
}

}  // namespace salvor
