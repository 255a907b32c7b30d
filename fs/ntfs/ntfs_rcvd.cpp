/*
 * Builds recovered FILE records and reads loose INDX blocks, logging standard exceptions instead
 * of passing them to the scan. A record object is made before it is loaded, so a failed load still
 * leaves something to return. For an index block, read() collects entries into the caller's vector
 * and tells whether they agree on one folder. The block itself lists nothing until setEntries()
 * gives it the stored entries, so findEntryForRecord() finds nothing before that.
 */
#include "fs/ntfs/ntfs_rcvd.h"

#include <exception>

namespace salvor {

// --- TRcvdRecord ---

std::unique_ptr<TRcvdRecord> TRcvdRecord::CreateFromDisk(NtfsVolumeContext* volume, uint64_t volumeOffset,
                                                         uint32_t mode) {
    std::unique_ptr<TRcvdRecord> r;
    try {
        r = makeObject<TRcvdRecord>(volume);
        r->loadFromDisk(volumeOffset, mode);
    } catch (const std::exception& e) {
        salvor::logException(e, "TRcvdRecord.CreateFromDisk: EXCEPTION occured: %s at address: %p");
    }
    return r;
}

std::unique_ptr<TRcvdRecord> TRcvdRecord::CreateFromMem(ByteView record, NtfsVolumeContext* volume,
                                                        int64_t diskOffset, uint32_t mode) {
    std::unique_ptr<TRcvdRecord> r;
    try {
        r = makeObject<TRcvdRecord>(volume);
        // Pending has the fixups applied to the record's own copy, so the scan's buffer stays as
        // read.
        r->loadFromMem(record, diskOffset, mode, Fixups::Pending);
    } catch (const std::exception& e) {
        salvor::logException(e, "TRcvdRecord.CreateFromMem: EXCEPTION occured: %s at address: %p");
    }
    return r;
}

// --- TRcvdIndxBlk ---

bool TRcvdIndxBlk::read(ByteView block, int64_t diskOffset, std::vector<TDirectoryEntry>& entries) {
    fParentMFTNo = 0;
    fDiskOffset = diskOffset;
    fVCN = 0;
    fEntries = {};
    fValid = false;
    entries.clear();
    try {
        readEntries(block, entries);
    } catch (const std::exception& e) {
        salvor::logException(e, "TRcvdIndxBlk.Create: EXCEPTION occured: %s at address: %p");
        fValid = false;
    }
    return fValid;
}

void TRcvdIndxBlk::readEntries(ByteView block, std::vector<TDirectoryEntry>& entries) {
    if (block.size() < ntfs::kIndexBlockNodeOffset + 8) return;
    fVCN = block.le64(0x10);
    // The stored offset counts from the node header, not from the block: a header at 0x18 holding
    // 0x28 puts the first entry at 0x40.
    uint64_t ofs = uint64_t{ntfs::kIndexBlockNodeOffset} + block.le32(ntfs::kIndexBlockNodeOffset);
    // Each entry takes at least 16 bytes, so a block has no more entries than this.
    for (uint64_t steps = block.size() / 16 + 1; steps > 0; --steps) {
        if (!block.has(ofs, kMinEntryBytes)) break;
        const auto entry = ntfs::parseIndexEntry(block, ofs);
        if (!entry || entry->isLast()) break;
        if (entry->key) {
            const uint64_t parent = entry->key->parentReference & ntfs::kMftNoMask;
            // Parent 0 stands for "none seen yet". A second parent rejects the block, though
            // entries collected so far stay in the vector, so only the returned flag tells whether
            // they may be used.
            if (fParentMFTNo != 0 && parent != fParentMFTNo) {
                fValid = false;
                return;
            }
            if (fParentMFTNo == 0) fParentMFTNo = parent;
            AddDirEntry(entries, *entry);
        }
        ofs += entry->length;
    }
    fValid = !entries.empty() && fParentMFTNo != 0;
}

bool TRcvdIndxBlk::AddDirEntry(std::vector<TDirectoryEntry>& entries, const ntfs::IndexEntry& entry) {
    try {
        if (!entry.key || entry.key->nameLength == 0) return false;
        TDirectoryEntry made(entry);
        if (!made.isValid() || made.getName().front() == '.') return false;
        // One file reference keeps one entry. A DOS name PROGRA~1 followed by the Win32 name
        // "Program Files" is overwritten in its place; in the opposite order the DOS name is
        // refused.
        for (TDirectoryEntry& listed : entries) {
            if (listed.getFileReference() != made.getFileReference()) continue;
            const uint8_t ns = made.getNameSpace();
            if ((ns == ntfs::kNamespaceWin32 || ns == ntfs::kNamespaceWin32AndDos) &&
                listed.getNameSpace() == ntfs::kNamespaceDos) {
                listed = std::move(made);
                return true;
            }
            return false;
        }
        entries.push_back(std::move(made));
        return true;
    } catch (const std::exception& e) {
        salvor::logException(e, "TRcvdIndxBlk.AddDirEntry: EXCEPTION occured: %s at address: %p");
        return false;
    }
}

const TDirectoryEntry* TRcvdIndxBlk::findEntryForRecord(TFileRecord* record, int& index) const {
    index = -1;
    if (!record) return nullptr;
    for (size_t k = 0; k < fEntries.size(); ++k) {
        if (fEntries[k].matchesRecord(*record)) {
            index = static_cast<int>(k);
            return &fEntries[k];
        }
    }
    return nullptr;
}

}  // namespace salvor
