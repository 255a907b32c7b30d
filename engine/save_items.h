#pragma once
// Saving items into a target folder: the selection's items land directly in the folder, each folder
// with its whole subtree below it. Every file and folder is made inside the target through its folder
// descriptor, under a sanitized name (platform/target_folder.h): whatever names a scanned disk holds,
// nothing is written outside the target, and a symlink planted there is never written through.
//
// Runs on the save worker; questions (overwrite, disk full) and progress go through the parameters'
// callbacks, which the engine installs.

#include <string>

namespace salvor {

class TVolumeItem;
class TVolumeItemList;
class TSaveParams;

// Saves the item (with its subtree) into params.destination. True unless the save was cancelled, a
// folder could not be made or the item could not be saved whole; failures are counted in
// params.errorCount.
bool saveItem(TVolumeItem* item, TSaveParams& params);
// Saves every listed item; stops before the next item once cancelled. An exception of one item is
// logged and counted, and the next item follows.
void saveItems(const TVolumeItemList& list, TSaveParams& params);

}  // namespace salvor
