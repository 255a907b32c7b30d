// The main window's keyword search over the results, its SMART window, and what it tells when the disk
// the results were found on goes away.

#include <QAction>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <sys/stat.h>

#include "core/language.h"
#include "core/logger.h"
#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "engine/recovery.h"
#include "engine/recovery_types.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"
#include "ui/dialogs.h"
#include "ui/keyword_search.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/results_page.h"
#include "ui/ui_text.h"

namespace salvor {

QLineEdit* TForm1::searchEdit() const {
    return fResults->searchEdit();
}

void TForm1::keywordTimerTick() {
    fResults->keywordTimerTick();
}

bool TForm1::keywordSearchPending() const {
    return fResults->keywordSearchPending();
}

void TForm1::ActionSearchExecute() {
    const std::string keyword = fResults->takeKeyword();
    Logger().LogFmt(TLogLevel::Info, "TForm1.ActionSearchExecute (%s)", keyword);
    if (!keywordSearchable(keyword)) {
        Logger().Log(TLogLevel::Warning, "keyword too short");
        return;
    }
    if (!resultsHeld() || !treeModel() || operationRunning()) return;
    fRecovery->setOption(action("ActionFuzzySearch")->isChecked(), roFuzzySearch);
    // The worker adds the results folder to the tree and fills it: the views let go of the tree until
    // it is done, and show it anew afterwards.
    fResults->clear();
    fRecovery->waitForTreeReaders();
    const bool started = runWithProgress(
        "tb_search", salvor::tr("other_searchingitems"),
        [this, keyword] { return fRecovery->startSearchItemsThread(keyword); },
        [this, keyword](bool) { showSearchResults(keyword); });
    if (!started) fResults->rebuildTreeModel();
}

void TForm1::RecoverySearchItemsFound(TVolumeItem* folder) {
    if (!folder || !fRecovery || folder != fRecovery->searchResultsFolder() || !fProgressForm) return;
    fProgressForm->SetHint(trFmt("search_itemsfound", static_cast<int64_t>(folder->getChildCount(true))));
}

void TForm1::showSearchResults(const std::string& keyword) {
    TVolumeItem* results = fRecovery ? fRecovery->searchResultsFolder() : nullptr;
    Logger().LogFmt(TLogLevel::Info, "TForm1.RecoveryThreadFinished search finished: %d items found",
                    results ? static_cast<int64_t>(results->getChildCount(true)) : 0);
    if (!fResults->showSearchFolder(results)) {
        Logger().Log(TLogLevel::Error, "TForm1.RecoveryThreadFinished error retrieving search node");
        return;
    }
    if (results->getChildCount(true) == 0)
        fAsker.ask(salvor::tr("gui_Information"), trFmt("search_nothingfound", keyword),
                   QuestionKind::Information, {{kResultOK, salvor::tr("gui_OK")}});
}

void TForm1::showSmartWindow(TDisk* disk) {
    if (!fSmartForm) fSmartForm = new TFormSMART(this, fSmartReaderFactory);
    fSmartForm->SetDisk(disk);
    fSmartForm->show();
    fSmartForm->raise();
}

namespace {

// Whether what the disk reads from is still there: the image file, or the device node of the drive.
// Unknown (a disk of another kind) counts as there.
bool diskPresent(const TDisk& disk) {
    const TDisk* d = disk.getFilteredDisk();
    if (const auto* part = dynamic_cast<const TPartition*>(d); part && part->parentDisk())
        d = part->parentDisk()->getFilteredDisk();
    std::string path;
    if (const auto* image = dynamic_cast<const TImageDisk*>(d))
        path = image->imageFileName();
    else if (d->getDevicePath().rfind("/dev/", 0) == 0)
        path = d->getDevicePath();
    struct stat st {};
    return path.empty() || stat(path.c_str(), &st) == 0;
}

}  // namespace

void TForm1::checkSourcePresent() {
    const TCachedDisk* source = fRecovery ? fRecovery->getDisk() : nullptr;
    if (!source || !source->filteredDisk() || !resultsHeld()) return;
    const TDisk& disk = *source->filteredDisk();
    if (diskPresent(disk)) {
        fSourceGoneSaid.clear();
        return;
    }
    if (fSourceGoneSaid == disk.getID()) return;
    fSourceGoneSaid = disk.getID();
    Logger().LogFmt(TLogLevel::Warning, "the source disk %s is gone", disk.getName());
    fAsker.ask(salvor::tr("gui_Warning"), trFmt("other_sourcegone", disk.getName()), QuestionKind::Warning,
               {{kResultOK, salvor::tr("gui_OK")}});
}

}  // namespace salvor
