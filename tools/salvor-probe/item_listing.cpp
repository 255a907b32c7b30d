#include "tools/salvor-probe/item_listing.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/format.h"
#include "core/md5.h"
#include "core/utf8.h"
#include "disk/cached_disk.h"
#include "disk/unreadable_reads.h"
#include "engine/item_faults.h"
#include "engine/os_volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"

namespace salvor::probe {

namespace {

constexpr int64_t kReadChunkBytes = 1 << 20;

// The entry type where the item knows it; else folder or file.
std::string itemKind(TVolumeItem& item) {
    if (const auto* os = dynamic_cast<const TOSVolumeItem*>(&item)) {
        if (os->getEntryType() != OSEntryType::Unknown) return OSEntryTypeLetter(os->getEntryType());
    }
    return item.isContainer() ? "d" : "r";
}

// Whether the item has data worth a digest: files, but not links, FIFOs and devices listed by the system.
bool hasContent(TVolumeItem& item) {
    if (item.isContainer()) return false;
    if (const auto* os = dynamic_cast<const TOSVolumeItem*>(&item))
        return !os->isOtherMount() &&
               (os->getEntryType() == OSEntryType::Regular || os->getEntryType() == OSEntryType::Unknown);
    return true;
}

}  // namespace

std::string itemContentMd5(TVolumeItem& item) {
    // A record or inode that could not be read gives no size and no data: an empty digest would lie.
    if (item.isEntryUnreadable()) return "read-error";
    // Nor does an item whose data cannot be found (flagged Damaged, which says why): nothing is read.
    if (item.dataNotFoundKey()) return "read-error";
    // The content is read once: it should not push out the cached records and folders.
    ReadOnceScope readOnce;
    UnreadableReadsScope unreadable;
    TVolumeItemStream stream(&item);
    const int64_t size = stream.getSize();
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(size, 1, kReadChunkBytes)));
    Md5 md5;
    int64_t total = 0;
    for (;;) {
        const int64_t got = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got <= 0) break;
        md5.update(buffer.data(), static_cast<size_t>(got));
        total += got;
    }
    const bool whole = total == std::max<int64_t>(size, 0);
    if (unreadable.any() || !whole) item.markUnreadable();
    return whole ? Md5::toHex(md5.finish()) : "read-error";
}

namespace {

// Defined with the row's writing below; with slash a "/" is escaped too.
void appendEscaped(std::string& out, std::string_view text, bool slash);
void appendEscapedName(std::string& out, std::string_view name) {
    appendEscaped(out, name, true);
}

// One line of a folder's walk: the row of a child, or the subtree of a folder child. The subtree sorts as
// its name followed by "/", the start of every path below it, so that walking the lines in order gives
// the rows in path order.
struct WalkLine {
    TVolumeItem* item;
    std::string_view name;
    bool subtree;
};

// The sign of the comparison of a's and b's keys as byte strings.
int compareWalkLines(const WalkLine& a, const WalkLine& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    if (n > 0)
        if (const int c = std::memcmp(a.name.data(), b.name.data(), n); c != 0) return c;
    // One name begins the other: the next byte of each key decides (-1 past its end).
    auto at = [](const WalkLine& l, size_t i) -> int {
        if (i < l.name.size()) return static_cast<uint8_t>(l.name[i]);
        return i == l.name.size() && l.subtree ? '/' : -1;
    };
    for (size_t i = n;; ++i) {
        const int x = at(a, i);
        const int y = at(b, i);
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

}  // namespace

Listing listItemTree(TVolumeItem& root, const ListingOptions& options,
                     const std::function<void(const ListingRow&)>& emit) {
    Listing listing;
    // The path of the entry that walks a folder, in the names rows give it, below here's volume root.
    auto shownFrom = [](TVolumeItem& folder, std::string_view here) {
        return folder.alsoReachedFrom(here, [](std::string_view name) { return escapeListingName(name); });
    };
    struct Frame {
        std::string path;  // "" for the root, else ending in "/"
        int32_t depth;
        bool inDeleted;  // the folder is deleted, or lies in a deleted one
        std::vector<WalkLine> lines;
        size_t next = 0;
    };
    auto enter = [&](TVolumeItem* folder, std::string path, int32_t depth, bool inDeleted) {
        if (options.loadFolders)
            folder->loadChildren();
        else if (!folder->childrenLoaded())
            return Frame{std::move(path), depth, inDeleted, {}};
        // The root's caller says these of the root.
        const ItemFaults faults = itemFaultsOf(*folder);
        if (depth > 0 && faults.listingFailed)
            listing.failedFolders.push_back(path.substr(0, path.size() - 1));
        if (depth > 0 && faults.listingDamaged) {
            const std::string here = path.substr(0, path.size() - 1);
            if (faults.insideItself)
                listing.selfLinkedFolders.push_back(here);
            else if (folder->reachedBefore())
                listing.alsoReachedFolders.push_back({here, shownFrom(*folder, here)});
            else
                listing.damagedFolders.push_back({here, faults.damagedWhy});
        } else if (depth > 0 && folder->reachedBefore() && !folder->foundInsideItself()) {
            // A deleted entry of a folder that a live one leads to: the folder is listed there.
            const std::string here = path.substr(0, path.size() - 1);
            const std::string from = shownFrom(*folder, here);
            listing.warnings.push_back(
                from.empty() ? Format("note: deleted folder %s leads to a live folder: not listed here", here)
                             : Format("note: deleted folder %s leads to the live folder %s: listed there",
                                      here, from));
        }
        if (depth > 0 && faults.unreadable) {
            ++listing.unreadableFolders;
            // Where the disk failed, as the window says it too.
            const std::string where =
                faults.unreadableAt.empty() ? "" : ": " + faults.unreadableAt + " are unreadable";
            listing.warnings.push_back(
                Format("%s: the folder could not be read whole%s; its listing may be short", path, where));
        }
        Frame f{std::move(path), depth, inDeleted, {}};
        const int32_t count = folder->getChildCount(true);
        f.lines.reserve(static_cast<size_t>(count) + 8);
        for (int32_t i = 0; i < count; ++i) {
            TVolumeItem* child = folder->getChild(i, true);
            if (!child) continue;
            f.lines.push_back({child, child->getName(), false});
            if (child->isContainer()) f.lines.push_back({child, child->getName(), true});
        }
        std::stable_sort(f.lines.begin(), f.lines.end(),
                         [](const WalkLine& a, const WalkLine& b) { return compareWalkLines(a, b) < 0; });
        return f;
    };
    ListingRow row;
    std::vector<Frame> stack;
    stack.push_back(enter(&root, "", 0, root.isDeleted()));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.lines.size()) {
            stack.pop_back();
            continue;
        }
        const WalkLine line = top.lines[top.next++];
        TVolumeItem* child = line.item;
        if (line.subtree) {
            if (top.depth + 1 < options.maxDepth) {
                std::string path = top.path;
                appendEscapedName(path, line.name);
                path += '/';
                const int32_t depth = top.depth + 1;
                const bool inDeleted = top.inDeleted || child->isDeleted();
                stack.push_back(enter(child, std::move(path), depth, inDeleted));  // top is no longer valid
            } else {
                listing.warnings.push_back(Format("%s: deeper than %d levels, not entered",
                                                  top.path + escapeListingName(line.name), options.maxDepth));
            }
            continue;
        }
        // A folder's row says what its listing found, as the window's views do: it is listed first (its
        // subtree, which follows its row, would list it next).
        if (child->isContainer() && options.loadFolders && top.depth + 1 < options.maxDepth)
            child->loadChildren();
        row.path.assign(top.path);
        appendEscapedName(row.path, line.name);
        row.sizeBytes = child->getSize();
        row.kind = itemKind(*child);
        row.modified = child->getDateModified();
        if (options.md5) row.md5 = hasContent(*child) ? itemContentMd5(*child) : "-";
        // After the digest, which finds sectors of the data that could not be read. A file's record read
        // for its size may have found some too: the row's flag is counted whether or not a digest was made.
        row.flags = child->flagsToString();
        if (child->isSizeEstimated()) ++listing.sizeEstimated;
        const bool entryDamaged = row.flags.find("Damaged") != std::string::npos;
        if (entryDamaged)
            ++(top.inDeleted || child->isDeleted() ? listing.deletedDamagedItems : listing.damagedItems);
        const ItemFaults faults = itemFaultsOf(*child);
        // A folder listed in part or not at all, and a live second entry of a folder (damage of the volume,
        // named with its folder): flagged on its row, counted as its subtree is entered.
        const bool alsoReached = child->isContainer() && child->reachedBefore() && !child->isDeleted();
        if ((faults.damaged() || alsoReached) && !entryDamaged)
            row.flags += row.flags.empty() ? "Damaged" : ", Damaged";
        if (faults.unreadable) {
            row.flags += row.flags.empty() ? kUnreadableFlag : ", Unreadable";
            // A folder is counted as its listing is made.
            if (!child->isContainer()) ++listing.readErrors;
        }
        emit(row);
    }
    return listing;
}

bool tellListingFaults(const Listing& listing, const std::string& lead, DeletedDamage deleted,
                       std::ostream& err) {
    for (const std::string& folder : listing.failedFolders)
        err << lead << "folder " << folder << " cannot be read: none of its entries could be read\n";
    for (const Listing::Damaged& folder : listing.damagedFolders)
        err << lead << "folder " << folder.path << " is damaged"
            << (folder.why.empty() ? "" : " (" + folder.why + ")")
            << ": only the entries that could be read are listed\n";
    for (const std::string& folder : listing.selfLinkedFolders)
        err << lead << "folder " << folder
            << " is damaged: it points at one of its own parent folders, so what it held cannot be listed\n";
    for (const Listing::AlsoReached& folder : listing.alsoReachedFolders)
        err << lead << "folder " << folder.path << " is damaged: the folder is also reached from "
            << folder.from << ", where it is listed; what this entry held cannot be listed\n";
    const bool deletedFail = deleted == DeletedDamage::Failure;
    const int64_t damaged = listing.damagedItems + (deletedFail ? listing.deletedDamagedItems : 0);
    if (damaged > 0)
        err << lead << damaged
            << " item(s) flagged Damaged: a structure of theirs failed its check, what is shown of them may "
               "be wrong or short\n";
    if (!deletedFail && listing.deletedDamagedItems > 0)
        err << lead << "note: " << listing.deletedDamagedItems
            << " deleted item(s) flagged Damaged: a deleted item's clusters are free to be reused, so "
               "what its entry says may no longer be there; no failure of the live volume\n";
    if (listing.readErrors > 0 && listing.unreadableFolders > 0)
        err << lead << listing.readErrors << " file(s) and " << listing.unreadableFolders
            << " folder(s) could not be read whole\n";
    else if (listing.readErrors > 0)
        err << lead << listing.readErrors << " file(s) could not be read whole\n";
    else if (listing.unreadableFolders > 0)
        err << lead << listing.unreadableFolders << " folder(s) could not be read whole\n";
    return !listing.failedFolders.empty() || !listing.damagedFolders.empty() ||
           !listing.selfLinkedFolders.empty() || !listing.alsoReachedFolders.empty() || damaged > 0 ||
           listing.readErrors > 0 || listing.unreadableFolders > 0;
}

bool tellTreeFaults(TVolumeItem& root, bool loadFolders, const std::string& lead, DeletedDamage deleted,
                    std::ostream& err) {
    ListingOptions options;
    options.loadFolders = loadFolders;
    const Listing listing = listItemTree(root, options, [](const ListingRow&) {});
    for (const std::string& warning : listing.warnings) err << lead << warning << "\n";
    return tellListingFaults(listing, lead, deleted, err);
}

Listing listItemTree(TVolumeItem& root, const ListingOptions& options) {
    std::vector<ListingRow> rows;
    Listing listing = listItemTree(root, options, [&](const ListingRow& row) { rows.push_back(row); });
    listing.rows = std::move(rows);
    return listing;
}

namespace {

void appendEscaped(std::string& out, std::string_view text, bool slash) {
    // A C1 control's two bytes are escaped as C0 bytes are.
    auto c1At = [&](size_t i) { return isC1ControlAt(text, i); };
    auto appendHex = [&](unsigned char u) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out += "\\x";
        out.push_back(kDigits[u >> 4]);
        out.push_back(kDigits[u & 0x0F]);
    };
    // The bytes that stand as they are go in runs; a listing's names mostly need no escape at all.
    auto plain = [&](size_t i) {
        const auto u = static_cast<unsigned char>(text[i]);
        return u >= 0x20 && u != 0x7F && u != '\\' && !(slash && u == '/') && !c1At(i);
    };
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && plain(end)) ++end;
        out.append(text.substr(i, end - i));
        if (end == text.size()) break;
        i = end + 1;
        const char c = text[end];
        const auto u = static_cast<unsigned char>(c);
        if (c1At(end)) {
            appendHex(u);
            appendHex(static_cast<unsigned char>(text[end + 1]));
            ++i;
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: appendHex(u);  // the other control bytes, and a name's "/"
        }
    }
}

void appendDigits(std::string& out, int value, int width) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    for (int k = n; k < width; ++k) out.push_back('0');
    while (n > 0) out.push_back(digits[--n]);
}

void appendListingTime(std::string& out, uint32_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm;
    if (unixSeconds == 0 || !::gmtime_r(&t, &tm)) {
        out += '-';
        return;
    }
    appendDigits(out, tm.tm_year + 1900, 4);
    out += '-';
    appendDigits(out, tm.tm_mon + 1, 2);
    out += '-';
    appendDigits(out, tm.tm_mday, 2);
    out += ' ';
    appendDigits(out, tm.tm_hour, 2);
    out += ':';
    appendDigits(out, tm.tm_min, 2);
    out += ':';
    appendDigits(out, tm.tm_sec, 2);
}

}  // namespace

std::string escapeListingText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, false);
    return out;
}

std::string escapeListingName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    appendEscapedName(out, name);
    return out;
}

std::string listingPath(const std::vector<std::string_view>& names) {
    std::string out;
    for (const std::string_view name : names) {
        if (!out.empty()) out += '/';
        appendEscapedName(out, name);
    }
    return out;
}

std::string formatListingTime(uint32_t unixSeconds) {
    std::string out;
    appendListingTime(out, unixSeconds);
    return out;
}

void appendListingRow(std::string& line, const ListingRow& row, bool withMd5) {
    line += row.path;
    line += '\t';
    line += std::to_string(row.sizeBytes);
    line += '\t';
    line += row.kind;
    line += '\t';
    if (row.flags.empty())
        line += '-';
    else
        appendEscaped(line, row.flags, false);
    line += '\t';
    appendListingTime(line, row.modified);
    if (withMd5) {
        line += '\t';
        line += row.md5.empty() ? "-" : row.md5;
    }
    line += '\n';
}

std::string formatListingRow(const ListingRow& row, bool withMd5) {
    std::string line;
    appendListingRow(line, row, withMd5);
    return line;
}

}  // namespace salvor::probe
