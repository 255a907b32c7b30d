/*
 * Works out where the program may keep its files: it gathers facts about the user, the executable
 * and the time into one OsVars record, then expands path templates with %macro% names from it and
 * creates the resulting folders. Shared data sits in a single State behind one mutex. That mutex
 * is not recursive, so it must be free whenever a function that locks is called. The facts are
 * computed on first use through ensureComputed and last until InitGlobalOSVars runs again or
 * freeDataFolders clears them; the private temporary folder is made only when asked for.
 */
#include "core/data_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "core/config.h"
#include "core/file_access.h"
#include "core/ini_file.h"
#include "core/language.h"
#include "core/logger.h"

namespace salvor {
namespace {

constexpr const char* kAppFolderName = "salvor";
constexpr const char* kGlobalAppConfigDir = "/etc/salvor";
// user-dirs.dirs is a few lines; anything much larger is not one.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

struct KindInfo {
    const char* name;
    const char* settingsKey;
    const char* builtIn;
};
// Indexed directly by TDataWritePathType, so the rows must stay in the order of that enumeration.
// Each template ends in a slash and uses macros that ReplaceCmdLineVariablesUTF8 knows.
constexpr std::array<KindInfo, kDataWritePathTypeCount> kKinds = {{
    {"dwptUserConfig", "dwptUserConfig_Linux", "%userAppConfigDir%/"},
    {"dwptLogging", "dwptLogging_Linux", "%userAppStateDir%/"},
    {"dwptSessionData", "dwptSessionData_Linux", "%userAppStateDir%/"},
    {"dwptSave", "dwptSave_Linux", "%homedir%/"},
    {"dwptDatabase", "dwptDatabase_Linux", "%userAppStateDir%/db/"},
    {"dwptTempData", "dwptTempData_Linux", "%usertempdir%/%appid%/"},
}};

struct OsVars {
    // Set at the end of InitGlobalOSVars even when a step failed, so a failing step is not retried
    // at each use.
    bool computed = false;
    std::string appId, dateStr, timeStr, dateTimeStr;
    std::string binaryName, binaryNameOnly, binaryPath;
    // The folders are kept without a trailing slash, since the templates supply it. exeVol, winDir
    // and systemRoot are not filled in by InitGlobalOSVars, so their macros expand to nothing.
    std::string homeDir, desktopDir, exeDir, exeVol, winDir, systemRoot, appPath;
    std::string userAppConfigDir, globalAppConfigDir, userAppStateDir;
    std::string locale;
    UserFolders folders;
};

struct State {
    std::mutex lock;
    OsVars vars;
    std::array<std::string, kDataWritePathTypeCount> templates;
    bool templatesSet = false;
    // Empty until privateTempDir has made the folder, and again after deletePrivateTempDir.
    std::string privateTemp;
    std::vector<std::string> args;
    std::string exeOverride;
    bool winPE = false;
    std::string winPEBrowser, winPEOpenLog;
};

State& state() {
    static State s;
    return s;
}

// The caller holds the lock. Filling happens on first use, so setting one template first does not
// leave the others empty.
void ensureTemplates(State& s) {
    if (s.templatesSet) return;
    for (size_t i = 0; i < kKinds.size(); ++i) s.templates[i] = kKinds[i].builtIn;
    s.templatesSet = true;
}

std::string stripTrailingDelims(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string withTrailingDelim(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

bool isAbsolute(const std::optional<std::string>& v) {
    return v && !v->empty() && v->front() == '/';
}

// The locale's formats may contain slashes (%x is mm/dd/yy in the C locale), which would split a
// path when the text stands in for a macro; hence the pass through SanitizeFileName.
std::string timeText(const std::tm& tm, const char* format) {
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return SanitizeFileName(std::string_view(buf, n));
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        // Skips past the inserted text, so a value that contains the macro itself cannot loop for
        // ever.
        pos += with.size();
    }
}

// The first maxBytes of a regular file; empty when it is none. A FIFO put in its place cannot block the
// start of the program: the open does not wait and refuses anything but a regular file.
std::string smallRegularFile(const std::string& path, size_t maxBytes) {
    const THandle h = FileOpenUNC(path, fmOpenRead);
    if (h == kInvalidHandle) return {};
    std::string text(maxBytes, '\0');
    size_t got = 0;
    while (got < maxBytes) {
        // A read may return less than asked, so the loop goes on to the limit or the end of the
        // file. An interrupted read is tried again; another error keeps what has arrived.
        const ssize_t n = ::read(h, text.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    FileCloseUNC(h);
    text.resize(got);
    return text;
}

// Takes the first usable entry: with home /home/u, the line XDG_DESKTOP_DIR="$HOME/Desk" gives
// /home/u/Desk. A relative value is passed over, and when no line serves, or there is no file, the
// answer is the Desktop folder in the home.
std::string desktopFolder(const UserFolders& f) {
    std::istringstream in(smallRegularFile(f.configHome + "/user-dirs.dirs", kMaxUserDirsBytes));
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
        if (line.rfind(kKey, 0) != 0) continue;
        std::string v = line.substr(kKey.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = f.home + v.substr(5);
        if (!v.empty() && v.front() == '/') return stripTrailingDelims(v);
    }
    return f.home + "/Desktop";
}

std::optional<PasswdEntry> systemPasswd(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The system's hint may be missing or too small. The buffer doubles on ERANGE until it reaches
    // 1 MiB: from 16384 bytes that is six doublings at most.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{}, *result = nullptr;
    while (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!result) return std::nullopt;
    return PasswdEntry{pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : ""};
}

std::optional<std::string> systemEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Makes the folder and its missing parents; what is made inside the invoking user's home is given back.
bool makeFolders(const std::string& path, const UserFolders& folders) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Starts behind the leading slash, so that /home/u/.local yields /home, /home/u and
    // /home/u/.local in turn. The test below skips the prefixes that doubled or trailing slashes
    // produce.
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string prefix = path.substr(0, next);
        pos = next + 1;
        if (prefix.empty() || prefix.back() == '/') continue;
        // Mode 0700 keeps new folders private to their owner. Only a folder made here is given
        // back; one that existed, or that another process made first, keeps its owner.
        if (mkdir(prefix.c_str(), 0700) == 0) {
            giveBackToUser(prefix, folders);
        } else if (errno != EEXIST || stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return true;
}

OsVars snapshot() {
    State& s = state();
    std::scoped_lock lock(s.lock);
    return s.vars;
}

void ensureComputed() {
    bool computed;
    {
        State& s = state();
        std::scoped_lock lock(s.lock);
        computed = s.vars.computed;
    }
    // Runs after the lock is released, because InitGlobalOSVars takes the same mutex.
    if (!computed) InitGlobalOSVars(false);
}

}  // namespace

// --- templates ---

const char* dataWritePathTypeName(TDataWritePathType kind) {
    return kind < kKinds.size() ? kKinds[kind].name : "?";
}

const char* dataWritePathSettingsKey(TDataWritePathType kind) {
    return kind < kKinds.size() ? kKinds[kind].settingsKey : "";
}

const char* builtInDataWritePathTemplate(TDataWritePathType kind) {
    return kind < kKinds.size() ? kKinds[kind].builtIn : "";
}

std::string dataWritePathTemplate(TDataWritePathType kind) {
    if (kind >= kKinds.size()) return {};
    State& s = state();
    std::scoped_lock lock(s.lock);
    ensureTemplates(s);
    return s.templates[kind];
}

void setDataWritePathTemplate(TDataWritePathType kind, std::string templ) {
    if (kind >= kKinds.size()) return;
    State& s = state();
    std::scoped_lock lock(s.lock);
    ensureTemplates(s);
    s.templates[kind] = std::move(templ);
}

void resetDataWritePathTemplates() {
    State& s = state();
    std::scoped_lock lock(s.lock);
    s.templatesSet = false;
    ensureTemplates(s);
}

std::string GetAllowedDataWritePath(TDataWritePathType kind) {
    std::string result;
    try {
        ensureComputed();
        result = withTrailingDelim(ReplaceCmdLineVariablesUTF8(dataWritePathTemplate(kind)));
        Logger().LogFmt(TLogLevel::Info, "GetAllowedDataWritePath: forType=%s, result=%s",
                        dataWritePathTypeName(kind), result);
        struct stat st {};
        if (stat(result.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            const bool made = makeFolders(stripTrailingDelims(result), currentUserFolders());
            // Saved at once, as the log call that follows may change errno.
            const int savedErrno = errno;
            Logger().LogFmt(TLogLevel::Info, "GetAllowedDataWritePath: dir created. Result=%d", made ? 1 : 0);
            if (!made)
                Logger().LogFmt(TLogLevel::Error, "GetAllowedDataWritePath: cannot create %s: %s", result,
                                std::strerror(savedErrno));
        }
    } catch (const std::exception& e) {
        salvor::logException(e, "GetAllowedDataWritePath: result=%2:s, EXCEPTION: %0:s at address: %1:p",
                             result);
    }
    // The path is returned even when the folder could not be made; the caller finds out only when
    // using it, or from the log.
    return result;
}

// --- macros ---

std::string SetPathDelims(std::string_view text, char delimiter) {
    std::string out(text);
    if (delimiter == '/') {
        for (char& c : out)
            if (c == '\\') c = '/';
    } else if (delimiter == '\\') {
        for (char& c : out)
            if (c == '/') c = '\\';
    }
    return out;
}

// With home /home/u and program id salvor, "%homedir%\logs\%appid%" becomes /home/u/logs/salvor.
// Names not in the table stay in the text as they are, and matching is case-sensitive.
std::string ReplaceCmdLineVariablesUTF8(std::string_view text) {
    if (text.empty()) return {};
    std::string result = SetPathDelims(text, '/');
    try {
        ensureComputed();
        const OsVars v = snapshot();
        std::string temp;
        // privateTempDir creates a folder on disk, so it is called only when the text asks for it.
        // Both names give the same folder.
        if (result.find("%usertempdir%") != std::string::npos ||
            result.find("%globalTempDir%") != std::string::npos)
            temp = privateTempDir();
        const std::pair<const char*, const std::string*> macros[] = {
            {"%executionvol%", &v.exeVol},
            {"%executiondir%", &v.exeDir},
            {"%exevol%", &v.exeVol},
            {"%exedir%", &v.exeDir},
            {"%homedir%", &v.homeDir},
            {"%desktopdir%", &v.desktopDir},
            {"%usertempdir%", &temp},
            {"%globalTempDir%", &temp},
            {"%date%", &v.dateStr},
            {"%time%", &v.timeStr},
            {"%datetime%", &v.dateTimeStr},
            {"%binaryname%", &v.binaryName},
            {"%binarynameonly%", &v.binaryNameOnly},
            {"%binarypath%", &v.binaryPath},
            {"%appid%", &v.appId},
            {"%systemroot%", &v.systemRoot},
            {"%windir%", &v.winDir},
            {"%userAppConfigDir%", &v.userAppConfigDir},
            {"%globalAppConfigDir%", &v.globalAppConfigDir},
            {"%userAppStateDir%", &v.userAppStateDir},
            {"%appPath%", &v.appPath},
            {"%locale%", &v.locale},
            {"%langcodeISO639%", &v.locale},
        };
        for (const auto& [macro, value] : macros) replaceAll(result, macro, *value);
    } catch (const std::exception& e) {
        salvor::logException(e, "ReplaceCmdLineVariablesUTF8: EXCEPTION occured %s at address: %p");
    }
    return result;
}

// Fills a local record and publishes it in one assignment, so other threads see either the old
// facts or the new ones. Each step has its own try block: a failure leaves its remaining fields
// empty and the other steps still run. Nothing called here may go through ensureComputed, which
// would start this function again while computed is still false.
void InitGlobalOSVars(bool log) {
    OsVars v;
    auto failed = [&](bool always, const char* message, const std::exception& e) {
        if (log || always) salvor::logException(e, message);
    };
    try {
        v.appId = GetAppID();
    } catch (const std::exception& e) {
        failed(false, "InitGlobalOSVars: getAppID - EXCEPTION occured %s at address: %p", e);
    }
    try {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        v.dateStr = timeText(tm, "%x");
        v.timeStr = timeText(tm, "%X");
        v.dateTimeStr = timeText(tm, "%c");
    } catch (const std::exception& e) {
        failed(false, "InitGlobalOSVars: convert time strings - EXCEPTION occured %s at address: %p", e);
    }
    try {
        v.folders = resolveUserFolders(systemEnv, geteuid(), systemPasswd);
        v.userAppConfigDir = v.folders.configHome + "/" + kAppFolderName;
        v.userAppStateDir = v.folders.stateHome + "/" + kAppFolderName;
        v.globalAppConfigDir = kGlobalAppConfigDir;
    } catch (const std::exception& e) {
        failed(false, "InitGlobalOSVars: getTempDir - EXCEPTION occured %s at address: %p", e);
    }
    try {
        const std::filesystem::path exe(GetExePath());
        v.binaryName = exe.filename().string();
        v.binaryNameOnly = exe.stem().string();
        v.binaryPath = stripTrailingDelims(exe.parent_path().string());
    } catch (const std::exception& e) {
        failed(false, "InitGlobalOSVars: ExtractFileName - EXCEPTION occured %s at address: %p", e);
    }
    try {
        v.homeDir = v.folders.home;
        // Without a home, desktopFolder could answer /Desktop in the root folder, so the field
        // stays empty.
        v.desktopDir = v.folders.home.empty() ? std::string() : desktopFolder(v.folders);
        v.exeDir = stripTrailingDelims(GetExeDir());
        v.appPath = v.exeDir;
        v.locale = Language().currentLocale();
        if (log) {
            TLogger& l = Logger();
            l.LogFmt(TLogLevel::Info, "InitGlobalOSVars: appID=%s, dateStr=%s, timeStr=%s, dateTimeStr=%s",
                     v.appId, v.dateStr, v.timeStr, v.dateTimeStr);
            // Reads the stored name rather than calling privateTempDir, which would create the
            // folder and could come back here through ensureComputed. The name is empty when no
            // folder has been made yet.
            const std::string temp = [] {
                State& s = state();
                std::scoped_lock lock(s.lock);
                return s.privateTemp;
            }();
            l.LogFmt(TLogLevel::Info, "userTempDir=%s, globalTempDir=%s", temp, temp);
            l.LogFmt(TLogLevel::Info, "binaryName=%s, binaryNameOnly=%s, binaryPath=%s", v.binaryName,
                     v.binaryNameOnly, v.binaryPath);
            l.LogFmt(TLogLevel::Info, "homeDir=%s, desktopDir=%s", v.homeDir, v.desktopDir);
            l.LogFmt(TLogLevel::Info, "exeDir=%s, exeVol=%s", v.exeDir, v.exeVol);
            l.LogFmt(TLogLevel::Info, "windir=%s, systemroot=%s", v.winDir, v.systemRoot);
            l.LogFmt(TLogLevel::Info, "userAppConfigDir=%s, globalAppConfigDir=%s", v.userAppConfigDir,
                     v.globalAppConfigDir);
            l.LogFmt(TLogLevel::Info, "userAppStateDir=%s", v.userAppStateDir);
            l.LogFmt(TLogLevel::Info, "appPath=%s", v.appPath);
            l.LogFmt(TLogLevel::Info, "locale=%s", v.locale);
        }
    } catch (const std::exception& e) {
        failed(
            true,
            "InitGlobalOSVars: licFileDir/homeFolder/DesktopFolder/ExeDir detection - EXCEPTION occured %s "
            "at address: %p",
            e);
    }
    v.computed = true;
    State& s = state();
    std::scoped_lock lock(s.lock);
    s.vars = std::move(v);
}

// Replaces the locale alone; the date and time texts stay as InitGlobalOSVars set them. The
// language is asked before the lock is taken, so that call runs without holding it.
void refreshLocaleMacros() {
    ensureComputed();
    std::string locale = Language().currentLocale();
    State& s = state();
    std::scoped_lock lock(s.lock);
    s.vars.locale = std::move(locale);
}

// --- resources ---

std::string FindResourceFile(std::string_view name, std::string_view extension, std::string_view subfolder) {
    std::string relative = SetPathDelims(subfolder, '/');
    if (!relative.empty() && relative.back() != '/') relative += '/';
    relative += name;
    if (!extension.empty()) {
        relative += '.';
        relative += extension;
    }
    std::vector<std::string> roots{GetExeDir()};
#ifdef SALVOR_RESOURCE_DIR
    roots.push_back(withTrailingDelim(SALVOR_RESOURCE_DIR));
#endif
    for (const std::string& root : roots) {
        const std::string path = root + relative;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    // "first or: second " (a single place is named twice).
    const std::string searched =
        roots.front() + relative + " or: " + (roots.size() > 1 ? roots[1] : roots.front()) + relative + " ";
    Logger().LogFmt(TLogLevel::Error, "Cannot find resource (%s, %s, %s) at: %s", name, extension, subfolder,
                    searched);
    return {};
}

// --- Windows PE settings ---

void InitWinPEVariables() {
    TConfig* cfg = Config();
    if (!cfg) {
        Logger().Log(TLogLevel::Error, "InitWinPEVariables: cfg class is missing!");
        return;
    }
    const bool winPE = cfg->readBool("winpe", "isRunningInWinPE", false);
    Logger().LogFmt(TLogLevel::Info, "isRunningInWinPE=%d", winPE ? 1 : 0);
    std::string browser, openLog;
    // Outside Windows PE both commands stay empty, whatever the settings say, which also clears
    // values from an earlier call.
    if (winPE) {
        browser =
            SetPathDelims(ReplaceCmdLineVariablesUTF8(cfg->ReadValue("winpe", "winPEbrowserexec", "")), '/');
        Logger().LogFmt(TLogLevel::Info, "winPEbrowserExec=%s", browser);
        openLog = ReplaceCmdLineVariablesUTF8(cfg->ReadValue("winpe", "winPEopenLogExec", ""));
        Logger().LogFmt(TLogLevel::Info, "winPEopenLogExec=%s", openLog);
    }
    // Locked only now: expanding macros above takes the same mutex. The three values change
    // together.
    State& s = state();
    std::scoped_lock lock(s.lock);
    s.winPE = winPE;
    s.winPEBrowser = std::move(browser);
    s.winPEOpenLog = std::move(openLog);
}

bool isRunningInWinPE() {
    State& s = state();
    std::scoped_lock lock(s.lock);
    return s.winPE;
}

std::string winPEbrowserExec() {
    State& s = state();
    std::scoped_lock lock(s.lock);
    return s.winPEBrowser;
}

std::string winPEopenLogExec() {
    State& s = state();
    std::scoped_lock lock(s.lock);
    return s.winPEOpenLog;
}

// --- program and user facts ---

std::string GetAppID() {
    const std::string exe = GetExePath();
    if (exe.empty()) return {};
    return std::filesystem::path(exe).stem().string();
}

std::string GetExePath() {
    {
        State& s = state();
        std::scoped_lock lock(s.lock);
        if (!s.exeOverride.empty()) return s.exeOverride;
    }
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // counts as failure; the longest path accepted is 4095 bytes.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string GetExeDir() {
    const std::string exe = GetExePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash + 1);
}

std::string GetSpecialFolderPath(SpecialFolder folder) {
    try {
        const UserFolders f = currentUserFolders();
        std::string path;
        switch (folder) {
        case SpecialFolder::Profile: path = f.home; break;
        case SpecialFolder::Desktop: path = f.home.empty() ? std::string() : desktopFolder(f); break;
        case SpecialFolder::LocalAppData: path = f.configHome; break;
        case SpecialFolder::CommonAppData: path = "/etc"; break;
        // No Linux counterpart, so the path stays empty. The return below leaves it so, since a
        // slash added to nothing would name the root folder.
        case SpecialFolder::System:
        case SpecialFolder::Windows: break;
        }
        return path.empty() ? path : withTrailingDelim(path);
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Warning, "GetSpecialFolderPath(%d): %s", static_cast<int64_t>(folder),
                        std::string(e.what()));
        return {};
    }
}

std::string GetHomeDir() {
    return GetSpecialFolderPath(SpecialFolder::Profile);
}
std::string GetDesktopDir() {
    return GetSpecialFolderPath(SpecialFolder::Desktop);
}

// Compares whole arguments without regard to ASCII case: --Debug matches --debug, --debug=1 does
// not. The program's own name at index 0 is skipped, and without setProgramArgs the answer is
// false.
bool HasParam(std::string_view text) {
    const std::string want = asciiLower(text);
    const std::vector<std::string> args = programArgs();
    for (size_t i = 1; i < args.size(); ++i)
        if (asciiLower(args[i]) == want) return true;
    return false;
}

void setProgramArgs(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    State& s = state();
    std::scoped_lock lock(s.lock);
    s.args = std::move(args);
}

std::vector<std::string> programArgs() {
    State& s = state();
    std::scoped_lock lock(s.lock);
    return s.args;
}

void setExePathOverride(std::string path) {
    State& s = state();
    std::scoped_lock lock(s.lock);
    s.exeOverride = std::move(path);
}

// Decides from its arguments alone, touching no shared state, so InitGlobalOSVars can call it
// before anything is computed. Run as root through sudo or pkexec, it returns the folders of the
// user who started it, with giveBack set; otherwise it goes by HOME and the XDG variables, with
// the user database as fallback for the home.
UserFolders resolveUserFolders(const EnvLookup& env, uid_t euid, const PasswdLookup& passwd) {
    UserFolders f;
    if (euid == 0) {
        for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
            const std::optional<std::string> v = env(name);
            // Ten digits are enough for any 32-bit id; requiring digits only also means stoul
            // finds a number to convert.
            if (!v || v->empty() || v->size() > 10 || v->find_first_not_of("0123456789") != std::string::npos)
                continue;
            const unsigned long uid = std::stoul(*v);
            // 0 is root itself, so there is no other user to serve; 0xFFFFFFFF is excluded because
            // chown reads it as "leave unchanged".
            if (uid == 0 || uid > 0xFFFFFFFEul) continue;
            const std::optional<PasswdEntry> pw = passwd(static_cast<uid_t>(uid));
            if (!pw || pw->home.empty() || pw->home.front() != '/') continue;
            // The environment is root's (or a mix): only the user database speaks for the user.
            f.home = stripTrailingDelims(pw->home);
            f.configHome = f.home + "/.config";
            f.stateHome = f.home + "/.local/state";
            f.tempBase = "/tmp";
            f.giveBack = true;
            f.uid = pw->uid;
            f.gid = pw->gid;
            return f;
        }
    }
    const std::optional<std::string> home = env("HOME");
    if (isAbsolute(home)) {
        f.home = stripTrailingDelims(*home);
    } else if (const std::optional<PasswdEntry> pw = passwd(euid); pw && !pw->home.empty()) {
        f.home = stripTrailingDelims(pw->home);
    }
    // A home of / is treated as none: the desktop macro stays empty and the default config folder
    // becomes /.config rather than //.config.
    if (f.home == "/") f.home.clear();
    const std::optional<std::string> config = env("XDG_CONFIG_HOME");
    f.configHome = isAbsolute(config) ? stripTrailingDelims(*config) : f.home + "/.config";
    const std::optional<std::string> stateHome = env("XDG_STATE_HOME");
    f.stateHome = isAbsolute(stateHome) ? stripTrailingDelims(*stateHome) : f.home + "/.local/state";
    const std::optional<std::string> tmp = env("TMPDIR");
    f.tempBase = isAbsolute(tmp) ? stripTrailingDelims(*tmp) : "/tmp";
    return f;
}

UserFolders currentUserFolders() {
    ensureComputed();
    return snapshot().folders;
}

void giveBackToUser(const std::string& path, const UserFolders& folders) {
    if (!folders.giveBack || folders.home.empty()) return;
    // The slash keeps /home/u2 from passing as part of /home/u. The length test leaves out the
    // home folder itself.
    const std::string prefix = folders.home + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return;
    // Such a path begins with the home but can lead out of it, so its owner is left alone.
    if (path.find("/../") != std::string::npos || path.ends_with("/..")) return;
    // A symbolic link changes owner itself, not its target. A path that has vanished meanwhile is
    // no cause for a warning.
    if (fchownat(AT_FDCWD, path.c_str(), folders.uid, folders.gid, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != ENOENT)
        Logger().LogFmt(TLogLevel::Warning, "cannot give %s back to user %d: %s", path,
                        static_cast<int64_t>(folders.uid), std::strerror(errno));
}

void giveBackToInvokingUser(const std::string& path) {
    giveBackToUser(path, currentUserFolders());
}

std::string privateTempDir() {
    ensureComputed();
    State& s = state();
    std::scoped_lock lock(s.lock);
    if (!s.privateTemp.empty()) return s.privateTemp;
    // The lock is held while the folder is made, so two threads cannot create one each. /tmp is
    // tried when the preferred base fails; if both fail the result is empty and the next call
    // tries again.
    for (const std::string& base : {s.vars.folders.tempBase, std::string("/tmp")}) {
        if (base.empty()) continue;
        std::string templ = base + "/" + kAppFolderName + "-XXXXXX";
        if (mkdtemp(templ.data())) {
            s.privateTemp = templ;
            break;
        }
    }
    return s.privateTemp;
}

void deletePrivateTempDir() {
    std::string dir;
    {
        State& s = state();
        std::scoped_lock lock(s.lock);
        // Taking the name out under the lock lets one caller do the deletion, and the slow removal
        // then runs unlocked. A later privateTempDir makes a fresh folder.
        dir.swap(s.privateTemp);
    }
    if (dir.empty()) return;
    // Links inside are removed themselves, never what they point to.
    if (!DeleteDirTreeUNC(dir))
        Logger().LogFmt(TLogLevel::Warning, "cannot remove the temporary folder %s", dir);
}

bool isInsidePrivateTempDir(std::string_view path) {
    std::string dir;
    {
        State& s = state();
        std::scoped_lock lock(s.lock);
        dir = s.privateTemp;
    }
    if (dir.empty()) return false;
    const std::string p(path);
    // The test works on the text alone, without looking at the disk, so a path with .. parts is
    // refused rather than resolved.
    if (p.find("/../") != std::string::npos || p.ends_with("/..")) return false;
    // The folder itself counts as inside. The added slash keeps a neighbour whose name merely
    // starts the same, such as /tmp/salvor-abc1 beside /tmp/salvor-abc, from matching.
    return p == dir || p.rfind(dir + "/", 0) == 0;
}

void freeDataFolders() {
    deletePrivateTempDir();
    State& s = state();
    std::scoped_lock lock(s.lock);
    // Resets computed as well, so the next use gathers the facts afresh. The program arguments and
    // the executable override are kept.
    s.vars = OsVars{};
    s.templatesSet = false;
    s.winPE = false;
    s.winPEBrowser.clear();
    s.winPEOpenLog.clear();
}

}  // namespace salvor
