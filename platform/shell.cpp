#include "platform/shell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "core/format.h"
#include "core/logger.h"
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

std::optional<std::string> processEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool ownedByUser(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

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

std::string notFoundMessage(const std::vector<std::string>& args, const std::string& program) {
    return Format("Failed to execute %s : %d (%s is not installed)", joinCommandLine(args), int64_t(2),
                  program);
}

// Starts a desktop program as the desktop user; the process object is the caller's.
std::unique_ptr<TProcessUNC> startDesktopProgram(std::vector<std::string> args, bool wait,
                                                 std::chrono::milliseconds waitTimeout) {
    const std::string program = findProgram(args.front());
    if (program.empty()) throw EProcess(notFoundMessage(args, args.front()));
    args.front() = program;
    auto process = std::make_unique<TProcessUNC>();
    const DesktopUser user = desktopUser();
    if (user.switchUser) {
        const std::string setpriv = findProgram("setpriv");
        if (setpriv.empty()) throw EProcess(notFoundMessage(args, "setpriv"));
        std::vector<std::string> asUser = {setpriv, Format("--reuid=%d", int64_t(user.uid)),
                                           Format("--regid=%d", int64_t(user.gid)), "--init-groups", "--"};
        asUser.insert(asUser.end(), args.begin(), args.end());
        args = std::move(asUser);
        process->setEnvironment(desktopEnvironment(processEnv, user, ownedByUser));
        // Not root's working folder, which the user may not even be allowed to look into.
        struct stat st {};
        if (!user.home.empty() && ::stat(user.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            process->setCurrentDirectory(user.home);
    }
    process->setArguments(std::move(args));
    process->setWaitTimeout(waitTimeout);
    process->setOptions(poNoConsole | (wait ? TProcessOptions(poWaitOnExit) : 0));
    process->Execute();
    return process;
}

bool openDesktop(std::vector<std::string> args, bool noWait) {
    auto process = startDesktopProgram(std::move(args), !noWait, TProcessUNC::kDefaultWaitTimeout);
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
    user.uid = folders.giveBack ? folders.uid : ::getuid();
    user.gid = folders.giveBack ? folders.gid : ::getgid();
    user.home = folders.home;
    user.switchUser = folders.giveBack && ::geteuid() == 0;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        user.name = found->pw_name ? found->pw_name : "";
        user.shell = found->pw_shell ? found->pw_shell : "";
    }
    return user;
}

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
    const std::string runtime = Format("/run/user/%d", int64_t(user.uid));
    const bool haveRuntime = owned(runtime, user.uid);
    if (haveRuntime) {
        out.push_back("XDG_RUNTIME_DIR=" + runtime);
        const std::string bus = runtime + "/bus";
        if (owned(bus, user.uid)) out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
    }
    // A Wayland display name is relative to the runtime folder unless it is a path.
    const std::optional<std::string> wayland = env("WAYLAND_DISPLAY");
    if (wayland && !wayland->empty() && (haveRuntime || wayland->front() == '/'))
        out.push_back("WAYLAND_DISPLAY=" + *wayland);
    return out;
}

std::string fileUri(std::string_view absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : absolutePath) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool OpenURL(const std::string& address, bool noWait) {
    if (address.empty()) {
        Logger().Log(TLogLevel::Warning, "OpenURL: no address given");
        return false;
    }
    const std::string browser = isRunningInWinPE() ? winPEbrowserExec() : std::string();
    if (!browser.empty()) {
        std::vector<std::string> args;
        std::string why;
        if (!splitCommandLine(browser, args, &why) || args.empty())
            throw EProcess(Format("Cannot split command-line %s: %s", browser, why));
        args.push_back(address);
        return openDesktop(std::move(args), noWait);
    }
    return openDesktop(xdgOpen(address), noWait);
}

bool OpenInExplorer(const std::string& path, bool noWait) {
    return openDesktop(xdgOpen(path), noWait);
}

bool ShowInExplorer(const std::string& path) {
    if (path.empty()) return false;
    if (path.back() == '/') return openDesktop(xdgOpen(path), true);
    const std::string full = absolutePath(path);
    if (!findProgram("dbus-send").empty()) {
        try {
            const std::vector<std::string> ask = {"dbus-send",
                                                  "--session",
                                                  "--print-reply",
                                                  "--reply-timeout=3000",
                                                  "--dest=org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1.ShowItems",
                                                  "array:string:" + fileUri(full),
                                                  "string:"};
            auto process = startDesktopProgram(ask, true, kFileManagerAnswerWait);
            if (process->ExitStatus() == 0) return true;
            Logger().LogFmt(TLogLevel::Info,
                            "ShowInExplorer: no file manager answered (%d): opening the folder",
                            int64_t(process->ExitStatus()));
        } catch (const EProcess& e) {
            Logger().LogFmt(TLogLevel::Info, "ShowInExplorer: %s: opening the folder", e.message());
        }
    }
    const size_t slash = full.rfind('/');
    const std::string folder = slash == 0 || slash == std::string::npos ? "/" : full.substr(0, slash);
    return openDesktop(xdgOpen(folder), true);
}

bool ShowImageFile(const std::string& file, bool noWait) {
    return openDesktop(xdgOpen(file), noWait);
}

bool PlayMediaFile(const std::string& file, bool noWait) {
    const std::string player = FindResourceFile("mplayer", "", "tools");
    if (!player.empty()) return openDesktop({player, asOperand(file)}, noWait);
    return openDesktop(xdgOpen(file), noWait);
}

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
        return 2;
    }
}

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
