/*
 * Decodes NTFS file names, standard information and directory indexes from raw bytes, and turns an
 * index into a list of directory entries. The parse functions check sizes before reading fields
 * and return nothing on refusal; the attribute constructors turn that into an invalid attribute.
 * loadIndex drives the directory walk: it has the index allocation read its blocks, then walkNode
 * and walkIndexBlock call each other down the tree while AddDirEntry collects entries. Flag bits
 * on the root record how far loading got and whether something was left out, and the lookups at
 * the end depend on them.
 */
#include "fs/ntfs/ntfs_index.h"

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "core/format.h"
#include "disk/cached_disk.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_record.h"

namespace salvor {

namespace ntfs {

// Returns nothing when even the fixed part does not fit, and fills why if the caller passed it. A
// cut name is no refusal: nameLength keeps the stated length while name holds the units present.
std::optional<FileNameValue> parseFileNameValue(ByteView value, std::string* why) {
    if (value.size() < kFileNameFixedBytes) {
        if (why) *why = Format("file name value of %d bytes", value.size());
        return std::nullopt;
    }
    FileNameValue f;
    f.parentReference = value.le64(0x00);
    f.creationTime = value.sle64(0x08);
    f.modificationTime = value.sle64(0x10);
    f.mftChangeTime = value.sle64(0x18);
    f.accessTime = value.sle64(0x20);
    f.allocatedSize = value.le64(0x28);
    f.realSize = value.le64(0x30);
    f.fileAttributes = value.le32(0x38);
    f.reparseValue = value.le32(0x3C);
    f.nameLength = value.u8(0x40);
    f.nameSpace = value.u8(0x41);
    // A name cut by the end of the value is read as far as it goes.
    const uint64_t room = (value.size() - kFileNameFixedBytes) / 2;
    // With a stated length of 10 and 12 bytes after the fixed part, 6 units are read. An odd
    // trailing byte is dropped by the division.
    const uint64_t units = std::min<uint64_t>(f.nameLength, room);
    f.name = WideBufToStr(value.data() + kFileNameFixedBytes, units, units * 2, false, WideNul::kept);
    return f;
}

std::optional<StandardInformation> parseStandardInformation(ByteView value) {
    // The last field read is the 4 bytes at 0x20, so 0x24 bytes are enough. Longer values are
    // accepted and their tail is ignored.
    if (value.size() < 0x24) return std::nullopt;
    StandardInformation s;
    s.creationTime = value.sle64(0x00);
    s.modificationTime = value.sle64(0x08);
    s.mftChangeTime = value.sle64(0x10);
    s.accessTime = value.sle64(0x18);
    s.fileAttributes = value.le32(0x20);
    return s;
}

std::optional<IndexRootHeader> parseIndexRootHeader(ByteView value, std::string* why) {
    if (value.size() < 0x20) {
        if (why) *why = Format("index root value of %d bytes", value.size());
        return std::nullopt;
    }
    IndexRootHeader h;
    h.indexedType = value.le32(0x00);
    h.collationRule = value.le32(0x04);
    h.bytesPerIndexBlock = value.le32(0x08);
    h.clustersPerIndexBlock = value.le32(0x0C);
    // Counted from the node header and not from the start of the value; loadIndex adds that base.
    h.firstEntryOffset = value.le32(0x10);
    h.indexFlags = value.le32(0x1C);
    return h;
}

std::optional<IndexBlockHeader> parseIndexBlockHeader(ByteView block, std::string* why) {
    // A wrong signature leaves why untouched, unlike the size check below.
    if (!block.equals(0, "INDX")) return std::nullopt;
    if (block.size() < kIndexBlockNodeOffset + 16) {
        if (why) *why = "node header outside the block";
        return std::nullopt;
    }
    IndexBlockHeader h;
    h.usaOffset = block.le16(0x04);
    h.usaCount = block.le16(0x06);
    h.vcn = block.le64(0x10);
    h.firstEntryOffset = block.le32(0x18);
    h.bytesInUse = block.le32(0x1C);
    h.bytesAllocated = block.le32(0x20);
    h.nodeFlags = block.le32(0x24);
    return h;
}

// Reads one entry at ofs: a 16-byte header, the key, and for an entry with a sub-node its VCN in
// the last 8 bytes. The returned length is at least 16 and lies inside the node, which lets
// walkNode step forward by it without further checks.
std::optional<IndexEntry> parseIndexEntry(ByteView node, uint64_t ofs, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<IndexEntry> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!node.has(ofs, 0x10)) return refuse(Format("entry at byte %d cut by the node's end", ofs));
    IndexEntry e;
    e.fileReference = node.le64(ofs);
    e.length = node.le16(ofs + 0x08);
    e.keyLength = node.le16(ofs + 0x0A);
    e.flags = node.le32(ofs + 0x0C);
    // A zero length would keep the walk on the same entry forever.
    if (e.length == 0) return refuse(Format("entry at byte %d has length 0", ofs));
    if (e.length < 0x10 || !node.has(ofs, e.length))
        return refuse(
            Format("entry at byte %d has length %d past the node's %d bytes", ofs, e.length, node.size()));
    // What is left for the key. An entry of 0x70 bytes with a sub-node has its VCN at 0x68 and
    // room for 0x70 - 0x10 - 8 = 0x58 key bytes.
    uint32_t room = e.length - 0x10;
    if (e.hasSubNode()) {
        if (e.length < 0x18) return refuse(Format("entry at byte %d too short for its sub-node", ofs));
        e.subNodeVcn = node.le64(ofs + e.length - 8);
        room -= 8;
    }
    // The end entry carries no key but can still point to a sub-node, so its VCN is read before
    // this return.
    if (e.isLast()) return e;
    if (e.keyLength > room)
        return refuse(Format("key of %d bytes past the entry at byte %d", e.keyLength, ofs));
    e.key = parseFileNameValue(node.sub(ofs + 0x10, e.keyLength), why);
    if (!e.key) return std::nullopt;
    return e;
}

}  // namespace ntfs

// --- file information ---

TAttributeStandardInformation::TAttributeStandardInformation(ByteView attr, uint32_t posInRecord,
                                                             TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {
    if (!isValid()) return;
    // This attribute is accepted only when resident; a non-resident one is marked invalid like one
    // that is too short.
    const auto si = isResident() ? ntfs::parseStandardInformation(value()) : std::nullopt;
    if (si)
        fInfo = *si;
    else
        setValid(false);
}

TAttributeFilename::TAttributeFilename(ByteView attr, uint32_t posInRecord, TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {
    if (!isValid()) return;
    // Stays empty when the attribute is not resident, as the parser is not run then; the log line
    // below picks its text accordingly.
    std::string why;
    const auto f = isResident() ? ntfs::parseFileNameValue(value(), &why) : std::nullopt;
    if (f) {
        fValue = *f;
        return;
    }
    setValid(false);
    logTarget().log(record ? record->refusalLevel() : TLogLevel::Warning, "file name of MFTNo %d refused: %s",
                    record ? record->MFTNo : 0, isResident() ? why : std::string("not resident"));
}

TAttributeVOLUMEINFORMATION::TAttributeVOLUMEINFORMATION(ByteView attr, uint32_t posInRecord,
                                                         TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {
    if (!isValid()) return;
    const ByteView v = value();
    // 0x0C bytes cover the flags word at 0x0A, the last field read.
    if (!isResident() || v.size() < 0x0C) {
        setValid(false);
        return;
    }
    fMajor = v.u8(0x08);
    fMinor = v.u8(0x09);
    fVolumeFlags = v.le16(0x0A);
}

TAttributeVolumeName::TAttributeVolumeName(ByteView attr, uint32_t posInRecord, TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {
    // A non-resident name is not read, but the attribute stays valid.
    if (!isValid() || !isResident()) return;
    const ByteView v = value();
    // 1024 bytes are 512 UTF-16 units; a longer value is taken for damage.
    if (v.size() > 1024) {
        setValid(false);
        return;
    }
    fVolumeName = WideBufToStr(v.data(), v.size() / 2, v.size(), false);
    log(TLogLevel::Debug, "volname=%s", fVolumeName);
}

// --- directory entries ---

TDirectoryEntry::TDirectoryEntry(const ntfs::IndexEntry& entry)
    : fFileReference(entry.fileReference), fEntryFlags(entry.flags),
      fKey(entry.key.value_or(ntfs::FileNameValue{})) {}

// Tells whether this entry describes the given record. The record must have a file name or a data
// attribute, and each one present has to agree with the key. The name must match in any case, so
// an entry without a name matches nothing.
bool TDirectoryEntry::matchesRecord(TFileRecord& record) const {
    const TAttributeFilename* fn = record.fileName();
    TAttribute* data = record.data();
    if (!fn && !data) return false;
    if (fn &&
        (fn->nameInfo().creationTime != fKey.creationTime || fn->getFileAttributes() != fKey.fileAttributes))
        return false;
    if (data && data->getDataSize() != fKey.realSize) return false;
    if (fKey.name.empty() || fKey.name != record.getFileName()) return false;
    // A record number of 0 counts as unknown and is not compared.
    return record.MFTNo == 0 || getMFTNo() == record.MFTNo;
}

// --- index allocation ---

TAttributeIndexAllocation::TAttributeIndexAllocation(ByteView attr, uint32_t posInRecord, TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {}

TAttributeIndexAllocation::~TAttributeIndexAllocation() = default;

// Reads the index blocks into fBody and returns true if they are already there. Failures mark the
// attribute invalid, which loadIndex takes as an incomplete index.
bool TAttributeIndexAllocation::loadBody() {
    TFileRecord* record = getRecord();
    const uint64_t mftNo = record ? record->MFTNo : 0;
    if (isResident()) {
        setValid(false);
        logTarget().log(TLogLevel::Error, "AttributeIndexAllocation is Resident! (MFTNo: %d)", mftNo);
        return false;
    }
    if (hasBody()) return true;
    NtfsVolumeContext* vol = volume();
    const uint64_t size = getAllocatedSize();
    // The size comes from the disk and decides the allocation below, hence the upper limit.
    if (!vol || size == 0 || size > kMaxBodyBytes) {
        setValid(false);
        return false;
    }
    const uint32_t C = vol->ntfsParams().BytesPerClus;
    // Reads go by whole clusters: a size of 0x1200 with 0x1000-byte clusters makes 2 clusters and
    // a 0x2000-byte buffer.
    const uint64_t clusters = ceilDiv(size, C);
    fBody.resize(static_cast<size_t>(clusters * C));
    // The blocks that could be read are kept; a block past them is reported when the walk reaches it.
    // They are read once, as the body is kept while the folder is walked: past the disk's cache, whose
    // lines would bring the clusters around each block (a folder's index blocks lie scattered among its
    // files' data) and push out the lines that $MFT and other folders are read from.
    const ReadOnceScope once;
    const uint32_t got = readClusters(static_cast<uint32_t>(clusters), fBody, getLowVCN(), Decompress::No);
    // Cut to what was really read, so that walkIndexBlock's range check refuses blocks that did
    // not arrive.
    fBody.resize(got);
    if (got == 0 || !ByteView(fBody).equals(0, "INDX")) {
        setValid(false);
        log(TLogLevel::Debug, "Bad indexAlloc signature (MFTNo: %d, LowVCN=%d, HighVCN=%d, AllocatedSize=%d)",
            mftNo, getLowVCN(), getHighVCN(), size);
        freeBody();
        return false;
    }
    return true;
}

void TAttributeIndexAllocation::freeBody() {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(fBody);
    fSharedBody = {};
    fSharedMemory.reset();
}

// --- index root ---

TAttributeIndexRoot::TAttributeIndexRoot(ByteView attr, uint32_t posInRecord, TFileRecord* record)
    : TAttribute(attr, posInRecord, record) {
    // The volume's geometry is set first as the fallback, also for a root that turns out invalid.
    if (NtfsVolumeContext* vol = volume()) {
        fBytesPerIndexBlock = vol->ntfsParams().BytesPerIndexBlock;
        // 4096-byte blocks on 1024-byte clusters give 4. On 65536-byte clusters the division gives
        // 0, which is raised to 1.
        fClustersPerIndexBlock = std::max<uint32_t>(1, fBytesPerIndexBlock / vol->ntfsParams().BytesPerClus);
    }
    if (!isValid()) return;
    std::string why;
    const auto h = isResident() ? ntfs::parseIndexRootHeader(value(), &why) : std::nullopt;
    if (!h) {
        setValid(false);
        return;
    }
    fHeader = *h;
    // The block size sizes what is walked; one no NTFS writes keeps the volume's.
    const uint32_t b = h->bytesPerIndexBlock;
    if (b >= 512 && b <= ntfs::kMaxIndexBlockBytes && b % 512 == 0) {
        fBytesPerIndexBlock = b;
        // Taken as stored, so it can be 0; walkIndexBlock has a separate branch for that.
        fClustersPerIndexBlock = h->clustersPerIndexBlock;
    } else if (isLargeIndex()) {
        logTarget().log(record ? record->refusalLevel() : TLogLevel::Warning,
                        "index root of MFTNo %d gives %d bytes per index block; %d used",
                        record ? record->MFTNo : 0, b, fBytesPerIndexBlock);
    }
}

TAttributeIndexRoot::~TAttributeIndexRoot() = default;

bool TAttributeIndexRoot::isIndexLoaded() const {
    // A small index lies wholly in the root, so parsing the root is enough. A large one also needs
    // its blocks walked.
    const uint32_t f = getFlags();
    return (f & kFlagRootParsed) && (!isLargeIndex() || (f & kFlagBlocksWalked));
}

// False once something is known to be left out. An index that has not been loaded answers true as
// well, and findEntryForRecord depends on that to start loading.
bool TAttributeIndexRoot::isIndexComplete() const {
    if (!isValid()) return false;
    if (getFlags() & kFlagIncomplete) return false;
    if ((getFlags() & kFlagRootParsed) && isLargeIndex() && (getFlags() & kFlagBlocksWalked))
        return fIndexAllocation && fIndexAllocation->isValid();
    return true;
}

// Bit 0 of mode asks for the root to be parsed, bit 1 for the index blocks to be walked too. The
// two can come in separate calls: after mode 1 the root's sub-node VCNs are remembered, and a
// later mode 3 walks only those, so root entries are not added twice.
void TAttributeIndexRoot::loadIndex(uint32_t mode) {
    fIndexAllocation = nullptr;
    if (!(mode & 1) || !isValid() || !indexesFileNames()) return;
    TFileRecord* record = getRecord();
    // A root found through the attribute list lives in an extension record; its allocation is looked
    // up from the base record, which knows the list.
    TFileRecord* owner = record && record->isExtension() ? record->baseRecord() : record;
    fWalkBlocks = (mode & 2) != 0;
    fWalkFailed = false;
    fVisited.clear();
    bool incomplete = false;
    if (isLargeIndex() && fWalkBlocks && owner) {
        // Assumed until the allocation is found and its body has loaded.
        incomplete = true;
        auto* a = dynamic_cast<TAttributeIndexAllocation*>(
            owner->FindAttribute(ntfs::kAttrIndexAllocation, 0, 0, "$I30", false));
        if (!a)
            logTarget().log(TLogLevel::Error, "IndexAllocAttr could not be found! MFTNo=%d", owner->MFTNo);
        else if (a->isValid()) {
            a->loadBody();
            incomplete = !a->isValid();
        }
        fIndexAllocation = a;
    }
    const bool walkNow =
        fWalkBlocks && fIndexAllocation && fIndexAllocation->hasBody() && fIndexAllocation->isValid();
    // walkNode looks at this flag, so it must be lowered before the walk when there are no blocks
    // to descend into.
    fWalkBlocks = walkNow;

    if (getFlags() & kFlagRootParsed) {
        if (!(getFlags() & kFlagBlocksWalked) && walkNow) {
            // The list does not change during this loop, because walkNode appends to it only for
            // the root.
            for (const uint64_t vcn : fSubNodeVcns) {
                if (!walkIndexBlock(0, vcn)) {
                    logTarget().log(TLogLevel::Error, "Stopping indexAllocation parsing at attr subVCN=%d",
                                    vcn);
                    incomplete = true;
                    break;
                }
            }
        }
    } else {
        fSubNodeVcns.clear();
        const ByteView v = value();
        // UINT64_MAX in place of a VCN marks the node as the root. The sum is made in 64 bits, so
        // a huge stored offset cannot wrap to a small one.
        if (!walkNode(v, uint64_t{ntfs::kIndexRootNodeOffset} + fHeader.firstEntryOffset, 0, UINT64_MAX))
            incomplete = true;
        setFlagBits(kFlagRootParsed, true);
    }
    if (fWalkFailed) incomplete = true;
    if (walkNow) setFlagBits(kFlagBlocksWalked, true);
    // The flag is only raised here. It stays through later loads until unloadIndex clears it.
    if (incomplete) setFlagBits(kFlagIncomplete, true);
    // The collected entries no longer need the blocks. Their fixups were also applied in place, so
    // another walk has to start from a fresh read.
    if (fIndexAllocation) fIndexAllocation->freeBody();
}

// Frees everything loadIndex built and clears its flags, so the next load starts from nothing.
// Entry pointers handed out earlier become invalid.
void TAttributeIndexRoot::unloadIndex() {
    std::vector<std::unique_ptr<TDirectoryEntry>>().swap(fEntries);
    fKeysSeen = 0;
    std::unordered_map<uint64_t, size_t>().swap(fEntryByChild);
    std::vector<uint64_t>().swap(fSubNodeVcns);
    std::unordered_set<uint64_t>().swap(fVisited);
    setFlagBits(kFlagRootParsed | kFlagBlocksWalked | kFlagBlockDamaged | kFlagIncomplete, false);
    if (fIndexAllocation) fIndexAllocation->freeBody();
    fIndexAllocation = nullptr;
}

// Walks the entries of one node from ofs to its end entry. False means the rest of the node was
// given up, after a malformed entry or one refused by AddDirEntry. A failure in a sub-node does
// not end this node; it only sets fWalkFailed, which loadIndex turns into an incomplete index.
bool TAttributeIndexRoot::walkNode(ByteView node, uint64_t ofs, uint32_t depth, uint64_t vcnForLog) {
    TFileRecord* record = getRecord();
    const uint64_t mftNo = record ? record->MFTNo : 0;
    const bool isRoot = vcnForLog == UINT64_MAX;
    // Bounded by the node: each entry is at least 16 bytes long.
    while (true) {
        std::string why;
        const auto e = ntfs::parseIndexEntry(node, ofs, &why);
        if (!e) {
            logTarget().log(record ? record->refusalLevel() : TLogLevel::Warning,
                            "index of MFTNo %d: %s in %s; the rest of the node is left out", mftNo, why,
                            isRoot ? std::string("the root") : Format("block VCN %d", vcnForLog));
            return false;
        }
        // The sub-node holds the keys that sort before this entry, so descending first keeps the
        // tree's order in fEntries.
        if (e->hasSubNode()) {
            if (isRoot) fSubNodeVcns.push_back(e->subNodeVcn);
            // After a failure the root descends into no more blocks but still lists its own
            // entries. Inner nodes go on with their other sub-nodes.
            if (fWalkBlocks && !(isRoot && fWalkFailed)) {
                // Blocks directly under the root have depth 0, their children depth 1, and so on.
                if (!walkIndexBlock(depth + (isRoot ? 0 : 1), e->subNodeVcn)) {
                    fWalkFailed = true;
                    if (isRoot)
                        log(TLogLevel::Debug, "IndexAllocation parsing error at attr subVCN=%d",
                            e->subNodeVcn);
                }
            }
        }
        if (e->isLast()) return true;
        if (!AddDirEntry(*e)) return false;
        ofs += e->length;
    }
}

// Finds the block for a VCN in the loaded body, checks and repairs it, then walks its entries.
// Returns false when the block cannot be used or its walk was cut short.
bool TAttributeIndexRoot::walkIndexBlock(uint32_t depth, uint64_t vcn) {
    TFileRecord* record = getRecord();
    const uint64_t mftNo = record ? record->MFTNo : 0;
    if (depth > MaxBTreeDepth) {
        logTarget().log(TLogLevel::Error, "reclevel > MaxBTreeDepth (%d>%d)", depth, MaxBTreeDepth);
        return false;
    }
    TAttributeIndexAllocation* alloc = fIndexAllocation;
    if (!alloc || !alloc->hasBody()) return false;
    // Guards against loops in a damaged tree. It also ensures that a block gets its fixups once
    // per load, since a second pass would run on sector ends already replaced.
    if (!fVisited.insert(vcn).second) {
        logTarget().log(TLogLevel::Warning, "index of MFTNo %d reaches block VCN %d twice; not walked again",
                        mftNo, vcn);
        return false;
    }
    const std::span<uint8_t> body = alloc->body();
    const uint64_t B = fBytesPerIndexBlock;
    const uint64_t N = fClustersPerIndexBlock;
    uint64_t ofs = 0;
    bool inside = true;
    if (N > 0) {
        // Scales by block instead of assuming that a VCN counts clusters. With 4096-byte blocks, 1
        // unit per block puts VCN 3 at 12288, while 8 units per block put VCN 16 at 8192. The
        // product is 128 bits wide because the VCN comes from the disk and could overflow 64.
        unsigned __int128 wide = static_cast<unsigned __int128>(vcn) * B / N;
        inside = wide <= body.size();
        ofs = static_cast<uint64_t>(inside ? wide : 0);
    } else {
        const NtfsVolumeContext* vol = volume();
        // With no units per block given, the VCN is taken as a cluster number, and an overflowing
        // product is refused.
        inside = vol && checkedMul<uint64_t>(vcn, vol->ntfsParams().BytesPerClus, ofs);
    }
    if (!inside || !rangeInside(ofs, B, body.size())) {
        logTarget().log(TLogLevel::Error, "IdxBlock for VCN %d exceeds indexallocation body size %d", vcn,
                        body.size());
        return false;
    }
    std::span<uint8_t> block(body.data() + ofs, static_cast<size_t>(B));
    if (!ByteView(block).equals(0, "INDX")) {
        log(TLogLevel::Debug, "Bad indexAllocation block signature! VCN=%d, MFTNo=%d", vcn, mftNo);
        if (record) record->AttributeError = ntfs::kAttrIndexRoot;
        return false;
    }
    std::string why;
    // The body is this attribute's own copy of the blocks, so the fixups go in place.
    switch (ntfs::applyFixups(block, &why)) {
    case ntfs::FixupResult::Ok: break;
    case ntfs::FixupResult::Mismatch:
        logTarget().log(TLogLevel::Warning, "index block VCN %d of MFTNo %d failed its fixup check: %s", vcn,
                        mftNo, why);
        // A mismatched block is still walked for the entries it may hold, and this flag records
        // the damage.
        setFlagBits(kFlagBlockDamaged, true);
        break;
    case ntfs::FixupResult::BadArray:
        logTarget().log(TLogLevel::Warning, "index block VCN %d of MFTNo %d refused: %s", vcn, mftNo, why);
        return false;
    }
    const ByteView view(block);
    const auto h = ntfs::parseIndexBlockHeader(view, &why);
    if (!h) {
        logTarget().log(TLogLevel::Error, "dirIdx out of IdxBlock, VCN=%d, MFTNo=%d", vcn, mftNo);
        return false;
    }
    const bool ok = walkNode(view, uint64_t{ntfs::kIndexBlockNodeOffset} + h->firstEntryOffset, depth, vcn);
    if (!ok) fWalkFailed = true;
    return ok;
}

// Adds one entry to the list, or skips it and still returns true. False is kept for an entry whose
// parent is another folder, and makes walkNode give up the node.
bool TAttributeIndexRoot::AddDirEntry(const ntfs::IndexEntry& entry) {
    if (!entry.key) return true;
    TFileRecord* record = getRecord();
    if (record && record->isExtension()) record = record->baseRecord();
    // The mask drops the sequence number from the reference and leaves the record number.
    const uint64_t child = entry.fileReference & ntfs::kMftNoMask;
    const uint64_t parent = entry.key->parentReference & ntfs::kMftNoMask;
    if (record) {
        if (record->MFTNo != 0 && record->MFTNo != parent) {
            logTarget().log(TLogLevel::Error, "record MFTNo %d does not match to dirEntry ParentMFTNo %d",
                            record->MFTNo, parent);
            return false;
        }
        // A record with no known number takes it from its first keyed entry; later entries are
        // then checked against it.
        if (record->MFTNo == 0) record->MFTNo = parent;
    }
    // Counts keys before the filters below, so it can exceed the number of listed entries.
    ++fKeysSeen;
    // Entries for reserved records and for the folder itself, such as the root directory's own
    // entry, are not listed.
    if (child < ntfs::kFirstUserMftNo || (record && child == record->MFTNo)) return true;
    auto fresh = makeObject<TDirectoryEntry>(entry);
    const auto it = fEntryByChild.find(child);
    if (it == fEntryByChild.end()) {
        fEntryByChild.emplace(child, fEntries.size());
        fEntries.push_back(std::move(fresh));
        return true;
    }
    auto& listed = fEntries[it->second];
    const uint8_t oldNs = listed->getNameSpace();
    const uint8_t newNs = fresh->getNameSpace();
    // A long name and its short twin name one file once: it is listed by the long name. Two long names
    // of one record in one folder are two entries (a hard link, or a damaged index that names a folder
    // twice): both are listed.
    if (oldNs != ntfs::kNamespaceDos && newNs != ntfs::kNamespaceDos) {
        // The map keeps pointing at the first entry, so findEntryByMFTNo returns that one.
        fEntries.push_back(std::move(fresh));
        return true;
    }
    // Replaced in its slot, so the index stored in the map stays right. If "PROGRA~1" came first,
    // "Program Files" takes its place; in the reverse order the short name is dropped.
    if (oldNs == ntfs::kNamespaceDos && newNs != ntfs::kNamespaceDos) listed = std::move(fresh);
    return true;
}

// Loads the index on demand and returns the first matching entry, with its position in index. The
// result is null and index is -1 when nothing matches or the index is incomplete. The entry stays
// owned by this root.
TDirectoryEntry* TAttributeIndexRoot::findEntryForRecord(TFileRecord* record, int& index) {
    index = -1;
    if (!record) return nullptr;
    if (!isIndexLoaded()) {
        // An earlier load that came out incomplete is not repeated.
        if (!isIndexComplete()) return nullptr;
        loadIndex(3);
    }
    if (!isIndexLoaded() || !isIndexComplete()) return nullptr;
    for (size_t k = 0; k < fEntries.size(); ++k) {
        if (fEntries[k]->matchesRecord(*record)) {
            index = static_cast<int>(k);
            return fEntries[k].get();
        }
    }
    return nullptr;
}

// Looks only at what is already loaded and does not start a load.
TDirectoryEntry* TAttributeIndexRoot::findEntryByMFTNo(uint64_t mftNo) const {
    const auto it = fEntryByChild.find(mftNo);
    return it == fEntryByChild.end() ? nullptr : fEntries[it->second].get();
}

}  // namespace salvor
