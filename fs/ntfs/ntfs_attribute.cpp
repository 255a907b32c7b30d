/*
 * Turns the raw bytes of an NTFS attribute into an object and reads its body, whether that is
 * resident, plain, sparse or compressed. The constructor parses the header and decodes the run
 * list. ReadNonResidentBody then splits a byte range into clusters, each cluster is mapped from
 * VCN to LCN by the extent that covers it, and readLCNBytes does the disk access. Body sizes are
 * checked against other known limits before they are used, and reads put zeros where content is
 * lacking. An attribute list reads its own body by the same path and builds entries from it,
 * keeping records that were already fetched alive across a rebuild.
 */
#include "fs/ntfs/ntfs_attribute.h"

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "core/format.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_record.h"

namespace salvor {

namespace ntfs {

// Checks each offset and length against attr before the bytes behind it are used, so a returned
// header can be followed without further range checks on the name, the value or the start of the
// run list. On refusal the reason goes to why, which may be null.
std::optional<AttributeHeader> parseAttributeHeader(ByteView attr, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<AttributeHeader> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // The first 0x10 bytes are common to both forms. The resident form needs 0x18 bytes and the
    // non-resident one 0x40, which is checked once the form is known.
    if (attr.size() < 0x10) return refuse("shorter than an attribute header");
    AttributeHeader h;
    h.type = attr.le32(0x00);
    h.length = attr.le32(0x04);
    h.nonResident = attr.u8(0x08) != 0;
    h.nameLength = attr.u8(0x09);
    h.nameOffset = attr.le16(0x0A);
    h.flags = attr.le16(0x0C);
    h.id = attr.le16(0x0E);
    if (h.nameLength) {
        // The name length counts UTF-16 units, so a name of 4 units takes 8 bytes. The product is
        // formed in 64 bits for the range check.
        const uint64_t nameBytes = uint64_t{h.nameLength} * 2;
        if (!attr.has(h.nameOffset, nameBytes))
            return refuse(Format("name (%d units at %d) outside the attribute", h.nameLength, h.nameOffset));
        h.name = WideBufToStr(attr.data() + h.nameOffset, h.nameLength, nameBytes, false, WideNul::kept);
    }
    if (!h.nonResident) {
        if (attr.size() < 0x18) return refuse("resident header cut short");
        h.valueLength = attr.le32(0x10);
        h.valueOffset = attr.le16(0x14);
        if (!attr.has(h.valueOffset, h.valueLength))
            return refuse(Format("value (%d bytes at %d) outside the attribute of %d bytes", h.valueLength,
                                 h.valueOffset, attr.size()));
        return h;
    }
    if (attr.size() < 0x40) return refuse("non-resident header cut short");
    h.lowVcn = attr.le64(0x10);
    h.highVcn = attr.le64(0x18);
    h.runListOffset = attr.le16(0x20);
    h.compressionUnit = attr.u8(0x22);
    h.allocatedSize = attr.le64(0x28);
    h.dataSize = attr.le64(0x30);
    h.initializedSize = attr.le64(0x38);
    if (h.runListOffset < 0x40 || h.runListOffset >= attr.size())
        return refuse(
            Format("run list offset %d outside the attribute of %d bytes", h.runListOffset, attr.size()));
    // An extent of no clusters has its highest VCN one below its lowest.
    if (h.highVcn < h.lowVcn && h.highVcn + 1 != h.lowVcn)
        return refuse(Format("VCN range %d..%d runs backwards", h.lowVcn, h.highVcn));
    // A highest VCN of all ones is let through because adding 1 wraps it to 0: that is how an
    // extent with lowest VCN 0 and no clusters looks. Other values above INT64_MAX are refused,
    // since VCN and LCN arithmetic further down is partly signed.
    if (h.lowVcn > static_cast<uint64_t>(INT64_MAX) ||
        (h.highVcn > static_cast<uint64_t>(INT64_MAX) && h.highVcn + 1 != 0))
        return refuse("VCN beyond the largest");
    // The field is a power of two, not a count: 4 means units of 16 clusters. It is bounded here
    // because readCompressedClusters shifts by it; without the compressed flag the value is kept
    // unchecked.
    if ((h.flags & kAttrFlagCompressed) && h.compressionUnit > kMaxCompressionUnitShift)
        return refuse(Format("compression unit of 2^%d clusters", h.compressionUnit));
    return h;
}

// Reads one entry at ofs. The fixed part takes 0x1A bytes, and the name offset counts from the
// start of the entry, not of the list. recordLength is passed on unchecked, so a caller that steps
// by it must first reject zero and values that are too short.
std::optional<AttributeListEntry> parseAttributeListEntry(ByteView body, uint64_t ofs, std::string* why) {
    if (!body.has(ofs, 0x1A)) {
        if (why) *why = "entry cut by the end of the list";
        return std::nullopt;
    }
    AttributeListEntry e;
    e.type = body.le32(ofs + 0x00);
    e.recordLength = body.le16(ofs + 0x04);
    const uint8_t nameLength = body.u8(ofs + 0x06);
    const uint8_t nameOffset = body.u8(ofs + 0x07);
    e.startingVcn = body.le64(ofs + 0x08);
    e.mftReference = body.le64(ofs + 0x10);
    e.id = body.le16(ofs + 0x18);
    if (nameLength) {
        if (!body.has(ofs + nameOffset, uint64_t{nameLength} * 2)) {
            if (why) *why = "entry name outside the list";
            return std::nullopt;
        }
        e.name = WideBufToStr(body.data() + ofs + nameOffset, nameLength, uint64_t{nameLength} * 2, false,
                              WideNul::kept);
    }
    return e;
}

}  // namespace ntfs

// --- TAttribute: header and body ---

TAttribute::TAttribute(ByteView attr, uint32_t posInRecord, TFileRecord* record)
    : fRecord(record), fHeaderPos(posInRecord) {
    // A header that is refused still leaves an object with its record, position and, where four
    // bytes exist, its type, so that the log can name it. The constructor returns before it sets
    // the valid bit or fills in any body.
    std::string why;
    const auto h = ntfs::parseAttributeHeader(attr, &why);
    if (!h) {
        fType = attr.size() >= 4 ? attr.le32(0) : 0;
        logTarget().log(fRecord ? fRecord->refusalLevel() : TLogLevel::Warning,
                        "attribute type 0x%x at byte %d of MFTNo %d refused: %s", fType, posInRecord,
                        mftNoForLog(), why);
        return;
    }
    fType = h->type;
    fId = h->id;
    fName = h->name;
    // The header's own bits 0x02 to 0x80 are cleared; those places hold the object's bits.
    fFlags = h->flags & ~uint32_t{0x00FE};
    // Types at or above the limit are still parsed in full, but the object is not marked valid,
    // and readClusters then delivers nothing for it.
    setFlagBits(kFlagValid, fType < ntfs::kAttrTypeLimit);
    if (!h->nonResident) {
        setFlagBits(kFlagResident | kFlagBodyOwned, true);
        const uint8_t* v = attr.data() + h->valueOffset;
        // The resident value is copied out of the record's bytes, so later reads do not depend on
        // the buffer behind attr. fValuePos remembers where in the record the value lay.
        fValue.assign(v, v + h->valueLength);
        fValuePos = posInRecord + h->valueOffset;
        return;
    }
    fLowVcn = h->lowVcn;
    fHighVcn = h->highVcn;
    fAllocatedSize = h->allocatedSize;
    fDataSize = h->dataSize;
    fInitializedSize = h->initializedSize;
    fCompressionUnit = h->compressionUnit;
    fRunListPos = posInRecord + h->runListOffset;
    const NtfsVolumeContext* vol = volume();
    // Without a volume the cluster count is unknown, so no run can be refused for lying beyond the
    // end of the volume.
    const uint64_t clusterLimit = vol ? vol->ntfsParams().CountOfClusters : UINT64_MAX;
    // Elsewhere an offset of value 0 marks a sparse run, but $Boot's data starts at LCN 0.
    const bool isBootFile =
        fRecord && (fRecord->MFTNo == ntfs::kMftNoBoot ||
                    (fRecord->MFTNo == 0 && fRecord->header() && fRecord->header()->mftNumber &&
                     *fRecord->header()->mftNumber == ntfs::kMftNoBoot));
    // Decoding starts at the extent's own lowest VCN, because a run list stores lengths only and
    // each run's VCN follows from those before it. An extent with lowest VCN 100 and a first run
    // of 8 clusters thus covers VCN 100 to 107.
    ntfs::RunList list =
        ntfs::decodeRunList(attr.from(h->runListOffset), h->lowVcn, clusterLimit, isBootFile);
    if (!list.complete)
        logTarget().log(fRecord ? fRecord->refusalLevel() : TLogLevel::Warning,
                        "run list of attribute type 0x%x of MFTNo %d cut after %d runs: %s", fType,
                        mftNoForLog(), list.runs.size(), list.problem);
    // Runs decoded before a problem are kept, so the front of a damaged body stays readable.
    // fRunListComplete tells the two cases apart.
    fRuns = std::move(list.runs);
    fRunListComplete = list.complete;
    fRunListLength = list.byteLength;
    setFlagBits(kFlagBodyOwned, true);
}

TAttribute::~TAttribute() = default;

void TAttribute::setValid(bool valid) {
    setFlagBits(kFlagValid, valid);
}

// Gives the size after the limits in dataClaim(), not the raw header field. Reads, and the
// initialized size below, build on this value.
uint64_t TAttribute::getDataSize() const {
    return isResident() ? fValue.size() : dataClaim().kept;
}
uint64_t TAttribute::getAllocatedSize() const {
    return isResident() ? fValue.size() : fAllocatedSize;
}
uint64_t TAttribute::getInitializedSize() const {
    return isResident() ? fValue.size() : std::min(fInitializedSize, getDataSize());
}

// Sets the data size in the header against what else is known about the attribute. With clusters
// of 4096 bytes and a sole extent whose runs end at VCN 10, the run list allows 40960 bytes, so a
// claim of 50000 is over it. The cluster-based limits apply only when the cluster size is known.
SizeClaim TAttribute::dataClaim() const {
    if (isResident()) return claimedSize(fValue.size(), {});
    SizeBound bounds[3];
    size_t n = 0;
    bounds[n++] = {fAllocatedSize, "allocated size"};
    const NtfsVolumeContext* vol = volume();
    const uint64_t C = vol && vol->ntfsClusterSizeKnown() ? vol->ntfsParams().BytesPerClus : 0;
    if (C != 0) {
        // Sparse runs and compression units take no clusters: such data may be larger than its volume.
        if (!isSparse() && !isCompressed())
            bounds[n++] = {boundBytes(vol->ntfsParams().CountOfClusters, C), "volume size"};
        // The runs name every VCN of the data, sparse ones included: the data ends where they do. Only
        // where no other extent can carry on: the first extent of a record without attribute list.
        const bool soleExtent =
            fLowVcn == 0 && fRecord && !fRecord->attributeList() && !fRecord->isExtension();
        const uint64_t runsEnd = fRuns.empty() ? fLowVcn : fRuns.back().endVcn();
        if (soleExtent) bounds[n++] = {boundBytes(runsEnd, C), "run list"};
    }
    return claimedSize(fDataSize, std::span<const SizeBound>(bounds, n));
}

// True also when only the initialized size exceeds the data size. In that case no data is dropped,
// but getInitializedSize() returns less than the header says.
bool TAttribute::isSizeCut() const {
    return !isResident() && (fInitializedSize > fDataSize || dataClaim().isCut());
}

std::string TAttribute::sizeCutText() const {
    const SizeClaim c = dataClaim();
    // A cut data size is reported first and hides an oversized initialized size, so at most one of
    // the two problems shows up in the text.
    if (c.isCut()) return Format("data size %d beyond the %s: %d kept", c.claimed, c.cutBy, c.kept);
    if (!isResident() && fInitializedSize > fDataSize)
        return Format("initialized size %d beyond the data size %d", fInitializedSize, fDataSize);
    return {};
}

NtfsVolumeContext* TAttribute::volume() const {
    return fRecord ? fRecord->getVolume() : nullptr;
}

const TBaseObject& TAttribute::logTarget() const {
    const NtfsVolumeContext* vol = volume();
    // Messages go to the volume's log object when there is one, and otherwise to the attribute
    // itself, so an attribute without a record can still report.
    return vol ? vol->ntfsLogObject() : static_cast<const TBaseObject&>(*this);
}

uint64_t TAttribute::mftNoForLog() const {
    return fRecord ? fRecord->MFTNo : 0;
}

// --- runs ---

bool TAttribute::lookupVCN(uint64_t vcn, int64_t& lcn, uint64_t& clustersLeft, int64_t& runStartLcn,
                           uint32_t& runIndex) const {
    // The output parameters are set only when true is returned. For a run at VCN 10 to 17 that
    // starts at LCN 500, VCN 12 gives LCN 502, 6 clusters left (VCN 12 included) and a run start
    // of 500. A sparse run gives LCN -1, which callers test as "fill with zeros".
    if (isResident() || fRuns.empty() || vcn < fLowVcn || vcn > fHighVcn) return false;
    const ntfs::Run* run = ntfs::findRun(fRuns, vcn);
    if (!run) return false;
    runIndex = static_cast<uint32_t>(run - fRuns.data());
    runStartLcn = run->lcn;
    lcn = run->sparse() ? -1 : run->lcn + static_cast<int64_t>(vcn - run->vcn);
    clustersLeft = run->endVcn() - vcn;
    return true;
}

// Skips leading sparse runs, so the result need not belong to the extent's lowest VCN. The value
// -1 stands for a resident attribute or one without any real cluster.
int64_t TAttribute::getFirstLCN() const {
    if (isResident()) return -1;
    for (const ntfs::Run& r : fRuns)
        if (!r.sparse()) return r.lcn;
    return -1;
}

// A body may be split over several attributes of the same type and name, each holding a range of
// VCNs. This finds the one that covers vcn, trying this object first and then searching from the
// base record, since an extension record holds only its own share. A null result means that no
// extent with that VCN was found.
TAttribute* TAttribute::extentFor(uint64_t vcn) {
    auto covers = [vcn](const TAttribute* a) {
        return a && !a->isResident() && a->fHighVcn >= a->fLowVcn && vcn >= a->fLowVcn && vcn <= a->fHighVcn;
    };
    if (covers(this)) return this;
    if (!fRecord) return nullptr;
    TFileRecord* base = fRecord->isExtension() ? fRecord->baseRecord() : fRecord;
    if (!base) return nullptr;
    TAttribute* a = base->FindAttribute(fType, 0, vcn, fName, false);
    // The found attribute is tested again, so the caller never gets an extent whose range leaves
    // out the wanted VCN.
    return covers(a) ? a : nullptr;
}

// The allocated size is taken from the extent that starts at VCN 0, as NTFS keeps the sizes of the
// whole body there. UINT64_MAX means unknown, and then no VCN counts as past the end. Partial
// clusters round up: 10000 bytes in clusters of 4096 make 3.
uint64_t TAttribute::totalClusters() {
    const NtfsVolumeContext* vol = volume();
    if (!vol) return UINT64_MAX;
    const TAttribute* first = fLowVcn == 0 ? this : extentFor(0);
    if (!first) return UINT64_MAX;
    return ceilDiv(first->fAllocatedSize, vol->ntfsParams().BytesPerClus);
}

// --- reading ---

uint64_t TAttribute::ReadNonResidentBody(std::span<uint8_t> out, uint64_t offset, ReadLimit upTo,
                                         Decompress decompress, PastDiskEnd pastEnd) {
    // Serves resident bodies as well, despite the name. Larger requests are refused because the
    // cluster counts and byte results of the readers below are 32 bits wide. The result is the
    // number of bytes from offset on that were delivered, which is less than asked at the end of
    // the data or after an error.
    if (out.size() > UINT32_MAX) {
        logTarget().log(TLogLevel::Error, "Error: a read of %d bytes at once is refused", out.size());
        return 0;
    }
    const auto count = static_cast<uint32_t>(out.size());
    uint8_t* const buffer = out.data();
    const bool toAllocatedSize = upTo == ReadLimit::AllocatedSize;
    if (count == 0) return 0;
    if (isResident()) {
        if (offset >= fValue.size()) return 0;
        const uint64_t n = std::min<uint64_t>(count, fValue.size() - offset);
        std::memcpy(buffer, fValue.data() + offset, static_cast<size_t>(n));
        return n;
    }
    NtfsVolumeContext* vol = volume();
    if (!vol) return 0;
    const uint32_t C = vol->ntfsParams().BytesPerClus;
    const uint64_t limit = toAllocatedSize ? fAllocatedSize : getDataSize();
    if (offset >= limit) {
        logTarget().log(TLogLevel::Error, "Error: dataoffset>=newDatasize (%d>=%d)", offset, limit);
        return 0;
    }
    // rest is what the caller may get, and toRead is the part fetched from clusters. With a data
    // size of 10000, an initialized size of 6000, offset 5000 and a count of 4000, rest is 4000
    // and toRead is 1000; the other 3000 bytes become zeros and still count as delivered.
    const uint64_t rest = std::min<uint64_t>(limit - offset, count);
    // Past the initialised size the file holds no data yet: whatever the clusters hold is not its content.
    const uint64_t readable = toAllocatedSize ? limit : std::min(limit, getInitializedSize());
    const uint64_t toRead = offset < readable ? std::min(rest, readable - offset) : 0;

    // The range is handled as a partial first cluster, whole clusters and a partial last one. For
    // clusters of 4096, offset 5000 and 10000 bytes to read, that is 3192 bytes from byte 904 of
    // VCN 1, then all of VCN 2, then 2712 bytes of VCN 3.
    uint64_t pos = 0;
    uint64_t vcn = offset / C;
    const uint32_t within = static_cast<uint32_t>(offset % C);
    std::vector<uint8_t> cluster;
    // Zeroes everything from delivered up to rest, so the caller sees no stale bytes in that range
    // even after an error. Only a complete read reports the zeroed tail as delivered; bytes of the
    // buffer beyond rest are not touched.
    auto finish = [&](uint64_t delivered, bool complete) {
        std::memset(buffer + delivered, 0, static_cast<size_t>(rest - delivered));
        return complete ? rest : delivered;
    };

    // Taken only when the offset lies inside a cluster. A short request may end in this same
    // cluster, hence the min: 100 bytes at offset 5000 are done after this step.
    if (toRead && within) {
        const uint64_t k = std::min<uint64_t>(C - within, toRead);
        if (!readClusterPart(vcn, within, out.first(static_cast<size_t>(k)), decompress, cluster, pastEnd)) {
            logTarget().log(TLogLevel::Error,
                            "ReadNonResidentBody read error 1, MFTNo=%d, vcn=%d, toRead=1 "
                            "clus, BytesPerClus=%d, decompress=%d",
                            mftNoForLog(), vcn, C, int(decompress == Decompress::Yes));
            return finish(0, false);
        }
        pos = k;
        ++vcn;
    }
    if (toRead - pos >= C) {
        const uint64_t whole = (toRead - pos) / C;
        const uint32_t got =
            readClusters(static_cast<uint32_t>(whole), out.subspan(pos), vcn, decompress, pastEnd);
        if (got < whole * C) {
            logTarget().log(TLogLevel::Error,
                            "ReadNonResidentBody read error 2, MFTNo=%d, vcn=%d, toRead=%d clus",
                            mftNoForLog(), vcn, whole);
            logTarget().log(TLogLevel::Error,
                            "ReadNonResidentBody error info: bytesRead=%d, restBytes=%d, clusCount=%d, "
                            "newdatasize=%d, allocatedSize=%d, dataSize=%d",
                            got, toRead - pos, whole, limit, fAllocatedSize, fDataSize);
            // Clusters before the failing place remain valid and are counted, so the caller can
            // keep the front part of the body.
            return finish(pos + got, false);
        }
        pos += got;
        vcn += whole;
    }
    if (pos < toRead) {
        if (!readClusterPart(vcn, 0, out.subspan(static_cast<size_t>(pos), static_cast<size_t>(toRead - pos)),
                             decompress, cluster, pastEnd)) {
            logTarget().log(TLogLevel::Error,
                            "ReadNonResidentBody read error 3, MFTNo=%d, vcn=%d, toRead=1, BytesPerClus=%d, "
                            "decompress=%d",
                            mftNoForLog(), vcn, C, int(decompress == Decompress::Yes));
            return finish(pos, false);
        }
        pos = toRead;
    }
    return finish(pos, true);
}

// Returns the bytes delivered without a gap from the start of out. It stops at the first cluster
// that cannot be mapped or read, and zeroes the remaining requested clusters. When the request is
// refused before the loop, the result is 0 and the buffer is left as it was.
uint32_t TAttribute::readClusters(uint32_t clusterCount, std::span<uint8_t> out, uint64_t vcn,
                                  Decompress decompress, PastDiskEnd pastEnd) {
    NtfsVolumeContext* vol = volume();
    if (!isValid() || isResident() || !vol || out.empty()) return 0;
    // Without Decompress::Yes a compressed attribute is read like any other, which yields the
    // stored clusters, with zeros for the sparse ones.
    if (decompress == Decompress::Yes && isCompressed() && fCompressionUnit > 0)
        return readCompressedClusters(clusterCount, out, vcn);
    const uint32_t C = vol->ntfsParams().BytesPerClus;
    if (out.size() < uint64_t{C} * clusterCount) {
        logTarget().log(TLogLevel::Error,
                        "Buffer to small cluscnt*BytesPerClus > bufsize: %d>%d; cluscnt=%d, bytesPerClus=%d",
                        uint64_t{C} * clusterCount, out.size(), clusterCount, C);
        return 0;
    }
    uint8_t* const buffer = out.data();
    uint32_t done = 0;
    while (done < clusterCount) {
        // The extent is looked up anew for every piece, because the VCN after the end of a run may
        // belong to an attribute in another record.
        TAttribute* ext = extentFor(vcn);
        if (!ext) {
            logTarget().log(
                TLogLevel::Error,
                "Find attributelist attribute error - attrType=%d, basefilerecord.mftno=%d, mftno=%d, "
                "recOfs=%d, vcn=%d",
                fType, fRecord && fRecord->baseRecordHolder() ? fRecord->baseRecordHolder()->getMFTNo() : 0,
                mftNoForLog(), fRecord ? fRecord->Ofs : -1, vcn);
            break;
        }
        int64_t lcn = 0, runStart = 0;
        uint64_t left = 0;
        uint32_t runIndex = 0;
        if (!ext->lookupVCN(vcn, lcn, left, runStart, runIndex)) {
            logTarget().log(TLogLevel::Error, "Run not found (VCN=%d, MFTNo=%d, recOfs=%d, attrType=%d).",
                            vcn, mftNoForLog(), fRecord ? fRecord->Ofs : -1, fType);
            break;
        }
        // One step goes no further than the current run, since only within a run do consecutive
        // VCNs have consecutive LCNs.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, clusterCount - done));
        uint8_t* dst = buffer + uint64_t{done} * C;
        if (lcn < 0) {
            std::memset(dst, 0, uint64_t{n} * C);
        } else if (!readLCNs(n, {dst, uint64_t{n} * C}, lcn, pastEnd)) {
            // done is not advanced for a run that failed part way, so the memset after the loop
            // also clears any bytes of it that had arrived.
            break;
        }
        done += n;
        vcn += n;
    }
    if (done < clusterCount) std::memset(buffer + uint64_t{done} * C, 0, uint64_t{clusterCount - done} * C);
    return done * C;
}

// Reads a piece that must lie inside one cluster. Plain data goes straight into out; other cases
// pass through cluster, a scratch buffer owned by the caller so that the first and last piece of a
// read can share it.
bool TAttribute::readClusterPart(uint64_t vcn, uint32_t within, std::span<uint8_t> out, Decompress decompress,
                                 std::vector<uint8_t>& cluster, PastDiskEnd pastEnd) {
    NtfsVolumeContext* vol = volume();
    if (!vol || out.empty()) return false;
    const uint32_t C = vol->ntfsParams().BytesPerClus;
    if (within >= C || out.size() > C - within) return false;
    int64_t lcn = 0, runStart = 0;
    uint64_t left = 0;
    uint32_t runIndex = 0;
    TAttribute* ext = isValid() && !isResident() ? extentFor(vcn) : nullptr;
    const bool plain = !(decompress == Decompress::Yes && isCompressed() && fCompressionUnit > 0);
    if (plain && ext && ext->lookupVCN(vcn, lcn, left, runStart, runIndex)) {
        if (lcn < 0) {
            std::memset(out.data(), 0, out.size());
            return true;
        }
        if (readLCNBytes(lcn, within, out, pastEnd)) return true;
        // A failed disk read can leave some bytes behind, so the piece is cleared before the
        // failure is reported.
        std::memset(out.data(), 0, out.size());
        return false;
    }
    // Compressed data decompresses by whole units; a cluster that cannot be found is logged there.
    cluster.resize(C);
    const bool whole = readClusters(1, cluster, vcn, decompress) >= C;
    std::memcpy(out.data(), cluster.data() + within, out.size());
    return whole;
}

bool TAttribute::readLCNs(uint32_t clusterCount, std::span<uint8_t> dest, int64_t lcn, PastDiskEnd pastEnd) {
    NtfsVolumeContext* vol = volume();
    if (!vol || dest.empty()) return false;
    const uint64_t bytes = uint64_t{vol->ntfsParams().BytesPerClus} * clusterCount;
    if (dest.size() < bytes) {
        vol->ntfsLogObject().log(TLogLevel::Error, "Error: bufsize<bytestoread (%d<%d)", dest.size(), bytes);
        return false;
    }
    // dest is trimmed to the exact byte count, because readLCNBytes reads as much as its span
    // holds and a larger buffer would make it run past the wanted clusters.
    return readLCNBytes(lcn, 0, dest.first(static_cast<size_t>(bytes)), pastEnd);
}

// The mapped cluster readers all end here, with dest.size() as the number of bytes to read,
// starting within bytes after the start of lcn. It handles one contiguous stretch of the volume
// and knows nothing of runs or VCNs.
bool TAttribute::readLCNBytes(int64_t lcn, uint64_t within, std::span<uint8_t> dest, PastDiskEnd pastEnd) {
    NtfsVolumeContext* vol = volume();
    if (!vol || dest.empty()) return false;
    uint8_t* const buffer = dest.data();
    const TNTFSParams& params = vol->ntfsParams();
    const TBaseObject& out = vol->ntfsLogObject();
    const uint64_t C = params.BytesPerClus;
    if (C == 0) return false;
    const uint64_t bytes = dest.size();
    // Counts the clusters touched, rounded up: 10000 bytes from the start of a 4096-byte cluster
    // touch 3.
    const uint64_t clusterCount = (within + bytes + C - 1) / C;
    // The start is compared first and the length then with what remains, so neither test can wrap.
    // On a volume of 1000 clusters, LCN 998 leaves 2, and a request for 3 is refused.
    if (lcn < 0 || static_cast<uint64_t>(lcn) > params.CountOfClusters ||
        clusterCount > params.CountOfClusters - static_cast<uint64_t>(lcn)) {
        out.log(TLogLevel::Error, "Error: lcn+clustoread>volumesize (%d>%d)",
                static_cast<uint64_t>(std::max<int64_t>(lcn, 0)) + clusterCount, params.CountOfClusters);
        return false;
    }
    TDisk* disk = vol->ntfsDisk();
    if (!disk) return false;
    // The disk position is lcn * C + within plus the volume's own offset. With clusters of 4096,
    // LCN 100, within 904 and a volume at byte 1048576, that is 1459080. Each step is checked,
    // since a wrapped sum would read an unrelated place.
    uint64_t ofs = 0;
    if (!checkedMul<uint64_t>(static_cast<uint64_t>(lcn), C, ofs) || !checkedAdd(ofs, within, ofs) ||
        !checkedAdd(ofs, vol->ntfsDiskOffset(), ofs)) {
        out.log(TLogLevel::Error, "Error: lcn+clustoread>volumesize (%d>%d)",
                static_cast<uint64_t>(lcn) + clusterCount, params.CountOfClusters);
        return false;
    }
    // With PastDiskEnd::Zeros the part beyond the disk counts as success. For a disk of 1000000
    // bytes, 4096 bytes at 998000 give 2000 read bytes and 2096 zeros, and the zeroed range is
    // noted in UnreadableReadsScope. In other modes the full range is requested from the disk.
    uint64_t onDisk = bytes;
    if (pastEnd == PastDiskEnd::Zeros && ofs + bytes > disk->getSize()) {
        // The volume runs past the end of the disk that holds it: what lies there is nowhere to read.
        onDisk = ofs < disk->getSize() ? disk->getSize() - ofs : 0;
        out.log(TLogLevel::Warning, "disk bytes %d-%d (LCN %d) lie past the disk's end: read as zeros",
                ofs + onDisk, ofs + bytes - 1, lcn);
        std::memset(buffer + onDisk, 0, static_cast<size_t>(bytes - onDisk));
        UnreadableReadsScope::note(ofs + onDisk, bytes - onDisk);
    }
    // Long runs are read in pieces of 4 MiB. If one fails, earlier pieces stay in the buffer
    // although the result is false, so clearing it is up to the caller.
    constexpr uint64_t kPiece = 0x400000;
    for (uint64_t done = 0; done < onDisk;) {
        const uint64_t n = std::min(kPiece, onDisk - done);
        const uint64_t at = ofs + done;
        // A part of a cluster (a file's last bytes) is read as the sectors it lies in, as whole clusters
        // are: read once by a save, it goes around the cache and does not push out the records' lines.
        if (!disk->readByBlocks({buffer + done, static_cast<size_t>(n)}, at)) {
            out.log(TLogLevel::Error, "disk read failed at byte %d (%d bytes; LCN %d, count %d)", at, n, lcn,
                    clusterCount);
            return false;
        }
        done += n;
    }
    return true;
}

// Works unit by unit, because a cluster in the middle of a compressed unit cannot be decoded
// alone. Each unit is gathered whole into in, decoded or copied into out, and only the requested
// clusters are copied on to dest.
uint32_t TAttribute::readCompressedClusters(uint32_t clusterCount, std::span<uint8_t> dest, uint64_t vcn) {
    NtfsVolumeContext* vol = volume();
    if (!vol || dest.empty() || isResident()) return 0;
    uint8_t* const buffer = dest.data();
    const uint64_t bufferSize = dest.size();
    const uint32_t C = vol->ntfsParams().BytesPerClus;
    if (fCompressionUnit > ntfs::kMaxCompressionUnitShift) return 0;  // refused when the header was parsed
    const uint32_t U = 1u << fCompressionUnit;
    const uint64_t unitBytes = uint64_t{C} * U;
    if (unitBytes > ntfs::kMaxCompressionUnitBytes) {
        logTarget().log(TLogLevel::Error,
                        "compression unit of %d clusters of %d bytes is too large to read (MFTNo=%d)", U, C,
                        mftNoForLog());
        return 0;
    }
    if (bufferSize < uint64_t{C} * clusterCount) {
        logTarget().log(TLogLevel::Error,
                        "Buffer to small cluscnt*BytesPerClus > bufsize: %d>%d; cluscnt=%d, bytesPerClus=%d",
                        uint64_t{C} * clusterCount, bufferSize, clusterCount, C);
        return 0;
    }
    // Taken once, before the loop, and used to tell clusters past the allocated end from clusters
    // whose run is lacking. The former are treated as sparse, the latter end the read.
    const uint64_t total = totalClusters();
    std::vector<uint8_t> in(unitBytes), out(unitBytes);
    // Units start at multiples of U. With U = 16, VCN 35 lies in the unit at 32, so skip is 3 and
    // the first unit supplies up to 13 clusters.
    uint64_t unitVcn = vcn - vcn % U;
    uint32_t skip = static_cast<uint32_t>(vcn - unitVcn);
    uint32_t done = 0;
    bool failed = false;
    while (done < clusterCount && !failed) {
        // Gather the unit: data clusters first, then sparse ones when it is stored compressed.
        uint32_t real = 0, sparse = 0;
        bool realAfterSparse = false;
        for (uint32_t c = 0; c < U;) {
            const uint64_t v = unitVcn + c;
            if (v >= total) {  // past the attribute's end: as if sparse
                std::memset(in.data() + uint64_t{c} * C, 0, uint64_t{U - c} * C);
                sparse += U - c;
                break;
            }
            TAttribute* ext = extentFor(v);
            int64_t lcn = 0, runStart = 0;
            uint64_t left = 0;
            uint32_t runIndex = 0;
            if (!ext) {
                logTarget().log(
                    TLogLevel::Error,
                    "Find attributelist attribute error - attrType=%d, basefilerecord.mftno=%d, mftno=%d, "
                    "recOfs=%d, unitvcn=%d",
                    fType,
                    fRecord && fRecord->baseRecordHolder() ? fRecord->baseRecordHolder()->getMFTNo() : 0,
                    mftNoForLog(), fRecord ? fRecord->Ofs : -1, unitVcn);
                failed = true;
                break;
            }
            if (!ext->lookupVCN(v, lcn, left, runStart, runIndex)) {
                logTarget().log(TLogLevel::Error,
                                "Run not found (MFTNo=%d, recOfs=%d, attrType=%d, unitVCN=%d, runPos=%d)",
                                mftNoForLog(), fRecord ? fRecord->Ofs : -1, fType, unitVcn, c);
                failed = true;
                break;
            }
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, U - c));
            uint8_t* dst = in.data() + uint64_t{c} * C;
            if (lcn < 0) {
                std::memset(dst, 0, uint64_t{n} * C);
                sparse += n;
            } else {
                // In a compressed unit the data clusters come first and sparse ones fill up the
                // rest. A real cluster after a sparse one breaks that order, so the unit is not
                // passed to the decompressor.
                if (sparse) realAfterSparse = true;
                if (!readLCNs(n, {dst, uint64_t{n} * C}, lcn)) {
                    failed = true;
                    break;
                }
                real += n;
            }
            c += n;
        }
        if (failed) break;

        // The mix of clusters tells how the unit is stored. With U = 16, 16 real ones mean raw
        // data, none means a hole of zeros, and 5 real followed by 11 sparse mean compressed data
        // in the first 5.
        if (real == U) {
            std::memcpy(out.data(), in.data(), unitBytes);  // stored as it is
        } else if (real == 0) {
            std::memset(out.data(), 0, unitBytes);
        } else if (realAfterSparse) {
            logTarget().log(TLogLevel::Error, "Invalid LCN count value for sparse compression unit: %d",
                            sparse);
            logTarget().log(TLogLevel::Error,
                            "compression unit at VCN %d of MFTNo %d is not readable: %d bytes read as zeros",
                            unitVcn, mftNoForLog(), unitBytes);
            // A unit that cannot be decoded is replaced by zeros and still counts as delivered, so
            // the units after it are read. A failed lookup or disk read, by contrast, ends the
            // loop and shortens the result.
            std::memset(out.data(), 0, unitBytes);
        } else {
            uint32_t written = 0;
            // Cleared first so that a unit which decompresses to less than its full size ends in
            // zeros and not in the bytes of the unit before, as out is reused.
            std::memset(out.data(), 0, unitBytes);
            const auto size = static_cast<uint32_t>(unitBytes);
            if (!DecompressBufLZ77(ByteView(in.data(), unitBytes), out.data(), size, written, size)) {
                logTarget().log(
                    TLogLevel::Error,
                    "compression unit at VCN %d of MFTNo %d does not decompress: %d bytes read as zeros",
                    unitVcn, mftNoForLog(), unitBytes);
                std::memset(out.data(), 0, unitBytes);
            }
        }
        const uint32_t n = std::min(U - skip, clusterCount - done);
        std::memcpy(buffer + uint64_t{done} * C, out.data() + uint64_t{skip} * C, uint64_t{n} * C);
        done += n;
        // Only the first unit can begin before the requested VCN; later ones are used from their
        // first cluster.
        skip = 0;
        unitVcn += U;
    }
    if (done < clusterCount) std::memset(buffer + uint64_t{done} * C, 0, uint64_t{clusterCount - done} * C);
    return done * C;
}

// --- attribute lists ---

TAttributeListEntry::TAttributeListEntry(ntfs::AttributeListEntry entry) : fEntry(std::move(entry)) {}

TAttributeListEntry::~TAttributeListEntry() = default;

// Takes ownership: the record lives as long as this entry, or until another record is set. A
// record owned before is destroyed here, so no attribute in it may still be in use.
void TAttributeListEntry::setRecord(std::unique_ptr<TFileRecord> record) {
    fOwnedRecord = std::move(record);
    fRecord = fOwnedRecord.get();
}

// Only points at the record, so whoever owns it must keep it alive while the entry refers to it. A
// record the entry owned until now is released.
void TAttributeListEntry::setRecordNotOwned(TFileRecord* record) {
    fOwnedRecord.reset();
    fRecord = record;
}

TAttributeList::TAttributeList(ByteView attr, uint32_t posInRecord, TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {
    // The list body is read during construction, so the entries are there once the object exists.
    // A failed read leaves the attribute itself valid, with no entries.
    if (isValid()) ReInitAttrListStruc();
}

TAttributeList::~TAttributeList() = default;

// Empties the list without destroying fetched records: entries that have one move to fRetired,
// where ReInitAttrListStruc can pick them up again. Entries without a record are dropped.
void TAttributeList::forgetEntries() {
    for (auto& e : fEntries)
        if (e->getRecord()) fRetired.push_back(std::move(e));
    fEntries.clear();
}

// Rebuilds the entries from the list body. False means that the body was too large or not fully
// readable, and the entries are then left as they were. A list that is damaged part way still
// returns true, with the entries found before the damage.
bool TAttributeList::ReInitAttrListStruc() {
    log(TLogLevel::Debug, "ReInitAttrListStruc - entered");
    TFileRecord* owner = getRecord();
    const uint64_t size = getDataSize();
    std::vector<uint8_t> body;
    // The size is checked before the buffer is allocated, so a damaged size field cannot demand a
    // huge one. A size of 0 is fine and yields an empty list.
    bool ok = size <= ntfs::kMaxAttributeListBytes;
    if (ok && size) {
        body.resize(static_cast<size_t>(size));
        ok = ReadNonResidentBody(body, 0, ReadLimit::DataSize, Decompress::No) == size;
    }
    if (!ok) {
        logTarget().log(TLogLevel::Error,
                        "ReInitAttrListStruc: could not read attributeList body (MFTNo=%d, MFTOfs=%d)",
                        owner ? owner->MFTNo : 0, owner ? owner->Ofs : -1);
        return false;
    }
    // Records already fetched stay alive: attributes in them may be in use (the data of the file).
    for (auto& e : fEntries)
        if (e->getRecord()) fRetired.push_back(std::move(e));
    fEntries.clear();

    // Record number 0 may also mean that the number is not known, so the header's own number is
    // tried next. If that gives 0 too, no entry is skipped as belonging to the owner.
    uint64_t own = owner ? owner->MFTNo : 0;
    if (own == 0 && owner && owner->header() && owner->header()->mftNumber) own = *owner->header()->mftNumber;
    const ByteView v(body);
    uint64_t ofs = 0;
    while (v.has(ofs, 0x1A)) {
        std::string why;
        auto e = ntfs::parseAttributeListEntry(v, ofs, &why);
        if (!e) {
            logTarget().log(TLogLevel::Warning, "attribute list of MFTNo %d cut at byte %d: %s", own, ofs,
                            why);
            break;
        }
        if (e->recordLength == 0 || e->type == ntfs::kAttrEnd) break;
        // Entries shorter than the fixed part would overlap the next one. As zero is already
        // handled, each pass moves ofs on by at least 0x1A and the loop must end.
        if (e->recordLength < 0x1A) {
            logTarget().log(TLogLevel::Warning,
                            "attribute list of MFTNo %d cut at byte %d: entry of %d bytes", own, ofs,
                            e->recordLength);
            break;
        }
        // Advanced before the continue statements below, so that a skipped entry does not get
        // parsed again. From here on ofs is the start of the next entry.
        ofs += e->recordLength;
        // A file reference holds a sequence number in its upper 16 bits, which the mask drops:
        // 0x0005000000000020 refers to record 0x20.
        const uint64_t mftNo = e->mftReference & ntfs::kMftNoMask;
        if (own != 0 && mftNo == own) continue;  // attributes of the owning record itself
        auto entry = makeObject<TAttributeListEntry>(std::move(*e));
        if (!entry->isValid()) {
            logTarget().log(TLogLevel::Debug,
                            "ReInitAttrListStruc: invalid Attributelist entry type %d in MFT basefilerecord "
                            "%d, recOfs=%d; entry lowVcn=%d, pointing to MFTNo %d",
                            entry->getType(), own, owner ? owner->Ofs : -1, entry->getStartingVCN(), mftNo);
            continue;
        }
        // An entry already fetched before keeps its record.
        for (auto& r : fRetired) {
            // Number, type, starting VCN and name must all agree, since one record can hold
            // several extents. A slot already moved from is null and is passed over, so one
            // retired entry cannot serve two new ones.
            if (r && r->getMFTNo() == mftNo && r->getType() == entry->getType() &&
                r->getStartingVCN() == entry->getStartingVCN() && r->getName() == entry->getName() &&
                r->getRecord()) {
                entry = std::move(r);
                break;
            }
        }
        fEntries.push_back(std::move(entry));
    }
    // Removes the slots emptied by reuse. Retired entries that matched nothing stay, because
    // attributes in their records may still be in use.
    std::erase(fRetired, nullptr);
    return true;
}

}  // namespace salvor
