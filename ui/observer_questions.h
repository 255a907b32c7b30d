#pragma once
// The questions a running save asks the user through the engine's observer (a file that exists; a
// target folder that is full) and the save-target dialog they share with the save action. Asked through
// the question and file-dialog interfaces, so that they run without a window. Made and owned by the
// main window; GUI thread only (the engine's questions arrive there).

#include <cstdint>
#include <functional>
#include <string>

#include "engine/recovery_observer.h"

namespace salvor {

class IAsker;
class IFileDialogs;
class TRecovery;

// A path a question names is shortened beyond this many characters only: the box has room for a folder
// and its file, and the user has to know which folder ran full.
inline constexpr size_t kQuestionPathLength = 120;

class ObserverQuestions {
public:
    // The free bytes of the volume that holds a folder (0 when unknown).
    using FreeSpace = std::function<uint64_t(const std::string& folder)>;

    // All three must outlive this object.
    ObserverQuestions(IAsker& asker, IFileDialogs& fileDialogs, TRecovery& engine);

    // The target dialog of a save: a folder chosen through the file dialog, proposed in the last save
    // folder (or a new folder in the user's home). A folder on the source is refused with a message and
    // the dialog shown again. Empty when the user cancelled.
    std::string chooseSaveTarget();

    // A file the save is to write exists already: overwrite it, skip it, the same for every file that
    // follows, or stop the save (also when the box is closed without an answer).
    TConfirmAnswer confirmOverwrite(const std::string& fileName);

    // The folder the save writes into has no room for the file at path (requiredBytes long). Yes: another
    // target, chosen in the save-target dialog until one has room; the engine's save path becomes it and
    // the save goes on there (cancelling the dialog stops the save). Ignore: the save goes on without
    // the file. Cancel: the save stops.
    int32_t diskFull(const std::string& path, int64_t requiredBytes);

    // How free space is read (the system's by default).
    void setFreeSpace(FreeSpace freeSpace) { fFreeSpace = std::move(freeSpace); }

private:
    IAsker& fAsker;
    IFileDialogs& fFileDialogs;
    TRecovery& fEngine;
    FreeSpace fFreeSpace;
};

}  // namespace salvor
