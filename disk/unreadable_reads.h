#pragma once
// UnreadableReadsScope: what the reads of one thread handed back as zeros in place of blocks that could
// not be read. Disk reads fill such blocks with zeros so that a recovery goes on; a caller that must know
// (a save, a content digest, a folder listing) opens a scope around its reads and asks it afterwards,
// without every reader in between carrying the read's status up. Scopes nest: a read is noted in every
// scope open on the thread, up to the innermost isolated one. A scope belongs to the thread that made it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace salvor {

class TDisk;

class UnreadableReadsScope {
public:
    // Byte range of the disk a read was asked of (not the disk below a cache or a partition).
    struct Range {
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };

    // Isolated: the reads of the scope's life are noted in it alone, not in the scopes around it (a read
    // made ahead of need, whose unreadable blocks count only when their owner reads them itself).
    enum class Nesting { Shared, Isolated };

    // Is handed every range noted in the scope, with the disk it was read of (a long walk that keeps
    // every range, however many; the scope itself keeps the first ones). Called inside the read.
    using Sink = std::function<void(const TDisk* disk, uint64_t offset, uint64_t bytes)>;

    explicit UnreadableReadsScope(Nesting nesting = Nesting::Shared, Sink sink = {});
    ~UnreadableReadsScope();
    UnreadableReadsScope(const UnreadableReadsScope&) = delete;
    UnreadableReadsScope& operator=(const UnreadableReadsScope&) = delete;

    bool any() const { return fBytes != 0; }
    // Bytes handed back as zeros (a range read twice counts twice).
    uint64_t bytes() const { return fBytes; }
    // The first ranges noted, in the order read (at most kMaxRanges).
    const std::vector<Range>& ranges() const { return fRanges; }
    void clear();
    // Takes out of this scope what a scope nested in it noted: the reads of a nested operation that tells
    // of them itself (a folder listed while its parent is listed), which are not this scope's own. The
    // scopes around this one keep them.
    void forget(const UnreadableReadsScope& nested);

    // Notes zeros handed back by a read of the calling thread, of disk, in every scope open on it. A
    // reader that gives zeros for a piece of a file that lies on no disk (a pointer past the disk's end)
    // notes them without a disk, at the offset where the piece would lie.
    static void note(uint64_t offset, uint64_t bytes, const TDisk* disk = nullptr);
    static bool active();

    static constexpr size_t kMaxRanges = 64;

private:
    void add(uint64_t offset, uint64_t bytes);

    UnreadableReadsScope* fOuter;
    bool fIsolated;
    Sink fSink;
    std::vector<Range> fRanges;
    uint64_t fBytes = 0;
};

// The bytes of one buffer that its read handed back as zeros by failure, as spans of the buffer in order.
// A parser of folder entries, records or nodes is given it beside the bytes it parses: zeros there are
// neither an end mark nor a record, and a record that lies over them is damaged, never sound.
class UnreadableBytes {
public:
    struct Span {
        size_t offset = 0;
        size_t bytes = 0;
        bool operator==(const Span&) const = default;
    };

    UnreadableBytes() = default;
    // What the scope noted of [offset, offset + bytes), in the offsets its reads note (the disk the reader
    // asked), as spans of a buffer that holds those bytes from its start. Open the scope around the read of
    // that buffer alone: a range noted for other bytes of the same disk would be taken for these.
    static UnreadableBytes within(const UnreadableReadsScope& scope, uint64_t offset, size_t bytes);
    // Spans given as such, merged where they touch (a test, or a reader that notes its own).
    static UnreadableBytes of(std::vector<Span> spans);

    bool any() const { return !fSpans.empty(); }
    const std::vector<Span>& spans() const { return fSpans; }
    // Whether any of [from, from + bytes) is unreadable (an empty range touches nothing).
    bool touches(size_t from, size_t bytes) const;
    // from itself when it was read, else the end of the span that covers it.
    size_t readableFrom(size_t from) const;
    // The spans within [from, from + bytes), as spans of that part as a buffer of its own.
    UnreadableBytes slice(size_t from, size_t bytes) const;
    // Those of another buffer that follows this one's first `at` bytes (two blocks parsed as one).
    void append(const UnreadableBytes& next, size_t at);

private:
    std::vector<Span> fSpans;
};

}  // namespace salvor
