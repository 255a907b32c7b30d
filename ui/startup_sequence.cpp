/*
 * Runs the program's life as one fixed sequence of calls on StartupSteps: services, main window,
 * instance guard, then language, other windows and event loop, and lastly the shutdown.
 * chooseLanguage is a pure decision that runStartup acts on.
 */
#include "ui/startup_sequence.h"

namespace salvor {

LanguageChoice chooseLanguage(bool localeFromCommandLine, bool chooseLangParam,
                              const std::string& storedLocale) {
    if (localeFromCommandLine) return LanguageChoice::CommandLine;
    // The parameter wins over a stored locale; with neither a parameter nor a stored locale the
    // user is asked as well.
    if (chooseLangParam || storedLocale.empty()) return LanguageChoice::AskUser;
    return LanguageChoice::Stored;
}

int runStartup(StartupSteps& steps) {
    steps.initServices();
    // The main window (and with it the engine and the disk manager) exists in every run, also in one
    // that gives up for a second instance.
    steps.createMainWindow();
    steps.setWindowIcon();
    const bool run = steps.acquireSingleInstance();
    steps.initWinPE();
    // Stays 1 when the guard refuses the run; otherwise the loop's result replaces it.
    int exitCode = 1;
    if (run) {
        if (steps.splashEnabled()) steps.showSplash();
        steps.createLanguageWindow();
        const bool fromCommandLine = steps.localeFromCommandLine();
        const std::string stored = fromCommandLine ? std::string() : steps.storedLocale();
        switch (chooseLanguage(fromCommandLine, steps.chooseLangParam(), stored)) {
        case LanguageChoice::CommandLine: break;
        case LanguageChoice::AskUser: steps.askLanguageAndStore(); break;
        case LanguageChoice::Stored: steps.setLocale(stored); break;
        }
        for (const char* name : kStartupWindows) steps.createWindow(name);
        steps.refreshLanguageTexts();
        steps.waitForSplash();
        steps.showMainWindow();
        if (!steps.isAdmin()) steps.warnNotAdmin();
        exitCode = steps.runLoop();
    }
    // Reached on both paths, since the services and the main window were made before the guard was
    // asked.
    steps.destroyWindows();
    steps.exitSteps();
    return exitCode;
}

}  // namespace salvor
