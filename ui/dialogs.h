#pragma once
// The modal questions and file dialogs of the windows go through these interfaces, so that tests (and
// unattended runs) answer them from a script instead of a modal loop. GUI thread only.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace salvor {

// A warning is a question asked before data is overwritten or wiped (or a notice of harm done): its
// default answer is the one that writes nothing.
enum class QuestionKind { Error, Information, Warning, Confirmation };

// The results a question's buttons give.
enum QuestionResult : int32_t {
    kResultNone = 0,
    kResultOK = 1,
    kResultCancel = 2,  // also what Escape and the window's close button give, where the box has it
    kResultIgnore = 5,
    kResultYes = 6,
    kResultNo = 7,
    kResultNoToAll = 9,
    kResultYesToAll = 10
};

struct QuestionButton {
    int32_t result;
    std::string text;  // already translated
};

class IAsker {
public:
    virtual ~IAsker() = default;
    // Shows the question and gives the result of the pressed button (kResultNone when it was closed
    // without one).
    virtual int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                        const std::vector<QuestionButton>& buttons) = 0;
};

struct FileDialogRequest {
    std::string caption;
    std::string folder;    // where it opens
    std::string fileName;  // proposed name (save)
    std::string filter;    // "Disk images (*.img *.dd);;All files (*)"
};

// Where a dialog for an image file opens: the folder last used while it is still there, else the user's
// home (never the root of the file system, where nobody keeps images).
std::string imageDialogFolder(const std::string& lastFolder);
// Where Create image proposes its file: as imageDialogFolder, except that the home is proposed where the
// last folder holds the disk being imaged (an image file, which may lie on a read-only or failing mount:
// sourcePath as sourcePathOf gives it) or cannot be written.
std::string imageTargetFolder(const std::string& lastFolder, const std::string& sourcePath);
// The folder that holds the file at path ("/" for a file at the root).
std::string folderOfFile(const std::string& path);

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen path; empty when the user cancelled.
    virtual std::string openFile(const FileDialogRequest& request) = 0;
    virtual std::string saveFile(const FileDialogRequest& request) = 0;
    virtual std::string chooseFolder(const FileDialogRequest& request) = 0;
};

// The desktop's own programs: a saved folder or file is shown with what the user's desktop opens it with.
class IDesktop {
public:
    virtual ~IDesktop() = default;
    // Opens a local folder or file without waiting for the program; false when nothing could open it.
    virtual bool openPath(const std::string& path) = 0;
    // Starts a program of the desktop (args[0] found on the PATH) as the desktop's user, without waiting;
    // false when it could not be started.
    virtual bool startProgram(const std::vector<std::string>& args) = 0;
    // Why the last openPath that gave false failed, in the user's words; empty when the desktop did not
    // say.
    virtual std::string lastFailure() const { return {}; }
};

// Opens a saved folder or file with the desktop; when nothing could open it, says so through the asker
// (what, and why) instead of leaving the user waiting for a window that never comes. False then.
bool openOrSay(IDesktop& desktop, IAsker& asker, const std::string& path);

// Keeps the paths it was asked to open.
class ScriptedDesktop : public IDesktop {
public:
    bool openPath(const std::string& path) override {
        fOpened.push_back(path);
        return true;
    }
    bool startProgram(const std::vector<std::string>& args) override {
        fStarted.push_back(args);
        return true;
    }
    const std::vector<std::string>& opened() const { return fOpened; }
    const std::vector<std::vector<std::string>>& started() const { return fStarted; }

private:
    std::vector<std::string> fOpened;
    std::vector<std::vector<std::string>> fStarted;
};

// Answers from a script: each question takes the next queued answer, else its first button. Every
// question is kept (and logged) so that a test can look at what was asked.
class ScriptedAsker : public IAsker {
public:
    struct Asked {
        std::string caption;
        std::string text;
        QuestionKind kind;
        std::vector<QuestionButton> buttons;
        int32_t answer;
    };
    void queueAnswer(int32_t result) { fAnswers.push_back(result); }
    int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                const std::vector<QuestionButton>& buttons) override;
    const std::vector<Asked>& asked() const { return fAsked; }

private:
    std::deque<int32_t> fAnswers;
    std::vector<Asked> fAsked;
};

// Gives the queued paths in turn; empty (cancelled) when none is left.
class ScriptedFileDialogs : public IFileDialogs {
public:
    void queuePath(std::string path) { fPaths.push_back(std::move(path)); }
    std::string openFile(const FileDialogRequest& request) override { return next(request); }
    std::string saveFile(const FileDialogRequest& request) override { return next(request); }
    std::string chooseFolder(const FileDialogRequest& request) override { return next(request); }
    const std::vector<FileDialogRequest>& requests() const { return fRequests; }

private:
    std::string next(const FileDialogRequest& request);
    std::deque<std::string> fPaths;
    std::vector<FileDialogRequest> fRequests;
};

}  // namespace salvor
