/*
 * Checks where the program puts its files and how path macros, the environment and the user
 * database decide that. Most tests build a SettingsSandbox, whose home, XDG, temp and program
 * folders stand in for the real ones, and call InitGlobalOSVars again after changing the
 * environment or the desktop configuration. Choosing the folders under sudo is tested through
 * resolveUserFolders, which takes the environment, the user id and the user lookup as arguments
 * and so needs no root. Failures that still return a path are recognised by their log lines.
 */
#include "core/data_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/settings_sandbox.h"

using namespace salvor;
using namespace salvor::test;

namespace {

// lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission bits, and a failed call gives 0, which cannot be mistaken for the expected 0700.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Unlike modeOf this follows links, so a link to a folder counts as a folder.
bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(PathMacros, ReplacedExactlyInOrderWithSlashes) {
    SettingsSandbox box("salvorapp.bin");
    const std::string app = box.appDir();
    const std::string home = box.path("home");
    struct Case {
        std::string text, want;
    };
    // Known macros are replaced and backslashes become slashes. Macros for Windows locations turn
    // into nothing. A name in the wrong case, an unknown name or a lone "%" stays in the text as
    // it is.
    const Case cases[] = {
        {"", ""},
        {"%exedir%\\logs\\", app + "/logs/"},
        {"%executiondir%|%binarypath%|%appPath%", app + "|" + app + "|" + app},
        {"[%exevol%][%executionvol%][%windir%][%systemroot%]", "[][][][]"},
        {"%homedir%/%appid%/", home + "/salvorapp/"},
        {"%HOMEDIR%/x", "%HOMEDIR%/x"},
        {"%binaryname% %binarynameonly%", "salvorapp.bin salvorapp"},
        {"%userAppConfigDir%|%userAppStateDir%|%globalAppConfigDir%",
         box.path("config/salvor") + "|" + box.path("state/salvor") + "|/etc/salvor"},
        {"%desktopdir%", home + "/Desktop"},
        {"%nosuchmacro% 100%", "%nosuchmacro% 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReplaceCmdLineVariablesUTF8(c.text), c.want);
    }
    // Each macro carries its closing "%": the longer names are not spoilt by the shorter ones.
    const std::string date = ReplaceCmdLineVariablesUTF8("%date%");
    const std::string dateTime = ReplaceCmdLineVariablesUTF8("%datetime%");
    EXPECT_FALSE(date.empty());
    // The date must hold no character that is forbidden in file names, slashes and colons
    // included, so that it can be part of one.
    EXPECT_EQ(date.find_first_of("/\\:*?\"<>|"), std::string::npos);
    // This is the text that would result if "%date" were replaced inside "%datetime%".
    EXPECT_NE(dateTime, date + "time%");
    EXPECT_EQ(dateTime.find('%'), std::string::npos);
}

TEST(PathMacros, DesktopFromUserDirsFile) {
    SettingsSandbox box;
    // Only the XDG_DESKTOP_DIR entry matters here, and its $HOME stands for the sandbox home.
    writeFile(box.path("config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                 "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                 "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    InitGlobalOSVars(false);
    EXPECT_EQ(ReplaceCmdLineVariablesUTF8("%desktopdir%"), box.path("home/Schreibtisch"));
    // The function ends the folder with a slash, while the macro above gives the same folder
    // without one.
    EXPECT_EQ(GetDesktopDir(), box.path("home/Schreibtisch/"));

    // A FIFO in the file's place is not read (opening it would wait for a writer): the default holds.
    ASSERT_EQ(::unlink(box.path("config/user-dirs.dirs").c_str()), 0);
    ASSERT_EQ(::mkfifo(box.path("config/user-dirs.dirs").c_str(), 0600), 0);
    InitGlobalOSVars(false);
    EXPECT_EQ(GetDesktopDir(), box.path("home/Desktop/"));
}

TEST(DataFolders, XdgFoldersAreHonouredAndCreated) {
    SettingsSandbox box;
    LogCapture log;
    EXPECT_EQ(GetAllowedDataWritePath(dwptUserConfig), box.path("config/salvor/"));
    // Logs and session data share the state folder and the database gets a subfolder of it. The
    // returned paths end in a slash, so a file name can be appended directly.
    EXPECT_EQ(GetAllowedDataWritePath(dwptLogging), box.path("state/salvor/"));
    EXPECT_EQ(GetAllowedDataWritePath(dwptSessionData), box.path("state/salvor/"));
    EXPECT_EQ(GetAllowedDataWritePath(dwptDatabase), box.path("state/salvor/db/"));
    EXPECT_EQ(GetAllowedDataWritePath(dwptSave), box.path("home/"));
    EXPECT_TRUE(isDir(box.path("state/salvor/db")));
    // Mode 0700 keeps other users out of the settings.
    EXPECT_EQ(modeOf(box.path("config/salvor")), 0700u);
    EXPECT_TRUE(log.has(TLogLevel::Info, "GetAllowedDataWritePath: forType=dwptUserConfig, result=" +
                                             box.path("config/salvor/")));
    EXPECT_TRUE(log.has(TLogLevel::Info, "GetAllowedDataWritePath: dir created. Result=1"));

    // Relative XDG paths do not count; without them the folders are below HOME.
    box.env().set("XDG_CONFIG_HOME", "relative/config");
    box.env().set("XDG_STATE_HOME", std::nullopt);
    // The folders must be worked out again for the changed environment to take effect.
    InitGlobalOSVars(false);
    EXPECT_EQ(GetAllowedDataWritePath(dwptUserConfig), box.path("home/.config/salvor/"));
    EXPECT_EQ(GetAllowedDataWritePath(dwptLogging), box.path("home/.local/state/salvor/"));
}

TEST(DataFolders, ConfiguredTemplateIsCreatedWithParentsOrReportedWhenItCannotBe) {
    SettingsSandbox box;
    LogCapture log;
    // Two levels of parents are missing, the separators are backslashes and the last part is a
    // macro, so the template has to be expanded and converted before the folders are made.
    setDataWritePathTemplate(dwptSave, box.root() + "\\saves\\deep\\%appid%");
    EXPECT_EQ(GetAllowedDataWritePath(dwptSave), box.path("saves/deep/salvorapp/"));
    EXPECT_TRUE(isDir(box.path("saves/deep/salvorapp")));

    writeFile(box.path("plainfile"), "x");
    // A regular file cannot contain a folder, so creation must fail. The path is returned all the
    // same, and the failure shows only in the log, so a caller cannot take the result as proof
    // that the folder exists.
    setDataWritePathTemplate(dwptSave, box.path("plainfile/sub/"));
    // Drops the lines of the successful call, so the single error counted below belongs to this
    // one.
    log.clear();
    EXPECT_EQ(GetAllowedDataWritePath(dwptSave), box.path("plainfile/sub/"));
    EXPECT_TRUE(log.has(TLogLevel::Info, "GetAllowedDataWritePath: dir created. Result=0"));
    EXPECT_EQ(log.countAt(TLogLevel::Error), 1);
}

TEST(DataFolders, TempDataLivesInAPrivateFolderRemovedAtTheEnd) {
    SettingsSandbox box;
    const std::string temp = GetAllowedDataWritePath(dwptTempData);
    const std::string priv = privateTempDir();
    ASSERT_FALSE(priv.empty());
    EXPECT_EQ(priv.rfind(box.path("tmp/salvor-"), 0), 0u) << priv;
    // Temporary data may hold contents of the user's files, so only the owner may enter the
    // folder.
    EXPECT_EQ(modeOf(priv), 0700u);
    EXPECT_EQ(temp, priv + "/salvorapp/");
    EXPECT_TRUE(isInsidePrivateTempDir(temp));
    // This path begins with the private folder's name but leads out of it through "..", so
    // comparing the start of the text is not enough.
    EXPECT_FALSE(isInsidePrivateTempDir(priv + "/../elsewhere"));
    EXPECT_FALSE(isInsidePrivateTempDir(box.path("tmp")));
    // Even the macro for the global temp folder gives the private one.
    EXPECT_EQ(ReplaceCmdLineVariablesUTF8("%usertempdir%|%globalTempDir%"), priv + "|" + priv);

    // What a link inside points at is not the program's: only the link goes.
    writeFile(box.path("keep.txt"), "mine");
    ASSERT_EQ(symlink(box.path("keep.txt").c_str(), (temp + "link").c_str()), 0);
    // With a file and a link inside, the folder can only be removed together with its contents.
    writeFile(temp + "scratch.bin", "tmp");
    deletePrivateTempDir();
    EXPECT_FALSE(std::filesystem::exists(priv));
    EXPECT_EQ(readFile(box.path("keep.txt")), "mine");
}

TEST(DataFolders, SudoAndPkexecMapToTheInvokingUser) {
    // User 1000 has a group number that differs from the user number, so mixing them up would
    // show, and a home with a trailing slash, which the results must not keep. User 1001 has a
    // relative home, which is unusable.
    const std::map<uid_t, PasswdEntry> users = {
        {0, {0, 0, "/root"}}, {1000, {1000, 100, "/home/alice/"}}, {1001, {1001, 1001, "relative"}}};
    const PasswdLookup passwd = [&](uid_t uid) -> std::optional<PasswdEntry> {
        auto it = users.find(uid);
        if (it == users.end()) return std::nullopt;
        return it->second;
    };
    // The lookup captures its own copy of the map, so it stays valid after this call has returned.
    auto envOf = [](std::map<std::string, std::string> vars) {
        return EnvLookup([vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        });
    };
    // Root's own XDG and temp folders are set on purpose: when another user is found behind sudo,
    // these values must not be used for that user.
    const std::map<std::string, std::string> rootEnv = {{"HOME", "/root"},
                                                        {"XDG_CONFIG_HOME", "/root/.cfg"},
                                                        {"XDG_STATE_HOME", "/root/.st"},
                                                        {"TMPDIR", "/root/tmp"}};

    struct Case {
        const char* what;
        std::map<std::string, std::string> extra;
        uid_t euid;
        std::string home, config, state, tempBase;
        bool giveBack;
    };
    // The invoking user counts only when the process runs as root and the variable is a complete
    // number that is not 0, known to the user database and has an absolute home. If one condition
    // fails, as with "1000x" or 4242, the folders come from the environment and nothing is given
    // back.
    const Case cases[] = {
        {"plain root", {}, 0, "/root", "/root/.cfg", "/root/.st", "/root/tmp", false},
        {"sudo",
         {{"SUDO_UID", "1000"}},
         0,
         "/home/alice",
         "/home/alice/.config",
         "/home/alice/.local/state",
         "/tmp",
         true},
        {"pkexec",
         {{"PKEXEC_UID", "1000"}},
         0,
         "/home/alice",
         "/home/alice/.config",
         "/home/alice/.local/state",
         "/tmp",
         true},
        {"sudo to root", {{"SUDO_UID", "0"}}, 0, "/root", "/root/.cfg", "/root/.st", "/root/tmp", false},
        {"not a number", {{"SUDO_UID", "1000x"}}, 0, "/root", "/root/.cfg", "/root/.st", "/root/tmp", false},
        {"unknown user", {{"SUDO_UID", "4242"}}, 0, "/root", "/root/.cfg", "/root/.st", "/root/tmp", false},
        {"user without usable home",
         {{"SUDO_UID", "1001"}},
         0,
         "/root",
         "/root/.cfg",
         "/root/.st",
         "/root/tmp",
         false},
        {"not root", {{"SUDO_UID", "1000"}}, 1000, "/root", "/root/.cfg", "/root/.st", "/root/tmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto vars = rootEnv;
        vars.insert(c.extra.begin(), c.extra.end());
        const UserFolders f = resolveUserFolders(envOf(vars), c.euid, passwd);
        EXPECT_EQ(f.home, c.home);
        EXPECT_EQ(f.configHome, c.config);
        EXPECT_EQ(f.stateHome, c.state);
        EXPECT_EQ(f.tempBase, c.tempBase);
        EXPECT_EQ(f.giveBack, c.giveBack);
        // The ids are checked only where files are to be given back; 1000 and 100 come from the
        // table above.
        if (c.giveBack) {
            EXPECT_EQ(f.uid, 1000u);
            EXPECT_EQ(f.gid, 100u);
        }
    }
    // Without HOME the user database gives the home folder.
    const UserFolders f = resolveUserFolders(envOf({}), 0, passwd);
    // The environment is empty here, so home comes from the entry for user 0 and the config folder
    // is the default below it.
    EXPECT_EQ(f.home, "/root");
    EXPECT_EQ(f.configHome, "/root/.config");
}

TEST(DataFolders, CreatedFilesAreGivenBackOnlyInsideTheUsersHome) {
    // Only root may give a file to another user, so the test cannot run otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    TempFolder dir;
    ASSERT_EQ(mkdir((dir / "home").c_str(), 0700), 0);
    writeFile(dir / "home/settings.ini", "x");
    writeFile(dir / "outside.txt", "x");
    // The link lies inside the home but its target does not. Changing the owner through it would
    // hand over a file elsewhere.
    ASSERT_EQ(symlink((dir / "outside.txt").c_str(), (dir / "home/link").c_str()), 0);
    UserFolders user;
    user.home = dir / "home";
    user.giveBack = true;
    // The new owner must differ from root, which creates the files here, or a change could not be
    // seen.
    user.uid = 65534;
    user.gid = 65534;
    giveBackToUser(dir / "home/settings.ini", user);
    giveBackToUser(dir / "outside.txt", user);
    giveBackToUser(dir / "home/../outside.txt", user);
    giveBackToUser(dir / "home/link", user);
    struct stat st {};
    ASSERT_EQ(stat((dir / "home/settings.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    // One check covers three calls: the file was offered directly, through ".." and through the
    // link.
    ASSERT_EQ(stat((dir / "outside.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "a file outside the home, or behind a link, changed hands";
}

TEST(DataFolders, ResourceFilesBesideTheProgram) {
    SettingsSandbox box;
    ASSERT_EQ(mkdir((box.appDir() + "/images").c_str(), 0700), 0);
    writeFile(box.appDir() + "/images/mainicon.png", "png");
    writeFile(box.appDir() + "/README", "text");
    LogCapture log;
    EXPECT_EQ(FindResourceFile("mainicon", "png", "images"), box.appDir() + "/images/mainicon.png");
    // An empty extension adds no dot, and an empty subfolder means the program's own folder.
    EXPECT_EQ(FindResourceFile("README", "", ""), box.appDir() + "/README");
    EXPECT_EQ(FindResourceFile("mainicon", "png", ""), "");
    // A missing resource gives an empty path and one error. The count is asserted because the text
    // is read next.
    ASSERT_EQ(log.countAt(TLogLevel::Error), 1);
    const std::string line = log.lastText();
    // Only the beginning is compared, up to "or: ", because the second place searched is not laid
    // down by this test.
    EXPECT_EQ(
        line.rfind("Cannot find resource (mainicon, png, ) at: " + box.appDir() + "/mainicon.png or: ", 0),
        0u)
        << line;
    EXPECT_EQ(line.back(), ' ');
}

TEST(DataFolders, HasParamIgnoresCaseAndTheProgram) {
    SettingsSandbox box;
    // The first entry is the program name and is spelled like the switch. With a count of 1 it is
    // the only entry, and it must not be taken for a parameter.
    const char* argv[] = {"-chooselang", "-ChooseLang", "x"};
    setProgramArgs(1, argv);
    EXPECT_FALSE(HasParam("-chooselang"));
    setProgramArgs(3, argv);
    EXPECT_TRUE(HasParam("-chooselang"));
    EXPECT_TRUE(HasParam("-CHOOSELANG"));
    EXPECT_FALSE(HasParam("-lang"));
}

TEST(DataFolders, WinPESettings) {
    SettingsSandbox box;
    {
        // No configuration has been loaded at this point, so the call must report that and return.
        LogCapture log;
        InitWinPEVariables();
        EXPECT_TRUE(log.has(TLogLevel::Error, "InitWinPEVariables: cfg class is missing!"));
    }
    // The values hold macros and backslashes that must be resolved on reading, and the flag is
    // written in capitals.
    writeFile(box.appDir() + "/setup.ini", "[winpe]\nisRunningInWinPE=TRUE\nwinPEbrowserexec=%exedir%"
                                           "\\browser\\run\nwinPEopenLogExec=%exedir%\\x\n");
    // The configuration must exist before the WinPE values are taken from it.
    InitConfig();
    InitWinPEVariables();
    EXPECT_TRUE(isRunningInWinPE());
    EXPECT_EQ(winPEbrowserExec(), box.appDir() + "/browser/run");
    EXPECT_EQ(winPEopenLogExec(), box.appDir() + "/x");
}
