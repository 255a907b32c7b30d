#pragma once
// Disks for testing the engine without hardware, listed only in test-image mode (the SALVORTESTROOT
// variable names a folder of test images):
//   TFileSystemSimDisk: a 64 GiB disk of zeros, "FSSIM";
//   TSparseDisk: a test image shown as a window in the middle of an otherwise empty 4 GiB disk.
// Neither can be written. Reads outside the image give zeros, never whatever the caller's buffer held.
// Owned by the disk manager; reads from any thread.

#include <string>

#include "disk/disk.h"
#include "disk/image_disk.h"

namespace salvor {

class TFileSystemSimDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TFileSystemSimDisk)

    TFileSystemSimDisk();
    ~TFileSystemSimDisk() override;
    std::string getID() const override { return "FSSIM"; }
    const char* diskKindName() const noexcept override { return "TFileSystemSimDisk"; }

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override {}
    bool readBlocksImpl(uint32_t count, void* buffer, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }
};

class TSparseDisk : public TImageDisk {
public:
    SALVOR_CLASS_NAME(TSparseDisk)

    explicit TSparseDisk(const std::string& fileName);
    ~TSparseDisk() override;
    std::string getID() const override { return "SparseDisk_" + ImageBaseName(imageFileName()); }
    const char* diskKindName() const noexcept override { return "TSparseDisk"; }

    // Places the image at the block when it fits there before the end; false (nothing changes) otherwise.
    bool setImageStart(uint64_t block);
    uint64_t imageStart() const { return fImageStart; }
    uint64_t imageEnd() const { return fImageStart + fImageBlocks - 1; }
    uint64_t imageBlocks() const { return fImageBlocks; }

protected:
    bool openImpl(bool writable) override;
    bool readBlocksImpl(uint32_t count, void* buffer, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }

private:
    uint64_t fImageBytes = 0;
    uint64_t fImageBlocks = 0;
    uint64_t fImageStart = 0;
};

}  // namespace salvor
