#include "engine/folder_claims.h"

#include <unordered_set>
#include <vector>

namespace salvor {

bool FolderClaims::sameEntry(const Owner& owner, const Entry& entry) {
    if (owner.place != entry.place || owner.parentKey != entry.parentKey) return false;
    // Folders without a key (a FAT12/16 root, a scan's own folders) are told apart by their items, which
    // live as long as the tree.
    return owner.parentKey != 0 || owner.parent == entry.parent;
}

FolderClaims::Outcome FolderClaims::claim(uint64_t key, const Entry& entry) {
    std::scoped_lock lock(fLock);
    auto [it, added] = fOwners.try_emplace(key);
    Owner& owner = it->second;
    const bool takeOver = !added && owner.deleted && !entry.deleted;
    if (!added && !takeOver && !sameEntry(owner, entry)) return Outcome::Second;
    owner =
        Owner{entry.parentKey, entry.parent, entry.place, entry.deleted, entry.item, std::string(entry.name)};
    return Outcome::Walks;
}

bool FolderClaims::walkedBy(uint64_t key, const void* item) const {
    std::scoped_lock lock(fLock);
    auto it = fOwners.find(key);
    return it != fOwners.end() && it->second.item == item;
}

std::string FolderClaims::pathOf(uint64_t key,
                                 const std::function<std::string(std::string_view)>& shown) const {
    std::scoped_lock lock(fLock);
    std::vector<const std::string*> names;
    std::unordered_set<uint64_t> seen;
    // Each owner lies in a folder that was walked, and so claimed, before it: the chain ends at a folder
    // no entry claims (the root). The check only guards against a claim taken over on the way.
    for (auto it = fOwners.find(key); it != fOwners.end() && seen.insert(it->first).second;
         it = it->second.parentKey != 0 ? fOwners.find(it->second.parentKey) : fOwners.end())
        names.push_back(&it->second.name);
    std::string path;
    for (size_t i = names.size(); i-- > 0;) {
        if (!path.empty()) path += '/';
        path += shown ? shown(*names[i]) : *names[i];
    }
    return path;
}

}  // namespace salvor
