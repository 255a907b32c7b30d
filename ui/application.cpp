/*
 * Supplies the real windows and services for the program's start-up, main loop and shutdown.
 * runSalvorApplication creates the QApplication and hands a ProgramStartup to runStartup, which
 * calls its steps. The steps share the settings, the asker chosen from the command line and the
 * raw window pointers, so services must exist before the main window, and the main window before
 * the language window and the others made with it as parent. A screenshot folder on the command
 * line changes several steps: it picks another asker, forces the splash and queues the tour in the
 * main loop.
 */
#include "ui/application.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "core/config.h"
#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/startup.h"
#include "core/system_info.h"
#include "ui/dialogs.h"
#include "ui/language_window.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/progress_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/screenshot_tour.h"
#include "ui/settings.h"
#include "ui/single_instance.h"
#include "ui/splash_window.h"
#include "ui/stand_in_window.h"
#include "ui/startup_sequence.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// The value after a command-line switch, empty when it is not given.
std::string paramValue(const std::string& name) {
    // The search starts at 1 to skip the program's name and stops one short of the end, so a
    // switch given last, without a value, yields an empty text. With the arguments salvor,
    // -screenshots, out, the match at 1 returns "out".
    const std::vector<std::string> args = programArgs();
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

// The branding a settings file may replace; the program's own names where it does not.
void loadBranding() {
    // Reads settings, so it has to run after InitConfig. Company, address and mail stay empty
    // unless the settings name them.
    Branding b;
    b.productNameShort = settingText("appname", "short", "Salvor");
    b.productNameLong = settingText("appname", "long", "Salvor");
    b.companyName = settingText("about", "company", "");
    b.productURL = settingText("web", "producturl", "");
    b.supportMail = settingText("web", "support", "");
    setBranding(std::move(b));
}

class ProgramStartup : public StartupSteps {
public:
    ProgramStartup(int argc, char** argv) : fArgc(argc), fArgv(argv) {}

    void initServices() override {
        InitSalvorLogging(fArgc, fArgv);
        InitGlobalOSVars(true);
        InitConfig();
        Language().setliffoldername("lang");
        refreshLocaleMacros();
        loadBranding();
        // No display name for Qt: it would add it to every window's caption, and the main window's
        // caption names the program already.
        fScreenshotFolder = paramValue("-screenshots");
        // The screenshot run wins over -autoanswer when both are given. The plain pointer is taken
        // before the move, because the unique_ptr is null afterwards.
        if (!fScreenshotFolder.empty()) {
            auto tour = std::make_unique<TourAsker>();
            fTourAsker = tour.get();
            fAsker = std::move(tour);
        } else if (HasParam("-autoanswer")) {
            fAsker = std::make_unique<ScriptedAsker>();
        } else {
            fAsker = std::make_unique<QtAsker>();
        }
        fFileDialogs = std::make_unique<QtFileDialogs>();
    }

    void createMainWindow() override {
        // The window is given the asker and the file dialogs by dereferencing them, so
        // initServices must have filled both.
        fMain = new TForm1(*fAsker, *fFileDialogs);
        fMain->OnStartRecovery = [main = fMain](const RecoveryStart& start) { main->processScenario(start); };
    }

    void setWindowIcon() override {
        const QIcon icon = loadIcon("salvor");
        if (!icon.isNull()) QApplication::setWindowIcon(icon);
    }

    bool acquireSingleInstance() override {
        const std::string name = settingText("main", "mutexname", "SALVORAPP");
        SingleInstanceLock::Result r = fLock.acquire(SingleInstanceLock::lockFolder(), name);
        // Only a failure to make the lock leads to a second try, in the user's settings folder. If
        // another instance holds the first lock, no other folder is tried.
        if (r == SingleInstanceLock::Result::Failed)
            r = fLock.acquire(GetAllowedDataWritePath(dwptUserConfig), name);
        if (r == SingleInstanceLock::Result::Acquired || r == SingleInstanceLock::Result::NotNeeded)
            return true;
        Logger().Log(TLogLevel::Warning, "another instance of the program is running");
        fAsker->ask(tr("gui_Error"), tr("other_appalreadyrunning"), QuestionKind::Error,
                    {{kResultOK, tr("gui_OK")}});
        return false;
    }

    void initWinPE() override { InitWinPEVariables(); }

    bool splashEnabled() override {
        // The screenshot run needs the splash for its picture even when the settings turn it off.
        return settingBool("splashform", "enable", false) || !fScreenshotFolder.empty();
    }

    void showSplash() override {
        fSplash = new TSplashForm;
        const std::string picture = settingText("splashform", "pngimage", "splashscreen");
        Logger().LogFmt(TLogLevel::Debug, "application: loading splashform png-image %s", picture);
        LoadImageIntoImage(fSplash->image(), picture);
        // Limits the time to 0 to 60 seconds: a setting of 90 gives 60 and one of -5 gives 0. The
        // screenshot run takes 0, so that it does not have to wait.
        const int64_t seconds =
            fScreenshotFolder.empty()
                ? std::clamp<int64_t>(settingInt64("splashform", "showTimeSeconds", 3), 0, 60)
                : 0;
        fSplash->setShowSeconds(seconds);
        Logger().LogFmt(TLogLevel::Debug, "application: showing splashform for %d seconds", seconds);
        fSplash->ShowSplash();
        if (!fScreenshotFolder.empty()) saveScreenshot(fSplash, fScreenshotFolder, "splash");
    }

    void createLanguageWindow() override { fLanguage = new TLanguageForm(fMain); }
    bool localeFromCommandLine() override { return Language().localeForced(); }
    bool chooseLangParam() override { return HasParam("-chooselang"); }
    std::string storedLocale() override { return settingText("lang", "locale", ""); }

    void askLanguageAndStore() override {
        // Unattended runs take the language the table chose (the user's, else English).
        if (!unattended()) fLanguage->exec();
        // Stored whether or not the window was shown, so that storedLocale() can find it later.
        // Without a configuration nothing is written.
        if (TConfig* cfg = Config()) cfg->WriteValue("lang", "locale", Language().currentLocale());
    }

    void setLocale(const std::string& locale) override {
        Language().setLocale(locale);
        refreshLocaleMacros();
    }

    void createWindow(const std::string& name) override {
        // Three outcomes: the progress window is made here and handed to the main window, the main
        // window makes the tool windows it knows, and any other name gets a hidden placeholder.
        if (name == "TProgressForm") {
            auto* progress = new TProgressForm(fMain);
            fMain->setProgressForm(progress);
            return;
        }
        if (fMain->createToolWindow(name)) return;
        auto* w = new StandInWindow(qs(name), fMain);
        w->hide();
    }

    void refreshLanguageTexts() override {
        InitGlobalOSVars(true);
        refreshLocaleMacros();
    }

    // Returns at once when no splash was made. Otherwise it sleeps until events arrive and handles
    // them, which lets the splash finish without a busy loop.
    void waitForSplash() override {
        while (fSplash && !fSplash->finished()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void showMainWindow() override {
        fMain->show();
        // Lets Qt handle the showing before the window is raised and activated; the second call
        // does the same for those two requests.
        QApplication::processEvents();
        fMain->raise();
        fMain->activateWindow();
        QApplication::processEvents();
    }

    bool isAdmin() override { return IsAdmin(); }

    void warnNotAdmin() override {
        Logger().Log(TLogLevel::Warning, "not running as administrator!");
        fAsker->ask(tr("gui_Information"), tr("other_noadmin"), QuestionKind::Information,
                    {{kResultOK, tr("gui_OK")}});
    }

    int runLoop() override {
        if (!fScreenshotFolder.empty()) {
            // A zero timer fires only once the event loop runs, so the tour starts inside exec().
            // With fMain as context, it is dropped if the window goes first.
            QTimer::singleShot(0, fMain, [this] {
                runScreenshotTour(*fMain, *fLanguage, *fTourAsker, fScreenshotFolder,
                                  paramValue("-screenshotimage"));
            });
        }
        return QApplication::exec();
    }

    void destroyWindows() override {
        // The splash has no parent, so it needs its own delete.
        delete fSplash;
        fSplash = nullptr;
        // The main window takes its engine, disk manager and the windows made for it along.
        delete fMain;
        fMain = nullptr;
    }

    void exitSteps() override { FreeSalvor(); }

private:
    bool unattended() const { return !fScreenshotFolder.empty() || HasParam("-autoanswer"); }

    int fArgc;
    char** fArgv;
    std::string fScreenshotFolder;
    // Owned here and used by the main window, so destroyWindows must run before this object goes.
    std::unique_ptr<IAsker> fAsker;
    TourAsker* fTourAsker = nullptr;  // fAsker in the screenshot run
    std::unique_ptr<IFileDialogs> fFileDialogs;
    SingleInstanceLock fLock;
    TForm1* fMain = nullptr;
    TSplashForm* fSplash = nullptr;
    TLanguageForm* fLanguage = nullptr;
};

}  // namespace

int runSalvorApplication(int argc, char** argv) {
    // Declared before startup and so destroyed after it. Qt may take its own options out of argc
    // and argv, and startup gets what is left.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("salvor"));
    QApplication::setDesktopFileName(QStringLiteral("salvor"));
    ProgramStartup startup(argc, argv);
    return runStartup(startup);
}

}  // namespace salvor
