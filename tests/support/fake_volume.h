#pragma once
// Fake reader classes for engine tests: an item with in-memory data and children listed on demand from
// a script, and a volume whose mount answers as told. Registered into the mounter's registry for a
// test's lifetime with ScopedVolumeClass.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "engine/mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "support/captured_log.h"

namespace salvor::test {

// What a fake folder lists when asked for its children.
struct FakeEntry {
    std::string name;
    bool folder = false;
    std::string data;
    std::vector<FakeEntry> children;
    uint32_t dateModified = 0;
    int64_t id = 0;
};

FakeEntry fakeFile(std::string name, std::string data = {}, uint32_t date = 0, int64_t id = 0);
FakeEntry fakeFolder(std::string name, std::vector<FakeEntry> children = {});

class FakeVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(FakeVolumeItem)
    FakeVolumeItem(std::string name, TVolume* volume, bool isContainer, std::string data = {});
    // An item made from an entry; its children are listed on demand.
    static std::unique_ptr<FakeVolumeItem> fromEntry(const FakeEntry& entry, TVolume* volume);

    int64_t getID() override { return id; }
    uint32_t getDateModified() override { return dateModified; }
    int64_t getFileSize() override { return static_cast<int64_t>(data.size()); }
    bool isDamaged() override { return damaged; }
    bool isSizeEstimated() override { return sizeEstimated; }
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    bool addChildren(int32_t depth) override;

    std::string data;
    bool damaged = false;
    bool sizeEstimated = false;
    int64_t id = 0;
    uint32_t dateModified = 0;
    // Listed by addChildren (each call lists all of them again).
    std::vector<FakeEntry> listing;
    int addChildrenCalls = 0;
    // Runs first in addChildren, on the thread that lists (a test makes a slow disk with it).
    std::function<void()> beforeListing;
    // Every addChildren call of every fake item.
    static std::atomic<int> totalAddChildrenCalls;
};

// A volume whose mount gives mountResult (and makes a root item when asked and it succeeds).
class FakeVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(FakeVolume)
    FakeVolume(TDisk* disk, TScanParams* scanParams, bool mountResult = true, std::string tag = {});
    ~FakeVolume() override;

    bool isAllocationBlockUsed(int64_t block) override { return block % 2 == 0; }
    bool mount(bool addRootItem) override;

    bool mountResult;
    std::string tag;
    int mountCalls = 0;
    // Fake volumes alive now.
    static std::atomic<int> liveCount;
    // Tags of the fake volumes in the order their mount was called.
    static std::vector<std::string>& mountLog();
};

enum class FakeMount { Succeeds, Fails };

// Registers a factory for a type while it lives; the previous registration comes back afterwards.
class ScopedVolumeClass {
public:
    ScopedVolumeClass(TFileSystemType type, VolumeFactory factory);
    // A FakeVolume tagged with the type's name whose mount succeeds or fails.
    ScopedVolumeClass(TFileSystemType type, FakeMount mount);
    ~ScopedVolumeClass();
    ScopedVolumeClass(const ScopedVolumeClass&) = delete;
    ScopedVolumeClass& operator=(const ScopedVolumeClass&) = delete;

private:
    TFileSystemType fType;
    VolumeFactory fPrevious;
};

// Removes every volume registration while it lives (so that real readers do not interfere).
class ScopedEmptyVolumeRegistry {
public:
    ScopedEmptyVolumeRegistry();
    ~ScopedEmptyVolumeRegistry();

private:
    std::vector<VolumeFactory> fSaved;
};

}  // namespace salvor::test
