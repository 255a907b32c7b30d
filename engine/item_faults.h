#pragma once
// What is wrong with an item, and with a volume from its root down, as the user is told of it: decided
// here once for the probe's listing and messages and for the window's views and boxes, so that both say
// the same of the same tree.

#include <cstddef>
#include <string>
#include <vector>

#include "disk/unreadable_reads.h"

namespace salvor {

class TVolume;
class TVolumeItem;

// An item's faults besides deleted and lost. A folder of which nothing could be listed is not an empty
// folder, and one listed in part is not all it held; a deleted folder's clusters may hold other data now,
// so that nothing of it can be listed is no fault.
struct ItemFaults {
    bool entryDamaged = false;    // its own record or entry failed its check (the reader's Damaged)
    bool listingFailed = false;   // a folder of which no entry could be listed
    bool listingDamaged = false;  // a folder that kept only the entries it could read
    bool insideItself = false;    // of those, one found among its own parent folders: nothing of it listed
    bool unreadable = false;      // sectors of its data or listing could not be read and are zeros
    // Of a folder: why the reader found its listing damaged ("its cluster chain breaks after cluster
    // 123"), and the disk bytes its listing could not read ("disk bytes 299520-300031"); empty where not
    // known.
    std::string damagedWhy;
    std::string unreadableAt;
    // Flagged "Damaged".
    bool damaged() const { return entryDamaged || listingFailed || listingDamaged; }
    bool any() const { return damaged() || unreadable; }
};
// The reader may read the disk to tell (a record read for it), as for the item's size. Any thread.
ItemFaults itemFaultsOf(TVolumeItem& item);

// Unreadable byte ranges of a disk as the user is told of them: "disk bytes 299520-300031, 301056-301567",
// sorted and merged where they touch, the first `shown` of them and "..." for the rest; empty for none.
inline constexpr size_t kUnreadableRangesNamed = 4;
std::string unreadableBytesText(std::vector<UnreadableReadsScope::Range> ranges,
                                size_t shown = kUnreadableRangesNamed);

// What a volume's tree lacks from its root down: the structures the mount went on without (a second tree
// whose root cannot be read, a catalog whose header node cannot: one sentence each, from the reader), a
// root of which nothing could be listed (the boot record was there, the root was not: a damaged volume, or
// a RAID set read with the wrong layout, never an empty volume), a root listed in part, a root whose
// sectors could not all be read.
struct VolumeFaults {
    std::vector<std::string> passedOver;
    bool rootFailed = false;
    bool rootDamaged = false;
    bool rootUnreadable = false;
    bool any() const { return !passedOver.empty() || rootFailed || rootDamaged || rootUnreadable; }
};
// Lists the root first when it was not listed yet.
VolumeFaults volumeFaultsOf(TVolumeItem& root);
// The faults said in sentences, each naming the volume by `shown` (an image, a disk): what the probe
// prints of the volume (each line led by its command) and the window says of it. What the mount went on
// without comes first: it often says why the root cannot be read.
std::vector<std::string> volumeFaultLines(const VolumeFaults& faults, const std::string& shown);
// The same for a mounted volume whose root is not in the tree shown (a deleted-file scan goes down from
// the root of the volume it started from, and shows what it found in a tree of its own): a root made anew
// from what the mount read, never a second mount, listed past the engine's cache. Nothing for a volume
// that did not mount.
VolumeFaults mountedVolumeFaults(TVolume* volume);

}  // namespace salvor
