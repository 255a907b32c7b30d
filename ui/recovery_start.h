#pragma once
// What the wizard's check page hands to the main window when the user starts: the scenario, the source
// (a disk or partition by its ID, or a folder opened as a volume), the file systems to search and, for
// a disk tool, the tool and the copy destination. Plain data; the disks are looked up by ID when used.

#include <cstdint>
#include <string>

#include "engine/recovery_types.h"

namespace salvor {

struct RecoveryStart {
    TScanType scenario = TScanType::scanDeletedFiles;
    std::string sourceId;  // the disk's ID, or the folder's path
    bool sourceIsFolder = false;
    std::string sourceName;
    uint32_t fileSystems = 0;  // bit n for TFileSystemType n
    bool quickScan = false;
    int32_t diskTool = -1;      // with the disk-tools scenario
    std::string destinationId;  // with the copy tool
    std::string savePath;       // the save folder chosen on the save page, "" when none
};

}  // namespace salvor
