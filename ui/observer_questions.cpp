/*
 * Puts the engine's questions during a save to the user and turns the button pressed into the
 * engine's answer code. The disk-full question reuses the save-target dialog and sets the engine's
 * save path itself, while chooseSaveTarget() only returns the folder and leaves setting it to the
 * caller. Free space is read through a replaceable function.
 */
#include "ui/observer_questions.h"

#include <QStandardPaths>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/logger.h"
#include "engine/recovery.h"
#include "ui/dialogs.h"
#include "ui/result_logic.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

uint64_t systemFreeSpace(const std::string& folder) {
    // Starting from 0 makes a volume whose size is not filled in count as having no known free
    // space.
    uint64_t total = 0, freeBytes = 0;
    GetDiskSpaceUNC(folder, total, freeBytes);
    return freeBytes;
}

// The folder a file of the save lies in (the path itself when it names no file).
std::string folderOf(const std::string& path) {
    // "/data/out/a.jpg" gives "/data/out", "/a.jpg" gives "/" and "a.jpg" comes back unchanged.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return path;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

ObserverQuestions::ObserverQuestions(IAsker& asker, IFileDialogs& fileDialogs, TRecovery& engine)
    : fAsker(asker), fFileDialogs(fileDialogs), fEngine(engine), fFreeSpace(systemFreeSpace) {}

std::string ObserverQuestions::chooseSaveTarget() {
    FileDialogRequest request;
    request.caption = tr("other_choosedestfolder");
    // With an error code, is_directory() answers false for a folder that can't be reached instead
    // of throwing.
    std::error_code error;
    const std::string last = fEngine.getSavePath();
    if (!last.empty() && std::filesystem::is_directory(last, error)) {
        request.folder = last;
    } else {
        // Never a folder on the source: the home is proposed only when it lies elsewhere.
        const std::time_t now = std::time(nullptr);
        std::tm when{};
        localtime_r(&now, &when);
        request.folder = proposeHomeSaveFolder(
            us(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)),
            settingText("save", "defaultSavePath", "recovered"),
            settingBool("save", "addDateTimeToSavePath", false),
            settingText("save", "dateTimeStringFormat", "MM-DD-YYYY hh-nn-ss"), when,
            [this](const std::string& folder) { return fEngine.isSavingPathSafe(folder); });
    }
    for (;;) {
        const std::string folder = fFileDialogs.chooseFolder(request);
        if (folder.empty()) return {};
        if (fEngine.isSavingPathSafe(folder)) return folder;
        fAsker.ask(tr("gui_Information"), tr("other_cannotsavetovolume"), QuestionKind::Information,
                   {{kResultOK, tr("gui_OK")}});
        // The next round starts without the proposal made for the first one.
        request.folder.clear();
    }
}

TConfirmAnswer ObserverQuestions::confirmOverwrite(const std::string& fileName) {
    // Yes writes over the user's file: a warning, which Return answers with No.
    const int32_t answer =
        fAsker.ask(tr("other_fileexists"), trFmt("other_confirmoverwrite", fileName), QuestionKind::Warning,
                   {{kResultYes, tr("gui_Yes")},
                    {kResultNo, tr("gui_No")},
                    {kResultYesToAll, tr("gui_YesToAll")},
                    {kResultNoToAll, tr("gui_NoToAll")},
                    {kResultCancel, tr("gui_Cancel")}});
    Logger().LogFmt(TLogLevel::Info, "TForm1.RecoveryConfirmOverwrite %s: %d", fileName, answer);
    switch (answer) {
    case kResultYes: return kConfirmYes;
    case kResultNo: return kConfirmNo;
    case kResultYesToAll: return kConfirmYesToAll;
    case kResultNoToAll: return kConfirmNoToAll;
    default: return kConfirmCancel;  // the cancel button, or the box closed without an answer
    }
}

int32_t ObserverQuestions::diskFull(const std::string& path, int64_t requiredBytes) {
    // The question names a file, but the space is asked for its folder.
    const uint64_t freeBytes = fFreeSpace(folderOf(path));
    Logger().LogFmt(TLogLevel::Info, "TForm1.RecoveryDiskFull %s: %d bytes needed, %d free", path,
                    requiredBytes, static_cast<int64_t>(freeBytes));
    // A negative requirement is shown as 0: cast to unsigned, -1 would read as
    // 18446744073709551615 bytes.
    const int32_t answer = fAsker.ask(
        tr("gui_Error"),
        trFmt("other_DiskFull", FormatSize(static_cast<uint64_t>(std::max<int64_t>(requiredBytes, 0))),
              FormatSize(freeBytes), ShortenPath(path, kQuestionPathLength)),
        QuestionKind::Confirmation,
        {{kResultYes, tr("gui_Yes")}, {kResultIgnore, tr("gui_Ignore")}, {kResultCancel, tr("gui_Cancel")}});
    // The save path stays as it is here, while a new target gives the same answer after changing
    // the path.
    if (answer == kResultIgnore) return kDiskFullGoOn;
    if (answer != kResultYes) return kDiskFullCancel;
    // Another target, asked for again while the one chosen has no room for the file either.
    for (;;) {
        const std::string folder = chooseSaveTarget();
        if (folder.empty()) return kDiskFullCancel;
        const uint64_t room = fFreeSpace(folder);
        Logger().LogFmt(TLogLevel::Info, "TForm1.RecoveryDiskFull: %s chosen, %d bytes free", folder,
                        static_cast<int64_t>(room));
        // A requirement of 0 or less accepts any folder. Otherwise an exact fit is enough: for
        // 1000 bytes, 1000 free pass and 999 ask again, as does an unknown space of 0.
        if (requiredBytes <= 0 || room >= static_cast<uint64_t>(requiredBytes)) {
            // Set before the answer goes back, so that the engine already has the new folder when
            // it goes on.
            fEngine.setSavePath(folder);
            return kDiskFullGoOn;
        }
    }
}

}  // namespace salvor
