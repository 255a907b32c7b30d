#pragma once
// The probe's listing of an item tree: one row per item below a root (any file system's, or a folder
// of the running system), sorted by path, in a plain tab-separated form that diffs against find,
// md5sum and The Sleuth Kit's fls and icat.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {
class TVolumeItem;
}

namespace salvor::probe {

struct ListingRow {
    std::string path;  // names from the root, each escaped by escapeListingName, joined by "/"
    int64_t sizeBytes = 0;
    std::string kind;  // r d l p s c b as fls and find print them, "-" when not known
    std::string flags;
    uint32_t modified = 0;  // Unix seconds, 0 = not known
    std::string md5;        // filled when asked: the digest, "-" for no data, "read-error" when short
};

struct ListingOptions {
    bool md5 = false;
    // Folders deeper than this are not entered (a warning says so).
    int32_t maxDepth = 1024;
    // Without it only the folders listed already are walked (what an operation went through), and
    // nothing is read to list the others.
    bool loadFolders = true;
};

struct Listing {
    std::vector<ListingRow> rows;
    std::vector<std::string> warnings;
    // Files flagged Unreadable (or whose digest could not be made) and folders below the root whose
    // listing met sectors that could not be read: counted apart.
    int64_t readErrors = 0;
    int64_t unreadableFolders = 0;
    // Folders below the root (deleted ones aside) of which nothing could be listed: their data is no
    // folder's (or could not be read at all), which is not the same as an empty folder. Paths here and
    // below are as in the rows.
    std::vector<std::string> failedFolders;
    // Files whose size is a guess (found by their content, their end not found): flagged SizeEstimated.
    int64_t sizeEstimated = 0;
    // Folders below the root whose listing kept only the entries it could read (paths as in the rows),
    // and why, where the reader said.
    struct Damaged {
        std::string path;
        std::string why;
    };
    std::vector<Damaged> damagedFolders;
    // Folders below the root that point at one of their own parent folders: what they held is lost.
    std::vector<std::string> selfLinkedFolders;
    // Live entries that lead to a folder listed from another entry (a damaged volume links it twice):
    // the entry's path and where the folder is listed (paths as in the rows). They are not walked.
    // Both as rows print paths.
    struct AlsoReached {
        std::string path;
        std::string from;
    };
    std::vector<AlsoReached> alsoReachedFolders;
    // Items a structure of which failed its check (a checksum, a fix-up, a size beyond their clusters):
    // flagged Damaged. Sectors that could not be read are flagged Unreadable and counted in readErrors.
    // Deleted items (and items in a deleted folder) are counted apart.
    int64_t damagedItems = 0;
    int64_t deletedDamagedItems = 0;
};

// How deleted items flagged Damaged count. Over a live volume a deleted file's clusters are free to be
// reused, so what they no longer hold is no failure of the command: a note. Over a scan's finds they are
// what was asked for, and count as any other item.
enum class DeletedDamage { Note, Failure };

// The flag of an item whose data hold sectors that could not be read (zeros in their place).
inline constexpr const char* kUnreadableFlag = "Unreadable";

// Lists everything below root (not root itself), loading folders on demand; rows sorted by path bytes.
Listing listItemTree(TVolumeItem& root, const ListingOptions& options);
// The same rows in the same order, each handed to emit as soon as it is made (the row is reused for the
// next one); the listing returned holds the warnings and read errors only. A folder's entries are
// ordered as their paths sort, so no row waits for the rest of the tree.
Listing listItemTree(TVolumeItem& root, const ListingOptions& options,
                     const std::function<void(const ListingRow&)>& emit);

// Says on err, each line led by `lead` ("ls: "), the folders that could not be read or were listed in
// part, the items flagged Damaged and the files and folders that could not be read whole; whether there
// was any, which makes the exit code 1 (deleted items flagged Damaged as `deleted` says).
bool tellListingFaults(const Listing& listing, const std::string& lead, DeletedDamage deleted,
                       std::ostream& err);

// Walks the tree below root as a listing does, without printing it, and says what tellListingFaults
// says of it (warnings included, each led by `lead`); whether there was anything, which makes the exit
// code 1. For the commands that go through a tree without listing it (report, search).
bool tellTreeFaults(TVolumeItem& root, bool loadFolders, const std::string& lead, DeletedDamage deleted,
                    std::ostream& err);

// The MD5 of the item's data read through an item stream; "read-error" when fewer bytes come than the
// item's size. Either way the item is flagged Unreadable when it could not be read whole.
std::string itemContentMd5(TVolumeItem& item);

// path \t size \t kind \t flags \t modified (UTC) [\t md5]; ends with a line feed. The path stands as the
// row holds it.
std::string formatListingRow(const ListingRow& row, bool withMd5);
// The same, appended to line.
void appendListingRow(std::string& line, const ListingRow& row, bool withMd5);
// Backslash, tab, line feed and other control characters (C0, DEL, and the C1 controls U+0080-U+009F as
// the \xC2\xNN of their UTF-8 bytes) as escapes, so that a row stays one line and a name read from a disk
// cannot drive the terminal that shows it.
std::string escapeListingText(std::string_view text);
// A name as a component of a printed path: escaped as escapeListingText escapes it, and a "/" in it (a
// name read from a disk may hold one: exFAT's and HFS+'s do) as \x2F, so that it never reads as a
// folder's end.
std::string escapeListingName(std::string_view name);
// The printed path of names: each escaped by escapeListingName, joined by "/".
std::string listingPath(const std::vector<std::string_view>& names);
// "YYYY-MM-DD hh:mm:ss" in UTC; "-" for 0.
std::string formatListingTime(uint32_t unixSeconds);

}  // namespace salvor::probe
