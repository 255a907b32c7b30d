/*
 * Turns the raw bytes of an NTFS FILE record into attributes and answers questions about the file
 * from them. The loaders differ in where the bytes come from, but each fills fRecMem, fRecSize and
 * Ofs and hands over to parseRecord(), which checks the header, undoes the fixups, builds the
 * attributes and frees the buffer. Attributes kept in extension records are reached through the
 * attribute list, from the volume's $MFT or, without one, from the pool of found records. Record 0
 * must be loaded before other records can be read by number, since their bytes are located through
 * its data runs.
 */
#include "fs/ntfs/ntfs_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/format.h"
#include "disk/disk.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_index.h"

namespace salvor {

namespace ntfs {

// Undoes the update sequence protection in place: on disk the last two bytes of each sector hold a
// common number, and the real bytes wait in the array behind that number. It is meant to run once
// per copy, because afterwards the sector ends hold real data and a second pass would normally
// report a mismatch.
FixupResult applyFixups(std::span<uint8_t> block, std::string* why) {
    auto bad = [&](const std::string& reason) {
        if (why) *why = reason;
        return FixupResult::BadArray;
    };
    const ByteView v(block.data(), block.size());
    if (block.size() < kFixupStride || block.size() % kFixupStride != 0)
        return bad(Format("block of %d bytes is no whole number of sectors", block.size()));
    const uint32_t usaOfs = v.le16(4);
    const uint32_t count = v.le16(6);
    const uint32_t sectors = static_cast<uint32_t>(block.size() / kFixupStride);
    // The count includes the number itself, so a 1024-byte record with 2 sectors has at most 3
    // slots.
    if (count == 0 || count > sectors + 1)
        return bad(Format("fixup count %d for %d sectors", count, sectors));
    // The array lies in the first sector, before that sector's own fixed-up end.
    if (usaOfs < 8 || usaOfs % 2 != 0 || usaOfs + 2 * count > kFixupStride - 2)
        return bad(Format("fixup array at %d with %d entries outside the header", usaOfs, count));
    const uint16_t usn = v.le16(usaOfs);
    // A short array still repairs the sectors it covers, but the result starts as Mismatch because
    // the others cannot be checked.
    FixupResult result = count == sectors + 1 ? FixupResult::Ok : FixupResult::Mismatch;
    if (result == FixupResult::Mismatch && why)
        *why = Format("fixup count %d leaves sectors unchecked", count);
    for (uint32_t i = 1; i < count; ++i) {
        // Slot 1 belongs to bytes 510 and 511, slot 2 to bytes 1022 and 1023.
        const size_t end = size_t{i} * kFixupStride - 2;
        if (v.le16(end) != usn) {
            // Only the first failure is described; later ones leave the text alone.
            if (result == FixupResult::Ok && why)
                *why = Format("sector %d does not end with the update sequence number", i - 1);
            result = FixupResult::Mismatch;
        }
        // The saved bytes go back even into a sector that failed the check, so a Mismatch block
        // can still be parsed.
        block[end] = block[usaOfs + 2 * i];
        block[end + 1] = block[usaOfs + 2 * i + 1];
    }
    return result;
}

// Works on a record whose fixups are still pending: the fields read here end before byte 510, the
// first place fixups change. Without the FILE signature it returns nothing and leaves `why`
// untouched, which lets the caller tell "no record here" from a damaged one.
std::optional<FileRecordHeader> parseFileRecordHeader(ByteView record, uint32_t recordSize,
                                                      std::string* why) {
    if (!record.equals(0, "FILE")) return std::nullopt;
    auto refuse = [&](const std::string& reason) -> std::optional<FileRecordHeader> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // Both conditions matter: the first covers the fixed fields read below, the second makes sure
    // the whole record is present.
    if (record.size() < 0x30 || record.size() < recordSize) return refuse("record shorter than its header");
    FileRecordHeader h;
    h.usaOffset = record.le16(0x04);
    h.usaCount = record.le16(0x06);
    h.logSequenceNumber = record.le64(0x08);
    h.sequenceNumber = record.le16(0x10);
    h.linkCount = record.le16(0x12);
    h.firstAttributeOffset = record.le16(0x14);
    h.flags = record.le16(0x16);
    h.bytesInUse = record.le32(0x18);
    h.bytesAllocated = record.le32(0x1C);
    h.baseReference = record.le64(0x20);
    h.nextAttributeId = record.le16(0x28);
    // The record number exists only in the layout whose fixup array starts at 0x30 or later. With
    // an array at 0x2A these four bytes belong to the array, so the number stays unset.
    if (h.usaOffset >= 0x30) h.mftNumber = record.le32(0x2C);
    if (h.bytesAllocated != recordSize)
        return refuse(Format("record size %d where the volume has %d", h.bytesAllocated, recordSize));
    if (h.bytesInUse > recordSize || h.bytesInUse < 0x30)
        return refuse(Format("%d bytes in use in a record of %d", h.bytesInUse, recordSize));
    // Attributes must start behind the fixup array and inside the used part. An array at 0x30 with
    // 3 slots ends at 0x36, so a first attribute at 0x38 passes.
    if (h.firstAttributeOffset < uint32_t{h.usaOffset} + 2u * h.usaCount ||
        h.firstAttributeOffset >= h.bytesInUse)
        return refuse(Format("first attribute at %d (fixups end at %d, %d bytes in use)",
                             h.firstAttributeOffset, h.usaOffset + 2 * h.usaCount, h.bytesInUse));
    return h;
}

}  // namespace ntfs

// --- TBaseFileRecordCont ---

TBaseFileRecordCont::TBaseFileRecordCont(TFileRecord* record, uint64_t mftNo, NtfsVolumeContext* volume)
    : fMFTNo(mftNo), fRecord(record), fVolume(volume) {}

TBaseFileRecordCont::~TBaseFileRecordCont() = default;

// Fetches the record on first use and at most once. With $MFT available the record is read and
// owned here; otherwise it is borrowed from the pool. A record that was read comes back even when
// its load failed, so a non-null result still needs an isValid() check.
TFileRecord* TBaseFileRecordCont::getRecord() {
    if (fRecord || fTried || fMFTNo == 0 || !fVolume) return fRecord;
    // Set before the attempt, so that a failed fetch is not repeated on each call.
    fTried = true;
    if (fVolume->mftRecord()) {
        fOwned = TFileRecord::CreateFromMFTNo(fVolume, fMFTNo, TFileRecord::kModeBaseRecord);
        fRecord = fOwned.get();
    } else {
        fRecord = fVolume->pooledBaseRecord(fMFTNo);
    }
    return fRecord;
}

// Replaces whatever was fetched with a borrowed record, which must outlive its use here. Marking
// it as tried makes a null stick as well, instead of starting a fetch.
void TBaseFileRecordCont::setRecordNotOwned(TFileRecord* record) {
    fOwned.reset();
    fRecord = record;
    fTried = true;
}

// --- TFileRecord: reading ---

TFileRecord::TFileRecord(NtfsVolumeContext* volume) : fVolume(volume) {}

TFileRecord::~TFileRecord() = default;

const TBaseObject& TFileRecord::logTarget() const {
    return fVolume ? fVolume->ntfsLogObject() : static_cast<const TBaseObject&>(*this);
}

// Quiet mode lowers refusals to debug level, for callers that expect many candidates to be no
// usable record.
TLogLevel TFileRecord::refusalLevel() const {
    return (fMode & kModeQuiet) ? TLogLevel::Debug : TLogLevel::Warning;
}

// This factory and the two below drop the loader's result and hand back the object either way;
// callers have to ask isValid().
std::unique_ptr<TFileRecord> TFileRecord::CreateFromMFTNo(NtfsVolumeContext* volume, uint64_t mftNo,
                                                          uint32_t mode) {
    auto r = makeObject<TFileRecord>(volume);
    r->loadFromMFTNo(mftNo, mode);
    return r;
}

std::unique_ptr<TFileRecord> TFileRecord::CreateFromDisk(NtfsVolumeContext* volume, uint64_t volumeOffset,
                                                         uint32_t mode) {
    auto r = makeObject<TFileRecord>(volume);
    r->loadFromDisk(volumeOffset, mode);
    return r;
}

std::unique_ptr<TFileRecord> TFileRecord::CreateFromMem(ByteView record, NtfsVolumeContext* volume,
                                                        int64_t diskOffset, uint32_t mode, Fixups fixups) {
    auto r = makeObject<TFileRecord>(volume);
    r->loadFromMem(record, diskOffset, mode, fixups);
    return r;
}

// Reads fRecSize bytes, which the caller must have set. Whole blocks are read directly when offset
// and size allow: 1024 bytes at offset 3072 on a disk with 512-byte blocks start at block 6. On a
// disk with 4096-byte blocks the same record takes the byte-wise read. After a failure the buffer
// is still allocated, and the callers clear it.
bool TFileRecord::readRecordAt(uint64_t diskOffset) {
    TDisk* disk = fVolume ? fVolume->ntfsDisk() : nullptr;
    if (!disk) return false;
    fRecMem.assign(fRecSize, 0);
    const uint64_t bs = disk->getBlockSize();
    if (bs && bs <= fRecSize && diskOffset % bs == 0 && fRecSize % bs == 0)
        return disk->readBlocks(fRecMem, diskOffset / bs);
    return disk->read({fRecMem.data(), fRecSize}, diskOffset);
}

// Record 0 is found from the boot sector's start cluster; any other number is turned into an
// offset within $MFT's data, so it needs the volume's $MFT record to be loaded already.
bool TFileRecord::loadFromMFTNo(uint64_t mftNo, uint32_t mode) {
    log(TLogLevel::Debug, "CreateFromMFTNo=%d", mftNo);
    fMode = mode;
    if (!fVolume) return false;
    MFTNo = mftNo;
    // Cleared first, so that the early returns below do not leave the flag of an earlier load
    // standing.
    setFlag(kFlagValid, false);
    const TNTFSParams& params = fVolume->ntfsParams();
    const TBaseObject& vlog = fVolume->ntfsLogObject();
    fRecSize = params.BytesPerFileRecord;
    const uint64_t C = params.BytesPerClus;

    // The position is start cluster times cluster size plus the volume's offset: cluster 786432
    // with 4096-byte clusters on a volume at 1048576 gives 3222274048. The checked arithmetic
    // catches boot sector values that would overflow.
    if (mftNo == ntfs::kMftNoMft) {
        uint64_t ofs = 0;
        if (!checkedMul<uint64_t>(params.MetaMftStartLcn, C, ofs) ||
            !checkedAdd(ofs, fVolume->ntfsDiskOffset(), ofs) || ofs > static_cast<uint64_t>(INT64_MAX)) {
            vlog.log(TLogLevel::Error, "$MFT load error.");
            return false;
        }
        Ofs = static_cast<int64_t>(ofs);
        vlog.log(
            TLogLevel::Debug,
            "Loading $MFT entry. Volume diskoffset=%d, MetaMftStartLcn=%d, BytesPerClus=%d => $MFT ofs=%d",
            fVolume->ntfsDiskOffset(), params.MetaMftStartLcn, C, Ofs);
        if (!readRecordAt(ofs)) {
            vlog.log(TLogLevel::Error, "$MFT fRecMem not assigned.");
            fRecMem.clear();
            return false;
        }
        parseRecord(mode, Fixups::Pending);
        // A record named $MFT counts as valid only with valid, non-resident data, because its runs
        // are what the other records are read through.
        if (getFileName() == "$MFT") setFlag(kFlagValid, fData && fData->isValid() && !fData->isResident());
        if (isValid())
            vlog.log(TLogLevel::Info, "$MFT successfully loaded.");
        else
            vlog.log(TLogLevel::Error, "$MFT load error.");
        return isValid();
    }

    TFileRecord* mft = fVolume->mftRecord();
    TAttribute* mftData = mft ? mft->data() : nullptr;
    if (!mftData) {
        vlog.log(TLogLevel::Error, "FATAL error: fVolume.MFT not assigned. Requested MFTNo=%d.", mftNo);
        return false;
    }
    uint64_t mftOfs = 0;
    if (!checkedMul<uint64_t>(mftNo, fRecSize, mftOfs)) return false;
    fRecMem.assign(fRecSize, 0);
    // The volume may supply the bytes and their disk offset itself, which saves the read. The
    // buffer has to have its full size before this call, and the bytes still carry their fixups.
    if (int64_t heldAt = -1; fVolume->heldMftRecord(mftNo, fRecMem, heldAt)) {
        Ofs = heldAt;
        parseRecord(mode, Fixups::Pending);
        return isValid();
    }
    // An offset at or past the end of $MFT's data counts as nothing read and fails below like a
    // short read.
    const uint64_t got =
        mftOfs < mftData->getDataSize()
            ? mftData->ReadNonResidentBody(fRecMem, mftOfs, ReadLimit::DataSize, Decompress::No)
            : 0;
    if (got < fRecSize) {
        vlog.log(TLogLevel::Error,
                 "Error reading MFTNo=%d, MFTOfs=%d, BytesPerFileRecord=%d, BytesPerClus=%d", mftNo, mftOfs,
                 fRecSize, C);
        fRecMem.clear();
        return false;
    }
    // Where the record lies on the disk: the cluster of $MFT that holds its first byte.
    Ofs = -1;
    // $MFT's runs may be spread over several extents, so each miss asks for the extent covering
    // the cluster and stops when no other one comes back. Record 41 of 1024 bytes starts at 41984,
    // which with 4096-byte clusters is VCN 10, byte 1024.
    for (TAttribute* ext = mftData; ext;) {
        int64_t lcn = 0, runStart = 0;
        uint64_t left = 0;
        uint32_t runIndex = 0;
        const uint64_t vcn = mftOfs / C;
        if (ext->lookupVCN(vcn, lcn, left, runStart, runIndex)) {
            // A negative cluster means the run has no place on the disk, so Ofs stays -1 while the
            // record is still parsed.
            if (lcn >= 0)
                Ofs = static_cast<int64_t>(fVolume->ntfsDiskOffset() + static_cast<uint64_t>(lcn) * C +
                                           mftOfs % C);
            break;
        }
        TAttribute* next = mft->FindAttribute(ntfs::kAttrData, 0, vcn, "", false);
        ext = next != ext ? next : nullptr;
    }
    parseRecord(mode, Fixups::Pending);
    log(TLogLevel::Debug, "MFTNo=%d, isValid=%d", MFTNo, int(isValid()));
    return isValid();
}

// For callers that already hold a piece of $MFT and know which number it belongs to. The view must
// hold at least one whole record; anything beyond that is ignored. The bytes are copied because
// the fixups are undone in place.
bool TFileRecord::loadFromMFTBytes(uint64_t mftNo, ByteView record, int64_t diskOffset, uint32_t mode) {
    fMode = mode;
    if (!fVolume) return false;
    MFTNo = mftNo;
    setFlag(kFlagValid, false);
    fRecSize = fVolume->ntfsParams().BytesPerFileRecord;
    if (fRecSize == 0 || record.size() < fRecSize) return false;
    fRecMem.assign(record.data(), record.data() + fRecSize);
    Ofs = diskOffset;
    return parseRecord(mode, Fixups::Pending);
}

// The offset counts from the start of the volume, while Ofs holds the absolute disk position.
// MFTNo is not set here, since a position alone does not tell the number; entryRecord() falls back
// on the number in the header.
bool TFileRecord::loadFromDisk(uint64_t volumeOffset, uint32_t mode) {
    fMode = mode;
    if (!fVolume) return false;
    fRecSize = fVolume->ntfsParams().BytesPerFileRecord;
    uint64_t ofs = 0;
    if (!checkedAdd(volumeOffset, fVolume->ntfsDiskOffset(), ofs) || ofs > static_cast<uint64_t>(INT64_MAX))
        return false;
    Ofs = static_cast<int64_t>(ofs);
    if (!readRecordAt(ofs)) {
        fRecMem.clear();
        return false;
    }
    return parseRecord(mode, Fixups::Pending);
}

bool TFileRecord::loadFromMem(ByteView record, int64_t diskOffset, uint32_t mode, Fixups fixups) {
    fMode = mode;
    if (record.empty()) return false;
    // Never past what a record can be: a scan hands over windows of any size. Without a volume the
    // record's own size field tells, when it is one a record can have.
    fRecSize = static_cast<uint32_t>(std::min<uint64_t>(record.size(), ntfs::kMaxFileRecordBytes));
    // A volume's record size takes precedence over the record's own field. If the window is
    // shorter than a record, the size becomes smaller than the header states and the header check
    // refuses it.
    if (fVolume) {
        fRecSize = std::min(fRecSize, fVolume->ntfsParams().BytesPerFileRecord);
    } else if (record.size() >= 0x20) {
        const uint32_t own = record.le32(0x1C);
        // A 4096-byte window whose size field says 1024 is cut to 1024. A field larger than the
        // window is not adopted, and the header check then refuses the record because the two
        // sizes differ.
        if (own >= ntfs::kFixupStride && own % ntfs::kFixupStride == 0 && own <= fRecSize) fRecSize = own;
    }
    fRecMem.assign(record.data(), record.data() + fRecSize);
    Ofs = diskOffset;
    return parseRecord(mode, fixups);
}

// The common end of the loaders. The header is checked first because it is cheap and independent
// of the fixups; attributes come last because they may cross a sector end and need the real bytes
// there.
bool TFileRecord::parseRecord(uint32_t mode, Fixups fixups) {
    std::string why;
    const ByteView view(fRecMem);
    auto header = ntfs::parseFileRecordHeader(view, fRecSize, &why);
    if (!header) {
        // An empty reason means there was no FILE signature, which is ordinary for arbitrary bytes
        // and not worth a log line.
        if (!why.empty())
            logTarget().log(refusalLevel(), "record MFTNo=%d at byte %d refused: %s", MFTNo, Ofs, why);
        fRecMem.clear();
        return false;
    }
    if (fixups == Fixups::Pending) {
        switch (ntfs::applyFixups(std::span<uint8_t>(fRecMem.data(), fRecMem.size()), &why)) {
        case ntfs::FixupResult::Ok: break;
        case ntfs::FixupResult::Mismatch:
            // A torn write: the sectors may come from different versions of the record. What parses is
            // kept; the record is marked so that browsing shows it as damaged.
            logTarget().log(refusalLevel(), "MFTNo=%d has no valid fixup-usa; MFTOfs=%d (%s)", MFTNo, Ofs,
                            why);
            setFlag(kFlagDamaged, true);
            break;
        case ntfs::FixupResult::BadArray:
            logTarget().log(refusalLevel(), "record MFTNo=%d at byte %d refused: %s", MFTNo, Ofs, why);
            fRecMem.clear();
            return false;
        }
    }
    // Stored before the next two calls, which both read it.
    fHeader = header;
    initBaseRecordRef();
    InitAttributes(mode);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // From here on InitAttributes() returns at once, so parsing again requires loading the bytes
    // again.
    std::vector<uint8_t>().swap(fRecMem);
    return isValid();
}

// A nonzero base number marks this as an extension record. A new link is only noted, not fetched,
// so parsing an extension does not pull in its base; a link that already exists is resolved now.
void TFileRecord::initBaseRecordRef() {
    if (fBaseRecord) {
        fBaseRecord->getRecord();
        return;
    }
    if (fHeader && (fHeader->baseReference & ntfs::kMftNoMask) != 0)
        fBaseRecord = std::make_unique<TBaseFileRecordCont>(
            nullptr, fHeader->baseReference & ntfs::kMftNoMask, fVolume);
}

TFileRecord* TFileRecord::baseRecord() {
    return fBaseRecord ? fBaseRecord->getRecord() : nullptr;
}

// --- parsing ---

bool TFileRecord::InitAttributes(uint32_t mode) {
    // A mode without the attribute bits stops at the header: the record knows its header fields
    // but is not marked valid.
    if (fRecMem.empty() || !fHeader || !(mode & (kModeAttributes | kModeCopy))) return false;
    // These pointers refer to attributes owned by the list cleared below or by extension records,
    // so they must not survive it.
    fIndexRoot = nullptr;
    fFileName = nullptr;
    fStandardInformation = nullptr;
    fData = nullptr;
    fAttributes.clear();
    fNamedStreams.clear();
    fHasEfsStream = false;
    // Rounds the used bytes up to whole 512-byte units: 600 becomes 1024.
    BytesAllocatedOnDisk = (fHeader->bytesInUse + 511) & ~uint32_t{511};

    // The view ends at the used size, so leftovers of older attributes behind it are not parsed.
    const ByteView rec(fRecMem.data(), fHeader->bytesInUse);
    uint64_t pos = fHeader->firstAttributeOffset;
    while (rec.has(pos, 16)) {
        const uint32_t type = rec.le32(pos);
        const uint32_t length = rec.le32(pos + 4);
        // A zero length has to end the walk, since the position would not advance.
        if (type == ntfs::kAttrEnd || length == 0 || type >= ntfs::kAttrTypeLimit) break;
        if (length < 0x10 || !rec.has(pos, length)) {
            logTarget().log(
                refusalLevel(),
                "attribute type 0x%x at byte %d of MFTNo %d has length %d past the record's %d bytes", type,
                pos, MFTNo, length, rec.size());
            // The attributes parsed before the broken one are kept; only the walk ends.
            AttributeError = type;
            break;
        }
        addAttribute(rec.sub(pos, length), static_cast<uint32_t>(pos));
        pos += length;
    }
    // An extension record never carries a list of its own; one that claims to is not followed, which
    // also keeps hostile records from chaining fetches.
    if (fAttributeList && fAttributeList->hasEntries() && followsAttributeList()) resolveViaAttributeList();
    // Done after the attribute list was followed, because the index root may have come from an
    // extension record.
    if (fIndexRoot && fIndexRoot->isValid()) fIndexRoot->loadIndex(mode);
    // The stream and the name may appear in either order, so the encrypted attribute is added only
    // once both are known.
    if (fHasEfsStream && fFileName) fFileName->addFileAttributes(ntfs::kFileAttrEncrypted);
    // Only attributes owned by this record count. An attribute list is held separately, so a
    // record with nothing else is not valid.
    setFlag(kFlagValid, !fAttributes.empty());
    setFlag(kFlagBodiesInMemory, true);
    log(TLogLevel::Debug, "InitAttributes: isvalid=%d", int(isValid()));
    return true;
}

// Builds the attribute by type, then files it: fAttributes owns it, while the other members only
// point at the ones asked for often. An attribute that does not validate is dropped and its type
// noted in AttributeError, and parsing goes on with the next.
void TFileRecord::addAttribute(ByteView attr, uint32_t pos) {
    const uint32_t type = attr.le32(0);
    std::unique_ptr<TAttribute> a;
    switch (type) {
    case ntfs::kAttrAttributeList:
        // Only the first list is followed; a further one is kept as a plain attribute.
        if (fAttributeList) {
            a = makeObject<TAttribute>(attr, pos, this);
            break;
        }
        fAttributeList = makeObject<TAttributeList>(attr, pos, this);
        if (!fAttributeList->isValid()) {
            AttributeError = type;
            fAttributeList.reset();
        }
        return;
    case ntfs::kAttrStandardInformation:
        a = makeObject<TAttributeStandardInformation>(attr, pos, this);
        break;
    case ntfs::kAttrFileName: a = makeObject<TAttributeFilename>(attr, pos, this); break;
    case ntfs::kAttrVolumeName: a = makeObject<TAttributeVolumeName>(attr, pos, this); break;
    case ntfs::kAttrVolumeInformation: a = makeObject<TAttributeVOLUMEINFORMATION>(attr, pos, this); break;
    case ntfs::kAttrData: a = makeObject<TAttributeData>(attr, pos, this); break;
    case ntfs::kAttrIndexRoot: a = makeObject<TAttributeIndexRoot>(attr, pos, this); break;
    case ntfs::kAttrIndexAllocation: a = makeObject<TAttributeIndexAllocation>(attr, pos, this); break;
    default: a = makeObject<TAttribute>(attr, pos, this); break;
    }
    if (!a->isValid()) {
        AttributeError = type;
        return;
    }
    TAttribute* raw = a.get();
    switch (type) {
    case ntfs::kAttrStandardInformation:
        if (!fStandardInformation) fStandardInformation = static_cast<TAttributeStandardInformation*>(raw);
        break;
    case ntfs::kAttrFileName: {
        auto* fn = static_cast<TAttributeFilename*>(raw);
        if (!fFileName) {
            fFileName = fn;
            break;
        }
        const uint8_t oldNs = fFileName->getNameSpace();
        const uint8_t newNs = fn->getNameSpace();
        // A file may carry a short and a long name. If the short one came first the long one
        // replaces it; if the long one came first, the short one is merely added to the list.
        if ((oldNs == ntfs::kNamespacePosix || oldNs == ntfs::kNamespaceDos) &&
            (newNs == ntfs::kNamespaceWin32 || newNs == ntfs::kNamespaceWin32AndDos)) {
            // The Win32 name takes the place of the short one in the list.
            for (auto& slot : fAttributes) {
                if (slot.get() == fFileName) {
                    // This assignment destroys the short name that fFileName still points to, so
                    // the pointer is moved at once. The return is needed too: `a` is empty now and
                    // must not reach the push_back at the end.
                    slot = std::move(a);
                    fFileName = fn;
                    return;
                }
            }
        }
        break;
    }
    case ntfs::kAttrData:
        // Only the extent that starts at VCN 0 stands for the stream. Later extents are just kept
        // in the list, where FindAttribute() picks them by VCN.
        if (raw->isResident() || raw->getLowVCN() == 0) {
            if (raw->getName().empty()) {
                if (!fData) fData = raw;
            } else {
                fNamedStreams.emplace(raw->getName(), raw);
            }
        }
        break;
    case ntfs::kAttrIndexRoot: {
        auto* root = static_cast<TAttributeIndexRoot*>(raw);
        // Indexes over something other than file names, such as those of $Secure, do not make the
        // record a folder.
        if (!fIndexRoot && root->indexesFileNames() && raw->getName() == "$I30") fIndexRoot = root;
        break;
    }
    case ntfs::kAttrLoggedUtilityStream:
        if (raw->getDataSize() > 0) fHasEfsStream = true;
        break;
    default: break;
    }
    fAttributes.push_back(std::move(a));
}

// --- attribute lists ---

void TFileRecord::setVolume(NtfsVolumeContext* volume) {
    // A change of volume matters only for a non-resident attribute list: its entries were read
    // through the old volume's geometry, so they are forgotten and the lookup is marked open
    // again. A resident list came with the record itself and stays as it is.
    if (volume == fVolume) return;
    fVolume = volume;
    if (!fAttributeList || !volume || !followsAttributeList() || fAttributeList->isResident()) return;
    fAttributeList->forgetEntries();
    fListResolved = false;
}

// Gives the extension record an entry leads to, from the entry's cache, through $MFT, or from the
// pool. Null means the attribute cannot be had there, including when the entry names this very
// record, whose own attributes FindAttribute() has searched before.
TFileRecord* TFileRecord::entryRecord(TAttributeListEntry& entry) {
    if (entry.getRecord() || entry.fetchFailed() || !fVolume) return entry.getRecord();
    const uint64_t mftNo = entry.getMFTNo();
    // Records found by a scan have no MFTNo, so the number stored in the header serves instead.
    uint64_t own = MFTNo;
    if (own == 0 && fHeader && fHeader->mftNumber) own = *fHeader->mftNumber;
    if (own != 0 && mftNo == own) return nullptr;
    // An entry may only lead to an extension record of this very file: a record that names another
    // base (reused since, or a damaged list) would lend us someone else's data.
    auto belongsHere = [&](TFileRecord& r) {
        if (!r.isValid() || !r.fHeader) return false;
        const uint64_t base = r.fHeader->baseReference & ntfs::kMftNoMask;
        // When even the own number is unknown, being an extension record of some base is the most
        // that can be required.
        return own != 0 ? base == own : base != 0;
    };
    if (fVolume->mftRecord()) {
        // Tried once; without $MFT yet (while record 0 itself is parsed) it is tried again later.
        entry.setFetchFailed();
        // The quiet bit is passed on, so a lookup started for a quiet record does not log louder
        // than the record itself.
        auto rec = CreateFromMFTNo(fVolume, mftNo, kModeCopy | kModeExtension | (fMode & kModeQuiet));
        if (!belongsHere(*rec)) {
            logTarget().log(
                refusalLevel(),
                "attribute list of MFTNo %d names MFTNo %d, which is not one of its extension records", own,
                mftNo);
            return nullptr;
        }
        // Links the extension back to this object; otherwise it would load a second copy of the
        // base when asked for it.
        if (rec->fBaseRecord) rec->fBaseRecord->setRecordNotOwned(this);
        entry.setRecord(std::move(rec));
        return entry.getRecord();
    }
    for (TFileRecord* candidate : fVolume->pooledExtensionRecords(own)) {
        if (!candidate || candidate == this || !belongsHere(*candidate)) continue;
        // Records of different volumes can share a base number, so the candidate must really hold
        // the attribute at the VCN the entry names.
        if (!candidate->FindAttribute(entry.getType(), 0, entry.getStartingVCN(), entry.getName(), false, 1))
            continue;
        candidate->setVolume(fVolume);
        candidate->setFlag(kFlagPooled, true);
        // The pool keeps the ownership. A miss is not noted on the entry, so a later call looks
        // again among records found since.
        entry.setRecordNotOwned(candidate);
        return candidate;
    }
    return nullptr;
}

// Looks among the record's own attributes first, then through the attribute list. `index` skips
// that many matches, and for a non-resident attribute the extent must also cover `vcn`. The result
// belongs to this record or to an extension record.
TAttribute* TFileRecord::FindAttribute(uint32_t type, uint16_t index, uint64_t vcn, const std::string& name,
                                       bool anyName, uint16_t depth) {
    uint32_t matches = 0;
    for (const auto& a : fAttributes) {
        if (a->getType() != type || (!anyName && a->getName() != name)) continue;
        if (matches++ < index) continue;
        // A resident value has no clusters, so the VCN does not matter.
        if (a->isResident()) return a.get();
        if (a->getLowVCN() <= vcn && vcn <= a->getHighVCN()) return a.get();
    }
    // The depth limit bounds the chain from record to record, and fInFind turns away a call that
    // comes back to this record while its list is being searched, which could otherwise recurse
    // without end.
    if (!fAttributeList || depth >= 10 || fInFind || !followsAttributeList()) return nullptr;
    fInFind = true;
    // Clears the flag on each return below and on an exception; left set, it would block the list
    // for later lookups.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fInFind};
    if (!fAttributeList->hasEntries()) fAttributeList->ReInitAttrListStruc();

    // The index-th match names the attribute; of its extents the one starting last at or before vcn.
    const auto& entries = fAttributeList->entries();
    const std::string* target = nullptr;
    for (const auto& e : entries) {
        if (e->getType() != type || (!anyName && e->getName() != name)) continue;
        if (matches++ < index) continue;
        target = &e->getName();
        break;
    }
    if (!target) return nullptr;
    TAttributeListEntry* best = nullptr;
    // List entries give only the first VCN of an extent, so the latest start not after `vcn` is
    // chosen. With extents starting at 0, 1000 and 2500, VCN 1800 selects the one at 1000; the
    // call on its record then checks that the extent really reaches that far.
    for (const auto& e : entries) {
        if (e->getType() != type || e->getName() != *target || e->getStartingVCN() > vcn) continue;
        if (!best || e->getStartingVCN() >= best->getStartingVCN()) best = e.get();
    }
    if (!best) return nullptr;
    TFileRecord* rec = entryRecord(*best);
    // An entry for this record adds nothing, since its attributes were searched above.
    if (!rec || rec == this) return nullptr;
    return rec->FindAttribute(type, 0, vcn, *target, false, depth + 1);
}

void TFileRecord::resolveViaAttributeList() {
    if (!fAttributeList || !followsAttributeList()) return;
    if (!fAttributeList->hasEntries()) fAttributeList->ReInitAttrListStruc();
    // Set even if nothing is found below, so data() does not repeat the search on each call.
    // setVolume() and readData() clear it when the entries have to be read anew.
    fListResolved = true;
    if (!fFileName) {
        if (auto* fn = dynamic_cast<TAttributeFilename*>(FindAttribute(ntfs::kAttrFileName, 0, 0, "", true)))
            if (fn->isValid()) fFileName = fn;
    }
    // The name is resolved first because it decides what else is worth looking for: index root for
    // a folder, unnamed data for a file, both when no name was found. That avoids fetching
    // extension records for attributes the file would not have.
    const bool folder = fFileName && (fFileName->getFileAttributes() & ntfs::kFileAttrIndexPresent);
    if (!fIndexRoot && (!fFileName || folder)) {
        if (auto* root =
                dynamic_cast<TAttributeIndexRoot*>(FindAttribute(ntfs::kAttrIndexRoot, 0, 0, "$I30", false)))
            if (root->isValid() && root->indexesFileNames()) fIndexRoot = root;
    }
    if (!fData && (!fFileName || !folder)) {
        TAttribute* d = FindAttribute(ntfs::kAttrData, 0, 0, "", false);
        if (d && d->isValid()) fData = d;
    }
    // Named streams: the first extent of each named $DATA the list knows.
    for (const auto& e : fAttributeList->entries()) {
        if (e->getType() != ntfs::kAttrData || e->getName().empty() || e->getStartingVCN() != 0) continue;
        if (fNamedStreams.count(e->getName())) continue;
        TAttribute* s = FindAttribute(ntfs::kAttrData, 0, 0, e->getName(), false);
        if (s && s->isValid()) fNamedStreams.emplace(e->getName(), s);
    }
}

// --- answers ---

TAttribute* TFileRecord::data() {
    if (!fData && fAttributeList && !fListResolved) resolveViaAttributeList();
    return fData;
}

uint64_t TFileRecord::getParentMFTNo() const {
    // Without a name the parent is unknown and 0 is returned, except that a placeholder is put
    // under the root. The root itself is left out, or it would become its own parent.
    if (!fFileName) return ((fFlags & kFlagPlaceholder) && MFTNo != ntfs::kMftNoRoot) ? ntfs::kMftNoRoot : 0;
    const uint64_t parent = fFileName->getParentReference() & ntfs::kMftNoMask;
    // A stored parent number of 0 is $MFT, which is no folder, so the root takes its place.
    return parent ? parent : ntfs::kMftNoRoot;
}

uint16_t TFileRecord::getParentSequence() const {
    // The upper 16 bits of a reference are the sequence number: 0x0003000000000005 means record 5
    // with sequence 3.
    return fFileName ? static_cast<uint16_t>(fFileName->getParentReference() >> 48) : 0;
}

std::string TFileRecord::getFileName() const {
    return fFileName ? fFileName->getFileName() : std::string();
}

uint32_t TFileRecord::getFileAttributes() const {
    return fFileName ? fFileName->getFileAttributes() : 0;
}

int64_t TFileRecord::getCreationTime() const {
    // The standard information is preferred because NTFS keeps its times current, while those
    // beside the name are refreshed mainly when the name is set. With neither present the time is
    // 0.
    if (fStandardInformation) return fStandardInformation->info().creationTime;
    return fFileName ? fFileName->nameInfo().creationTime : 0;
}

int64_t TFileRecord::getModificationTime() const {
    if (fStandardInformation) return fStandardInformation->info().modificationTime;
    return fFileName ? fFileName->nameInfo().modificationTime : 0;
}

int64_t TFileRecord::getAccessTime() const {
    if (fStandardInformation) return fStandardInformation->info().accessTime;
    return fFileName ? fFileName->nameInfo().accessTime : 0;
}

int64_t TFileRecord::getMFTChangeTime() const {
    if (fStandardInformation) return fStandardInformation->info().mftChangeTime;
    return fFileName ? fFileName->nameInfo().mftChangeTime : 0;
}

uint64_t TFileRecord::getDataSize() {
    TAttribute* d = data();
    // 0 can mean an empty stream as well as no data attribute at all.
    return d ? d->getDataSize() : 0;
}

uint64_t TFileRecord::getAllocatedDataSize() {
    TAttribute* d = data();
    return d ? d->getAllocatedSize() : 0;
}

// Reads from `offset` and advances it by the bytes obtained. True means that everything available
// up to the buffer's size was read. For a 10000-byte stream and a 4096-byte buffer the calls give
// 4096, 4096 and 1808 bytes, and the next one returns false at the end. An empty stream gives true
// with no bytes, so a loop must also watch bytesRead.
bool TFileRecord::readData(uint64_t& offset, std::span<uint8_t> out, uint32_t& bytesRead,
                           Decompress decompress, PastDiskEnd pastEnd) {
    bytesRead = 0;
    if (out.size() > UINT32_MAX) return false;
    const auto count = static_cast<uint32_t>(out.size());
    try {
        // A list without entries, for instance after setVolume(), is read again before the data is
        // looked for.
        if (fAttributeList && !fAttributeList->hasEntries()) {
            fAttributeList->ReInitAttrListStruc();
            fListResolved = false;
        }
        if (fAttributeList && !fData && !fListResolved) resolveViaAttributeList();
        // An override set for this record replaces its own data as the source.
        TAttribute* source = fDataOverride ? fDataOverride : fData;
        if (!source || !source->isValid()) return false;
        const uint64_t size = source->getDataSize();
        if (size == 0) return true;
        if (offset >= size) return false;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, size - offset));
        bytesRead = static_cast<uint32_t>(
            source->ReadNonResidentBody(out.first(n), offset, ReadLimit::DataSize, decompress, pastEnd));
        offset += bytesRead;
        return bytesRead == n;
    } catch (const std::exception& e) {
        logException(e, "EXCEPTION occured: %s at address: %p");
        return false;
    }
}

// Marks whether the clusters the file's data occupied are free in the volume's bitmap, a hint at
// whether the content may still be intact. Without a bitmap or data attribute it returns before
// touching the flags.
void TFileRecord::classifyDataClusters() {
    const ByteView bitmap = fVolume ? fVolume->clusterBitmap() : ByteView();
    TAttribute* d = data();
    if (bitmap.empty() || !d) return;
    setFlag(kFlagDataClustersFree | kFlagDataClustersUsed, false);
    // Resident data lies in the record itself, so no cluster can have been taken from it.
    if (d->isResident()) {
        setFlag(kFlagDataClustersFree, true);
        return;
    }
    if (!d->isValid() || d->getDataSize() == 0) {
        setFlag(kFlagDataClustersUsed, true);
        return;
    }
    const uint64_t bitmapBits = uint64_t{bitmap.size()} * 8;
    const uint64_t volumeClusters = fVolume->ntfsParams().CountOfClusters;
    uint64_t used = 0, free = 0;
    for (const ntfs::Run& r : d->runs()) {
        // A hole has no clusters to lose and therefore counts as free.
        if (r.sparse()) {
            free += r.length;
            continue;
        }
        // Runs were checked against the volume when decoded; clusters past the bitmap count as used.
        const uint64_t start = static_cast<uint64_t>(r.lcn);
        const uint64_t end = std::min(start + r.length, volumeClusters);
        if (start >= end) continue;
        const uint64_t inBitmapEnd = std::min(end, bitmapBits);
        // With a bitmap of 8000 bits, 8010 clusters and a run from 7990 of length 30, the end is
        // cut to 8010; clusters 8000 to 8009 count as used here and the ten before them are tested
        // below.
        if (end > inBitmapEnd) used += end - std::max(start, inBitmapEnd);
        uint64_t c = start;
        // Single bits up to a byte boundary, then whole bytes, then the rest: clusters 13 to 36
        // are counted as 13 to 15, two bytes for 16 to 31, and 32 to 36.
        for (; c < inBitmapEnd && c % 8 != 0; ++c) (bitmap.u8(c / 8) & (1u << (c % 8))) ? ++used : ++free;
        for (; c + 8 <= inBitmapEnd; c += 8) {
            const int set = std::popcount(static_cast<unsigned>(bitmap.u8(c / 8)));
            used += static_cast<uint64_t>(set);
            free += static_cast<uint64_t>(8 - set);
        }
        for (; c < inBitmapEnd; ++c) (bitmap.u8(c / 8) & (1u << (c % 8))) ? ++used : ++free;
    }
    // One used cluster is enough for the used flag. A file whose runs yield no count at all is
    // marked used too.
    setFlag(used == 0 && free != 0 ? kFlagDataClustersFree : kFlagDataClustersUsed, true);
}

// Loads the folder's entries on demand, after completing what the attribute list may contribute:
// the index root itself can lie in an extension record.
void TFileRecord::loadDirectoryIndex() {
    if (fAttributeList && !fAttributeList->hasEntries()) {
        fAttributeList->ReInitAttrListStruc();
        resolveViaAttributeList();
    }
    if (!fIndexRoot) return;
    // A small folder keeps its entries in the root alone, so a missing allocation attribute is no
    // failure.
    if (auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(
            FindAttribute(ntfs::kAttrIndexAllocation, 0, 0, "$I30", false)))
        alloc->setValid(true);
    fIndexRoot->loadIndex(3);
}

}  // namespace salvor
