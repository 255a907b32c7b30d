/*
 * Lets one instance at a time run by holding an exclusive flock on a file named after a setting.
 * acquire builds the path from the folder it is given and lockFileName, opens or creates the file
 * and tries the lock; lockFolder yields a folder that can be passed to it. The lock lasts as long
 * as the descriptor kept in fFd.
 */
#include "ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/data_folders.h"
#include "core/logger.h"

namespace salvor {

std::string SingleInstanceLock::lockFileName(std::string_view mutexName) {
    std::string name;
    // Names that differ just in replaced characters share one lock: "my.app" and "my app" both
    // give "my_app.lock".
    for (const char c : mutexName.substr(0, 64)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        name += keep ? c : '_';
    }
    return name + ".lock";
}

std::string SingleInstanceLock::lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string folder = runtime;
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    return GetAllowedDataWritePath(dwptUserConfig);
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::string& folder,
                                                       std::string_view mutexName) {
    if (mutexName.empty()) return Result::NotNeeded;
    fPath = folder;
    if (!fPath.empty() && fPath.back() != '/') fPath += '/';
    fPath += lockFileName(mutexName);
    // Never through a link: the lock file is ours, in a folder of ours.
    UniqueFd fd(::open(fPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        Logger().LogFmt(TLogLevel::Error, "single instance: cannot open lock file %s (errno %d)", fPath,
                        errno);
        return Result::Failed;
    }
    // LOCK_NB makes a held lock come back at once as EWOULDBLOCK instead of waiting for the other
    // process to end.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Result::AlreadyRunning;
        Logger().LogFmt(TLogLevel::Error, "single instance: cannot lock %s (errno %d)", fPath, errno);
        return Result::Failed;
    }
    // Until this move the descriptor is local, so each early return above closes it.
    fFd = std::move(fd);
    return Result::Acquired;
}

}  // namespace salvor
