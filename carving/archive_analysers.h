#pragma once
// The archive formats carving recognises: ZIP (and the office and drawing formats packed as ZIP), RAR
// 1.5-4.x, gzip, LHA, Unix "ar" archives (Debian packages, libraries) and RPM packages.

#include "carving/stream_analyser.h"

namespace salvor {

// ZIP: the local headers are walked to the central directory (found by a search when the walk cannot
// get there, and then only believed when its end record points back at it); the central directory's
// entry names tell Word, Excel, PowerPoint and Corel files apart; the end record's end is the closed end.
class TZipStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TZipStreamAnalyser)

    // Walks give up after this many local headers or directory entries.
    static constexpr uint32_t kMaxEntries = 1u << 20;

    TZipStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

private:
    // Walks the central directory at cd; the position behind its last entry, or 0 when cd holds none.
    uint64_t walkDirectory(TComfortDataStream& stream, uint64_t cd, uint64_t bound, const char*& mime);
};

// RAR 1.5-4.x: the blocks are walked to the end-of-archive block (closed end), else the end is open.
class TRARStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TRARStreamAnalyser)

    static constexpr uint32_t kMaxBlocks = 1u << 20;

    TRARStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// gzip: a header check; the compressed length is not determined (open end).
class TGZStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TGZStreamAnalyser)

    TGZStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// LHA: the members of header levels 0 to 3 are walked to the archive's closing zero byte (closed end).
class TLHAStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TLHAStreamAnalyser)

    static constexpr uint32_t kMaxMembers = 1u << 16;

    TLHAStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// ar: the members are walked; the first member's name tells libraries and Debian packages apart.
class TARStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TARStreamAnalyser)

    static constexpr uint32_t kMaxMembers = 1u << 20;

    TARStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// RPM: lead, then the signature header whose size tag (header plus payload) gives the closed end.
class TRPMStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TRPMStreamAnalyser)

    static constexpr uint32_t kMaxIndexEntries = 100000;

    TRPMStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
