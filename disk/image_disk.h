#pragma once
// TImageDisk: a raw image file (or a block device named as an image) read as a disk. It opens read-only
// and is writable only when an operation that writes opens it so. An ISO 9660 image ("CD001" at byte
// 32769) gets 2048-byte blocks and the type "CD_DVD". The disk is open from its creation on.
//
// Owned by the disk manager (or a test). Reads use pread, so any number of threads may read at once.

#include <string>

#include "disk/disk.h"
#include "platform/unique_fd.h"

namespace salvor {

class TImageDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TImageDisk)

    // Opens the file read-only at once; a file that cannot be opened gives a disk with no blocks.
    explicit TImageDisk(const std::string& fileName);
    ~TImageDisk() override;

    // "ImageDisk_" followed by the file name without its folder.
    std::string getID() const override;
    const char* diskKindName() const noexcept override { return "TImageDisk"; }
    const std::string& imageFileName() const { return fImageFileName; }

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;
    // Flushes what was written to the file or device; a failure counts as a device error.
    void finishWriteOperationImpl() override;
    // Reads blocks of the file itself (the disk's block count is not looked at); a short read fails.
    bool readImageBlocks(uint32_t count, void* buffer, uint64_t firstBlock);
    uint64_t physicalBlockBytes() const;

private:
    bool openFile(bool writable);

    std::string fImageFileName;
    UniqueFd fFd;
    bool fFdWritable = false;
};

// The file name without its folder.
std::string ImageBaseName(const std::string& path);

}  // namespace salvor
