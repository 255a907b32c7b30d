#include "disk/disk_manager.h"

#include "core/format.h"
#include "disk/disk_tree_model.h"
#include "disk/image_disk.h"
#include "disk/linux_disk.h"
#include "disk/raid_disk.h"
#include "disk/test_disks.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace salvor {

TDiskManager::TDiskManager() {
    disks.reserve(16);
}

TDiskManager::~TDiskManager() {
    // Everything is closed before anything is freed: a partition put aside closes through its listed
    // parent, a listed RAID set through members that may have been put aside.
    for (std::unique_ptr<TDisk>& d : fRetired) d->teardown();
    clearDisks();
    releaseRetired([](const TDisk&) { return false; });
}

int32_t TDiskManager::getDiskCount() const {
    const auto count = static_cast<int32_t>(disks.size());
    log(TLogLevel::Debug, "getDiskCount=%d", count);
    return count;
}

TDisk* TDiskManager::getDisk(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= disks.size()) return nullptr;
    return disks[static_cast<size_t>(index)].get();
}

TDisk* TDiskManager::findDiskByID(const std::string& id) const {
    for (const auto& d : disks)
        if (d->getID() == id) return d.get();
    return nullptr;
}

bool TDiskManager::addDisk(std::unique_ptr<TDisk>& disk) {
    if (!disk) return false;
    const std::string id = disk->getID();
    log(TLogLevel::Info, "addDisk: ID=%s", id);
    if (const TDisk* listed = findDiskByID(id)) {
        log(TLogLevel::Warning, "addDisk - ID=%s already exists with name %s", id, listed->getName());
        return false;
    }
    disks.push_back(std::move(disk));
    return true;
}

void TDiskManager::clearDisks() {
    while (!disks.empty()) {
        std::unique_ptr<TDisk> last = std::move(disks.back());
        disks.pop_back();
        last->teardown();
    }
}

TDisk* TDiskManager::addImageDisk(const std::string& fileName, bool scanPartitions, ImageProblem* why) {
    log(TLogLevel::Info, "addImageDisk: %s", fileName);
    if (why) *why = {};
    std::unique_ptr<TImageDisk> opened = makeObject<TImageDisk>(fileName);
    if (const ImageProblem problem = opened->openProblem()) {
        // A file that is no readable image would only be listed as an empty disk of 0 bytes.
        log(TLogLevel::Warning, "addImageDisk: %s is not listed: %s", fileName,
            describeImageProblem(problem));
        opened->teardown();
        if (why) *why = problem;
        return nullptr;
    }
    // The same file again gives the disk that is listed; another file of the same name (in another
    // folder) is known by its path, and both show their folders.
    for (const std::unique_ptr<TDisk>& d : disks) {
        const auto* listed = dynamic_cast<const TImageDisk*>(d.get());
        std::error_code error;
        if (!listed || (listed->imageFileName() != fileName &&
                        !std::filesystem::equivalent(listed->imageFileName(), fileName, error)))
            continue;
        opened->teardown();
        return d.get();
    }
    if (findDiskByID(opened->getID())) opened->identifyByPath();
    std::unique_ptr<TDisk> image = std::move(opened);
    TDisk* disk = image.get();
    if (!addDisk(image)) {
        image->teardown();
        log(TLogLevel::Warning, "addImageDisk: %s is not listed: another disk has its ID", fileName);
        if (why) why->refusal = ImageRefusal::NameTaken;
        return nullptr;
    }
    nameImagesApart();
    if (scanPartitions) disk->scanPartitionTable();
    if (disk->getPartitionCount() > 0) {
        log(TLogLevel::Info, "image has partitions");
        disk->setWholePhysicalDisk(true);
    } else if (fMountProbe) {
        try {
            if (fMountProbe(*disk)) disk->setWholePhysicalDisk(false);  // the image is a volume
        } catch (const std::exception& e) {
            log(TLogLevel::Debug, "addImageDisk: the mount probe failed: %s", e.what());
        }
    }
    return disk;
}

void TDiskManager::nameImagesApart() {
    std::map<std::string, std::vector<TImageDisk*>> byName;
    for (const std::unique_ptr<TDisk>& d : disks)
        // Exactly image disks: the test mode's sparse disks have names of their own.
        if (auto* image = dynamic_cast<TImageDisk*>(d.get());
            image && std::string_view(image->diskKindName()) == "TImageDisk")
            byName[ImageBaseName(image->imageFileName())].push_back(image);
    for (const auto& [name, images] : byName) {
        // The fewest components of the paths that tell the images apart ("a/disk.img", "b/disk.img").
        size_t components = 1;
        for (; images.size() > 1 && components < 64; ++components) {
            std::set<std::string> tails;
            for (const TImageDisk* image : images)
                tails.insert(ImagePathTail(image->imageFileName(), components));
            if (tails.size() == images.size()) break;
        }
        for (TImageDisk* image : images) image->nameWithFolders(components);
    }
}

TDisk* TDiskManager::addRAIDDisk(std::unique_ptr<TDisk> raidDisk, bool scanPartitions) {
    if (!raidDisk) return nullptr;
    log(TLogLevel::Info, "addRAIDDisk: %s", raidDisk->getName());
    TDisk* disk = raidDisk.get();
    if (!addDisk(raidDisk)) {
        raidDisk->teardown();
        return nullptr;
    }
    if (scanPartitions) disk->scanPartitionTable();
    const bool partitioned = disk->getPartitionCount() > 0;
    if (partitioned) log(TLogLevel::Info, "RAID has partitions");
    disk->setWholePhysicalDisk(partitioned);
    return disk;
}

void TDiskManager::rereadPartitions(TDisk& raidDisk) {
    log(TLogLevel::Info, "rereadPartitions: %s", raidDisk.getName());
    for (std::unique_ptr<TDisk>& old : raidDisk.takePartitionList()) fRetired.push_back(std::move(old));
    raidDisk.scanPartitionTable();
    raidDisk.setWholePhysicalDisk(raidDisk.getPartitionCount() > 0);
}

namespace {

// What a refresh compares: the disk's ID, size, mount point and kind, and the same of each partition.
// The lost volumes a scan added to a disk are left out: a new listing never has them, and the disk keeps
// them when it is kept.
std::string diskShape(const TDisk& disk, int depth = 0) {
    std::string shape = disk.getID() + "|" + std::to_string(disk.getBlockCount()) + "|" +
                        disk.getMountPoint() + "|" + (disk.isWholePhysicalDisk() ? "w" : "v");
    if (depth > 8) return shape;
    for (uint32_t i = 0; i < disk.getPartitionCount(); ++i) {
        const TDisk* p = disk.getPartition(i);
        if (!p || p->isLost()) continue;
        shape += '[';
        shape += diskShape(*p, depth + 1);
        shape += ']';
    }
    return shape;
}

bool listedIn(const std::vector<std::unique_ptr<TDisk>>& list, const TDisk* disk) {
    return std::any_of(list.begin(), list.end(),
                       [disk](const std::unique_ptr<TDisk>& d) { return d.get() == disk; });
}

// Whether the listing made the set fresh again as old was: the same product and layout, and at each member
// index no member in both or, in both, a disk of its own listing of the same shape.
bool remadeSet(const TRAIDDisk& fresh, const std::vector<std::unique_ptr<TDisk>>& freshList,
               const TRAIDDisk& old, const std::vector<std::unique_ptr<TDisk>>& oldList) {
    if (fresh.productID() != old.productID() || !fresh.parameters().sameLayout(old.parameters()))
        return false;
    for (uint32_t m = 0; m < kMaxRAIDDisks; ++m) {
        const TDisk* a = fresh.getMemberDisk(m, false);
        const TDisk* b = old.getMemberDisk(m, false);
        if (!a && !b) continue;
        if (!a || !b || !listedIn(freshList, a) || !listedIn(oldList, b) || diskShape(*a) != diskShape(*b))
            return false;
    }
    return true;
}

// The disks the set reads: its members and the disks that hold them.
void addDisksReadBy(const TRAIDDisk& raid, std::vector<const TDisk*>& read) {
    for (uint32_t m = 0; m < kMaxRAIDDisks; ++m) {
        uint64_t first = 0;
        int depth = 0;
        for (const TDisk* d = raid.getMemberDisk(m, false); d && depth < 16;
             d = d->containingDisk(first), ++depth)
            read.push_back(d);
    }
}

}  // namespace

bool TDiskManager::membersListed(const TRAIDDisk& raid) const {
    auto listed = [this](const TDisk* member) {
        for (const std::unique_ptr<TDisk>& d : disks)
            if (d.get() == member || (d && d->findPartitionByID(member->getID()) == member)) return true;
        return false;
    };
    bool any = false;
    for (uint32_t m = 0; m < kMaxRAIDDisks; ++m)
        if (const TDisk* member = raid.getMemberDisk(m, false)) {
            if (!listed(member)) return false;
            any = true;
        }
    return any;
}

void TDiskManager::refreshDisks(const std::function<void()>& relist) {
    std::vector<std::unique_ptr<TDisk>> before;
    before.swap(disks);
    if (relist) relist();
    // A set the listing makes itself (test mode) is made anew, under a new name, by every listing. Made
    // again over members that did not change, it is the set listed before: that one stays, with its name,
    // its row and its members (kept below, as the disks of the new set match them).
    std::vector<std::pair<const TRAIDDisk*, TDisk*>> remade;  // the new set, the one listed before
    for (const std::unique_ptr<TDisk>& fresh : disks) {
        const auto* raid = dynamic_cast<const TRAIDDisk*>(fresh.get());
        if (!raid) continue;
        for (const std::unique_ptr<TDisk>& old : before) {
            const auto* oldRaid = dynamic_cast<const TRAIDDisk*>(old.get());
            const bool taken = std::any_of(remade.begin(), remade.end(),
                                           [&](const auto& pair) { return pair.second == old.get(); });
            if (oldRaid && !taken && remadeSet(*raid, disks, *oldRaid, before)) {
                remade.emplace_back(raid, old.get());
                break;
            }
        }
    }
    // Any other new set reads the new disks it was given: those stay, and a set made again that shares one
    // of them is new too.
    std::vector<const TDisk*> readByNewSets;
    for (bool changed = true; changed;) {
        changed = false;
        readByNewSets.clear();
        for (const std::unique_ptr<TDisk>& fresh : disks)
            if (const auto* raid = dynamic_cast<const TRAIDDisk*>(fresh.get());
                raid && std::none_of(remade.begin(), remade.end(),
                                     [&](const auto& pair) { return pair.first == raid; }))
                addDisksReadBy(*raid, readByNewSets);
        for (auto pair = remade.begin(); pair != remade.end(); ++pair) {
            std::vector<const TDisk*> read;
            addDisksReadBy(*pair->first, read);
            if (std::any_of(read.begin(), read.end(), [&](const TDisk* d) {
                    return std::find(readByNewSets.begin(), readByNewSets.end(), d) != readByNewSets.end();
                })) {
                remade.erase(pair);
                changed = true;
                break;
            }
        }
    }
    size_t kept = 0;
    std::vector<const TDisk*> keptSets;
    // The new set goes before its members do: it is closed while they are still there.
    for (const auto& pair : remade) {
        // Plain names, not structured bindings: clang before version 16 (the fuzz build's) refuses a lambda
        // that captures a binding.
        const TDisk* made = pair.first;
        const TDisk* listed = pair.second;
        const auto fresh = std::find_if(disks.begin(), disks.end(),
                                        [made](const std::unique_ptr<TDisk>& d) { return d.get() == made; });
        const auto old =
            std::find_if(before.begin(), before.end(),
                         [listed](const std::unique_ptr<TDisk>& d) { return d.get() == listed; });
        (*fresh)->teardown();
        *fresh = std::move(*old);
        keptSets.push_back(fresh->get());
        ++kept;
    }
    for (std::unique_ptr<TDisk>& fresh : disks) {
        if (std::find(readByNewSets.begin(), readByNewSets.end(), fresh.get()) != readByNewSets.end() ||
            std::find(keptSets.begin(), keptSets.end(), fresh.get()) != keptSets.end())
            continue;
        const std::string shape = diskShape(*fresh);
        for (std::unique_ptr<TDisk>& old : before) {
            if (!old || diskShape(*old) != shape) continue;
            fresh->teardown();
            fresh = std::move(old);
            ++kept;
            break;
        }
    }
    // A RAID set the user put together is no device of the machine, so no listing has it: it stays listed
    // while every member it reads still is (kept above as the same object).
    for (std::unique_ptr<TDisk>& old : before) {
        const auto* raid = dynamic_cast<const TRAIDDisk*>(old.get());
        if (!raid || findDiskByID(raid->getID()) || !membersListed(*raid)) continue;
        disks.push_back(std::move(old));
        ++kept;
    }
    for (std::unique_ptr<TDisk>& old : before)
        if (old) {
            log(TLogLevel::Info, "refreshDisks: %s went or changed; kept aside", old->getName());
            fRetired.push_back(std::move(old));
        }
    log(TLogLevel::Info, "refreshDisks: %d disk(s) listed, %d kept, %d aside", disks.size(), kept,
        fRetired.size());
}

void TDiskManager::releaseRetired(const std::function<bool(const TDisk& disk)>& inUse) {
    std::vector<std::unique_ptr<TDisk>> keep;
    while (!fRetired.empty()) {
        std::unique_ptr<TDisk> disk = std::move(fRetired.back());
        fRetired.pop_back();
        if (inUse && inUse(*disk)) {
            keep.push_back(std::move(disk));
            continue;
        }
        disk->teardown();
    }
    fRetired = std::move(keep);
}

void TDiskManager::dumpTree() {
    TDiskManagerTreeModel model(this, true, true);
    DumpTreeModel(model, 99, TLogLevel::Info);
}

void TDiskManager::scanForDisks() {
    log(TLogLevel::Info, "TDiskManager.scanForDisks - entered");
    clearDisks();
    addTestDisks();
    log(TLogLevel::Info, "TDiskManager.scanForDisks - done");
}

namespace {

constexpr size_t kMaxTestImages = 1000;
constexpr int kMaxTestFolderDepth = 16;

// Files named "*.?mg" (.img, .dmg) below the folder, sorted, links not followed.
std::vector<std::string> findTestImages(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it =
             fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator() && found.size() < kMaxTestImages; it.increment(ec)) {
        if (it.depth() >= kMaxTestFolderDepth) it.disable_recursion_pending();
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && name.size() >= 4 &&
            name.compare(name.size() - 4, 1, ".") == 0 && name.compare(name.size() - 2, 2, "mg") == 0)
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

void TDiskManager::addTestDisks() {
    log(TLogLevel::Info,
        "scanForDisks: looking for test images (in folder specified by SALVORTESTROOT env var)");
    const char* root = std::getenv("SALVORTESTROOT");
    if (!root || !*root) return;
    const std::string imagesPath = std::string(root) + "/images";
    log(TLogLevel::Info, "SALVORTESTROOT=%s, imagesPath=%s", std::string(root), imagesPath);
    std::error_code ec;
    if (!std::filesystem::is_directory(imagesPath, ec)) {
        log(TLogLevel::Error, "imagesPath=%s does not exist", imagesPath);
        return;
    }
    const std::vector<std::string> images = findTestImages(imagesPath);
    log(TLogLevel::Info, "imagesPath exists. Adding %d test images and internal simDisks.", images.size());
    for (const std::string& image : images) addImageDisk(image, scanPartitionTables);
    for (const char* name : {"fat_ok.img", "ntfs_2048_ok.img", "hfs_ok.img", "ext3_ok.img"}) {
        const std::string path = imagesPath + "/" + name;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::unique_ptr<TDisk> sparse = makeObject<TSparseDisk>(path);
        log(TLogLevel::Info, "Adding sparse disk \"%s\", path=%s", sparse->getName(), path);
        if (!addDisk(sparse)) sparse->teardown();
    }
    addSimulatedRaidSets();
    std::unique_ptr<TDisk> sim = makeObject<TFileSystemSimDisk>();
    if (!addDisk(sim)) sim->teardown();
    addTestRaidImages();
}

void TDiskManager::addSimulatedRaidSets() {
    // Each scan numbers its simulators from 0, so that the members are found by the same IDs every time.
    raidSimulators.clear();
    const auto* source = dynamic_cast<const TImageDisk*>(findDiskByID("ImageDisk_hfs_2partitions.dmg"));
    if (!source) return;
    struct Row {
        const char* name;
        TRAIDType type;
        TParityRotation rotation;
        uint32_t members;
    };
    const Row rows[] = {{"winraid0", TRAIDType::RAID0, TParityRotation::none, 2},
                        {"winraid5", TRAIDType::RAID5, TParityRotation::backwarddyn, 3}};
    for (int row = 0; row < 2; ++row) {
        const Row& r = rows[row];
        const TRAIDParameters parameters(r.type, r.members, 63, 128, r.rotation);
        // The simulator reads its own opening of the image: its members stay readable when a refresh puts
        // the listed image aside.
        std::shared_ptr<TRAIDSimulator> simulator =
            TRAIDSimulator::CreateOverImageFile(*this, source->imageFileName(), parameters, row);
        if (!simulator) continue;
        raidSimulators.push_back(simulator);
        auto raid = std::make_unique<TRAIDDisk>(r.name);
        std::array<TDisk*, kMaxRAIDDisks> members{};
        for (uint32_t m = 0; m < r.members; ++m)
            members[m] = findDiskByID(Format("RAIDSIM%.2d_%.2d", row, m));
        raid->setLayout(members, parameters);
        addRAIDDisk(std::move(raid), true);
    }
}

void TDiskManager::addTestRaidImages() {
    struct Set {
        const char* prefix;
        const char* name;
        TParityRotation rotation;
        uint64_t firstSector;
    };
    for (const Set& set : {Set{"win_raid5", "winraid5", TParityRotation::backwarddyn, 63},
                           Set{"sil_raid5", "sil5", TParityRotation::forward, 0}}) {
        const std::string first = Format("ImageDisk_%s_1.img", set.prefix);
        if (!findDiskByID(first)) continue;
        log(TLogLevel::Info, "%s - %s image found", first, set.name);
        const TRAIDParameters parameters(TRAIDType::RAID5, 3, set.firstSector, 128, set.rotation);
        auto raid = std::make_unique<TRAIDDisk>(set.name);
        std::array<TDisk*, kMaxRAIDDisks> members{};
        for (uint32_t m = 0; m < 3; ++m)
            members[m] = findDiskByID(Format("ImageDisk_%s_%d.img", set.prefix, m + 1));
        raid->setLayout(members, parameters);
        raid->setRefDisk(findDiskByID(Format("ImageDisk_%s_disk.img", set.prefix)));
        raid->determineRefDiskLayout();
        addRAIDDisk(std::move(raid), true);
    }
}

std::unique_ptr<TDiskManager> CreateDiskManager() {
    return makeObject<TLinuxDiskManager>();
}

}  // namespace salvor
