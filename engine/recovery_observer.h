#pragma once
// IRecoveryObserver: the engine's listener (the main window; a headless driver or a test elsewhere).
// While a worker runs, every call but RecoveryTranslate reaches it on the GUI thread; RecoveryTranslate
// runs on whichever thread asks. The observer is not owned by the engine and must outlive its use.

#include <cstdint>
#include <string>

#include "core/logger.h"

namespace salvor {

class TRecoveryThread;
class TVolumeItem;
class TRecoveryStatistic;

// The answer to an overwrite question.
using TConfirmAnswer = int32_t;
inline constexpr TConfirmAnswer kConfirmYes = 1;
inline constexpr TConfirmAnswer kConfirmNo = 2;
inline constexpr TConfirmAnswer kConfirmCancel = 3;
inline constexpr TConfirmAnswer kConfirmYesToAll = 4;
inline constexpr TConfirmAnswer kConfirmNoToAll = 5;

// The answers to the disk-full question: go on (into the engine's save path, which the observer may
// have changed) or cancel (any other value).
inline constexpr int32_t kDiskFullGoOn = 0;
inline constexpr int32_t kDiskFullCancel = 1;

class IRecoveryObserver {
public:
    virtual ~IRecoveryObserver() = default;

    // percent 0 to 100, or -1 when none can be given; false cancels the operation.
    virtual bool RecoveryProgress(double percent) = 0;
    virtual void RecoveryLogMsg(TLogLevel level, const std::string& text) = 0;
    // The worker ends right after this call; thread stays valid during it. The success flag is set.
    // Starting the next operation from here is allowed: the engine lets this worker end by itself.
    virtual void RecoveryThreadFinished(TRecoveryThread* thread) = 0;
    virtual void RecoveryStatusMsg(const std::string& text) = 0;
    virtual TConfirmAnswer RecoveryConfirmOverwrite(const std::string& fileName) = 0;
    // Partitions or lost volumes were added to a disk.
    virtual void diskListChanged() = 0;
    // Items were added under the folder.
    virtual void RecoverySearchItemsFound(TVolumeItem* folder) = 0;
    // The text for an engine key; called on the asking thread.
    virtual void RecoveryTranslate(const std::string& key, std::string& text) = 0;
    virtual void RecoveryInfoMsg(const std::string& text, int32_t value) = 0;
    // kDiskFullGoOn or kDiskFullCancel.
    virtual int32_t RecoveryDiskFull(const std::string& path, int64_t requiredBytes) = 0;
    virtual void RecoveryCounters(const TRecoveryStatistic& statistic) = 0;
};

}  // namespace salvor
