#pragma once
// A folder that recovered files are saved into, held open by its descriptor. Every name given to it
// goes through SanitizeFileName and every entry is made relative to the descriptor without following
// a symlink, so whatever names a scanned disk holds, and whatever is planted or renamed in the folder
// meanwhile, nothing is written outside it. Trees deeper than the system's path limit work too, one
// descriptor per level. Failures are reported by result with errno set. One thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace salvor {

class TargetFolder {
public:
    enum class Existing { Fail, Replace };

    // The folder the user chose; with create, it and its missing parents are made first. Symlinks in
    // this path are followed: it is the user's choice, not the disk's.
    static std::optional<TargetFolder> open(const std::string& path, bool create);

    int fd() const { return fFd.get(); }
    // For log lines and display only; entries are never reached through it.
    const std::string& path() const { return fPath; }
    // The path of an entry for log lines and display.
    std::string pathOf(std::string_view name) const;

    // The subfolder for a name, made when missing (with create). An entry of that name that is not a
    // folder (a symlink to one included) is refused.
    std::optional<TargetFolder> subfolder(std::string_view name, bool create = true) const;

    // Creates a new regular file for reading and writing. An existing entry of that name makes it fail
    // (EEXIST), or with Replace is removed first when it is a file or a symlink (never written through).
    UniqueFd createFile(std::string_view name, Existing existing) const;
    // Creates the file under the first free numbered form of the name ("photo0.jpg", "photo1.jpg" ...);
    // taking the name and creating the file are one step, so two savers cannot pick the same name.
    UniqueFd createUniqueFile(std::string_view name, std::string& createdName) const;
    // Creates the file "fileName:streamName" beside a saved file (its alternate data stream), each part
    // through SanitizeFileName and the colon kept; an existing entry is handled as by createFile. Fails
    // with ENAMETOOLONG when the joined name is over 255 bytes (it is never cut into another name).
    UniqueFd createStreamFile(std::string_view fileName, std::string_view streamName,
                              Existing existing) const;
    // The name createStreamFile makes, for log lines.
    static std::string streamFileName(std::string_view fileName, std::string_view streamName);

    // An entry that is not a folder / a folder (symlinks are entries, not followed).
    bool fileExists(std::string_view name) const;
    bool folderExists(std::string_view name) const;
    // An entry of any kind (file, folder, link ...) has the name; one look-up.
    bool entryExists(std::string_view name) const;
    bool deleteFile(std::string_view name) const;
    // Renames inside the folder; never replaces an existing entry.
    bool rename(std::string_view oldName, std::string_view newName) const;

    // The setters of file_access.h for an entry of this folder.
    bool setFileDateUnix(std::string_view name, uint32_t modification, uint32_t creation,
                         uint32_t access) const;
    bool setFileACLUnix(std::string_view name, uint32_t unixMode) const;
    bool setFileAttrWIN(std::string_view name, int32_t attributes) const;

    // Size and space free to the caller of the file system holding the folder.
    bool getDiskSpace(uint64_t& totalBytes, uint64_t& freeBytes) const;

private:
    TargetFolder(UniqueFd fd, std::string path) : fFd(std::move(fd)), fPath(std::move(path)) {}

    UniqueFd fFd;
    std::string fPath;
};

}  // namespace salvor
