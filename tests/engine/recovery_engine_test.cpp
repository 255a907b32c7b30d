#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/data_folders.h"
#include "core/file_access.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "engine/recovery_test_fixture.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"

namespace salvor::test {
namespace {

using RecoveryEngine = EngineFixture;

TEST_F(RecoveryEngine, StartsWithTheDefaultOptions) {
    TRecovery& e = makeEngine(0);
    EXPECT_EQ(e.getOptions(), 0x80372Au);
    EXPECT_EQ(e.getVolumeType(), TFileSystemType::None);
    e.setOption(false, ~TRecoveryOptions{0});
    e.setOption(true, roDetDelInLostFileScan);
    EXPECT_TRUE(e.isOptionSet(roQuickScan | roDetDelInLostFileScan));
    EXPECT_FALSE(e.isOptionSet(roQuickScan));
    // The carving analyser's own switch decides the signature-matcher bit.
    ScopedRawAnalyser raw({}, record);
    TRecovery withCarving;
    EXPECT_TRUE(withCarving.isOptionSet(roUseSigMatcherInRawAnalyser));
}

TEST_F(RecoveryEngine, TheSourceDiskDecidesFileSystemsScenariosAndCache) {
    struct Case {
        const char* what;
        TDiskType type;
        bool whole;
        const char* mountPoint;
        uint32_t fileSystems;
        uint32_t scanTypes;
    };
    const Case cases[] = {
        {"optical disc", TDiskType::CD_DVD, true, "", 0x44, 0x6F},
        {"fixed whole disk", TDiskType::Fixed, true, "", 0x873, 0x6E},
        {"mounted partition", TDiskType::Fixed, false, "/mnt/data", 0x873, 0x77},
        {"unmounted partition", TDiskType::Removable, false, "", 0x873, 0x67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeDisk(16);
        disk->setDiskType(c.type);
        disk->setWholePhysicalDisk(c.whole);
        disk->setMountPoint(c.mountPoint);
        TRecovery& e = makeEngine(0);
        EXPECT_TRUE(e.setDisk(disk.get()));
        EXPECT_EQ(e.getFileSystems(), c.fileSystems);
        EXPECT_EQ(e.getScanTypes(), c.scanTypes);
        TearDown();
    }
    makeDisk(16);
    disk->setDiskType(TDiskType::Fixed);
    TRecovery& e = makeEngine(0);
    CapturedLog log;
    e.setCacheSize(TDiskType::Fixed, {5000, 5000});
    EXPECT_TRUE(e.setDisk(disk.get()));
    EXPECT_EQ(log.count("setDisk: fake, cacheSize=4096, ReadAheadSize=4096"), 1);
    // Every setDisk builds a new cache and closes only the opening it made.
    EXPECT_EQ(disk->getLockCount(), 1);
    EXPECT_TRUE(e.setDisk(nullptr));
    EXPECT_EQ(disk->getLockCount(), 0);
}

TEST_F(RecoveryEngine, RootUseCountNeverGoesBelowZero) {
    TRecovery& e = makeEngine(0);
    e.setRootItemInUse(false);
    EXPECT_EQ(e.getRootUseCount(), 0);
    e.setRootItemInUse(true);
    e.setRootItemInUse(true);
    e.setRootItemInUse(false);
    EXPECT_EQ(e.getRootUseCount(), 1);
}

// A thumbnail reader holds the tree and raises an event meanwhile: replacing the root on the GUI
// thread waits for the reader while serving its event, instead of both waiting for each other.
TEST_F(RecoveryEngine, ReplacingTheRootWaitsForReadersWhileServingTheirEvents) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    e.setRootItem(makeObject<TDummyVolumeItem>("old", nullptr, true));
    std::atomic<bool> release{false};
    auto worker = e.startOperationThread([&] {  // an active worker: events of other threads are queued
        e.events().waitUntil([&] { return release.load(); });
        return true;
    });
    std::thread reader([&] {
        e.setRootItemInUse(true);
        e.fireRecoveryStatusMsg("thumbnail");
        e.setRootItemInUse(false);
    });
    while (e.events().pendingCount() == 0) std::this_thread::yield();  // the reader waits for the GUI now
    EXPECT_EQ(e.getRootUseCount(), 1);
    e.setRootItem(makeObject<TDummyVolumeItem>("new", nullptr, true));
    reader.join();
    EXPECT_EQ(e.getRootItem()->getName(), "new");
    EXPECT_EQ(observer.statuses, std::vector<std::string>{"thumbnail"});
    release = true;
    e.events().notify();
    dispatcher.runUntilFinished(worker);
}

// A root that says, as it is freed, what a reader of the tree had seen by then.
class WatchedRoot : public TDummyVolumeItem {
public:
    explicit WatchedRoot(std::function<void()> onFree)
        : TDummyVolumeItem("old", nullptr, true), fOnFree(std::move(onFree)) {}
    ~WatchedRoot() override { fOnFree(); }

private:
    std::function<void()> fOnFree;
};

// A thumbnail reader raises the use count on its own thread after replacing the root on the GUI thread
// has waited for the readers, and before the tree is replaced: the old tree is freed only after that
// reader let it go (its result served on the GUI thread meanwhile).
TEST_F(RecoveryEngine, ReplacingTheRootWaitsForAReaderThatCameInAfterTheWait) {
    TRecovery& e = makeEngine(0);
    ManualDispatcher dispatcher(e);
    bool readerDone = false, readerDoneAtFree = false;
    int32_t useCountAtFree = -1;
    e.setRootItem(makeObject<WatchedRoot>([&] {
        useCountAtFree = e.getRootUseCount();
        readerDoneAtFree = readerDone;
    }));
    std::thread reader;
    e.setRootSwapHook([&] {
        if (reader.joinable()) return;
        reader = std::thread([&] {
            e.setRootItemInUse(true);
            e.events().runSync([&] { readerDone = true; });
            e.setRootItemInUse(false);
        });
        while (e.getRootUseCount() == 0) std::this_thread::yield();
    });
    e.setRootItem(makeObject<TDummyVolumeItem>("new", nullptr, true));
    dispatcher.runUntil([&] { return e.getRootUseCount() == 0; });
    reader.join();
    e.setRootSwapHook({});
    EXPECT_TRUE(readerDoneAtFree);
    EXPECT_EQ(useCountAtFree, 0);
    EXPECT_EQ(e.getRootItem()->getName(), "new");
}

// A swap hook left set runs no more once the engine is torn down: freeing the tree there replaces the
// root once more, and a hook that outlived its test would act on what the test has let go.
TEST_F(RecoveryEngine, TheEngineDropsItsSwapHookOnTeardown) {
    TRecovery& e = makeEngine(0);
    e.setRootItem(makeObject<TDummyVolumeItem>("old", nullptr, true));
    int calls = 0;
    e.setRootSwapHook([&] { ++calls; });
    e.setRootItem(makeObject<TDummyVolumeItem>("new", nullptr, true));
    EXPECT_EQ(calls, 1);
    engine.reset();
    EXPECT_EQ(calls, 1);
}

TEST_F(RecoveryEngine, VolumesGetNumberedRootsBelowTheEngineRoot) {
    makeDisk(16);
    TRecovery& e = makeEngine(0);
    CapturedLog log;
    EXPECT_EQ(e.addVolume(TFileSystemType::FAT, std::make_unique<FakeVolume>(disk.get(), nullptr)), nullptr);
    EXPECT_EQ(log.count("engine error: FRootItem=nil"), 1);
    e.setRootItem(makeObject<TDummyVolumeItem>("Lost", nullptr, true));
    TVolume* first = e.addVolume(TFileSystemType::FAT, std::make_unique<FakeVolume>(e.getDisk(), nullptr));
    TVolume* second = e.addVolume(TFileSystemType::FAT, std::make_unique<FakeVolume>(e.getDisk(), nullptr));
    ASSERT_TRUE(first && second);
    TVolumeItem* root = e.getRootItem();
    ASSERT_EQ(root->getChildCount(true), 2);
    EXPECT_EQ(root->getChild(0, true)->getName(), "Volume 1");
    EXPECT_EQ(root->getChild(1, true)->getName(), "Volume 2");
    EXPECT_EQ(root->getChild(1, true)->getVolume(), second);
    e.deleteRootItem();
    EXPECT_EQ(e.getRootItem(), nullptr);
    EXPECT_EQ(e.getVolumeCount(), 0u);
    EXPECT_EQ(FakeVolume::liveCount, 0);
}

TEST_F(RecoveryEngine, AnUnknownDiskLeavesAnUnmountedVolume) {
    makeDisk(16);
    TRecovery& e = makeEngine(0);
    CapturedLog log;
    e.openDiskAsVolume(true);
    ASSERT_NE(e.getVolume(), nullptr);
    EXPECT_FALSE(e.getVolume()->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_EQ(e.getVolume()->getRootItem(), nullptr);
    EXPECT_EQ(e.getRootItem(), nullptr);
    EXPECT_EQ(e.getVolumeType(), TFileSystemType::None);
    EXPECT_EQ(log.count("openDiskAsVolume: automount result=0"), 1);

    mountAs({});
    e.openDiskAsVolume(true);
    EXPECT_EQ(e.getVolumeType(), TFileSystemType::FAT);
    ASSERT_NE(e.getRootItem(), nullptr);
    EXPECT_EQ(e.getRootItem(), e.getVolume()->getRootItem());
    // The mounted volume's opening of the disk goes with it.
    e.setDisk(nullptr);
    EXPECT_EQ(disk->getLockCount(), 0);
}

TEST_F(RecoveryEngine, SavingPathsOnTheSourceAreRefused) {
    makeDisk(16);
    disk->setMountPoint("/mnt/Data");
    TRecovery& e = makeEngine(0);
    EXPECT_FALSE(e.isSavingPathSafe("/mnt/data/recovered"));
    EXPECT_FALSE(e.isSavingPathSafe("/MNT/DATA"));
    EXPECT_TRUE(e.isSavingPathSafe("/mnt/database"));
    EXPECT_TRUE(e.isSavingPathSafe("/home/user"));

    // A whole disk has no mount point, but a target on that disk is still on the source. The source
    // is a device node standing for the block device that holds the test's folder.
    const std::string target = sandbox.path("home");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const std::string sameDevice = sandbox.path("same-device");
    const std::string otherDevice = sandbox.path("other-device");
    if (::mknod(sameDevice.c_str(), S_IFBLK | 0600, st.st_dev) != 0 ||
        ::mknod(otherDevice.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0)
        GTEST_SKIP() << "no device nodes can be made here (not root?)";
    if (::access(Format("/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev)).c_str(), F_OK) != 0)
        GTEST_SKIP() << "the test folder lies on no block device";
    disk->setMountPoint("");
    disk->setDevicePath(sameDevice);
    EXPECT_FALSE(e.isSavingPathSafe(target + "/not/made/yet"));
    disk->setDevicePath(otherDevice);
    EXPECT_TRUE(e.isSavingPathSafe(target));
}

// A partition of an image reads the image file: the file, under any name, is the source too.
TEST_F(RecoveryEngine, APartitionOfAnImageIsCheckedAgainstTheImageFile) {
    const std::string home = sandbox.path("home");
    const std::string image = home + "/disk.img";
    writeFile(image, std::string(64 * 512, '\0'));
    ASSERT_EQ(::link(image.c_str(), (home + "/same.img").c_str()), 0);
    TImageDisk imageDisk(image);
    TPartition partition("p1", &imageDisk, 8, 63);
    TRecovery& e = makeEngine(0);
    ASSERT_TRUE(e.setDisk(&partition));
    EXPECT_FALSE(e.isSavingPathSafe(image));
    EXPECT_FALSE(e.isSavingPathSafe(home + "/same.img/out"));
    EXPECT_TRUE(e.isSavingPathSafe(home + "/out"));
    e.setDisk(nullptr);
}

TEST_F(RecoveryEngine, OnlyThePrivateTemporaryFolderIsDeleted) {
    // A temporary-folder setting that names the user's folder must not cost the user's files.
    const std::string userFolder = sandbox.path("home/keep");
    ASSERT_EQ(::mkdir(userFolder.c_str(), 0700), 0);
    writeFile(userFolder + "/precious.txt", "data");
    setDataWritePathTemplate(dwptTempData, userFolder + "/");
    {
        TRecovery e;
        EXPECT_EQ(e.getTempPath(), userFolder + "/");
    }
    EXPECT_EQ(readFile(userFolder + "/precious.txt"), "data");
    resetDataWritePathTemplates();
    std::string temp;
    {
        TRecovery e;
        temp = e.getTempPath();
        ASSERT_TRUE(isInsidePrivateTempDir(temp));
        writeFile(temp + "/view.jpg", "x");
    }
    EXPECT_FALSE(DirectoryExistsUNC(temp));
}

}  // namespace
}  // namespace salvor::test
