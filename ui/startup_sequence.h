#pragma once
// The order of the program's start-up and shutdown, apart from what each step does: the steps are an
// interface, so the order is tested with a recording stand-in and the program supplies the real windows.

#include <array>
#include <string>

namespace salvor {

// How the language is settled at start-up.
enum class LanguageChoice {
    CommandLine,  // "-lang CODE" chose it already
    AskUser,      // the language window, then the choice is stored
    Stored,       // the stored locale is set
};
LanguageChoice chooseLanguage(bool localeFromCommandLine, bool chooseLangParam,
                              const std::string& storedLocale);

// The windows made after the language is settled, in this order; each is created once and lives until
// the program ends.
inline constexpr std::array<const char*, 12> kStartupWindows = {
    "TProgressForm",   "TRAIDForm",     "TOptionsForm",    "TremoteRecFrm", "TViewerForm", "TFormDiskViewer",
    "TFormWipeReport", "TFormDiskInfo", "TFormProperties", "TFormReport",   "TFormSMART",  "TBadBlksFrm"};

class StartupSteps {
public:
    virtual ~StartupSteps() = default;

    // Folders, settings, translation table and branding.
    virtual void initServices() = 0;
    virtual void createMainWindow() = 0;
    virtual void setWindowIcon() = 0;
    // False when another instance runs (or the guard could not be made); the step has told the user.
    virtual bool acquireSingleInstance() = 0;
    virtual void initWinPE() = 0;

    virtual bool splashEnabled() = 0;
    virtual void showSplash() = 0;
    virtual void createLanguageWindow() = 0;
    virtual bool localeFromCommandLine() = 0;
    virtual bool chooseLangParam() = 0;
    virtual std::string storedLocale() = 0;
    // Shows the language window modally, then stores the chosen locale.
    virtual void askLanguageAndStore() = 0;
    virtual void setLocale(const std::string& locale) = 0;
    virtual void createWindow(const std::string& name) = 0;
    // The texts that depend on the language are worked out anew.
    virtual void refreshLanguageTexts() = 0;
    virtual void waitForSplash() = 0;
    virtual void showMainWindow() = 0;
    virtual bool isAdmin() = 0;
    virtual void warnNotAdmin() = 0;
    // Runs until the main window closes; the program's exit code.
    virtual int runLoop() = 0;

    // Frees the windows (the engine and the disk manager with the main window).
    virtual void destroyWindows() = 0;
    // Frees the services; the exit line is the log's last.
    virtual void exitSteps() = 0;
};

// Runs the start-up, the loop and the shutdown; the exit code (1 when another instance runs).
int runStartup(StartupSteps& steps);

}  // namespace salvor
