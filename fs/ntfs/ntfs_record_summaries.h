#pragma once
// NtfsRecordSummaries: what a listing needs of the file records of one volume (place, data size, times,
// attributes), taken from $MFT read in long forward runs, each byte once, so that a folder's children
// are looked up in memory instead of being read record by record. $MFT is cut into windows of
// kWindowBytes; a window is read whole once listings have asked for kRecordsWorthAWindow of its records
// (records asked before that are read by themselves, as a single lookup should be), and the windows of
// one request are read in ascending order, each in reads of at most kReadBytes. Of each window read it
// keeps the summary of every sound base record in use, and the bytes of folder records (up to
// kMaxHeldFolderBytes in all), which the folder's listing parses without reading them again. A record
// that cannot be summed up (refused, torn, with an attribute list or a data size cut, in blocks the read
// could not deliver, past the runs or the volume) is left to the ordinary read of one record, which
// treats it as it always did.
//
// What is handed over is not kept twice: an item that takes its summary holds it from then on, and a
// window whose summaries were all taken lets them go (a later listing that asks for them reads the
// window again); a held folder record goes to the first read of it.
//
// Ownership: held by TNTFSVolume, emptied when it unmounts; reads through the volume it is given. Any
// thread: a short lock around the tables, none around the disk reads.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace salvor {

class TNTFSVolume;

// What an item shows of its record, as TNTFSVolumeItem sums it up from a parsed record.
struct NtfsRecordSummary {
    int64_t diskOffset = -1;  // of the record's first byte
    uint64_t dataSize = 0;    // of the unnamed data
    uint32_t modified = 0;    // Unix seconds
    uint32_t created = 0;
    uint32_t changed = 0;
    uint32_t accessed = 0;
    uint32_t fileAttributes = 0;  // of the chosen file name
    uint16_t sequenceNumber = 0;  // of the record, which an index entry's reference must name
};

class NtfsRecordSummaries {
public:
    static constexpr uint64_t kWindowBytes = uint64_t{4} << 20;
    static constexpr uint32_t kRecordsWorthAWindow = 8;
    static constexpr uint64_t kMaxHeldFolderBytes = uint64_t{8} << 20;
    // A window is read into a buffer of this size, piece by piece: the buffer lives as long as the
    // listing does.
    static constexpr uint64_t kReadBytes = uint64_t{1} << 20;
    // A window holds at most this many records (a summary keeps its place in the window in 15 bits).
    static constexpr uint64_t kMaxWindowRecords = uint64_t{1} << 15;

    // Windows of windowBytes (rounded down to whole records, at least one, at most kMaxWindowRecords),
    // read in pieces of readBytes (the same rounding).
    explicit NtfsRecordSummaries(TNTFSVolume& volume, uint64_t windowBytes = kWindowBytes,
                                 uint64_t readBytes = kReadBytes)
        : fVolume(volume), fWindowBytes(windowBytes), fReadBytes(readBytes) {}
    NtfsRecordSummaries(const NtfsRecordSummaries&) = delete;
    NtfsRecordSummaries& operator=(const NtfsRecordSummaries&) = delete;

    // A listing is about to ask for these records: reads the windows holding them that are worth it and
    // not read yet, in ascending order. Unreadable blocks are noted in no scope of the caller: a record
    // in them is read by itself when it is asked for.
    void prefetch(std::vector<uint64_t> mftNos);
    // The summary of a record of a window read; nothing when the record is to be read by itself.
    std::optional<NtfsRecordSummary> find(uint64_t mftNo) const;
    // The same, for the item that keeps it from now on: once every summary of a window was taken, the
    // window lets them go.
    std::optional<NtfsRecordSummary> take(uint64_t mftNo);
    // The bytes of a folder record held from a window read (fixups pending) and its disk offset; handed
    // over, not held any more.
    bool heldRecord(uint64_t mftNo, std::span<uint8_t> out, int64_t& diskOffset);
    // Forgets everything ($MFT went or changed).
    void clear();
    // Windows read from the disk since the last clear.
    uint64_t windowsRead() const;

private:
    // A summary as kept: its place is worked out again from the runs (a listing of millions of records
    // keeps millions of these).
    struct Kept {
        uint16_t index : 15 = 0;  // of the record inside its window
        uint16_t taken : 1 = 0;
        uint16_t sequenceNumber = 0;
        uint32_t fileAttributes = 0;
        uint32_t modified = 0;
        uint32_t created = 0;
        uint32_t changed = 0;
        uint32_t accessed = 0;
        uint64_t dataSize = 0;
    };
    struct Window {
        bool read = false;
        bool loading = false;
        uint32_t asked = 0;
        uint32_t untaken = 0;         // summaries not taken yet
        std::vector<Kept> summaries;  // by index, ascending
    };
    struct HeldRecord {
        std::vector<uint8_t> bytes;
        int64_t diskOffset = -1;
    };
    struct Run {
        uint64_t mftOffset = 0;  // byte of $MFT's data where the run starts
        uint64_t diskOffset = 0;
        uint64_t bytes = 0;
    };
    struct WindowContent {
        std::vector<Kept> summaries;
        std::vector<std::pair<uint64_t, HeldRecord>> folders;
    };
    // What reading a window needs of the layout, copied under the lock: a clear() meanwhile changes the
    // tables, not this.
    struct Layout {
        uint32_t recordBytes = 0;
        uint64_t windowRecords = 0;
        uint64_t readRecords = 0;
        uint64_t recordCount = 0;
        uint64_t volumeEndByte = 0;
        std::vector<Run> runs;
        uint64_t clears = 0;  // fClears when it was copied
    };

    // Under the lock: the window table and the runs of $MFT (diskRuns, got before the lock: working them
    // out may read records, which asks this table for held ones), worked out once; false without a usable
    // $MFT.
    bool ensureLayout(const std::vector<Run>& diskRuns);
    // Reads window w of the layout piece by piece into buffer and sums up its records; no lock held.
    WindowContent readWindow(const Layout& layout, uint64_t w, std::vector<uint8_t>& buffer) const;
    // Reads `records` records from firstRecord on into buffer (resized to them) and adds their summaries.
    void readPiece(const Layout& layout, uint64_t firstRecord, uint64_t records, std::vector<uint8_t>& buffer,
                   WindowContent& content) const;
    // Under the lock: where the kept summary of a record is (its window and place there); false without.
    bool locate(uint64_t mftNo, size_t& window, size_t& entry) const;
    NtfsRecordSummary summaryOf(uint64_t mftNo, const Kept& kept) const;
    // Where the record's first byte lies on the disk, from the runs; -1 outside them.
    int64_t diskOffsetOf(uint64_t mftNo) const;

    TNTFSVolume& fVolume;
    const uint64_t fWindowBytes;
    const uint64_t fReadBytes;
    mutable std::mutex fLock;
    bool fLayoutTried = false;
    bool fLayoutGood = false;
    uint32_t fRecordBytes = 0;
    uint64_t fWindowRecords = 0;
    uint64_t fReadRecords = 0;
    uint64_t fRecordCount = 0;    // records inside $MFT's initialised data
    uint64_t fVolumeEndByte = 0;  // disk byte after the volume's last cluster
    std::vector<Run> fRuns;       // by mftOffset
    std::vector<Window> fWindows;
    std::unordered_map<uint64_t, HeldRecord> fFolders;
    uint64_t fHeldBytes = 0;
    uint64_t fWindowsRead = 0;
    uint64_t fClears = 0;
    // The buffer of the last request, lent to the next (taken under the lock, read into without it).
    std::vector<uint8_t> fSpareBuffer;
};

}  // namespace salvor
