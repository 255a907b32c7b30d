#pragma once
// The RAID sets the user describes in the RAID dialog: a new set, which OK lists with the disks, and a
// listed set opened again to correct its values, which OK changes in place and whose partitions are then
// read again. Owns the RAID products file and the dialog (made once, kept hidden between uses); the main
// window decides what a change means for what it shows. GUI thread only.

#include <functional>
#include <memory>
#include <string>

class QAction;
class QWidget;

namespace salvor {

class CompletionSound;
class TDisk;
class TDiskManager;
class TRAIDDisk;
class TRAIDForm;
class TRAIDProductsFile;

class RaidSets {
public:
    // The disks must outlive this object; the dialog is a child window of parent.
    RaidSets(TDiskManager& disks, QWidget* parent);
    ~RaidSets();
    RaidSets(const RaidSets&) = delete;
    RaidSets& operator=(const RaidSets&) = delete;

    // Makes the dialog with the RAID products file beside the program, or with the products of an ini
    // text (tests); once.
    void createForm(const std::string& productsText = {});
    TRAIDForm* form() const;
    // The dialog is open: it holds disks of the list, which must not change meanwhile.
    bool dialogOpen() const { return fOpen; }
    // How the prepared dialog is shown: modally unless another runner is set (tests drive it without a
    // loop); true for OK.
    void setRunner(std::function<bool(TRAIDForm&)> run) { fRun = std::move(run); }
    // The sound of a finished probe (not owned).
    void setCompletionSound(CompletionSound* sound);
    // What the dialog's Help button runs (the main window's help; not owned).
    void setHelpAction(QAction* help);

    // The dialog over a new set; on OK the set is listed (with its partitions) and returned, else nullptr.
    TDisk* addSet();
    // The dialog over a listed set, without Cancel. Before OK changes its layout or members, mayChange is
    // asked (false: the set stays as it was). True when it changed; its partitions were then read again,
    // those listed before put aside in the disk list.
    bool editSet(TRAIDDisk& set, const std::function<bool()>& mayChange);

private:
    bool run(TRAIDDisk& set, bool canCancel);

    TDiskManager& fDisks;
    QWidget* fParent;
    CompletionSound* fSound = nullptr;
    QAction* fHelp = nullptr;
    std::function<bool(TRAIDForm&)> fRun;
    bool fOpen = false;
    std::unique_ptr<TRAIDProductsFile> fProducts;
    std::unique_ptr<TRAIDForm> fForm;  // after the products it lists, so that it goes first
};

}  // namespace salvor
