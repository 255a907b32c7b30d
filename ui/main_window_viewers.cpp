// The main window's viewers: the hex view of a disk and the file viewer of a found item.

#include "core/logger.h"
#include "disk/cached_disk.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/result_thumbnails.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"

namespace salvor {

void TForm1::showDiskViewer(TDisk* disk) {
    Logger().Log(TLogLevel::Info, "TForm1.ActionViewDiskExecute");
    if (!disk) return;
    if (!fDiskViewer) makeDiskViewer();
    fDiskViewer->ShowDisk(disk);
}

void TForm1::makeDiskViewer() {
    fDiskViewer = std::make_unique<TFormDiskViewer>(fAsker, fFileDialogs, this);
    // The viewer moves a disk's blocks only while no worker of the window reads it; the engine's cache of
    // the disk is dropped afterwards.
    fDiskViewer->MayChangeDiskOffset = [this](TDisk*) { return !operationRunning() && !diagnosticsBusy(); };
    fDiskViewer->OnDiskOffsetChanged = [this](TDisk*) {
        if (fRecovery && fRecovery->getDisk()) fRecovery->getDisk()->invalidate();
    };
}

void TForm1::showFileViewer(TVolumeItem* item) {
    Logger().Log(TLogLevel::Info, "TForm1.ActionViewExecute");
    if (!item || !fRecovery) return;
    if (!fFileViewer) fFileViewer = std::make_unique<TViewerForm>(this);
    // Each read holds the result tree and is refused once the tree was replaced, so the viewer never
    // reads an item of a freed tree.
    TRecovery* recovery = fRecovery.get();
    const uint64_t generation = recovery->getTreeGeneration();
    auto hold = [recovery, generation](bool on) {
        if (!on) {
            recovery->setRootItemInUse(false);
            return true;
        }
        recovery->setRootItemInUse(true);
        if (recovery->getTreeGeneration() == generation) return true;
        recovery->setRootItemInUse(false);
        return false;
    };
    fFileViewer->SetStream(std::make_unique<HeldStream>(std::make_unique<TVolumeItemStream>(item), hold));
    fFileViewer->show();
    fFileViewer->raise();
    fFileViewer->activateWindow();
}

}  // namespace salvor
