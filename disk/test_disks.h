#pragma once
// Disks for testing the engine without hardware, listed only in test-image mode (the SALVORTESTROOT
// variable names a folder of test images):
//   TFileSystemSimDisk: a 64 GiB disk of zeros, "FSSIM";
//   TSparseDisk: a test image shown as a window in the middle of an otherwise empty 4 GiB disk;
//   TRAIDSimulator: one image split on the fly into the member disks (TRAIDSimulatorDisk) of a RAID set,
//   parity included, so that a TRAIDDisk can be assembled from them and compared with the image.
// Neither can be written. Reads outside the image give zeros, never whatever the caller's buffer held.
// Owned by the disk manager; reads from any thread.

#include <memory>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/image_disk.h"
#include "disk/raid_layout.h"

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
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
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
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }

private:
    uint64_t fImageBytes = 0;
    uint64_t fImageBlocks = 0;
    uint64_t fImageStart = 0;
};

class TDiskManager;
class TRAIDSimulator;

// One member of a simulated set; owned by the disk manager, reads through its simulator, which it keeps
// alive.
class TRAIDSimulatorDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TRAIDSimulatorDisk)

    TRAIDSimulatorDisk(std::shared_ptr<TRAIDSimulator> simulator, uint64_t memberBlocks, uint64_t firstSector,
                       uint32_t index);
    ~TRAIDSimulatorDisk() override;
    std::string getID() const override;
    const char* diskKindName() const noexcept override { return "TRAIDSimulatorDisk"; }

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }

private:
    std::shared_ptr<TRAIDSimulator> fSimulator;
    uint32_t fIndex;
};

// Splits the source disk into the members of a set with the given layout (member i at position i) and
// lists them in the disk manager. Each member keeps its simulator alive; the simulator reads a source
// that it owns (one it opened itself on an image file) or one its caller keeps alive for as long as any
// member may read. A layout without members or with a stripe below one block gives no members.
class TRAIDSimulator : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRAIDSimulator)

    // number: the simulator's number in its name "RAIDSIM%.2d" (and so in its members' IDs); below 0, the
    // next of a counter that starts at 0 when the program starts.
    static std::shared_ptr<TRAIDSimulator> Create(TDiskManager& manager, TDisk* source,
                                                  const TRAIDParameters& parameters, int number = -1);
    // Over its own opening of an image file (the one a listed image disk shows), so that the members go on
    // reading whatever becomes of the listed disk. nullptr when the file cannot be opened.
    static std::shared_ptr<TRAIDSimulator> CreateOverImageFile(TDiskManager& manager,
                                                               const std::string& imageFileName,
                                                               const TRAIDParameters& parameters,
                                                               int number = -1);
    ~TRAIDSimulator() override;
    TRAIDSimulator(TDisk* source, std::unique_ptr<TDisk> ownedSource, const TRAIDParameters& parameters,
                   int number);  // use Create

    const std::string& name() const { return fName; }
    TDisk* source() const { return fSource; }
    // The members it made and the manager took (the manager owns them).
    const std::vector<TDisk*>& members() const { return fMembers; }
    // The member's blocks: zeros before its first sector, then its stripes of the source, or the parity
    // of its row. False when a source read fails.
    bool readMemberBlocks(uint32_t index, uint32_t count, uint8_t* buffer, uint64_t firstBlock);

private:
    static void addMembers(const std::shared_ptr<TRAIDSimulator>& simulator, TDiskManager& manager);

    std::unique_ptr<TDisk> fOwnedSource;
    TDisk* fSource;
    TRAIDParameters fParameters;
    std::string fName;
    std::vector<TDisk*> fMembers;
};

}  // namespace salvor
