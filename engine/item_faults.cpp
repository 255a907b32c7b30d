#include "engine/item_faults.h"

#include <algorithm>
#include <memory>

#include "core/format.h"
#include "disk/cached_disk.h"
#include "engine/volume.h"
#include "engine/volume_item.h"

namespace salvor {

ItemFaults itemFaultsOf(TVolumeItem& item) {
    ItemFaults faults;
    faults.entryDamaged = item.isDamaged();
    faults.listingFailed = item.listingFailed() && !item.isDeleted();
    faults.listingDamaged = item.listingDamaged();
    faults.insideItself = item.listingDamaged() && item.foundInsideItself();
    faults.unreadable = item.hasUnreadableData();
    if (faults.listingDamaged) faults.damagedWhy = item.listingDamagedWhy();
    if (faults.unreadable && item.isContainer())
        faults.unreadableAt = unreadableBytesText(item.unreadableListingRanges());
    return faults;
}

std::string unreadableBytesText(std::vector<UnreadableReadsScope::Range> ranges, size_t shown) {
    std::sort(ranges.begin(), ranges.end(),
              [](const UnreadableReadsScope::Range& a, const UnreadableReadsScope::Range& b) {
                  return a.offset < b.offset;
              });
    std::vector<UnreadableReadsScope::Range> merged;
    for (const UnreadableReadsScope::Range& r : ranges) {
        if (r.bytes == 0) continue;
        if (!merged.empty() && merged.back().offset + merged.back().bytes >= r.offset) {
            UnreadableReadsScope::Range& last = merged.back();
            last.bytes = std::max(last.offset + last.bytes, r.offset + r.bytes) - last.offset;
            continue;
        }
        merged.push_back(r);
    }
    if (merged.empty()) return {};
    std::string text = "disk bytes ";
    for (size_t i = 0; i < merged.size() && i < shown; ++i) {
        if (i > 0) text += ", ";
        text += Format("%d-%d", merged[i].offset, merged[i].offset + merged[i].bytes - 1);
    }
    if (merged.size() > shown) text += ", ...";
    return text;
}

VolumeFaults volumeFaultsOf(TVolumeItem& root) {
    VolumeFaults faults;
    if (const TVolume* volume = root.getVolume()) faults.passedOver = volume->getMountFaults();
    root.loadChildren();
    faults.rootFailed = root.listingFailed();
    // What could be listed is worked on, but an unreadable or damaged root is never a whole one.
    faults.rootDamaged = !faults.rootFailed && root.listingDamaged();
    faults.rootUnreadable = root.hasUnreadableData();
    return faults;
}

std::vector<std::string> volumeFaultLines(const VolumeFaults& faults, const std::string& shown) {
    std::vector<std::string> lines;
    for (const std::string& fault : faults.passedOver)
        lines.push_back("the volume in " + shown + ": " + fault);
    const std::string root = "the root folder of the volume in " + shown;
    if (faults.rootFailed)
        lines.push_back(root + " cannot be read" +
                        (faults.rootUnreadable ? ": sectors of it are unreadable" : ""));
    if (faults.rootDamaged)
        lines.push_back(root + " is damaged: only the entries that could be read are listed");
    if (faults.rootUnreadable && !faults.rootFailed)
        lines.push_back(root + " cannot be read whole: sectors of it are unreadable");
    return lines;
}

VolumeFaults mountedVolumeFaults(TVolume* volume) {
    if (!volume || !volume->hasFlag(TVolume::flag_mountSuccess)) return {};
    // What the root lists is read for the check alone: past the engine's cache, whose lines keep what the
    // scan and the operations after it read again. A folder it could not read whole is told of by the
    // results' listing of it, not a second time here.
    const ReadOnceScope once;
    const QuietListingScope quiet;
    const std::unique_ptr<TVolumeItem> root = volume->makeRootItem();
    return root ? volumeFaultsOf(*root) : VolumeFaults{};
}

}  // namespace salvor
