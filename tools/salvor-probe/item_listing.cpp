#include "tools/salvor-probe/item_listing.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/format.h"
#include "core/md5.h"
#include "disk/cached_disk.h"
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
    // The content is read once: it should not push out the cached records and folders.
    ReadOnceScope readOnce;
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
    return total == std::max<int64_t>(size, 0) ? Md5::toHex(md5.finish()) : "read-error";
}

Listing listItemTree(TVolumeItem& root, const ListingOptions& options) {
    Listing listing;
    struct Pending {
        TVolumeItem* folder;
        std::string path;  // "" for the root, else ending in "/"
        int32_t depth;
    };
    std::vector<Pending> stack{{&root, "", 0}};
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        p.folder->loadChildren();
        const int32_t count = p.folder->getChildCount(true);
        for (int32_t i = 0; i < count; ++i) {
            TVolumeItem* child = p.folder->getChild(i, true);
            if (!child) continue;
            ListingRow row;
            row.path = p.path + child->getName();
            row.sizeBytes = child->getSize();
            row.kind = itemKind(*child);
            row.flags = child->flagsToString();
            row.modified = child->getDateModified();
            if (options.md5) {
                row.md5 = hasContent(*child) ? itemContentMd5(*child) : "-";
                if (row.md5 == "read-error") ++listing.readErrors;
            }
            if (child->isContainer()) {
                if (p.depth + 1 < options.maxDepth)
                    stack.push_back({child, row.path + "/", p.depth + 1});
                else
                    listing.warnings.push_back(Format("%s: deeper than %d levels, not entered",
                                                      escapeListingText(row.path), options.maxDepth));
            }
            listing.rows.push_back(std::move(row));
        }
    }
    std::sort(listing.rows.begin(), listing.rows.end(),
              [](const ListingRow& a, const ListingRow& b) { return a.path < b.path; });
    return listing;
}

std::string escapeListingText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                out += "\\x";
                out.push_back(kDigits[u >> 4]);
                out.push_back(kDigits[u & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

std::string formatListingTime(uint32_t unixSeconds) {
    if (unixSeconds == 0) return "-";
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm;
    if (!::gmtime_r(&t, &tm)) return "-";
    return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
}

std::string formatListingRow(const ListingRow& row, bool withMd5) {
    std::string line = escapeListingText(row.path);
    line += '\t';
    line += std::to_string(row.sizeBytes);
    line += '\t';
    line += row.kind;
    line += '\t';
    line += row.flags.empty() ? "-" : escapeListingText(row.flags);
    line += '\t';
    line += formatListingTime(row.modified);
    if (withMd5) {
        line += '\t';
        line += row.md5.empty() ? "-" : row.md5;
    }
    line += '\n';
    return line;
}

}  // namespace salvor::probe
