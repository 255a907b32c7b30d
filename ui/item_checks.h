#pragma once
// The user's check marks on found items, kept in the items themselves (CHECKED and CHECKEDMIXED) so
// that every view shows the same marks and saving reads them, whichever view set them.
//
// A checked folder stands for everything below it, listed or not: checking or unchecking an item
// carries the mark down to every descendant listed so far, children listed later take their folder's
// mark (inheritCheck), and every folder above is recomputed: checked when all its children are,
// unchecked when none is checked or mixed, mixed otherwise. All of it runs under the tree lock.

#include <cstdint>
#include <vector>

namespace salvor {

class TVolumeItem;

enum class CheckState { Unchecked, Checked, Mixed };

CheckState checkStateOf(const TVolumeItem* item);

// Sets the mark of the item and its listed descendants, then recomputes the folders above it.
void setItemCheck(TVolumeItem* item, bool checked);

// Gives children listed since the folder was marked the folder's mark; call after listing a folder.
void inheritCheck(TVolumeItem* folder);

// The topmost checked items below root (root itself when it is checked), in tree order: a checked folder
// is one entry that stands for its whole content. Mixed folders are searched, unchecked ones are not.
std::vector<TVolumeItem*> checkedItems(TVolumeItem* root);

// The checked files below root listed so far, and the sum of their sizes.
struct CheckedTotals {
    int64_t files = 0;
    int64_t bytes = 0;
};
CheckedTotals checkedTotals(TVolumeItem* root);

}  // namespace salvor
