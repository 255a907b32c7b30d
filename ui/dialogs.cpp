#include "ui/dialogs.h"

#include "core/logger.h"

namespace salvor {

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

std::string ScriptedFileDialogs::next(const FileDialogRequest& request) {
    fRequests.push_back(request);
    if (fPaths.empty()) return {};
    std::string path = std::move(fPaths.front());
    fPaths.pop_front();
    return path;
}

}  // namespace salvor
