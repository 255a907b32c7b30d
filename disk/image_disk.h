#pragma once
// TImageDisk: a raw image file (or a block device named as an image) read as a disk. It opens read-only
// and is writable only when an operation that writes opens it so. An ISO 9660 image ("CD001" at byte
// 32769) gets 2048-byte blocks and the type "CD_DVD"; the file still reads in 512-byte sectors (a block
// device in its own), so a block that fails is read again sector by sector (TDisk::readSectors). The disk
// is open from its creation on.
//
// A file that is not an image (a folder, a link, a FIFO, a socket, a character device, a file shorter
// than one block) or that cannot be read is refused: the disk has no blocks and says why.
//
// A block device is read with O_DIRECT (straight from the device, never through the system's cache,
// whose read-ahead fails whole windows around one bad sector); a file is read so while a whole-disk pass
// asks for it (setUncachedReads). Where the file system refuses O_DIRECT the reads stay buffered.
//
// Owned by the disk manager (or a test). Reads use pread, so any number of threads may read at once.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/unique_fd.h"
#include "disk/disk.h"

namespace salvor {

// Why a file is not read as a disk image.
enum class ImageRefusal {
    None,
    Missing,          // nothing of that name
    Folder,           // a folder is browsed as a volume, not read as a disk
    SymbolicLink,     // links are not followed: the image itself is named
    NotFileOrDevice,  // a FIFO, a socket, a character device
    Unreadable,       // the open failed (error)
    TooSmall,         // less than one 512-byte block: not one sector to read
    NameTaken         // another listed disk has the image's ID (the disk manager's refusal)
};

struct ImageProblem {
    ImageRefusal refusal = ImageRefusal::None;
    int error = 0;       // errno of the failed call (Missing, Unreadable)
    uint64_t bytes = 0;  // the file's size (TooSmall)
    explicit operator bool() const { return refusal != ImageRefusal::None; }
};

// The smallest image: one sector.
constexpr uint64_t kMinImageBytes = 512;

// Opens the file read-only as an image is opened, looks at it and closes it again: what would refuse it
// (no problem when it can be read as a disk).
ImageProblem checkImageFile(const std::string& path);
// English words for logs and the developer tools ("neither a regular file nor a block device").
std::string describeImageProblem(const ImageProblem& problem);

class TImageDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TImageDisk)

    // Opens the file read-only at once; a file that cannot be opened gives a disk with no blocks, and
    // openProblem says why.
    explicit TImageDisk(const std::string& fileName);
    ~TImageDisk() override;

    // "ImageDisk_" followed by the file name without its folder; after identifyByPath, by the whole path.
    std::string getID() const override;
    // Another listed image has the same file name: this one is known by its path.
    void identifyByPath() { fIdentifiedByPath = true; }
    // The name shows the last components of the file's path ("Image file (b/disk.img)" for 2), so that
    // images of the same file name in other folders read apart; 1 is the file name alone.
    void nameWithFolders(size_t components);
    const char* diskKindName() const noexcept override { return "TImageDisk"; }
    const std::string& imageFileName() const { return fImageFileName; }
    // Why the last opening failed; no problem after one that succeeded.
    const ImageProblem& openProblem() const { return fProblem; }
    void setUncachedReads(bool on) override;

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;
    // Flushes what was written to the file or device; a failure counts as a device error.
    void finishWriteOperationImpl() override;
    // A file lies on a disk of 512-byte sectors at least; a block device says its own.
    uint32_t deviceSectorBytes() const override { return fSectorBytes; }
    bool readSectorsImpl(std::span<uint8_t> out, uint64_t offset) override;
    // The file's bytes after its last whole block.
    bool readTailImpl(std::span<uint8_t> out) override;
    bool writeTailImpl(std::span<const uint8_t> in) override;
    // Reads blocks of the file itself (the disk's block count is not looked at); a short read fails.
    bool readImageBlocks(uint32_t count, void* buffer, uint64_t firstBlock);
    uint64_t physicalBlockBytes() const;

private:
    bool openFile(bool writable);

    bool readsDirect() const;

    std::string fImageFileName;
    UniqueFd fFd;
    // The same file opened with O_DIRECT for reading; invalid where that is refused.
    UniqueFd fDirectFd;
    bool fIsDevice = false;
    uint32_t fSectorBytes = 512;
    std::atomic<int> fUncachedUsers{0};
    bool fFdWritable = false;
    bool fIdentifiedByPath = false;
    ImageProblem fProblem;
};

// The file name without its folder.
std::string ImageBaseName(const std::string& path);
// The last components of the path joined by "/" (1: the file name; more than the path has: the whole
// path).
std::string ImagePathTail(const std::string& path, size_t components);

}  // namespace salvor
