/*
 * Brings the process-wide services up and takes them down in a fixed order. InitSalvor builds on
 * InitSalvorLogging, so the logger and crash handler are set up before the settings are read, and
 * FreeSalvor shuts the logger down after everything else.
 */
#include "core/startup.h"

#include <malloc.h>

#include "core/config.h"
#include "core/crash_handler.h"
#include "core/data_folders.h"
#include "core/ini_file.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/system_info.h"

namespace salvor {
namespace {

void loadBranding(const TConfig& cfg) {
    // Edits a copy of the current branding, passing each present value along as the fallback, and
    // sets the result in one go.
    Branding b = branding();
    b.productNameShort = cfg.ReadValue("appname", "short", b.productNameShort);
    b.productNameLong = cfg.ReadValue("appname", "long", b.productNameLong);
    b.companyName = cfg.ReadValue("about", "company", b.companyName);
    b.productURL = cfg.ReadValue("web", "producturl", b.productURL);
    b.supportMail = cfg.ReadValue("web", "support", b.supportMail);
    setBranding(std::move(b));
}

}  // namespace

std::string defaultLogFilePath() {
    // An ID of "Tool" gives a file named "tool_log.txt"; the folder must already end in a
    // separator, as none is added here.
    return GetAllowedDataWritePath(dwptLogging) + asciiLower(GetAppID()) + "_log.txt";
}

void InitProcessHeap() {
    mallopt(M_ARENA_MAX, 1);
}

void InitSalvorLogging(int argc, const char* const* argv) {
    setProgramArgs(argc, argv);
    const std::string logFile = defaultLogFilePath();
    InitLogger(argc, argv, logFile, false);
    giveBackToInvokingUser(logFile);
    InstallCrashHandler();
    LogEnvironment();
}

void InitSalvor(int argc, const char* const* argv) {
    InitSalvorLogging(argc, argv);
    InitGlobalOSVars(true);
    InitConfig();
    // Needs InitConfig to have run; without a store the branding stays as it was.
    if (TConfig* cfg = Config()) loadBranding(*cfg);
    Language().setliffoldername("lang");
    refreshLocaleMacros();
    InitWinPEVariables();
}

void FreeSalvor() {
    FreeConfig();
    FreeLanguage();
    freeDataFolders();
    // Written after the frees, so anything they log stands before the exit line.
    Logger().Log(TLogLevel::Info, "---------------------application exit-------------------");
    ShutdownLogger();
}

}  // namespace salvor
