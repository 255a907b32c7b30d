#include "ui/dialogs.h"

#include <filesystem>
#include <system_error>

#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"

namespace salvor {

std::string imageDialogFolder(const std::string& lastFolder) {
    std::error_code error;
    if (!lastFolder.empty() && std::filesystem::is_directory(lastFolder, error)) return lastFolder;
    std::string home = GetHomeDir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string folderOfFile(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int32_t ScriptedAsker::ask(const std::string& caption, const std::string& text, QuestionKind kind,
                           const std::vector<QuestionButton>& buttons) {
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
    if (fPaths.empty()) return {};
    std::string path = std::move(fPaths.front());
    fPaths.pop_front();
    return path;
}

}  // namespace salvor
