// The main window's RAID sets: a new set described in the dialog is listed with the disks and becomes the
// source; the volume page's details button opens the dialog again over the set chosen as source.

#include <QAction>

#include "core/language.h"
#include "core/logger.h"
#include "disk/cached_disk.h"
#include "disk/raid_disk.h"
#include "engine/recovery.h"
#include "ui/completion_sound.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/raid_sets.h"
#include "ui/tools/raid_dialog.h"
#include "ui/volume_choice.h"

namespace salvor {

RaidSets& TForm1::raidSets() {
    if (!fRaidSets) {
        fRaidSets = std::make_shared<RaidSets>(*fDiskManager, this);
        fRaidSets->setCompletionSound(&completionSound());
        fRaidSets->setHelpAction(action("ActionHelp"));
        connect(action("ActionReconstructRAID"), &QAction::triggered, this,
                &TForm1::ActionReconstructRAIDExecute);
    }
    return *fRaidSets;
}

CompletionSound& TForm1::completionSound() {
    if (!fCompletionSound) fCompletionSound = std::make_shared<CompletionSound>();
    return *fCompletionSound;
}

void TForm1::ActionReconstructRAIDExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionReconstructRAIDExecute");
    // The members are chosen from the disk list: it is read first when it never was.
    if (!fDiskListFilled) refreshDiskList();
    if (TDisk* added = raidSets().addSet()) {
        updateDiskTreeSelVol();
        fChoice->pick(added->getID());
    }
}

void TForm1::WizardSelectVolumeDetailsClick() {
    Logger().Log(TLogLevel::Info, "TForm1.WizardSelectVolumeDetailsClick");
    auto* set = dynamic_cast<TRAIDDisk*>(currentDisk());
    if (!set || fFlow->copyDiskSelected() || operationRunning()) return;
    const bool changed = raidSets().editSet(*set, [this] {
        // What was found on the set was read with its old values: it goes first, when the user agrees.
        if (resultsHeld() &&
            fAsker.ask(
                salvor::tr("gui_confirmation"), salvor::tr("raid_dropresults"), QuestionKind::Confirmation,
                {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}}) != kResultYes)
            return false;
        ClearResults();
        fScanExists = false;
        return true;
    });
    if (!changed) return;
    fMountedSourceId.clear();
    if (TCachedDisk* cache = fRecovery->getDisk(); cache && cache->filteredDisk() == set) cache->invalidate();
    releaseRetiredDisks();
    // The set stays the choice (its size may have changed), its rows listed anew.
    fFlow->setSource({set->getID(), false, set->isWholePhysicalDisk(), set->getSize()},
                     fRecovery->getScanTypes());
    updateDiskTreeSelVol();
    updateCaption();
    updateWizardNavControls();
    updateToolbar();
}

}  // namespace salvor
