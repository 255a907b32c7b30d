/*
 * Chooses the folders that image file dialogs start in, and answers questions and file requests
 * from prepared queues. A folder for opening is the last one used while it still exists, else the
 * home folder; a folder for writing starts from that choice but gives way to home in two more
 * cases. The scripted classes hand out their replies front first and record each request.
 */
#include "ui/dialogs.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"

namespace salvor {

namespace {

std::string homeFolder() {
    std::string home = GetHomeDir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// access() alone says yes to root on a file system mounted read-only only where the kernel checks the
// mount; statvfs says it for every file system.
bool writableFolder(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0) return false;
    // Creating a file in a folder takes search permission as well as write permission.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string imageDialogFolder(const std::string& lastFolder) {
    std::error_code error;
    // With the error code passed, a failed lookup doesn't throw but counts as no folder.
    if (!lastFolder.empty() && std::filesystem::is_directory(lastFolder, error)) return lastFolder;
    return homeFolder();
}

std::string imageTargetFolder(const std::string& lastFolder, const std::string& sourcePath) {
    const std::string folder = imageDialogFolder(lastFolder);
    std::error_code error;
    const std::string sourceFolder = sourcePath.empty() ? std::string() : folderOfFile(sourcePath);
    // This compares the folders themselves, not their spelling, so a symbolic link to the source's
    // folder matches too.
    const bool sourcesOwn = !sourceFolder.empty() && std::filesystem::equivalent(folder, sourceFolder, error);
    if (sourcesOwn || !writableFolder(folder)) return homeFolder();
    return folder;
}

std::string folderOfFile(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    // "/a.img" gives "/", "/d/a.img" gives "/d"; a bare "a.img" has already given an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int32_t ScriptedAsker::ask(const std::string& caption, const std::string& text, QuestionKind kind,
                           const std::vector<QuestionButton>& buttons) {
    // With no answer queued, the first button's result stands. A queued answer isn't checked
    // against the buttons.
    int32_t answer = buttons.empty() ? kResultNone : buttons.front().result;
    if (!fAnswers.empty()) {
        answer = fAnswers.front();
        fAnswers.pop_front();
    }
    Logger().LogFmt(TLogLevel::Info, "question answered by script: \"%s\" / \"%s\" -> %d", caption, text,
                    answer);
    fAsked.push_back({caption, text, kind, buttons, answer});
    return answer;
}

bool openOrSay(IDesktop& desktop, IAsker& asker, const std::string& path) {
    if (desktop.openPath(path)) return true;
    std::string why = desktop.lastFailure();
    if (why.empty()) why = tr("other_opennoprogram");
    asker.ask(tr("gui_Warning"), trFmt("other_cannotopen", path, why), QuestionKind::Warning,
              {{kResultOK, tr("gui_OK")}});
    return false;
}

std::string ScriptedFileDialogs::next(const FileDialogRequest& request) {
    fRequests.push_back(request);
    // A run out of paths yields an empty one, with the request already recorded.
    if (fPaths.empty()) return {};
    std::string path = std::move(fPaths.front());
    fPaths.pop_front();
    return path;
}

}  // namespace salvor
