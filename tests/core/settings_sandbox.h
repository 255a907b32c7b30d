#pragma once
// A private world for tests of the data folders, the settings and the translation table: a fake
// program in a temporary folder, XDG folders, HOME and TMPDIR inside it, no sudo variables, and a
// logger whose lines the test can look at. Everything is put back when the sandbox goes.

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"

namespace salvor::test {

// Sets environment variables for a scope; the old values come back afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, old] : fSaved) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!fSaved.count(name)) {
            const char* old = std::getenv(name.c_str());
            fSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> fSaved;
};

// The lines logged while it lives.
using LogCapture = test::CapturedLog;

class SettingsSandbox {
public:
    explicit SettingsSandbox(const std::string& programName = "salvorapp") {
        for (const char* d : {"app", "home", "config", "state", "tmp"}) ::mkdir((fRoot / d).c_str(), 0700);
        fEnv.set("HOME", fRoot / "home");
        fEnv.set("XDG_CONFIG_HOME", fRoot / "config");
        fEnv.set("XDG_STATE_HOME", fRoot / "state");
        fEnv.set("TMPDIR", fRoot / "tmp");
        fEnv.set("SUDO_UID", std::nullopt);
        fEnv.set("PKEXEC_UID", std::nullopt);
        setExePathOverride(appDir() + "/" + programName);
        setProgramArgs(0, nullptr);
        resetDataWritePathTemplates();
        InitGlobalOSVars(false);
    }
    ~SettingsSandbox() {
        FreeConfig();
        FreeLanguage();
        freeDataFolders();
        setExePathOverride("");
        setProgramArgs(0, nullptr);
    }
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    std::string root() const { return fRoot.path(); }
    std::string appDir() const { return fRoot / "app"; }
    std::string path(const std::string& relative) const { return fRoot / relative; }
    ScopedEnv& env() { return fEnv; }
    // The user layer of the fake program.
    std::string userFile() const { return fRoot / "config/salvor/salvorapp.ini"; }

private:
    TempFolder fRoot;
    ScopedEnv fEnv;
};

}  // namespace salvor::test
