#pragma once
// The few operating-system services that the engine utilities rest on: page size, memory figures,
// error texts, folder listing and whole-file reads. Plain POSIX and Linux calls; thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace salvor {

size_t systemPageSize();

// Memory figures in bytes. "Free" physical memory is what can be had without swapping (MemAvailable).
struct SystemMemory {
    uint64_t totalPhysical = 0;
    uint64_t freePhysical = 0;
    uint64_t totalSwap = 0;
    uint64_t freeSwap = 0;
};
bool readSystemMemory(SystemMemory& memory);

// The system's message for an errno value.
std::string errnoText(int code);

struct FolderEntry {
    std::string name;
    bool isFolder = false;  // a real folder; a symbolic link is never one, whatever it points to
};
// The entries of a folder in the order the file system gives them, without "." and "..". The folder
// itself is opened through a symbolic link only when followLink is set. false when it cannot be read.
bool listFolder(const std::string& path, bool followLink, std::vector<FolderEntry>& entries);

// Appends the content of a regular file to data, not following a symbolic link as the last component;
// anything but a regular file is refused. false on a failure (what was read so far stays in data).
bool readRegularFile(const std::string& path, std::string& data);

}  // namespace salvor
