// The main window's RAID dialog: a new RAID set described in the dialog is listed with the disks and
// becomes the source, where it is scanned like any disk.

#include <QAction>

#include "core/logger.h"
#include "disk/disk_manager.h"
#include "disk/raid_disk.h"
#include "disk/raid_layout.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/raid_dialog.h"
#include "ui/volume_choice.h"

namespace salvor {

struct TForm1::RaidDialogParts {
    std::unique_ptr<TRAIDProductsFile> products;
    std::unique_ptr<TRAIDForm> form;  // goes before the products it lists
};

void TForm1::createRaidForm(const std::string& productsText) {
    if (fRaid) return;
    auto parts = std::make_shared<RaidDialogParts>();
    parts->products = productsText.empty() ? std::make_unique<TRAIDProductsFile>()
                                           : std::make_unique<TRAIDProductsFile>(productsText);
    parts->form = std::make_unique<TRAIDForm>(*parts->products, this);
    parts->form->setDiskManager(fDiskManager.get());
    parts->form->hide();
    fRaid = std::move(parts);
    connect(action("ActionReconstructRAID"), &QAction::triggered, this,
            &TForm1::ActionReconstructRAIDExecute);
}

TRAIDForm* TForm1::raidForm() const {
    return fRaid ? fRaid->form.get() : nullptr;
}

bool TForm1::raidDialogOpen() const {
    return fRaidDialogOpen;
}

void TForm1::ActionReconstructRAIDExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionReconstructRAIDExecute");
    if (!fRaid) createRaidForm();
    // The members are chosen from the disk list: it is read first when it never was.
    if (!fDiskListFilled) refreshDiskList();
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none));
    if (TDisk* simulated = fDiskManager->findDiskByID("RAIDSIM00_00")) raid->setMemberDisk(0, simulated);
    TRAIDForm& form = *fRaid->form;
    form.SetRaidDisk(raid.get());
    form.prepare(true);
    fRaidDialogOpen = true;
    const bool ok = fRunRaidDialog ? fRunRaidDialog(form) : form.exec() == QDialog::Accepted;
    fRaidDialogOpen = false;
    form.SetRaidDisk(nullptr);
    if (!ok) {
        raid->teardown();
        return;
    }
    Logger().Log(TLogLevel::Info, "adding");
    TDisk* added = fDiskManager->addRAIDDisk(std::move(raid), true);
    if (!added) return;
    updateDiskTreeSelVol();
    fChoice->pick(added->getID());
}

}  // namespace salvor
