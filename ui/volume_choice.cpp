/*
 * Keeps the chosen source and destination in step between the wizard flow, the recovery engine and
 * the volume tree. One tree serves both choices: copyMode decides whether a pick or a vanished row
 * concerns the destination or the source. The flow holds choices by id, which outlast a new disk
 * listing, whereas fDisk and fDest are pointers that relink looks up again by that id. While the
 * engine holds results, dropSource and relink leave its disk alone.
 */
#include "ui/volume_choice.h"

#include <algorithm>
#include <optional>

#include "core/logger.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/ui_text.h"
#include "ui/wizard_flow.h"
#include "ui/wizard_pages.h"

namespace salvor {

VolumeChoice::VolumeChoice(WizardFlow& flow, TDiskManager& disks, TRecovery& engine, VolumePage& page,
                           Hooks hooks)
    : fFlow(flow), fDisks(disks), fEngine(engine), fPage(page), fHooks(std::move(hooks)) {}

bool VolumeChoice::copyMode() const {
    return fFlow.copyDiskSelected();
}

std::string VolumeChoice::shownId() const {
    return copyMode() ? fFlow.destination().id : fFlow.source().id;
}

void VolumeChoice::show() {
    fPage.tree()->showChosen(shownId());
}

void VolumeChoice::picked() {
    Logger().LogFmt(TLogLevel::Info, "TForm1.SelectVolumeTreeListViewClick, fCopyDiskSelected=%d",
                    copyMode() ? 1 : 0);
    // A copy: the question below turns the event loop, which may refill the tree.
    const DiskRow* selected = fPage.tree()->selectedRow();
    const std::optional<DiskRow> row = selected ? std::optional<DiskRow>(*selected) : std::nullopt;
    // In copy mode a missing selection is passed on as null and clears the destination. For a
    // source, no selection, a note row or the id already chosen changes nothing.
    if (copyMode()) {
        chooseDestination(row ? &*row : nullptr);
    } else if (row && row->kind != DiskRowKind::Note && row->id != fFlow.source().id) {
        // Another source: the results found on the last one go, when the user agrees.
        if (fEngine.getRootItem() == nullptr || fHooks.confirmDropResults()) chooseSource(*row);
    }
    // Whatever was decided, the highlight shows it: a refused pick goes back to the choice.
    show();
    fHooks.changed();
}

// When the id cannot be selected, the highlight goes back to the current choice.
bool VolumeChoice::pick(const std::string& id) {
    if (fPage.tree()->selectId(id)) return true;
    show();
    return false;
}

// Expects picked to have settled what happens to earlier results. A folder has no disk behind it,
// so the engine gets nullptr and the flow just the browse scan, as a mask with that one bit set.
void VolumeChoice::chooseSource(const DiskRow& row) {
    if (row.kind == DiskRowKind::Folder) {
        fDisk = nullptr;
        fHooks.useSource(nullptr);
        fFlow.setSource({row.id, true, false, 0, {}}, 1u << static_cast<int32_t>(TScanType::scanBrowse));
        fPage.setNote(trq("wiz_volume_important"));
        Logger().LogFmt(TLogLevel::Info, "TForm1.SelectVolumeTreeListViewClick: selected folder: %s", row.id);
        return;
    }
    TDisk* disk = findDiskOrPartition(fDisks, row.id);
    // The row may outlive its disk. The former choice then stays, and picked puts the highlight
    // back on it.
    if (!disk) return;
    fDisk = disk;
    fHooks.sourceChosen(disk);
    disk->dump();
    Logger().LogFmt(TLogLevel::Info, "TForm1.SelectVolumeTreeListViewClick: selected disk: %s",
                    disk->getName());
    // Comes before setSource, which takes the scan types as the engine reports them after this
    // call.
    fHooks.useSource(disk);
    fFlow.setSource(
        {row.id, false, disk->isWholePhysicalDisk(), disk->getTotalBytes(), parentIdOf(fDisks, row.id)},
        fEngine.getScanTypes());
    fPage.setNote(trq(disk->isWholePhysicalDisk() ? "wiz_volume_hintdisk" : "wiz_volume_important"));
    fPage.swingHint();
}

// The choice is stored first because destinationProblem judges what the flow holds. An unsuitable
// disk stays chosen there, with the problem's key giving the note, but the engine gets nullptr and
// so cannot write to it.
void VolumeChoice::chooseDestination(const DiskRow* row) {
    TDisk* dest = row ? findDiskOrPartition(fDisks, row->id) : nullptr;
    fFlow.setDestination(dest ? SourceChoice{row->id, false, dest->isWholePhysicalDisk(),
                                             dest->getTotalBytes(), parentIdOf(fDisks, row->id)}
                              : SourceChoice{});
    const std::string problem = fFlow.destinationProblem();
    if (dest) fPage.setNote(trq(problem.empty() ? "wiz_destdisk_suitable" : problem));
    setDestinationDisk(problem.empty() ? dest : nullptr);
    if (fDest)
        Logger().LogFmt(TLogLevel::Info,
                        "TForm1.SelectVolumeTreeListViewClick: destination disk selected: %s",
                        fDest->getName());
}

// Changes fDest and the engine's destination together, so that the two do not drift apart.
void VolumeChoice::setDestinationDisk(TDisk* dest) {
    fDest = dest;
    fEngine.setDestDisk(dest);
}

// Clears the destination disk as well; relink sets it again afterwards if the flow still holds a
// suitable one.
void VolumeChoice::dropSource() {
    fDisk = nullptr;
    fFlow.clearSource();
    setDestinationDisk(nullptr);
    // Results found on the disk keep it in the engine until a new scan replaces them.
    if (fEngine.getRootItem() == nullptr) fEngine.setDisk(nullptr);
}

void VolumeChoice::showRows(const std::vector<DiskRow>& rows) {
    fPage.tree()->setRows(rows);
    const std::string id = shownId();
    const bool listed = std::any_of(rows.begin(), rows.end(), [&id](const DiskRow& r) { return r.id == id; });
    // An empty id means that nothing was chosen, so there is nothing to lose. Just the choice of
    // the current mode is checked here, and in copy mode the source is left alone.
    if (!id.empty() && !listed) {
        Logger().LogFmt(TLogLevel::Info, "the chosen %s is not listed: no longer chosen", id);
        if (copyMode()) {
            fFlow.setDestination({});
            setDestinationDisk(nullptr);
        } else {
            dropSource();
        }
        show();
        fHooks.changed();
        return;
    }
    show();
}

// To be called once the disks have been listed anew. The source is copied, since dropSource and
// setSource change the flow while its id is still needed.
void VolumeChoice::relink() {
    const SourceChoice source = fFlow.source();
    if (!source.folder && !source.empty()) {
        TDisk* disk = findDiskOrPartition(fDisks, source.id);
        if (!disk) {
            Logger().LogFmt(TLogLevel::Info, "the source %s is no longer listed", source.id);
            // fDisk may point to an object of the former listing, so it is compared below but not
            // followed. The same pointer with a disk still in the engine needs no work.
            dropSource();
        } else if (disk != fDisk || (fEngine.getDisk() == nullptr && fEngine.getRootItem() == nullptr)) {
            // Listed anew, or let go of while a disk tool wrote it: the engine reads the choice again.
            fDisk = disk;
            if (fEngine.getRootItem() == nullptr) fEngine.setDisk(disk);
            fFlow.setSource({source.id, false, disk->isWholePhysicalDisk(), disk->getTotalBytes(),
                             parentIdOf(fDisks, source.id)},
                            fEngine.getScanTypes());
        }
    }
    if (!fFlow.destination().empty()) {
        TDisk* dest = findDiskOrPartition(fDisks, fFlow.destination().id);
        if (!dest) fFlow.setDestination({});
        // Runs after the source has been settled, and asks the flow again whether the destination
        // suits. If not, the choice stays visible but the engine gets no disk.
        setDestinationDisk(dest && fFlow.destinationProblem().empty() ? dest : nullptr);
    }
}

}  // namespace salvor
