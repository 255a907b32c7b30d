#include "carving/raw_analyser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "carving/data_stream.h"
#include "disk/cached_disk.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "engine/volume.h"

namespace salvor {

namespace {

// A format not built yet: it keeps its index (and its name in the logs) but has no signature and no
// MIME type, so it is never active and never asked.
class TPlaceholderStreamAnalyser : public TStreamAnalyser {
public:
    explicit TPlaceholderStreamAnalyser(const char* name) : fName(name) {}
    const char* className() const noexcept override { return fName; }
    bool analyseStream(TComfortDataStream&, TAnalyseResult&) override { return false; }
    bool findStreamEnd(TComfortDataStream&, TAnalyseResult&) override { return false; }
    void registerSignatures(TSigMatcher&, uint8_t) override {}

private:
    const char* fName;
};

// The registration order: a format's position is its analyser index and its priority.
constexpr std::array<const char*, TRawAnalyser::kAnalyserCount> kRegistrationOrder = {
    "TJPEGStreamAnalyser",  "TM2TSStreamAnalyser", "TOLE2StreamAnalyser", "TRIFFStreamAnalyser",
    "TMP3StreamAnalyser",   "TZipStreamAnalyser",  "TCRWStreamAnalyser",  "TTiffStreamAnalyser",
    "TRAFStreamAnalyser",   "TQTStreamAnalyser",   "TX3FStreamAnalyser",  "TMPEGStreamAnalyser",
    "TOGGStreamAnalyser",   "TAACStreamAnalyser",  "TASFStreamAnalyser",  "TGZStreamAnalyser",
    "TPNGStreamAnalyser",   "TGIFStreamAnalyser",  "TARStreamAnalyser",   "TRARStreamAnalyser",
    "TRPMStreamAnalyser",   "TSWFStreamAnalyser",  "TFLVStreamAnalyser",  "TRMStreamAnalyser",
    "TRTFStreamAnalyser",   "TPSDStreamAnalyser",  "TBMPStreamAnalyser",  "TMRWStreamAnalyser",
    "TMySQLStreamAnalyser", "TLHAStreamAnalyser",  "TDWGStreamAnalyser",  "TPSTStreamAnalyser",
    "TICOStreamAnalyser",   "TMDBStreamAnalyser",  "TMXFStreamAnalyser",  "TIFFStreamAnalyser",
    "TBulkStreamAnalyser"};

// A folder name of a MIME type's minor part is cut to this many characters.
constexpr size_t kMaxMinorLength = 1024;

RawAnalyserBinding makeRawAnalyserBinding(TRecovery* recovery) {
    auto raw = makeObject<TRawAnalyser>(recovery, recovery->getExtSigFileName());
    TRawAnalyser* analyser = raw.get();
    RawAnalyserBinding binding;
    binding.analyser = std::move(raw);
    binding.getUseSigMatcher = [analyser] { return analyser->getUseSigMatcher(); };
    binding.setUseSigMatcher = [analyser](bool on) { analyser->setUseSigMatcher(on); };
    binding.setMimeFilter = [analyser](const std::string& filter) { analyser->setMimeFilter(filter); };
    return binding;
}

// Every engine made after start-up carves (when its file-system set holds Raw).
const bool kRawAnalyserRegistered = [] {
    TRecovery::setRawAnalyserFactory(makeRawAnalyserBinding);
    return true;
}();

}  // namespace

// --- TRawVolumeItem ---

TRawVolumeItem::TRawVolumeItem(std::string name, TVolume* volume, uint64_t startBlock, uint64_t size)
    : TVolumeItem(std::move(name), volume, false), fStartBlock(startBlock), fSize(size) {
    setKindCode(kKindRaw);
    setFlag(DELETED | EXFAT_CONTIGUOUS, true);
}

std::string TRawVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (fSizeEstimated) text += text.empty() ? "SizeEstimated" : ", SizeEstimated";
    return text;
}

size_t TRawVolumeItem::readFileAt(std::span<uint8_t> out, uint64_t offset) {
    TVolume* volume = getVolume();
    TDisk* disk = volume ? volume->getDisk() : nullptr;
    if (!disk || out.empty() || offset >= fSize) return 0;
    const uint64_t want = std::min<uint64_t>(out.size(), fSize - offset);
    uint64_t at = 0;
    if (__builtin_mul_overflow(fStartBlock, disk->getBlockSize(), &at) ||
        __builtin_add_overflow(at, offset, &at) || !disk->read(out.first(static_cast<size_t>(want)), at)) {
        log(TLogLevel::Error, "read error");
        return 0;
    }
    return static_cast<size_t>(want);
}

int32_t TRawVolumeItem::wipe(TWipeParams& params) {
    params.result = TWipeParams::kResultNotWiped;
    if (isContainer() || !params.buffer || params.bufferSize <= 0 || params.cancelled) return params.result;
    TVolume* volume = getVolume();
    TDisk* disk = volume ? volume->getDisk() : nullptr;
    log(TLogLevel::Info, "wiping raw item %s", getName());
    params.currentItem = this;
    params.currentName = getName();
    params.itemBegin(this);
    const uint64_t blockSize = disk ? disk->getBlockSize() : 0;
    bool written = disk && blockSize > 0 && static_cast<uint64_t>(params.bufferSize) >= blockSize;
    if (written) {
        // Every block that holds a byte of the file, a fill buffer's worth at a time.
        const uint64_t blocks = (fSize + blockSize - 1) / blockSize;
        const uint64_t perWrite = static_cast<uint64_t>(params.bufferSize) / blockSize;
        for (uint64_t done = 0; done < blocks && written;) {
            const auto n = static_cast<uint32_t>(std::min(perWrite, blocks - done));
            written = disk->writeBlocks(n, params.buffer, fStartBlock + done);
            if (written)
                params.bytesDone +=
                    static_cast<int64_t>(std::min<uint64_t>(n * blockSize, fSize - done * blockSize));
            done += n;
        }
    }
    if (written) {
        params.result = 0;
        setFlag(WIPED, true);
    } else {
        log(TLogLevel::Error, "Wipe error: could not write the data of %s", getName());
        params.result = TWipeParams::kResultWriteFailed;
    }
    params.itemsDone += 1;
    params.checkCancel(this);
    params.progress(this);
    params.itemDone(this);
    return params.result;
}

// --- TRawAnalyser: set-up ---

TRawAnalyser::TRawAnalyser(TRecovery* recovery, std::string extSigFileName)
    : TAbstractAnalyser(recovery), fExtSigFileName(std::move(extSigFileName)) {
    log(TLogLevel::Info, "raw recovery engine initialized");
}

// The formats, their registry and the matcher are made when first needed: every engine has a carving,
// few engines carve.
void TRawAnalyser::build() {
    if (fBuilt) return;
    fBuilt = true;
    registerAnalysers();
    log(TLogLevel::Info, "----------------------------- stream analysers -------------------------------");
    for (const auto& analyser : fAnalysers) analyser->dumpMimeEntries();
    fSigMatcher.link();
    resetMimeFilter();
}

TRawAnalyser::~TRawAnalyser() {
    log(TLogLevel::Info, "freeing raw analyser");
}

void TRawAnalyser::registerAnalysers() {
    for (const char* name : kRegistrationOrder) {
        if (const StreamAnalyserMaker maker = findStreamAnalyserMaker(name))
            addStreamAnalyser(maker(fExtSigFileName));
        else
            addStreamAnalyser(std::make_unique<TPlaceholderStreamAnalyser>(name));
    }
    // Plain text only when the engine's option asks for it when the formats are built.
    if (owner() && owner()->isOptionSet(roTextAnalyser)) {
        if (const StreamAnalyserMaker maker = findStreamAnalyserMaker("TTextStreamAnalyser"))
            addStreamAnalyser(maker(fExtSigFileName));
    }
}

void TRawAnalyser::addStreamAnalyser(std::unique_ptr<TStreamAnalyser> analyser) {
    if (!analyser) return;
    build();
    const size_t index = fAnalysers.size();
    if (index >= AnalyserSet().size()) {
        log(TLogLevel::Error, "addStreamAnalyser: no index left for %s", analyser->className());
        return;
    }
    log(TLogLevel::Info, "addStreamAnalyser: adding to sigMatcher: %s (%d) ", analyser->className(), index);
    TStreamAnalyser* raw = analyser.get();
    fAnalysers.push_back(std::move(analyser));
    raw->registerSignatures(fSigMatcher, static_cast<uint8_t>(index));
    for (const TMimeEntry& entry : raw->mimeEntries())
        fMimeTypes.add(entry.mimeType, entry.extension, raw, entry.iconKey);
}

void TRawAnalyser::setMimeFilter(const std::string& expression) {
    build();
    log(TLogLevel::Info, "setMimeFilter Filter=%s", expression);
    std::vector<uint16_t> selected;
    try {
        fMimeTypes.filterByExpression(expression, selected);
    } catch (const WildcardException& e) {
        log(TLogLevel::Warning, "the MIME filter is refused, the previous one stays: %s", e.what());
        return;
    }
    fActiveMimeList = std::move(selected);
}

void TRawAnalyser::resetMimeFilter() {
    build();
    log(TLogLevel::Info, "resetMimeFilter");
    std::vector<uint16_t> all;
    fMimeTypes.filterByExpression("*", all);
    fActiveMimeList = std::move(all);
    fActiveAnalysers.reset();
    for (size_t i = 0; i < fAnalysers.size(); ++i) fActiveAnalysers.set(i);
}

int TRawAnalyser::analyserIndexOf(const TStreamAnalyser* analyser) const {
    for (size_t i = 0; i < fAnalysers.size(); ++i)
        if (fAnalysers[i].get() == analyser) return static_cast<int>(i);
    return -1;
}

void TRawAnalyser::computeActiveAnalysers() {
    fActiveAnalysers.reset();
    for (uint16_t index : fActiveMimeList) {
        const TMimeType* type = fMimeTypes.getByIndex(index);
        const int analyser = type ? analyserIndexOf(type->analyser) : -1;
        if (analyser >= 0) fActiveAnalysers.set(static_cast<size_t>(analyser));
    }
}

int32_t TRawAnalyser::getPreferredAnalyseSize() {
    TVolume* volume = owner()->getVolume();
    return volume ? volume->getAllocBlockSize() : 512;
}

uint64_t TRawAnalyser::diskBlockSize() const {
    TCachedDisk* disk = owner()->getDisk();
    return disk ? std::max<uint64_t>(disk->getBlockSize(), 1) : 512;
}

uint64_t TRawAnalyser::diskSize() const {
    TCachedDisk* disk = owner()->getDisk();
    return disk ? disk->getSize() : 0;
}

// --- the scan ---

void TRawAnalyser::scanBegin() {
    build();
    computeActiveAnalysers();
    log(TLogLevel::Info, "scanBegin");
    fCallMicroseconds.clear();
    fCallCounts.clear();
    // The MPEG format, which would take the switch for joining broken video streams, is not built yet.
    log(TLogLevel::Info, "=== Registered mime-types -    ===");
    const int64_t maxStreamSize = owner()->getScanParams().MaxLostFileSize;
    for (size_t i = 0; i < fAnalysers.size(); ++i) {
        TStreamAnalyser& analyser = *fAnalysers[i];
        analyser.setMaxStreamSize(maxStreamSize);
        analyser.setOptions(owner()->getOptions());
        if (!fActiveAnalysers.test(i)) continue;
        fCallMicroseconds.push_back(0);
        fCallCounts.push_back(0);
        log(TLogLevel::Info, "%s", analyser.getMimeListText());
    }
    log(TLogLevel::Info, "=== Registered mime-types - end ===");
    fStream.reset();
    fDiskStream.reset();
    if (TCachedDisk* disk = owner()->getDisk()) {
        fDiskStream = std::make_unique<TDiskDataStream>(disk);
        fDiskStream->open(0);
        fStream = std::make_unique<TComfortDataStream>(fDiskStream.get());
    }
    fScanDiskSize = diskSize();
    fScanBlockSize = diskBlockSize();
    fSkipTo = -1;
    fLastWindowValid = false;
    fCurrent.clear();
    fOpen.reset();
    fWaiting.clear();
    fNoSigMatchCount = 0;
    fSigMatchCount = 0;
    fEndSearchBytes = 0;
    fItemsPending = 0;
    fItemsFoundOnce = false;
    fCategoryNames.clear();
}

void TRawAnalyser::scan() {
    if (!fStream) return;
    fSkipTo = -1;
    // The engine's window holds the bytes at the position: the matcher looks at them there, without a
    // read of its own.
    const ByteView window = owner()->getScanWindow();
    scanAt(owner()->getScanDiskOfs(), owner()->getScanDiskBlock(), {window.data(), window.size()});
    feedWaitingEnds({window.data(), window.size()}, owner()->getScanDiskOfs());
    if (fSkipTo >= 0) owner()->skipScanToOfs(fSkipTo);
}

int64_t TRawAnalyser::scanWindow(std::span<const uint8_t> data, int64_t firstOfs, uint32_t step) {
    const int64_t next = scanPositions(data, firstOfs, step, firstOfs + static_cast<int64_t>(data.size()));
    feedWaitingEnds(data, firstOfs);
    return next;
}

void TRawAnalyser::scanBlocks(const ScanBlockRun& run) {
    const int64_t end = run.diskOfs(run.count);
    const std::span<const uint8_t> data(run.window.data(), run.window.size());
    const int64_t next = scanPositions(data, run.firstDiskOfs, run.blockBytes, end);
    feedWaitingEnds(data, run.firstDiskOfs);
    if (next > end) run.resumeDiskOfs = std::max(run.resumeDiskOfs, next);
}

int64_t TRawAnalyser::scanPositions(std::span<const uint8_t> data, int64_t firstOfs, uint32_t step,
                                    int64_t endOfs) {
    const auto stride = static_cast<int64_t>(step != 0 ? step : fScanBlockSize);
    int64_t ofs = firstOfs;
    while (ofs < endOfs) {
        fSkipTo = -1;
        if (fStream) {
            const auto block = static_cast<int64_t>(static_cast<uint64_t>(ofs) / fScanBlockSize);
            const auto at = static_cast<size_t>(ofs - firstOfs);
            scanAt(ofs, block, at < data.size() ? data.subspan(at) : std::span<const uint8_t>{});
        }
        // As the engine's scan goes on: at the position holding the file's end, then one further.
        ofs += fSkipTo >= ofs ? (fSkipTo - ofs) / stride * stride + stride : stride;
    }
    return ofs;
}

void TRawAnalyser::scanAt(int64_t scanOfs, int64_t scanBlock, std::span<const uint8_t> ahead) {
    if (scanOfs < 0 || static_cast<uint64_t>(scanOfs) >= fScanDiskSize) return;
    AnalyserSet candidates = fActiveAnalysers;
    if (fUseSigMatcher) {
        // Near the disk's end the window is what is left: a signature that fits still counts.
        const auto want = static_cast<uint32_t>(
            std::min<uint64_t>(kMatchWindow, fScanDiskSize - static_cast<uint64_t>(scanOfs)));
        std::span<const uint8_t> window;
        if (ahead.size() >= want)
            window = ahead.first(want);
        else if (fDiskStream->seek(TDataStream::kFromStart, scanOfs))
            window = fDiskStream->getDataInline(want);
        // The answer depends on the window's bytes alone: a run of equal windows (zeros, a fill pattern)
        // is matched once.
        if (fLastWindowValid && window.size() == kMatchWindow &&
            std::memcmp(window.data(), fLastWindow.data(), kMatchWindow) == 0) {
            candidates = fLastCandidates;
        } else {
            fSigMatcher.match(window, candidates);
            fLastWindowValid = window.size() == kMatchWindow;
            if (fLastWindowValid) {
                std::memcpy(fLastWindow.data(), window.data(), kMatchWindow);
                fLastCandidates = candidates;
            }
        }
        candidates &= fActiveAnalysers;
        if (candidates.none()) {
            ++fNoSigMatchCount;
            return;
        }
        ++fSigMatchCount;
    }
    size_t k = 0;
    for (size_t i = 0; i < fAnalysers.size(); ++i) {
        if (!fActiveAnalysers.test(i)) continue;
        if (candidates.test(i) && tryAnalyser(*fAnalysers[i], k, scanOfs, scanBlock)) return;
        ++k;
    }
}

bool TRawAnalyser::tryAnalyser(TStreamAnalyser& analyser, size_t k, int64_t scanOfs, int64_t scanBlock) {
    if (!fStream->seek(TDataStream::kFromStart, scanOfs)) return false;
    bool found = false;
    fStopWatch.start();
    try {
        found = analyser.analyseStream(*fStream, fCurrent);
    } catch (const std::exception& e) {
        // One format failing on its data must not leave the next with a half-filled result.
        logException(e, "analyseStream of %s at ofs=%d", analyser.className(), scanOfs);
        found = false;
        fCurrent.clear();
    }
    fStopWatch.stop();
    fStream->setLittleEndian(true);
    if (k < fCallMicroseconds.size()) {
        fCallMicroseconds[k] += fStopWatch.elapsedMicroseconds();
        fCallCounts[k] += 1;
    }
    if (!found) return false;
    log(TLogLevel::Debug, "detected at block %d (ofs=%d), mimeType=%s by %s", scanBlock, scanOfs,
        fCurrent.mimeType, analyser.className());
    if (fCurrent.start != static_cast<uint64_t>(scanOfs)) {
        // A file starts where it was detected; the item's data is read from its start block.
        log(TLogLevel::Warning, "Streamanalyser is BROKEN (%s): start < scandiskofs", analyser.className());
        fCurrent.start = static_cast<uint64_t>(scanOfs);
    }
    fCurrent.analyser = &analyser;
    const TMimeType* type = fMimeTypes.getByMime(fCurrent.mimeType);
    if (!type || !std::binary_search(fActiveMimeList.begin(), fActiveMimeList.end(), type->index)) {
        log(TLogLevel::Debug, "ignoring (mime type not active)");
        fCurrent.clear();
        return false;
    }
    closeOpenResult(static_cast<uint64_t>(scanBlock));
    fOpen = std::make_unique<TAnalyseResult>(fCurrent);
    fCurrent.clear();
    decideOpenEnd();
    return true;
}

void TRawAnalyser::decideOpenEnd() {
    TAnalyseResult& r = *fOpen;
    if (r.end == 0) return;
    log(TLogLevel::Debug, "detected: mimeType=%s, start=%d, end=%d, size=%d", r.mimeType, r.start, r.end,
        r.end >= r.start ? r.getSize() : 0);
    bool changed = false;
    const uint64_t disk = diskSize();
    if (r.end >= disk || r.end < r.start) {
        log(TLogLevel::Warning, "invalid size or end pos");
        r.end = 0;
        changed = true;
    } else {
        const TScanParams& params = owner()->getScanParams();
        const uint64_t size = r.getSize();
        const auto maxSize = static_cast<uint64_t>(std::max<int64_t>(params.MaxLostFileSize, 0));
        const auto minSize = static_cast<uint64_t>(std::max<int64_t>(params.MinLostFileSize, 0));
        if (owner()->isOptionSet(roMaxLostFileSize) && maxSize > 0 && size > maxSize) {
            log(TLogLevel::Warning, "size exceeds scanParams.MaxLostFileSize, size: %d -> %d", size, maxSize);
            r.setSize(maxSize);
            r.sizeCut = true;
            changed = true;
        } else if (owner()->isOptionSet(roMinLostFileSize) && size < minSize) {
            // Enlarged, but never beyond the disk's last byte.
            const uint64_t enlarged = std::min(minSize, disk - r.start);
            log(TLogLevel::Info, "size is below scanParams.MinLostFileSize, size: %d -> %d", size, enlarged);
            r.setSize(enlarged);
            changed = true;
        }
    }
    if (!changed) {
        log(TLogLevel::Debug, "skipscanToOfs=%d", r.end);
        fSkipTo = static_cast<int64_t>(r.end);
    }
    if (r.openEnd) {
        log(TLogLevel::Debug, "stream end is just a minimum value => stopPos = new file start");
        r.end = 0;
    }
}

// The most bytes a file without a found end is given; 0: no limit.
uint64_t TRawAnalyser::openEndLimit(const TAnalyseResult& r) const {
    uint64_t limit = 0;
    auto take = [&](int64_t size) {
        if (size > 0)
            limit = limit == 0 ? static_cast<uint64_t>(size) : std::min(limit, static_cast<uint64_t>(size));
    };
    if (r.analyser) take(r.analyser->getMaxStreamSize());
    if (owner()->isOptionSet(roMaxLostFileSize)) take(owner()->getScanParams().MaxLostFileSize);
    return limit;
}

void TRawAnalyser::closeOpenResult(uint64_t block, bool atScanEnd) {
    if (!fOpen) return;
    log(TLogLevel::Debug, "previous data stream is complete");
    TAnalyseResult& r = *fOpen;
    const uint64_t disk = diskSize();
    // The byte before the next file's block (at least the file's first byte), never past the disk.
    uint64_t provisional = 0;
    if (__builtin_mul_overflow(block, diskBlockSize(), &provisional)) provisional = disk;
    provisional = std::min(std::max(provisional, r.start + 1), std::max<uint64_t>(disk, r.start + 1)) - 1;
    // Nor past what an end search of the format looks through, or the largest lost file where that
    // limit is on: with nothing found after it, a file would otherwise run to the end of a large disk.
    const uint64_t limit = openEndLimit(r);
    if (limit > 0 && provisional - r.start + 1 > limit) {
        log(TLogLevel::Debug, "no end before %d bytes: the file at ofs=%d stops there", limit, r.start);
        provisional = r.start + limit - 1;
    }
    // An end of the provisional kind is a guess: it may hold the start of the next file, or noise.
    bool guessed = r.end == 0;
    if (r.end == 0) {
        r.end = provisional;
        log(TLogLevel::Debug, "could not detect correct size/setting stoppos to block %d", block);
    } else {
        log(TLogLevel::Debug, "detected data stream size: %d", r.getSize());
        if (r.end < r.start || r.end >= disk) {
            log(TLogLevel::Warning, "invalid size");
            r.end = provisional;
            guessed = true;
        }
    }
    // The search reads what the scan has passed (and its own short look-aheads); the bytes after, the
    // scan reads next.
    r.readLimit = atScanEnd ? 0 : provisional + 1;
    r.searchFrom = 0;
    r.searchNeeds = 0;
    const bool waits = r.analyser && endSearchWaits(r, guessed, [&](TAnalyseResult& result) {
                           r.analyser->findStreamEnd(*fStream, result);
                       });
    if (!waits) {
        if (guessed && r.endFound) guessed = false;
        fileItem(r, guessed || r.sizeCut);
    }
    fOpen.reset();
}

bool TRawAnalyser::endSearchWaits(TAnalyseResult& r, bool guessed,
                                  const std::function<void(TAnalyseResult&)>& search) {
    const TAnalyseResult before = r;
    try {
        search(r);
    } catch (const std::exception& e) {
        logException(e, "findStreamEnd of %s at ofs=%d", r.analyser->className(), r.start);
        r = before;
        r.searchFrom = 0;
    }
    fStream->setLittleEndian(true);
    if (r.start != before.start || r.end < r.start || r.end >= diskSize()) {
        log(TLogLevel::Warning, "findStreamEnd of %s gave an end outside the disk; kept %d",
            r.analyser->className(), before.end);
        r = before;
        r.searchFrom = 0;
    }
    if (r.searchFrom == 0 || r.endFound || r.analyser->endMarker().empty()) return false;
    if (fWaiting.size() >= kMaxWaitingEnds) fileWaiting(0, "too many searches wait");
    log(TLogLevel::Debug, "the end of the file at ofs=%d is searched on from %d", r.start, r.searchFrom);
    fWaiting.push_back({r, guessed});
    return true;
}

void TRawAnalyser::fileWaiting(size_t index, const char* why) {
    WaitingEnd w = std::move(fWaiting[index]);
    fWaiting.erase(fWaiting.begin() + static_cast<std::ptrdiff_t>(index));
    log(TLogLevel::Debug, "no end marker for the file at ofs=%d (%s): it ends at %d", w.result.start, why,
        w.result.end);
    fileItem(w.result, w.guessed || w.result.sizeCut);
}

namespace {

// The places of one end marker in the bytes of one feed, found by one pass shared by every search that
// waits for that marker: however many wait, each byte is looked at once. The pass goes on only as far as
// a search asks, and the places found are kept for the searches after it. Bytes before the feed (the
// tail of the last one, or bytes the scan passed over) are read from the disk, once for each place a
// search goes on from.
class MarkerPlaces {
public:
    MarkerPlaces(std::span<const uint8_t> marker, std::span<const uint8_t> data, uint64_t dataOfs,
                 uint64_t& searched)
        : fMarker(marker), fData(data), fFirst(dataOfs), fScannedFrom(dataOfs), fScannedTo(dataOfs),
          fSearched(searched) {}

    std::span<const uint8_t> marker() const { return fMarker; }

    // The first place at or after from whose marker ends at or before reach, inside the feed's bytes.
    std::optional<uint64_t> inData(uint64_t from, uint64_t reach) {
        const uint64_t m = fMarker.size();
        from = std::max(from, fFirst);
        if (fScannedFrom == fScannedTo) fScannedFrom = fScannedTo = std::min(from, dataEnd());
        if (from < fScannedFrom) {
            // A search that goes on before what was looked at: the bytes in front are looked at now.
            std::vector<uint64_t> front;
            scan(from, fScannedFrom, front);
            fPlaces.insert(fPlaces.begin(), front.begin(), front.end());
            fScannedFrom = from;
        }
        auto it = std::lower_bound(fPlaces.begin(), fPlaces.end(), from);
        if (it == fPlaces.end()) {
            // Looked on from where the pass stopped, up to the next place at or after from.
            while (fScannedTo < dataEnd() && (fPlaces.empty() || fPlaces.back() < from)) scanOne();
            it = std::lower_bound(fPlaces.begin(), fPlaces.end(), from);
            if (it == fPlaces.end()) return std::nullopt;
        }
        if (*it + m > reach) return std::nullopt;
        return *it;
    }

    // The first place in [from, end) of the disk's bytes, read through the stream (bytes before the feed).
    std::optional<uint64_t> onDisk(TComfortDataStream& stream, uint64_t from, uint64_t end) {
        if (from == fDiskFrom && end == fDiskEnd) return fDiskPlace;
        fDiskFrom = from;
        fDiskEnd = end;
        fDiskPlace.reset();
        fSearched += end - from;
        if (stream.seek(TDataStream::kFromStart, static_cast<int64_t>(from)) &&
            stream.search(fMarker, static_cast<int64_t>(end - from)))
            fDiskPlace = stream.getPosition();
        return fDiskPlace;
    }

private:
    uint64_t dataEnd() const { return fFirst + fData.size(); }

    // Looks at the places in [from, to) of the feed; appends those found.
    void scan(uint64_t from, uint64_t to, std::vector<uint64_t>& out) {
        const uint64_t m = fMarker.size();
        // A place at to - 1 needs the bytes after it.
        const uint64_t bytesEnd = std::min(to + m - 1, dataEnd());
        fSearched += bytesEnd - std::min(bytesEnd, from);
        while (from + m <= bytesEnd) {
            const auto bytes =
                fData.subspan(static_cast<size_t>(from - fFirst), static_cast<size_t>(bytesEnd - from));
            const uint8_t* hit = findPattern(bytes, fMarker);
            if (!hit) break;
            const uint64_t at = from + static_cast<uint64_t>(hit - bytes.data());
            out.push_back(at);
            from = at + 1;
        }
    }

    // Moves the pass on to the next place (or the feed's end).
    void scanOne() {
        const uint64_t m = fMarker.size();
        const uint64_t end = dataEnd();
        if (fScannedTo + m > end) {
            fScannedTo = end;
            return;
        }
        const auto bytes = fData.subspan(static_cast<size_t>(fScannedTo - fFirst));
        const uint8_t* hit = findPattern(bytes, fMarker);
        if (!hit) {
            fSearched += end - fScannedTo;
            fScannedTo = end;
            return;
        }
        const uint64_t at = fScannedTo + static_cast<uint64_t>(hit - bytes.data());
        fSearched += at + m - fScannedTo;
        fPlaces.push_back(at);
        fScannedTo = at + 1;
    }

    std::span<const uint8_t> fMarker;
    std::span<const uint8_t> fData;
    uint64_t fFirst;
    // The places of [fScannedFrom, fScannedTo) are in fPlaces, in rising order.
    uint64_t fScannedFrom;
    uint64_t fScannedTo;
    std::vector<uint64_t> fPlaces;
    // The last search through the bytes before the feed, and what it found.
    uint64_t fDiskFrom = UINT64_MAX;
    uint64_t fDiskEnd = UINT64_MAX;
    std::optional<uint64_t> fDiskPlace;
    uint64_t& fSearched;
};

}  // namespace

void TRawAnalyser::feedWaitingEnds(std::span<const uint8_t> data, int64_t dataOfs) {
    if (fWaiting.empty() || !fStream || dataOfs < 0) return;
    const auto first = static_cast<uint64_t>(dataOfs);
    const uint64_t dataEnd = std::min<uint64_t>(first + data.size(), fScanDiskSize);
    data = data.first(static_cast<size_t>(dataEnd - std::min(dataEnd, first)));
    // One pass over the bytes for each marker, whatever the number of searches waiting for it.
    std::vector<MarkerPlaces> passes;
    auto passFor = [&](std::span<const uint8_t> marker) -> MarkerPlaces& {
        for (MarkerPlaces& p : passes)
            if (std::ranges::equal(p.marker(), marker)) return p;
        return passes.emplace_back(marker, data, first, fEndSearchBytes);
    };
    for (size_t i = 0; i < fWaiting.size();) {
        TAnalyseResult& r = fWaiting[i].result;
        const std::span<const uint8_t> marker = r.analyser->endMarker();
        const uint64_t m = marker.size();
        // The largest stream from the file's start, as the format's own search.
        uint64_t bound = fScanDiskSize;
        if (const int64_t maxSize = r.analyser->getMaxStreamSize(); maxSize > 0)
            bound = std::min(bound, r.start + static_cast<uint64_t>(maxSize));
        const uint64_t reach = std::min(dataEnd, bound);
        std::optional<uint64_t> found;
        if (r.searchNeeds > 0) {
            // The search goes on at searchFrom itself once the bytes there are read (a walk over the
            // format's segments): it reads them back, as the bytes the scan passed over.
            if (r.searchFrom + r.searchNeeds <= reach) found = r.searchFrom;
        } else if (r.searchFrom < first && r.searchFrom < reach) {
            // Bytes the scan passed over (a skip behind a file whose end was known), or a marker that may
            // begin in the last byte of the bytes fed before: read from the disk.
            const uint64_t gapEnd = std::min(first + m - 1, reach);
            found = passFor(marker).onDisk(*fStream, r.searchFrom, gapEnd);
            if (!found) r.searchFrom = std::max(r.searchFrom, gapEnd > m - 1 ? gapEnd - (m - 1) : 0);
        }
        if (!found && r.searchNeeds == 0 && r.searchFrom < reach && reach > first) {
            const uint64_t from = std::max(r.searchFrom, first);
            found = passFor(marker).inData(from, reach);
            if (!found && reach - from >= m) r.searchFrom = reach - (m - 1);
        }
        if (found) {
            r.readLimit = dataEnd;
            const bool guessed = fWaiting[i].guessed;
            TAnalyseResult result = r;
            fWaiting.erase(fWaiting.begin() + static_cast<std::ptrdiff_t>(i));
            const uint64_t at = *found;
            if (!endSearchWaits(result, guessed, [&](TAnalyseResult& res) {
                    res.analyser->endMarkerFound(*fStream, res, at);
                }))
                fileItem(result, (guessed && !result.endFound) || result.sizeCut);
            // A search that waits again was put last: it looks through these bytes in its turn.
            continue;
        }
        if (reach >= bound) {
            log(TLogLevel::Warning, "%s: no end marker within %d bytes of the file at ofs=%d",
                r.analyser->className(), bound - r.start, r.start);
            fileWaiting(i, "its largest size is reached");
            continue;
        }
        ++i;
    }
}

void TRawAnalyser::fileItem(const TAnalyseResult& result, bool sizeEstimated) {
    TVolumeItem* root = owner()->getRootItem();
    if (!root) {
        log(TLogLevel::Error, "no root item: the file at ofs=%d is not filed", result.start);
        return;
    }
    const uint64_t startBlock = result.start / diskBlockSize();
    const std::string extension = fMimeTypes.getExtension(result.mimeType);
    std::string name = std::to_string(startBlock);
    if (!extension.empty()) name += "." + extension;
    auto item = makeObject<TRawVolumeItem>(name, owner()->getVolume(), startBlock, result.getSize());
    item->setMimeType(result.mimeType);
    if (sizeEstimated) {
        log(TLogLevel::Debug, "no end found for the file at ofs=%d: its size of %d bytes is estimated",
            result.start, result.getSize());
        item->setSizeEstimated();
    }

    TVolumeItem* folder = nullptr;
    const size_t slash = result.mimeType.find('/');
    if (slash == std::string::npos) {
        folder = root->findOrAddFolder(result.mimeType);
    } else {
        const std::string major = categoryFolderName(result.mimeType.substr(0, slash));
        const std::string minor = result.mimeType.substr(slash + 1, kMaxMinorLength);
        TVolumeItem* majorFolder = root->findOrAddFolder(major);
        if (!majorFolder) return;
        majorFolder->setFlag(TVolumeItem::DELETED, true);
        folder = majorFolder->findOrAddFolder(minor);
    }
    if (!folder) return;
    folder->setFlag(TVolumeItem::DELETED, true);
    TRawVolumeItem* raw = item.get();
    if (!folder->addChild(std::move(item))) return;
    fireFound(raw);
    ++fItemsPending;
    notifyItemsFound(false);
}

// The folder of a major type: its translation under "Category_" + major when the language has one, else
// the major type. The observer answers a key it does not know with the key under its own prefix
// ("core_Category_image"): that is no translation. Asked once per type and scan.
std::string TRawAnalyser::categoryFolderName(const std::string& major) {
    const auto known = fCategoryNames.find(major);
    if (known != fCategoryNames.end()) return known->second;
    const std::string key = "Category_" + major;
    std::string translated;
    owner()->translate(key, translated);
    const bool untranslated = translated.empty() || translated == key || translated == "core_" + key;
    const std::string name = untranslated ? major : translated;
    fCategoryNames.emplace(major, name);
    return name;
}

// The window hears of new files in batches: at once for the first, then at most once per interval.
void TRawAnalyser::notifyItemsFound(bool force) {
    if (fItemsPending == 0) return;
    const int64_t now = defaultSteadyClock().nowMicroseconds();
    if (!force && fItemsFoundOnce && now - fLastItemsFound < kItemsFoundIntervalMicroseconds) return;
    fItemsFoundOnce = true;
    fLastItemsFound = now;
    fItemsPending = 0;
    owner()->fireRecoveryItemsFound(owner()->getRootItem());
}

void TRawAnalyser::scanEnd() {
    const uint64_t blockSize = diskBlockSize();
    if (fStream) closeOpenResult(diskSize() / blockSize, true);
    // What the scan read is searched: a file still waiting keeps the end it was closed at.
    while (!fWaiting.empty()) fileWaiting(0, "the scan ended");
    notifyItemsFound(true);
    log(TLogLevel::Info, "scanEnd");
    const uint64_t total = fNoSigMatchCount + fSigMatchCount;
    if (total > 0)
        log(TLogLevel::Info,
            "noSigMatchCount=%d (%d percent); SigMatchCount=%d (%d percent); totalMatchCount=%d",
            fNoSigMatchCount, fNoSigMatchCount * 100 / total, fSigMatchCount, fSigMatchCount * 100 / total,
            total);
    size_t k = 0;
    for (size_t i = 0; i < fAnalysers.size() && k < fCallCounts.size(); ++i) {
        if (!fActiveAnalysers.test(i)) continue;
        log(TLogLevel::Info, "average analyser call time (%s): %.3f us", fAnalysers[i]->className(),
            static_cast<double>(fCallMicroseconds[k]) /
                static_cast<double>(std::max<int64_t>(fCallCounts[k], 1)));
        ++k;
    }
    fStream.reset();
    fDiskStream.reset();
    fOpen.reset();
    fWaiting.clear();
    fCurrent.clear();
}

}  // namespace salvor
