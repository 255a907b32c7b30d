/*
 * Keeps the state of a long operation's run: clears the counters between runs, passes events to
 * installed callbacks and collects what went wrong. Each derived Reset calls the base one first
 * and then clears its own totals, while settings such as the buffer, the destination or the wipe
 * method stay. A save reports trouble through the add methods, which count without limit but name
 * at most namedFailures entries. The wipe's buffer and method must be set before the buffer is
 * filled.
 */
#include "engine/recovery_params.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace salvor {

// --- TGeneralParams ---

TGeneralParams::TGeneralParams(TRecoveryOptions options) : options(options) {}

void TGeneralParams::Reset() {
    cancelled = false;
    currentItem = nullptr;
    currentName.clear();
    bytesDone = 0;
    itemsDone = 0;
}

void TGeneralParams::progress(TVolumeItem* item) {
    if (OnProgress) OnProgress(item, *this);
}

bool TGeneralParams::checkCancel(TVolumeItem* item) {
    // The latest answer replaces the earlier one, so a false after a true clears cancelled again.
    if (OnCheckCancel) cancelled = OnCheckCancel(item, *this);
    return cancelled;
}

void TGeneralParams::itemBegin(TVolumeItem* item) {
    if (OnItemBegin) OnItemBegin(item, *this);
}

void TGeneralParams::itemDone(TVolumeItem* item) {
    if (OnItemDone) OnItemDone(item, *this);
}

// --- TCalcOverAllSizeParams ---

TCalcOverAllSizeParams::TCalcOverAllSizeParams(TRecoveryOptions options) : TGeneralParams(options) {}

void TCalcOverAllSizeParams::Reset() {
    TGeneralParams::Reset();
    overallSize = 0;
    fileCount = 0;
    folderCount = 0;
}

// --- TSaveParams ---

TSaveParams::TSaveParams(void* buffer, int32_t bufferSize, TRecoveryOptions options)
    : TGeneralParams(options), buffer(buffer), bufferSize(bufferSize) {}

void TSaveParams::Reset() {
    TGeneralParams::Reset();
    errorCount = 0;
    failures.clear();
    damagedCount = 0;
    filesSaved = 0;
    bytesSaved = 0;
    writtenFolders.clear();
    efsBackupCount = 0;
    streamsNotSaved = 0;
    skippedCount = 0;
    deletedDamagedCount = 0;
    deletedDamaged.clear();
    itemStatus.clear();
}

void TSaveParams::addFailure(std::string path, std::string reason, int64_t files) {
    // A folder with no files below it still counts as one: files = 0 becomes 1.
    files = std::max<int64_t>(files, 1);
    errorCount += files;
    if (failures.size() < namedFailures) failures.push_back({std::move(path), std::move(reason), files});
}

void TSaveParams::addWritten(const std::string& folder) {
    // The linear search keeps the entries in the order of first writing. Folders are compared as
    // plain strings.
    for (WrittenFolder& f : writtenFolders)
        if (f.folder == folder) {
            ++f.files;
            return;
        }
    writtenFolders.push_back({folder, 1});
}

void TSaveParams::addDamaged(std::string path, std::string reason) {
    ++damagedCount;
    // A damaged file is in both counts, so damagedCount is a part of errorCount and must not be
    // added to it.
    ++errorCount;
    if (failures.size() < namedFailures) failures.push_back({std::move(path), std::move(reason), 1, true});
}

void TSaveParams::addDeletedDamaged(std::string path, std::string reason) {
    ++deletedDamagedCount;
    if (deletedDamaged.size() < namedFailures) deletedDamaged.push_back({std::move(path), std::move(reason)});
}

// --- TWipeParams ---

TWipeParams::TWipeParams(void* buffer, int32_t bufferSize, TRecoveryOptions options)
    : TGeneralParams(options), buffer(buffer), bufferSize(bufferSize) {}

void TWipeParams::Reset() {
    TGeneralParams::Reset();
    reportTimeStamp.clear();
    foldersWithErrors = 0;
    foldersWiped = 0;
    filesWithErrors = 0;
    filesWiped = 0;
}

void TWipeParams::fillBuffer() {
    if (!buffer || bufferSize <= 0) return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const auto size = static_cast<size_t>(bufferSize);
    switch (method) {
    case kMethodZeros: std::memset(bytes, 0, size); break;
    case kMethodRandom: {
        // Overwriting needs no cryptographic quality, only data that is not the old data.
        std::mt19937_64 random(std::random_device{}());
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const uint64_t v = random();
            std::memcpy(bytes + i, &v, 8);
        }
        // At most 7 bytes are left, so one more value covers them, lowest byte first. With size 13
        // the loop above fills bytes 0 to 7 and this one bytes 8 to 12.
        for (uint64_t v = random(); i < size; ++i, v >>= 8) bytes[i] = static_cast<uint8_t>(v);
        break;
    }
    case kMethodToggleBits: std::memset(bytes, 0xAA, size); break;
    default: break;
    }
}

// --- TScanParams ---

TScanParams::TScanParams(TRecoveryOptions options) : TGeneralParams(options) {}

void TScanParams::setScanRange(uint8_t start, uint8_t stop) {
    // The trailing lone "%" has always made this line come out as the logger's bad-format warning.
    log(TLogLevel::Debug, "setScanRange %d-%d%", start, stop);
    // Stored as given: 20 and 60 select a part of the disk, while 20 and 20 make hasScanRange
    // false.
    startPercent = start;
    stopPercent = stop;
}

}  // namespace salvor
