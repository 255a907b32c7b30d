// ls PATH [--md5]: the tree below a folder, one tab-separated row per item, sorted by path.

#include <string>
#include <vector>

#include "engine/os_volume.h"
#include "platform/file_access.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"

namespace salvor::probe {

int lsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string path;
    bool md5 = false;
    bool wrong = false;
    for (const std::string& arg : args) {
        if (arg == "--md5")
            md5 = true;
        else if (arg.starts_with("--") || !path.empty())
            wrong = true;
        else
            path = arg;
    }
    if (wrong || path.empty()) {
        err << "usage: salvor-probe ls PATH [--md5]\n";
        return 2;
    }
    if (!DirectoryExistsUNC(path)) {
        err << "ls: " << path << " is not a folder\n";
        return 1;
    }
    TOSVolume volume(path, nullptr);
    if (!volume.mount(true) || !volume.getRootItem()) {
        err << "ls: cannot open " << path << "\n";
        return 1;
    }
    ListingOptions options;
    options.md5 = md5;
    const Listing listing = listItemTree(*volume.getRootItem(), options);
    for (const ListingRow& row : listing.rows) out << formatListingRow(row, md5);
    out.flush();
    for (const std::string& warning : listing.warnings) err << "ls: " << warning << "\n";
    if (listing.readErrors > 0) {
        err << "ls: " << listing.readErrors << " file(s) could not be read whole\n";
        return 1;
    }
    return out ? 0 : 1;
}

}  // namespace salvor::probe
