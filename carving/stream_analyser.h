#pragma once
// TStreamAnalyser: one file format that carving recognises. The raw analyser owns one of each, asks each
// for its header signatures once, and at a scan position where a signature matched calls analyseStream
// on a stream placed at that position; when it later closes the detected file it lets the format move
// the end with findStreamEnd.
//
// Where a detected file ends (TAnalyseResult):
//   closed end   end set, openEnd false: the file is exactly start..end (inclusive);
//   minimum end  end set, openEnd true:  the scan skips to end, the file runs to the next detection;
//   open end     end 0:                  the file runs to the next detection (or the disk's end) unless
//                                        findStreamEnd finds its end when it is closed.
// A file whose end neither the detection nor findStreamEnd gave is filed with its size marked estimated.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "carving/data_stream.h"
#include "core/base_object.h"
#include "engine/recovery_types.h"

namespace salvor {

class TSigMatcher;
class TStreamAnalyser;

// A MIME type a format can report.
struct TMimeEntry {
    std::string mimeType;     // "image/jpeg"
    std::string extension;    // "jpg", without the dot; may be empty
    std::string iconKey;      // a picture key of the program's image set, "ico_photoicon"
    std::string description;  // "JPEG image"
};

// One detection.
struct TAnalyseResult {
    std::string mimeType;
    uint64_t start = 0;  // byte offset on the disk of the file's first byte
    uint64_t end = 0;    // byte offset of its last byte, inclusive; 0: not known
    bool openEnd = false;
    TStreamAnalyser* analyser = nullptr;  // the format that made the detection; not owned
    // Set by findStreamEnd when it found where the file ends (an end the detection left open).
    bool endFound = false;
    // Set by the raw analyser when the largest lost-file size cut the file short.
    bool sizeCut = false;
    // Set by the raw analyser before findStreamEnd: the scan has read the bytes below it (0: all). An end
    // search that reaches it without a find leaves searchFrom, and the scan looks on in the bytes it reads
    // next (endMarker) instead of the search reading ahead of it.
    uint64_t readLimit = 0;
    uint64_t searchFrom = 0;  // where the search goes on (0: it does not)
    // 0: the end marker is searched from searchFrom in the bytes read next; else the search goes on at
    // searchFrom itself (endMarkerFound) once the scan has read this many bytes there.
    uint32_t searchNeeds = 0;
    int32_t searchRound = 0;  // the format's own state of that search

    uint64_t getSize() const { return end - start + 1; }
    void setSize(uint64_t size) { end = start + size - 1; }
    void clear() { *this = TAnalyseResult{}; }
};

class TStreamAnalyser : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TStreamAnalyser)

    static constexpr int64_t kDefaultMaxStreamSize = 0x7FFFFFFF;

    TStreamAnalyser() = default;
    ~TStreamAnalyser() override = default;

    // The stream is placed at the scan offset and reads little-endian. True when a file of the format
    // starts there: then mimeType, start (the position at entry), end, openEnd and analyser (this) are
    // filled. False leaves the result alone. On every way out the stream reads little-endian again
    // (BigEndianScope). Never raises on bad data; every walk over the data is bounded.
    virtual bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) = 0;
    // Once, when the raw analyser closes a file this format detected, after it set an end; may move the
    // end (and change the MIME type). The answer is not used.
    virtual bool findStreamEnd(TComfortDataStream& stream, TAnalyseResult& result);
    // The marker an end search left with searchFrom looks for in the bytes the scan reads later; empty for
    // the formats that never leave one.
    virtual std::span<const uint8_t> endMarker() const { return {}; }
    // That marker found at the disk offset at (the search's bytes read up to result.readLimit): the end
    // search goes on from there; it may leave searchFrom again.
    virtual void endMarkerFound(TComfortDataStream& stream, TAnalyseResult& result, uint64_t at);
    // Adds the format's header signatures to the matcher under analyserIndex.
    virtual void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex);

    void addMimeEntry(std::string mimeType, std::string extension, std::string iconKey,
                      std::string description);
    const std::vector<TMimeEntry>& mimeEntries() const { return fMimeEntries; }
    // "--------------------- <class>, max stream size:<n> ----------------------", then one
    // "Mime=%s, Ext=%s, Icon=%s, Descr=%s" line per entry, at INFO.
    void dumpMimeEntries();
    // "<class> [ type1 type2 ]"
    std::string getMimeListText() const;

    // The limit of searches for an end marker; the raw analyser sets it from the scan parameters'
    // largest lost-file size at every scan begin.
    int64_t getMaxStreamSize() const { return fMaxStreamSize; }
    void setMaxStreamSize(int64_t size) { fMaxStreamSize = size; }
    TRecoveryOptions getOptions() const { return fOptions; }
    void setOptions(TRecoveryOptions options) { fOptions = options; }

private:
    std::vector<TMimeEntry> fMimeEntries;
    int64_t fMaxStreamSize = kDefaultMaxStreamSize;
    TRecoveryOptions fOptions = 0;
};

// Each format registers a maker under its class name, in its own source file:
//   const StreamAnalyserRegistrar kRegistered = analyserRegistrar<TPNGStreamAnalyser>("TPNGStreamAnalyser");
// The raw analyser asks for every name of its fixed registration order and keeps a placeholder (no
// signature, never active) where no maker is registered, so a format's index never moves. The argument
// is the external signature file's name (only the table-driven formats read it).
using StreamAnalyserMaker = std::unique_ptr<TStreamAnalyser> (*)(const std::string& extSigFileName);

struct StreamAnalyserRegistrar {
    StreamAnalyserRegistrar(const char* className, StreamAnalyserMaker maker);
};

// Registers a maker that makes a T (for the formats whose analyser takes no signature file).
template <class T> StreamAnalyserRegistrar analyserRegistrar(const char* className) {
    return StreamAnalyserRegistrar(
        className, [](const std::string&) { return std::unique_ptr<TStreamAnalyser>(makeObject<T>()); });
}

// The maker registered under the class name; nullptr when there is none.
StreamAnalyserMaker findStreamAnalyserMaker(const std::string& className);
// Every registered class name, sorted.
std::vector<std::string> registeredStreamAnalyserNames();

}  // namespace salvor
