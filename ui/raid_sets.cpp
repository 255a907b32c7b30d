/*
 * Runs one RAID dialog over a set the caller supplies, either a new one or one already listed.
 * addSet and editSet both go through run, which lends the set to the form while the dialog is
 * shown and takes it back afterwards. The form is made at the first need and then reused, so a
 * sound or help action set earlier is held here and handed over on creation.
 */
#include "ui/raid_sets.h"

#include "core/logger.h"
#include "disk/disk_manager.h"
#include "disk/raid_disk.h"
#include "disk/raid_layout.h"
#include "ui/tools/raid_dialog.h"

namespace salvor {

RaidSets::RaidSets(TDiskManager& disks, QWidget* parent) : fDisks(disks), fParent(parent) {}

// Defined here because the header only declares the dialog and products classes, and unique_ptr
// needs them complete to delete them.
RaidSets::~RaidSets() = default;

void RaidSets::createForm(const std::string& productsText) {
    if (fForm) return;
    fProducts = productsText.empty() ? std::make_unique<TRAIDProductsFile>()
                                     : std::make_unique<TRAIDProductsFile>(productsText);
    fForm = std::make_unique<TRAIDForm>(*fProducts, fParent);
    fForm->setDiskManager(&fDisks);
    fForm->setCompletionSound(fSound);
    fForm->setHelpAction(fHelp);
    fForm->hide();
}

void RaidSets::setHelpAction(QAction* help) {
    fHelp = help;
    if (fForm) fForm->setHelpAction(help);
}

TRAIDForm* RaidSets::form() const {
    return fForm.get();
}

void RaidSets::setCompletionSound(CompletionSound* sound) {
    fSound = sound;
    if (fForm) fForm->setCompletionSound(sound);
}

bool RaidSets::run(TRAIDDisk& set, bool canCancel) {
    createForm();
    TRAIDForm& form = *fForm;
    form.SetRaidDisk(&set);
    form.prepare(canCancel);
    fOpen = true;
    const bool ok = fRun ? fRun(form) : form.exec() == QDialog::Accepted;
    fOpen = false;
    // The form outlives the set, which addSet destroys after a Cancel, so it must not keep the
    // pointer.
    form.SetRaidDisk(nullptr);
    return ok;
}

TDisk* RaidSets::addSet() {
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none));
    if (TDisk* simulated = fDisks.findDiskByID("RAIDSIM00_00")) raid->setMemberDisk(0, simulated);
    if (!run(*raid, true)) {
        raid->teardown();
        return nullptr;
    }
    Logger().Log(TLogLevel::Info, "adding");
    return fDisks.addRAIDDisk(std::move(raid), true);
}

bool RaidSets::editSet(TRAIDDisk& set, const std::function<bool()>& mayChange) {
    createForm();
    fForm->OnConfirmChange = mayChange;
    const bool ok = run(set, false);
    // The form is reused by addSet, which must not ask the callback of a finished edit.
    fForm->OnConfirmChange = nullptr;
    if (!ok || !fForm->changedSet()) return false;
    // The old partitions (and the lost volumes a scan found) belong to the old layout.
    fDisks.rereadPartitions(set);
    fDisks.dumpTree();
    return true;
}

}  // namespace salvor
