#pragma once
// VolumeChoice: what the volume page chose, kept as one state: the wizard's source (or, while the page
// chooses where a disk copy goes, that destination), the disks behind them and the row the source tree
// highlights. Whatever changes one changes the others, here: a pick of the user's (a click, the keys, an
// image, folder or RAID set just opened) becomes the choice, or is refused and the highlight goes back
// to the choice; a refill of the tree (another media tile, the disk list read again, volumes a scan
// added) highlights the choice again, or drops it when its row is no longer listed.
//
// The engine keeps the disk its results were found on until they are dropped: a choice that goes away
// takes the engine's disk with it only while the engine holds no results. Owned by the main window; GUI
// thread only.

#include <functional>
#include <string>
#include <vector>

namespace salvor {

class TDisk;
class TDiskManager;
class TRecovery;
class VolumePage;
class WizardFlow;
struct DiskRow;

class VolumeChoice {
public:
    // What the choice asks of the window.
    struct Hooks {
        // The engine holds results found on the source: may they go for another one? True for yes.
        std::function<bool()> confirmDropResults;
        // The engine reads this disk from now on (nullptr: none, as for a folder); the results found on
        // the disk before go first.
        std::function<void(TDisk*)> useSource;
        // The user chose this disk as the source (the windows that show the source follow it).
        std::function<void(TDisk*)> sourceChosen;
        // The choice or what shows it changed: caption, navigation, tool bar.
        std::function<void()> changed;
    };

    VolumeChoice(WizardFlow& flow, TDiskManager& disks, TRecovery& engine, VolumePage& page, Hooks hooks);

    // The disk of the source (nullptr for none or a folder) and the usable copy destination.
    TDisk* disk() const { return fDisk; }
    TDisk* destinationDisk() const { return fDest; }

    // The tree's highlight changed by the user's hand.
    void picked();
    // Picks the row of the ID as the user does; false when the tree does not list it.
    bool pick(const std::string& id);
    // The tree shows these rows now; the choice is highlighted again, or dropped when its row is gone.
    void showRows(const std::vector<DiskRow>& rows);
    // The disk list was read again: the source and the destination are looked up by their IDs; one that
    // went is dropped.
    void relink();

private:
    bool copyMode() const;
    // The ID the tree highlights: the destination while choosing one, else the source.
    std::string shownId() const;
    void chooseSource(const DiskRow& row);
    void chooseDestination(const DiskRow* row);
    void dropSource();
    void setDestinationDisk(TDisk* dest);
    void show();

    WizardFlow& fFlow;
    TDiskManager& fDisks;
    TRecovery& fEngine;
    VolumePage& fPage;
    Hooks fHooks;
    TDisk* fDisk = nullptr;
    TDisk* fDest = nullptr;
};

}  // namespace salvor
