/*
 * Mounts a fake disk through TRecoveryMounter, with fake readers registered per file system type,
 * and checks which types are tried, what the caller gets back and whether the disk's lock count is
 * balanced afterwards. Readers are registered for the length of a test by scoped objects, so these
 * must still be alive when the mount call is made. The fake volumes write to a mount log and a
 * live count that are static and so shared between tests; the fixture clears the log before each
 * of its tests. Two tests stand outside the fixture: one looks for a reader registered at static
 * initialisation, the other covers the analyser factory.
 */
#include "engine/mounter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "disk/cached_disk.h"
#include "engine/analyser.h"
#include "engine/recovery_params.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "support/fake_disk.h"
#include "support/fake_volume.h"

namespace salvor {
namespace {

using test::FakeDisk;
using test::FakeMount;
using test::FakeVolume;
using test::ScopedVolumeClass;

// As a reader registers itself: a static registrar in a linked object file.
const VolumeClassRegistrar kReiserRegistrar(TFileSystemType::Reiser, [](TDisk* disk, TScanParams* params) {
    // The tag marks volumes made by this registrar, so the test below can tell that this very
    // factory was called.
    return std::make_unique<FakeVolume>(disk, params, true, "static");
});

TEST(VolumeFactory, StaticRegistrarsAreKept) {
    ASSERT_TRUE(IsVolumeClassRegistered(TFileSystemType::Reiser));
    auto volume = createVolumeInstance(TFileSystemType::Reiser, nullptr, nullptr);
    ASSERT_TRUE(volume);
    EXPECT_EQ(static_cast<FakeVolume*>(volume.get())->tag, "static");
}

class MounterTest : public ::testing::Test {
protected:
    // The log outlives a single test, and the tests compare it as a whole, so entries left by an
    // earlier one would make them fail.
    MounterTest() : disk(64, 512, "fake") { FakeVolume::mountLog().clear(); }
    ~MounterTest() override { disk.teardown(); }
    // Declared first, so it is in place before a test body registers a class and is destroyed
    // after the other members.
    test::ScopedEmptyVolumeRegistry emptyRegistry;
    FakeDisk disk;
    TScanParams params;
    // Keeps to the address of params, which therefore has to be declared before it and outlive it.
    TRecoveryMounter mounter{&params};
};

// Seven types are tried in a fixed order, and UDF, between EXT2/3 and ISO, has no class here. It
// leaves a warning but no entry in the mount log, and the search still goes on to ISO and HFS.
TEST_F(MounterTest, AutomountTriesTheOrderAndFreesFailures) {
    test::CapturedLog log;
    // Registered in another order than they are tried; all but HFS fail.
    ScopedVolumeClass hfs(TFileSystemType::HFS, FakeMount::Succeeds);
    ScopedVolumeClass iso(TFileSystemType::ISO, FakeMount::Fails);
    ScopedVolumeClass fat(TFileSystemType::FAT, FakeMount::Fails);
    ScopedVolumeClass exfat(TFileSystemType::ExFAT, FakeMount::Fails);
    ScopedVolumeClass ntfs(TFileSystemType::NTFS, FakeMount::Fails);
    ScopedVolumeClass ext(TFileSystemType::EXT2_3, FakeMount::Fails);
    // Starts as a type that fails, so finding HFS here later proves that automount wrote the
    // result.
    TFileSystemType type = TFileSystemType::FAT;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
    EXPECT_EQ(FakeVolume::mountLog(),
              (std::vector<std::string>{"ExFAT", "FAT", "NTFS", "EXT2/3", "ISO", "HFS"}));
    EXPECT_EQ(log.count("createVolumeInstance: WARNING: not activated or not yet supported (UDF)"), 1);
    EXPECT_EQ(log.count("mount succeeded with fs=HFS"), 1);
    EXPECT_EQ(type, TFileSystemType::HFS);
    ASSERT_TRUE(volume);
    EXPECT_EQ(FakeVolume::liveCount, 1);  // the failed ones are gone
    EXPECT_NE(volume->getRootItem(), nullptr);
    EXPECT_EQ(volume->getScanParams(), &params);
    // The mounted volume holds the disk's one opening and gives it back when it goes.
    EXPECT_EQ(disk.getLockCount(), 1);
    volume.reset();
    EXPECT_EQ(disk.getLockCount(), 0);
    EXPECT_FALSE(disk.deviceOpen());
}

// Both classes would mount. FAT comes before NTFS in the order, so the log holds FAT alone.
// Passing false as the second argument leaves the mounted volume without a root item.
TEST_F(MounterTest, FirstSuccessWins) {
    ScopedVolumeClass fat(TFileSystemType::FAT, FakeMount::Succeeds);
    ScopedVolumeClass ntfs(TFileSystemType::NTFS, FakeMount::Succeeds);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&disk, false, type, volume));
    EXPECT_EQ(type, TFileSystemType::FAT);
    EXPECT_EQ(volume->getRootItem(), nullptr);
    EXPECT_EQ(FakeVolume::mountLog(), (std::vector<std::string>{"FAT"}));
}

// Type and volume go in already filled, so the checks prove that a failed automount resets both:
// the type to None, the pointer to empty. A live count of 0 covers the volume passed in as well as
// the FAT one that failed.
TEST_F(MounterTest, NothingMountsLeavesTheDiskAsItWas) {
    test::CapturedLog log;
    ScopedVolumeClass fat(TFileSystemType::FAT, FakeMount::Fails);
    disk.open(false);  // an earlier opening stays
    TFileSystemType type = TFileSystemType::FAT;
    std::unique_ptr<TVolume> volume = std::make_unique<FakeVolume>(&disk, &params);
    EXPECT_FALSE(mounter.automount(&disk, true, type, volume));
    EXPECT_EQ(type, TFileSystemType::None);
    EXPECT_FALSE(volume);
    EXPECT_EQ(FakeVolume::liveCount, 0);
    EXPECT_EQ(disk.getLockCount(), 1);
    // Six types have no class here: each warns once.
    EXPECT_EQ(log.count("not activated or not yet supported"), 6);
    disk.close();

    EXPECT_FALSE(mounter.automount(nullptr, true, type, volume));
    EXPECT_EQ(log.count("ERROR: TRecoveryMounter > disk=nil"), 1);
}

// mountAs tries the given type alone: NTFS fails although FAT is registered and would mount. After
// each failure the lock count is back at 0, also for types that have no class.
TEST_F(MounterTest, MountAsOneType) {
    test::CapturedLog log;
    ScopedVolumeClass fat(TFileSystemType::FAT, FakeMount::Succeeds);
    ScopedVolumeClass ntfs(TFileSystemType::NTFS, FakeMount::Fails);
    std::unique_ptr<TVolume> volume;
    EXPECT_FALSE(mounter.mountAs(&disk, true, TFileSystemType::NTFS, volume));
    EXPECT_FALSE(volume);
    EXPECT_EQ(disk.getLockCount(), 0);
    for (TFileSystemType type : {TFileSystemType::UDF, TFileSystemType::Raw}) {
        EXPECT_FALSE(mounter.mountAs(&disk, true, type, volume));
        EXPECT_EQ(disk.getLockCount(), 0);
    }
    EXPECT_EQ(log.count("createVolumeInstance: WARNING: not activated or not yet supported (Raw)"), 1);
    ASSERT_TRUE(mounter.mountAs(&disk, true, TFileSystemType::FAT, volume));
    EXPECT_EQ(log.count("INFO: TRecoveryMounter > mount of fake succeeded. fs=FAT"), 1);
    EXPECT_EQ(disk.getLockCount(), 1);
    volume.reset();
    EXPECT_EQ(disk.getLockCount(), 0);
    EXPECT_FALSE(mounter.mountAs(nullptr, true, TFileSystemType::FAT, volume));
    EXPECT_EQ(log.count("ERROR: TRecoveryMounter > disk=nil!"), 1);
}

// A reader can throw while its factory makes the volume or later from mount(). In both cases the
// exception has to reach the caller with the disk's opening given back.
TEST_F(MounterTest, ReaderExceptionsPassThroughWithoutLeaks) {
    // ExFAT is first in the automount order, so the exception comes before another reader gets its
    // turn.
    ScopedVolumeClass exfat(TFileSystemType::ExFAT, [](TDisk*, TScanParams*) -> std::unique_ptr<TVolume> {
        throw std::runtime_error("constructor failed");
    });
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    EXPECT_THROW(mounter.automount(&disk, true, type, volume), std::runtime_error);
    EXPECT_EQ(disk.getLockCount(), 0);

    class TThrowingVolume : public FakeVolume {
    public:
        using FakeVolume::FakeVolume;
        bool mount(bool) override { throw std::runtime_error("mount failed"); }
    };
    // Here the volume is fully built before mount() throws, so the live count of 0 at the end
    // shows that it was destroyed on the way out.
    ScopedVolumeClass fat(TFileSystemType::FAT, [](TDisk* d, TScanParams* p) -> std::unique_ptr<TVolume> {
        return std::make_unique<TThrowingVolume>(d, p);
    });
    EXPECT_THROW(mounter.mountAs(&disk, true, TFileSystemType::FAT, volume), std::runtime_error);
    EXPECT_EQ(disk.getLockCount(), 0);
    EXPECT_EQ(FakeVolume::liveCount, 0);
}

TEST_F(MounterTest, CacheIsDroppedBeforeMounting) {
    TCachedDisk cache(&disk, 0x10000, 0x1000);
    std::vector<uint8_t> buffer(512);
    cache.open(false);
    ASSERT_TRUE(cache.read(buffer, 0));
    // Without a filled line the check in the factory below would pass even if nothing were
    // dropped.
    ASSERT_GT(cache.lineCount(), 0u);
    // The check sits in the factory because that runs inside mountAs: the cache must be empty by
    // the time the volume is made, before it can read anything.
    ScopedVolumeClass fat(TFileSystemType::FAT, [&](TDisk* d, TScanParams* p) -> std::unique_ptr<TVolume> {
        EXPECT_EQ(cache.lineCount(), 0u);
        return std::make_unique<FakeVolume>(d, p, true);
    });
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.mountAs(&cache, false, TFileSystemType::FAT, volume));
    // The volume goes before the cache is closed and torn down, since it holds the cache as its
    // disk.
    volume.reset();
    cache.close();
    cache.teardown();
}

// Overrides the scan steps with empty bodies; the test needs only an object whose class name it
// can recognise.
class TCountingAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TCountingAnalyser)
    using TAbstractAnalyser::TAbstractAnalyser;
    void scanBegin() override {}
    void scan() override {}
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return 0; }
    bool canSkipBlock(bool, int64_t) override { return false; }
};

TEST(AnalyserFactory, MakesRegisteredClassesOnly) {
    test::CapturedLog log;
    // Registering returns the factory that was there before. It is put back below, so the registry
    // is left as it was found.
    const AnalyserFactory previous = RegisterAnalyserClass(
        TFileSystemType::EXT2_3, [](TRecovery* r) { return std::make_unique<TCountingAnalyser>(r); });
    EXPECT_TRUE(IsAnalyserClassRegistered(TFileSystemType::EXT2_3));
    auto analyser = createAnalyserInstance(TFileSystemType::EXT2_3, nullptr);
    ASSERT_TRUE(analyser);
    EXPECT_STREQ(analyser->className(), "TCountingAnalyser");
    RegisterAnalyserClass(TFileSystemType::EXT2_3, previous);
    EXPECT_FALSE(createAnalyserInstance(TFileSystemType::OS, nullptr));
    // Numbers cast to the enum, 77 here and -1 below, have to be turned down: no analyser is made
    // and no class is registered.
    EXPECT_FALSE(createAnalyserInstance(static_cast<TFileSystemType>(77), nullptr));
    EXPECT_EQ(log.count("createAnalyserInstance: WARNING: not activated or not yet supported (OS)"), 1);
    EXPECT_FALSE(RegisterVolumeClass(static_cast<TFileSystemType>(-1), {}));
}

}  // namespace
}  // namespace salvor
