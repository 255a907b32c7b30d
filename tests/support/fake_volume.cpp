/*
 * Builds volumes and item trees in memory from FakeEntry descriptions, and swaps volume factories
 * in the registry for the length of a scope. An item keeps its children as plain entries and turns
 * them into items when addChildren() is called, so tests can count and time listings. Scopes that
 * touch the same type must end in reverse order, since each restores the factory it found.
 */
#include "support/fake_volume.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/recovery_types.h"

namespace salvor::test {

std::atomic<int> FakeVolumeItem::totalAddChildrenCalls{0};
std::atomic<int> FakeVolume::liveCount{0};

FakeEntry fakeFile(std::string name, std::string data, uint32_t date, int64_t id) {
    FakeEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.dateModified = date;
    e.id = id;
    return e;
}

FakeEntry fakeFolder(std::string name, std::vector<FakeEntry> children) {
    FakeEntry e;
    e.name = std::move(name);
    e.folder = true;
    e.children = std::move(children);
    return e;
}

FakeVolumeItem::FakeVolumeItem(std::string name, TVolume* volume, bool isContainer, std::string data)
    : TVolumeItem(std::move(name), volume, isContainer), data(std::move(data)) {}

std::unique_ptr<FakeVolumeItem> FakeVolumeItem::fromEntry(const FakeEntry& entry, TVolume* volume) {
    auto item = std::make_unique<FakeVolumeItem>(entry.name, volume, entry.folder, entry.data);
    item->dateModified = entry.dateModified;
    item->id = entry.id;
    // Copies only the descriptions; the child items are made later by addChildren().
    item->listing = entry.children;
    return item;
}

// Gives a short count at the end of the data: with 10 bytes, reading 16 at offset 7 returns 3. The
// offset test comes first because the subtraction would otherwise wrap.
size_t FakeVolumeItem::readFileAt(std::span<uint8_t> out, uint64_t offset) {
    if (isContainer() || out.empty() || offset >= data.size()) return 0;
    const auto n = std::min<size_t>(out.size(), data.size() - static_cast<size_t>(offset));
    std::memcpy(out.data(), data.data() + offset, n);
    return n;
}

// Depth 0 lists this folder alone, and each further step goes one level down. The call is counted
// and the hook run even for a file, which then returns false.
bool FakeVolumeItem::addChildren(int32_t depth) {
    ++addChildrenCalls;
    ++totalAddChildrenCalls;
    if (beforeListing) beforeListing();
    if (!isContainer()) return false;
    for (const FakeEntry& entry : listing) {
        auto child = fromEntry(entry, getVolume());
        // Ownership moves into addChild(), so the plain pointer is taken before, and used only if
        // the child was accepted.
        FakeVolumeItem* raw = child.get();
        if (addChild(std::move(child)) && depth > 0) raw->addChildren(depth - 1);
    }
    return true;
}

FakeVolume::FakeVolume(TDisk* disk, TScanParams* scanParams, bool mountResult, std::string tag)
    : TVolume(disk, scanParams), mountResult(mountResult), tag(std::move(tag)) {
    ++liveCount;
}

FakeVolume::~FakeVolume() {
    --liveCount;
}

// One log for all fake volumes in the process, failed mounts included. It has no lock, so mounts
// must not run in parallel with each other or with a reader.
std::vector<std::string>& FakeVolume::mountLog() {
    static std::vector<std::string> log;
    return log;
}

bool FakeVolume::mount(bool addRootItem) {
    ++mountCalls;
    mountLog().push_back(tag);
    setFlag(flag_mountSuccess, false);
    if (!mountResult) return false;
    setFlag(flag_mountSuccess, true);
    setFlag(flag_notyetmounted, false);
    if (addRootItem) createRootItem(tag);
    return true;
}

ScopedVolumeClass::ScopedVolumeClass(TFileSystemType type, VolumeFactory factory)
    : fType(type), fPrevious(RegisterVolumeClass(type, std::move(factory))) {}

// Turns the wanted outcome into a bool that the factory captures, and tags the volumes with the
// type's name, which is what mountLog() then shows.
ScopedVolumeClass::ScopedVolumeClass(TFileSystemType type, FakeMount mount)
    : ScopedVolumeClass(type,
                        [type, mountResult = mount == FakeMount::Succeeds](
                            TDisk* disk, TScanParams* params) -> std::unique_ptr<TVolume> {
                            return std::make_unique<FakeVolume>(disk, params, mountResult,
                                                                FileSystemTypeName(type));
                        }) {}

ScopedVolumeClass::~ScopedVolumeClass() {
    RegisterVolumeClass(fType, std::move(fPrevious));
}

// Registers an empty factory for every type and saves the old ones in type order, so that the
// destructor can use the type as index. A ScopedVolumeClass made inside this scope must end first,
// or it would put an empty factory back over the restored one.
ScopedEmptyVolumeRegistry::ScopedEmptyVolumeRegistry() {
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t)
        fSaved.push_back(RegisterVolumeClass(static_cast<TFileSystemType>(t), {}));
}

ScopedEmptyVolumeRegistry::~ScopedEmptyVolumeRegistry() {
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t)
        RegisterVolumeClass(static_cast<TFileSystemType>(t), std::move(fSaved[static_cast<size_t>(t)]));
}

}  // namespace salvor::test
