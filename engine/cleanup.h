#pragma once
// The free-space clean-up as an operation: fills the free space of the volume mounted at a folder with
// zeros in files of a private folder below it, flushes and deletes them. Refused for a folder that is
// not a volume's root, and for the volume that holds the disk being recovered.
//
// Runs on the worker; the counters' bytesDone holds the bytes written.

#include <string>

#include "engine/operation.h"

namespace salvor {

class TDisk;

class CleanupOperation final : public Operation {
public:
    SALVOR_CLASS_NAME(CleanupOperation)
    // recoverySourcePath: the file or device the recovery reads (empty: none), never filled.
    CleanupOperation(std::string mountPoint, std::string recoverySourcePath)
        : fMountPoint(std::move(mountPoint)), fRecoverySourcePath(std::move(recoverySourcePath)) {}
    // The volume mounted from the disk; a whole disk and a disk without a mount point are refused.
    CleanupOperation(const TDisk* disk, std::string recoverySourcePath);

    // True when every file was written, flushed and deleted and the user did not cancel.
    bool run(OperationContext& context) override;

private:
    std::string fMountPoint;
    std::string fRecoverySourcePath;
    // Why the disk given cannot be cleaned up; empty when it can.
    std::string fRefusal;
};

}  // namespace salvor
