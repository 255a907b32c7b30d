#pragma once
// Starting the desktop's programs and commands from the settings.
//
// Files, folders and addresses open with xdg-open; "show in the file manager" asks the desktop's file
// manager over D-Bus (org.freedesktop.FileManager1.ShowItems, through dbus-send) and falls back to
// opening the folder. Every start goes through TProcessUNC with an argument vector: nothing is ever
// handed to a shell, and an address or path is always exactly one argument. A program that is not
// installed is reported by name in the EProcess raised. A relative path is made absolute first, so
// that it means the same file in the program started and never reads as an option.
//
// When the program runs as root for the user who invoked it through sudo or pkexec, desktop programs
// (viewer, file manager, browser, player, the remote-control programs, commands from the settings that
// the user sees) run as that user (through setpriv), with that user's home and session variables, in that
// user's home folder; they are never started as root then. StartDesktopProcess is the one way they start.
//
// Threads: any thread; a launcher that waits blocks its thread for up to the launcher's time-out.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_folders.h"
#include "platform/process.h"

namespace salvor {

// Who desktop programs run as.
struct DesktopUser {
    bool switchUser = false;  // root working for the invoking user: start them as that user
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
};
// The invoking user when this process runs as root through sudo or pkexec (see data_folders.h), else
// this process's own user without a switch.
DesktopUser desktopUser();

// True when the path exists and belongs to the uid.
using OwnerCheck = std::function<bool(const std::string& path, uid_t uid)>;
// The environment of a desktop program started for another user: from ours only the display, locale,
// desktop and PATH variables; HOME, USER, LOGNAME and SHELL are the user's, and XDG_RUNTIME_DIR and the
// session bus are the user's own folder and socket under /run/user when they exist and belong to them.
std::vector<std::string> desktopEnvironment(const EnvLookup& env, const DesktopUser& user,
                                            const OwnerCheck& owned);

// How a desktop program starts: what is spawned, and for another user the environment it gets and the
// folder it starts in (empty: this process's own).
struct DesktopLaunch {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string folder;
};
// The launch of a program (args[0] its path) for the user: as it stands when no switch is needed; else
// through setpriv (its path given) to the user's ids and groups, with desktopEnvironment, in the user's
// home when that folder is the user's own (else in "/").
DesktopLaunch desktopLaunch(std::vector<std::string> args, const DesktopUser& user,
                            const std::string& setpriv, const EnvLookup& env, const OwnerCheck& owned);

// Starts a desktop program (args[0] looked up on the PATH) as the desktop user with the options given; the
// process object is the caller's. Raises EProcess when it cannot be started (the message names a program
// that is not installed).
std::unique_ptr<TProcessUNC>
StartDesktopProcess(std::vector<std::string> args, TProcessOptions options,
                    std::chrono::milliseconds waitTimeout = TProcessUNC::kDefaultWaitTimeout);

// For tests: who desktop programs run as, and what spawns them, in place of the machine's own for as long
// as the object lives (one at a time). The spawner gets each launch as it would be spawned.
class DesktopLauncherOverride {
public:
    using Spawner = std::function<std::unique_ptr<TProcessUNC>(const DesktopLaunch&, TProcessOptions)>;
    DesktopLauncherOverride(DesktopUser user, Spawner spawn);
    ~DesktopLauncherOverride();
    DesktopLauncherOverride(const DesktopLauncherOverride&) = delete;
    DesktopLauncherOverride& operator=(const DesktopLauncherOverride&) = delete;
};

// A file of ours as the desktop's programs may read it: when they run as another user, a copy of it in a
// folder of that user's (made once per run in /tmp, the copy written without following links and given
// to the user); otherwise the file itself. Empty (and an ERROR line) when no copy could be made.
std::string fileForDesktopUser(const std::string& file);

// Opens an address or file with its program; in a Windows PE set-up with a configured browser command,
// with that browser. Waits unless told not to; true once started (after a wait: when the opener ended
// with status 0). Raises EProcess when the opener cannot be started.
bool OpenURL(const std::string& address, bool noWait);
// Opens a folder in the file manager, or a file with its program.
bool OpenInExplorer(const std::string& path, bool noWait);
// Shows the file selected in the file manager; a path ending in "/" opens that folder. Never waits for the
// file manager (only, for a few seconds at most, for its answer on the bus).
bool ShowInExplorer(const std::string& path);
// Opens a picture in the desktop's viewer.
bool ShowImageFile(const std::string& file, bool noWait);
// Plays a file with the player "tools/mplayer" beside the program when there is one, else with the
// desktop's player for its type.
bool PlayMediaFile(const std::string& file, bool noWait);

// Starts a desktop program (args[0] looked up on the PATH) as the desktop user, without waiting; false
// (and an ERROR line) when it could not be started.
bool StartDesktopProgram(const std::vector<std::string>& args);
// Runs a command line (split into arguments, never through a shell) as this process's user. The exit
// status (process.h) after it ended, kStillActive when not waiting; 2 (and an ERROR line naming the
// command) when it could not be started.
uint32_t RunCommandLine(const std::string& commandLine, bool noWait);
// The same, handing the caller the process object; the object is empty when the program could not be
// started.
uint32_t StartCommandLine(const std::string& commandLine, bool noWait, std::unique_ptr<TProcessUNC>& process);

// "file://" and the path with every byte outside letters, digits, "-._~/" percent-encoded.
std::string fileUri(std::string_view absolutePath);

}  // namespace salvor
