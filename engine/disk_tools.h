#pragma once
// The whole-disk tools as operations: image file, restore of an image file, disk copy, disk refresh and
// disk wipe. Unreadable blocks of the source are listed (badBlocks) and hold kUnreadableFill, repeated,
// in an image, a copy or a restored disk; a refresh leaves them as they are. A target that overlaps the
// source (or the recovery's source disk) is refused. run() is true only when everything was read and
// written, the target flushed, and the user did not cancel; completed() tells a tool that went through
// the whole disk over unreadable blocks from one that stopped.
//
// Ownership: the disks belong to the caller (the disk manager) and outlive the run. Threads: run on
// the worker; badBlocks is read after the run.

#include <cstdint>
#include <string>
#include <vector>

#include "disk/cached_disk.h"
#include "engine/operation.h"

namespace salvor {

class TDisk;

// Why the tools must not write target: it overlaps source, the file sourceFile or recoverySource (the
// disk being recovered). Empty when it may be written.
std::string whyDiskTargetRefused(const TDisk* target, const TDisk* source, const std::string& sourceFile,
                                 const TDisk* recoverySource);

// What a tool takes from the engine's settings when it is made.
struct DiskToolSettings {
    // The bytes moved per chunk (the scan burst size).
    int32_t burstSizeBytes = 0;
    // An image is refused when the free space of its folder is smaller than the disk.
    bool checkFreeSpace = false;
    // The disk being recovered: never written, and no image is written onto it.
    const TDisk* recoverySource = nullptr;
};

class DiskToolOperation : public Operation {
public:
    SALVOR_CLASS_NAME(DiskToolOperation)

    // Resets the counters, runs the tool, catches and counts what it raises. False also when blocks
    // could not be read: the target is whole then (completed), but not all of it is the source's data.
    bool run(OperationContext& context) final;
    // The blocks the tool could not read (of the source disk, or of a restore's image file), ascending.
    const std::vector<BlockSpan>& badBlocks() const { return fBadBlocks; }
    // The blocks of the target a restore could not write, ascending.
    const std::vector<BlockSpan>& unwritableBlocks() const { return fUnwritable; }
    // The bytes of a block of those lists (the source's block; a restore's: the target's).
    uint64_t listBlockSize() const { return fListBlockSize; }
    // The tool went through the whole disk: every block read or listed, what it meant to write written
    // and the target flushed (an image or copy holds every block, the unreadable ones filled).
    bool completed() const { return fCompleted; }

protected:
    DiskToolOperation(const char* name, const DiskToolSettings& settings)
        : fName(name), fSettings(settings) {}
    virtual bool body() = 0;
    // Progress by blocks done; false (and cancelled) when the user cancelled.
    bool progress(uint64_t done, uint64_t total);
    void addBytesDone(uint64_t bytes);
    int64_t bytesDone() const;
    // The chunk in whole blocks of blockSize.
    uint64_t chunkBytes(uint64_t blockSize) const;

    const char* fName;
    DiskToolSettings fSettings;
    std::vector<BlockSpan> fBadBlocks;
    std::vector<BlockSpan> fUnwritable;
    uint64_t fListBlockSize = 0;

private:
    OperationContext* fContext = nullptr;
    bool fCompleted = false;
};

// Writes a new image file of the disk, its partial last block included (an existing file is never
// replaced). An image that fails or is cancelled after some bytes reached the file is kept as a partial
// image (what was read from a failing disk may not be read again) and the log says how much it holds;
// one that holds nothing is removed.
class CreateImageOperation final : public DiskToolOperation {
public:
    SALVOR_CLASS_NAME(CreateImageOperation)
    CreateImageOperation(TDisk* disk, std::string fileName, const DiskToolSettings& settings)
        : DiskToolOperation("doCreateImageFile", settings), fDisk(disk), fFileName(std::move(fileName)) {}

private:
    bool body() override;
    bool writeImage(int fd);
    void keepOrRemovePartial(int fd);
    TDisk* fDisk;
    std::string fFileName;
};

// Writes the image file onto the disk; a last piece shorter than a block goes into the disk's last block
// or its tail, padded with zeros. Blocks of the file that cannot be read (an image kept on a failing
// disk) are listed and written as kUnreadableFill, and the restore goes on after them.
class RestoreImageOperation final : public DiskToolOperation {
public:
    SALVOR_CLASS_NAME(RestoreImageOperation)
    RestoreImageOperation(TDisk* disk, std::string fileName, const DiskToolSettings& settings)
        : DiskToolOperation("doRestoreImageFile", settings), fDisk(disk), fFileName(std::move(fileName)) {}

private:
    bool body() override;
    TDisk* fDisk;
    std::string fFileName;
};

// Copies the source disk onto the target disk and reads back what it wrote.
class CopyDiskOperation final : public DiskToolOperation {
public:
    SALVOR_CLASS_NAME(CopyDiskOperation)
    CopyDiskOperation(TDisk* srcDisk, TDisk* destDisk, const DiskToolSettings& settings)
        : DiskToolOperation("doCopyDisk", settings), fSrcDisk(srcDisk), fDestDisk(destDisk) {}

private:
    bool body() override;
    TDisk* fSrcDisk;
    TDisk* fDestDisk;
};

// Reads every block and writes it back in place.
class RefreshDiskOperation final : public DiskToolOperation {
public:
    SALVOR_CLASS_NAME(RefreshDiskOperation)
    RefreshDiskOperation(TDisk* disk, const DiskToolSettings& settings)
        : DiskToolOperation("doRefreshDisk", settings), fDisk(disk) {}

private:
    bool body() override;
    TDisk* fDisk;
};

// Overwrites every block with zeros.
class WipeDiskOperation final : public DiskToolOperation {
public:
    SALVOR_CLASS_NAME(WipeDiskOperation)
    WipeDiskOperation(TDisk* disk, const DiskToolSettings& settings)
        : DiskToolOperation("wipedisk", settings), fDisk(disk) {}

private:
    bool body() override;
    TDisk* fDisk;
};

}  // namespace salvor
