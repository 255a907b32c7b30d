#pragma once
// The single-instance guard: an exclusive flock on a lock file named after [main] "mutexname". The lock
// goes with the process (also when it crashes); the file itself stays. Used on the GUI thread.

#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace salvor {

class SingleInstanceLock {
public:
    enum class Result {
        Acquired,        // this is the only instance
        NotNeeded,       // the name is empty: any number of instances may run
        AlreadyRunning,  // another process holds the lock
        Failed,          // no lock file could be made
    };

    // The setting as a file name: letters, digits, "-" and "_" kept, everything else (".", "/", blanks,
    // bytes of other scripts) turned into "_", at most 64 bytes, then ".lock".
    static std::string lockFileName(std::string_view mutexName);
    // $XDG_RUNTIME_DIR when it is an absolute path to a folder, else the settings folder; with "/".
    static std::string lockFolder();

    // Takes the lock in the folder; held until this object goes.
    Result acquire(const std::string& folder, std::string_view mutexName);
    std::string path() const { return fPath; }

private:
    UniqueFd fFd;
    std::string fPath;
};

}  // namespace salvor
