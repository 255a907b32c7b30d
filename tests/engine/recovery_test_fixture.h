#pragma once
// A fake disk, a scripted volume and an engine over them, with data folders in a private place and a
// manual clock, for the engine's tests.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/settings_sandbox.h"
#include "core/stop_watch.h"
#include "engine/recovery.h"
#include "support/fake_analyser.h"
#include "support/fake_disk.h"
#include "support/fake_volume.h"
#include "support/manual_dispatcher.h"

namespace salvor::test {

inline uint32_t fsBit(TFileSystemType type) {
    return 1u << static_cast<uint32_t>(type);
}

class EngineFixture : public ::testing::Test {
protected:
    void TearDown() override {
        engine.reset();
        disk.reset();
    }
    void makeDisk(uint64_t blocks, uint32_t blockSize = 512) {
        disk = std::make_unique<FakeDisk>(blocks, blockSize);
    }
    // Every automount finds a volume of this shape (as FAT).
    void mountAs(const ScanVolumeShape& shape) {
        volumeClass.reset();
        volumeClass.emplace(TFileSystemType::FAT,
                            [shape](TDisk* d, TScanParams* p) -> std::unique_ptr<TVolume> {
                                return std::make_unique<ScanFakeVolume>(d, p, shape);
                            });
    }
    TRecovery& makeEngine(uint32_t fileSystems) {
        engine = std::make_unique<TRecovery>();
        if (disk) {
            EXPECT_TRUE(engine->setDisk(disk.get()));
        }
        engine->setFileSystems(fileSystems);
        return *engine;
    }

    SettingsSandbox sandbox;
    ManualClock clock{1000000};
    ScopedDefaultClock useClock{clock};
    ScopedEmptyVolumeRegistry noVolumes;
    std::optional<ScopedVolumeClass> volumeClass;
    std::shared_ptr<ScanRecord> record = std::make_shared<ScanRecord>();
    std::unique_ptr<FakeDisk> disk;
    std::unique_ptr<TRecovery> engine;
};

}  // namespace salvor::test
