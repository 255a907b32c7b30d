#pragma once
// What a reader's save hook (PostSave) writes beside the saved file: streams, forks, a raw backup. The
// place is the folder of the save in progress, held by its descriptor, or, for a hook called outside a
// save, the folder of the path as given (the caller's choice), opened without following links from
// there on.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "core/file_access.h"
#include "engine/save_items.h"
#include "platform/target_folder.h"

namespace salvor {

struct HookPlace {
    SaveTarget* save = nullptr;
    std::optional<TargetFolder> own;
    std::string fileName;

    const TargetFolder& folder() const { return own ? *own : save->folder(); }
    std::string pathOf(const std::string& entry) const {
        std::string path = folder().path();
        if (path.empty() || path.back() != '/') path.push_back('/');
        return path + entry;
    }
};

// The place for a hook saving destPath (save: the file of the save in progress, nullptr for a hook called
// outside a save); nullopt when the path's folder cannot be opened.
inline std::optional<HookPlace> hookPlaceFor(const std::string& destPath, SaveTarget* save) {
    HookPlace place;
    if (save && save->path() == destPath) {
        place.save = save;
        place.fileName = save->fileName();
        return place;
    }
    const size_t slash = destPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : destPath.substr(0, slash);
    place.fileName = SanitizeFileName(slash == std::string::npos ? destPath : destPath.substr(slash + 1));
    place.own = TargetFolder::open(folder, false);
    if (!place.own) return std::nullopt;
    return place;
}

// Writes all n bytes to the descriptor; false after a failure (errno set, ENOSPC when nothing went).
inline bool writeAllTo(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace salvor
