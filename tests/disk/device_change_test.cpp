// Device events: what each kernel event of a block device means, and a real loop device attached and
// detached while the notifier runs (as root; skipped where loop devices or the kernel's events cannot be
// had). The listeners run on the thread that serves the engine's queue.

#include "disk/device_change.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/event_queue.h"
#include "disk/loop_device.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::LoopDevice;
using salvor::test::TempFolder;

// Each row goes through classifyBlockEvent, and an empty optional stands for an event that is to
// be ignored. No device is needed, since the earlier presence and the sector count are handed in.
TEST(DeviceChange, BlockEventsBecomeArrivalsAndRemovals) {
    struct Case {
        const char* action;
        const char* name;
        bool wasPresent;
        uint64_t sectors;
        std::optional<DeviceAction> result;
    };
    // The action alone does not decide: a change of loop3 with 131072 sectors is an arrival when
    // it was absent, and one with 0 sectors a removal when it was present, while sr0 gives a node
    // change in both its rows. Empty names and names with a slash or a blank give nothing.
    const Case cases[] = {
        {"add", "sdb", false, 30031872, DeviceAction::Arrival},
        {"add", "sdb1", false, 2048, DeviceAction::Arrival},
        {"add", "loop8", false, 0, std::nullopt},                   // an empty loop device node
        {"change", "loop3", false, 131072, DeviceAction::Arrival},  // a loop device got its file
        {"change", "loop3", true, 0, DeviceAction::Removal},        // and lost it
        {"change", "sr0", true, 1401088, DeviceAction::NodeChange},
        {"change", "sr0", false, 0, DeviceAction::NodeChange},
        {"remove", "sdb1", true, 0, DeviceAction::Removal},
        {"remove", "loop8", false, 0, std::nullopt},
        {"bind", "sdb", false, 100, std::nullopt},
        {"add", "../../etc", false, 100, std::nullopt},
        {"add", "", false, 100, std::nullopt},
        {"add", "sd b", false, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.name);
        const auto e = classifyBlockEvent(c.action, c.name, false, c.wasPresent, c.sectors);
        // Both must agree on having a value before either is dereferenced below.
        ASSERT_EQ(e.has_value(), c.result.has_value());
        if (e) {
            EXPECT_EQ(e->action, *c.result);
            EXPECT_EQ(e->deviceName, c.name);
        }
    }
    // Bit 0 is A, so bits 4 and 5 are E and F, and the higher one wins. Bit 31 lies past Z (bit
    // 25) and gives 0, as an empty mask does.
    EXPECT_EQ(DriveLetterFromUnitMask((1u << 4) | (1u << 5)), 'F');
    EXPECT_EQ(DriveLetterFromUnitMask(0), 0);
    EXPECT_EQ(DriveLetterFromUnitMask(1u << 31), 0);
}

TEST(DeviceChange, LoopDeviceGivesOneArrivalAndOneRemoval) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    EventQueue queue;
    auto change = makeObject<TDeviceChange>(queue);
    if (!change->listening()) GTEST_SKIP() << change->whyNotListening();

    std::string loopName;
    int arrivals = 0, removals = 0;
    bool offThread = false;
    const std::thread::id self = std::this_thread::get_id();
    // The queue is first served in waitUntil, after loopName is set, so an arrival queued during
    // the attach still matches. Events of other devices are not counted.
    change->OnArrival = [&](TDeviceChange& sender) {
        offThread |= std::this_thread::get_id() != self;
        EXPECT_EQ(sender.deviceType, 5u);
        if (sender.deviceName == loopName) ++arrivals;
    };
    change->OnRemove = [&](TDeviceChange& sender) {
        offThread |= std::this_thread::get_id() != self;
        if (sender.deviceName == loopName) ++removals;
    };

    // A failing run must not wait for ever: a watchdog wakes the queue after a generous time.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false, gaveUp = false;
    std::thread watchdog([&] {
        std::unique_lock l(lock);
        // False means that the 60 seconds ran out with finished still unset; the notify then makes
        // waitUntil look at given() again.
        if (!done.wait_for(l, std::chrono::seconds(60), [&] { return finished; })) {
            gaveUp = true;
            queue.notify();
        }
    });
    auto finish = [&] {
        {
            std::scoped_lock l(lock);
            // Set under the lock, so that the watchdog cannot test the flag, miss the change and
            // sleep through the notify.
            finished = true;
        }
        done.notify_all();
        watchdog.join();
    };
    auto given = [&] {
        std::scoped_lock l(lock);
        return gaveUp;
    };

    TempFolder temp;
    const std::string file = temp / "loop.img";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // 1 MiB is 2048 sectors; a loop device with 0 sectors would give no arrival.
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        ::close(fd);
    }
    std::optional<LoopDevice> loop;
    loop.emplace(file, false);
    if (loop->path().empty()) {
        finish();
        GTEST_SKIP() << loop->whyNot();
    }
    loopName = loop->name();
    queue.waitUntil([&] { return arrivals > 0 || given(); });
    EXPECT_EQ(arrivals, 1);
    ASSERT_TRUE(loop->detach());
    queue.waitUntil([&] { return removals > 0 || given(); });
    finish();
    // Checked again because a second arrival could have been queued behind the first.
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(offThread);
}
