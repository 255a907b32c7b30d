#pragma once
// Where the program writes, where its resource files are, and the path macros of folder templates and
// of commands taken from the settings.
//
// Each kind of written data has a folder template, built in and replaced from section "main" of the
// settings (read while the settings store is created, so only the default and setup layers count):
//
//   kind              settings key              built-in template         usual folder
//   dwptUserConfig    "dwptUserConfig_Linux"    "%userAppConfigDir%/"     $XDG_CONFIG_HOME/salvor/
//   dwptLogging       "dwptLogging_Linux"       "%userAppStateDir%/"      $XDG_STATE_HOME/salvor/
//   dwptSessionData   "dwptSessionData_Linux"   "%userAppStateDir%/"      $XDG_STATE_HOME/salvor/
//   dwptSave          "dwptSave_Linux"          "%homedir%/"              the home folder
//   dwptDatabase      "dwptDatabase_Linux"      "%userAppStateDir%/db/"   $XDG_STATE_HOME/salvor/db/
//   dwptTempData      "dwptTempData_Linux"      "%usertempdir%/%appid%/"  inside the private temp folder
//
// The "..._Win" keys of settings files written for Windows are not read: their paths mean nothing here.
//
// Path macros, replaced in this order, exactly as written (letter case included); a macro not listed stays:
//   %executionvol% %exevol%       empty (there are no drive letters)
//   %executiondir% %exedir% %binarypath% %appPath%   the program's folder
//   %homedir%                     the user's home folder
//   %desktopdir%                  XDG_DESKTOP_DIR of the user's user-dirs.dirs, else home/Desktop
//   %usertempdir% %globalTempDir% the run's private temporary folder (mkdtemp, mode 0700, made on first
//                                 use in $TMPDIR or /tmp, removed with everything in it by
//                                 deletePrivateTempDir at exit)
//   %date% %time% %datetime%      the moment the values were computed, in the locale's short date, time
//                                 and date-and-time texts, each character a file name on any system
//                                 cannot hold turned into "_"
//   %binaryname% %binarynameonly% the program's file name with and without extension
//   %appid%                       the program's file name without extension (GetAppID)
//   %systemroot% %windir%         empty (no equivalent)
//   %userAppConfigDir%            $XDG_CONFIG_HOME/salvor (default ~/.config/salvor)
//   %globalAppConfigDir%          /etc/salvor
//   %userAppStateDir%             $XDG_STATE_HOME/salvor (default ~/.local/state/salvor)
//   %locale% %langcodeISO639%     the translation table's current locale
// All values are kept without a trailing "/". XDG variables count only when they hold an absolute path.
//
// Run as root through sudo or pkexec (SUDO_UID / PKEXEC_UID), the folders are those of the invoking
// user (the XDG variables of the environment are not used then, nor TMPDIR), and whatever the program
// creates inside that user's home is given back to the user.
//
// Threads: the values are computed at start-up; every function here may be called from any thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

enum TDataWritePathType : uint32_t {
    dwptUserConfig = 0,
    dwptLogging = 1,
    dwptSessionData = 2,
    dwptSave = 3,
    dwptDatabase = 4,
    dwptTempData = 5,
};
constexpr uint32_t kDataWritePathTypeCount = 6;

// "dwptUserConfig" ...
const char* dataWritePathTypeName(TDataWritePathType kind);
// "dwptUserConfig_Linux" ...
const char* dataWritePathSettingsKey(TDataWritePathType kind);
const char* builtInDataWritePathTemplate(TDataWritePathType kind);
std::string dataWritePathTemplate(TDataWritePathType kind);
void setDataWritePathTemplate(TDataWritePathType kind, std::string templ);
// Puts the built-in templates back.
void resetDataWritePathTemplates();

// The folder of a kind, with a trailing "/"; creates it (mode 0700, with missing parents) when missing.
// A folder that cannot be created is still returned (and the failure logged): writing there fails later.
std::string GetAllowedDataWritePath(TDataWritePathType kind);

// The text with every "\" turned into "/" and every macro replaced.
std::string ReplaceCmdLineVariablesUTF8(std::string_view text);

// Computes the macro values; with log set, logs them.
void InitGlobalOSVars(bool log);
// Takes the translation table's current locale into "%locale%" and "%langcodeISO639%".
void refreshLocaleMacros();

// The full path of a resource file: the subfolder and file in the program's folder, else (in development
// builds) in the source tree; empty and an ERROR line when it is in neither.
std::string FindResourceFile(std::string_view name, std::string_view extension, std::string_view subfolder);

// Reads section "winpe" of the settings (kept for settings files written for a Windows PE boot system).
void InitWinPEVariables();
bool isRunningInWinPE();
std::string winPEbrowserExec();
std::string winPEopenLogExec();

// The program's file name without folder and extension; empty when unknown.
std::string GetAppID();
// "\" -> "/" when the delimiter is "/", "/" -> "\" when it is "\"; else unchanged.
std::string SetPathDelims(std::string_view text, char delimiter);
// Full path of the running program; empty on failure.
std::string GetExePath();
// The program's folder with a trailing "/".
std::string GetExeDir();

// Profile: home; Desktop: see %desktopdir%; LocalAppData: $XDG_CONFIG_HOME; CommonAppData: /etc;
// System and Windows: none.
enum class SpecialFolder { Profile, Desktop, LocalAppData, CommonAppData, System, Windows };
// The folder with a trailing "/"; empty when there is none.
std::string GetSpecialFolderPath(SpecialFolder folder);
std::string GetHomeDir();
std::string GetDesktopDir();

// True when a command-line argument (the program excluded) equals the text, compared in lower case.
bool HasParam(std::string_view text);

// --- run-time facts the functions above use ---

// The command line (argv[0] the program). Set once at start-up before other threads run.
void setProgramArgs(int argc, const char* const* argv);
std::vector<std::string> programArgs();

// Makes GetExePath answer this path instead of the running program's (tests; empty: the real one).
void setExePathOverride(std::string path);

// The folders of the user the program works for, and whether it runs as root for another user.
struct UserFolders {
    std::string home;        // no trailing "/"
    std::string configHome;  // $XDG_CONFIG_HOME or home/.config
    std::string stateHome;   // $XDG_STATE_HOME or home/.local/state
    std::string tempBase;    // where the private temp folder is made: $TMPDIR or /tmp
    bool giveBack = false;   // root working for the invoking user: created files go to uid/gid
    uid_t uid = 0;
    gid_t gid = 0;
};
struct PasswdEntry {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using PasswdLookup = std::function<std::optional<PasswdEntry>(uid_t uid)>;
// Works out the user folders from an environment, the effective uid and the user database.
UserFolders resolveUserFolders(const EnvLookup& env, uid_t euid, const PasswdLookup& passwd);
// The folders of this process (computed by InitGlobalOSVars).
UserFolders currentUserFolders();

// Gives a file or folder that the program created back to the invoking user when the program runs as
// root for that user and the path lies inside that user's home; else does nothing. Never follows a link.
void giveBackToInvokingUser(const std::string& path);
// The same with explicit folders (tests).
void giveBackToUser(const std::string& path, const UserFolders& folders);

// The run's private temporary folder (no trailing "/"), made on the first call; empty when it cannot be
// made. deletePrivateTempDir removes it with everything the program put there.
std::string privateTempDir();
void deletePrivateTempDir();
// Removes the private temporary folder when the scope it lives in is left, however it is left (a return
// from any point, an exception): a run's temporary files never outlive the run.
class PrivateTempDirOwner {
public:
    PrivateTempDirOwner() = default;
    ~PrivateTempDirOwner() { deletePrivateTempDir(); }
    PrivateTempDirOwner(const PrivateTempDirOwner&) = delete;
    PrivateTempDirOwner& operator=(const PrivateTempDirOwner&) = delete;
};
// True when the path lies inside the private temporary folder (which must exist).
bool isInsidePrivateTempDir(std::string_view path);

// Clears the templates, the macro values and the private temporary folder (end of the run).
void freeDataFolders();

}  // namespace salvor
