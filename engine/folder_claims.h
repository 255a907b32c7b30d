#pragma once
// FolderClaims: which entry of a volume's tree a folder is walked from. A damaged file system can lead to
// one folder (one inode, first cluster, catalog id, record or extent) from several entries: two entries of
// one folder, entries in two folders, a deleted entry that still names a live folder. Walking each would
// list the folder's subtree once per path to it, which doubles with every level so linked. The entry
// that claims the folder first walks it; every other one is a second entry, listed but not walked.
//
// Live entries claim as their folder's listing attaches them, in the reader's order of that folder's
// entries, so which one is first depends only on the order in which folders are listed (the probe's walk
// and a save list them in path order, the window as they are opened), never on which of two siblings is
// opened first. A deleted entry, or one a scan found, claims only as it is listed itself (after the
// reader's checks that the folder's data are still its own), and a live entry goes before it: it takes
// over such a claim. An entry that leads to one of its own parents claims nothing. An entry keeps its claim
// when its folder is listed anew (a walk that freed the listing): it is known by its folder and its place
// there, not by its item.
//
// Owned by its volume; any thread (own lock, taken after the tree lock where both are held).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace salvor {

class FolderClaims {
public:
    // An entry that leads to a folder.
    struct Entry {
        uint64_t parentKey = 0;        // the key of the folder the entry lies in (0: none)
        const void* parent = nullptr;  // that folder's item, which tells folders without a key apart
        uint32_t place = 0;            // the entry's place among that folder's entries
        const void* item = nullptr;    // the item of this listing: compared, never followed
        bool deleted = false;
        std::string_view name;
    };
    enum class Outcome { Walks, Second };

    // Whether the entry walks the folder of this key: the first entry to claim it, the same entry listed
    // anew, or a live entry after a deleted one.
    Outcome claim(uint64_t key, const Entry& entry);
    // Whether the item is the one that walks the folder now (false when none claimed it yet).
    bool walkedBy(uint64_t key, const void* item) const;
    // The names from the volume's root to the entry that walks the folder, joined by "/"; empty when no
    // entry claims it. Each name as shown gives it (escaped for a listing, made a file name for a save),
    // when given.
    std::string pathOf(uint64_t key, const std::function<std::string(std::string_view)>& shown = {}) const;

private:
    struct Owner {
        uint64_t parentKey;
        const void* parent;
        uint32_t place;
        bool deleted;
        const void* item;
        std::string name;
    };
    static bool sameEntry(const Owner& owner, const Entry& entry);

    mutable std::mutex fLock;
    std::unordered_map<uint64_t, Owner> fOwners;
};

}  // namespace salvor
