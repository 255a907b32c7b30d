// scan IMAGE --scenario deleted|lost|volumes [--fs LIST] [--md5]: runs the engine's scan of the image in
// its worker, as the program does, and lists what it found as ls lists a tree.

#include <string>
#include <vector>

#include "core/data_folders.h"
#include "disk/disk_manager.h"
#include "disk/partition.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"
#include "tools/salvor-probe/probe_engine.h"

namespace salvor::probe {

int scanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string image, scenario, fileSystems;
    bool md5 = false;
    bool wrong = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--md5")
            md5 = true;
        else if (a == "--scenario" && i + 1 < args.size())
            scenario = args[++i];
        else if (a == "--fs" && i + 1 < args.size())
            fileSystems = args[++i];
        else if (a.starts_with("--") || !image.empty())
            wrong = true;
        else
            image = a;
    }
    const std::optional<TScanType> type = parseScenario(scenario);
    const std::optional<uint32_t> set = fileSystems.empty() ? std::optional<uint32_t>(0) : parseFileSystems(fileSystems);
    if (wrong || image.empty() || !type || !set) {
        err << "usage: salvor-probe scan IMAGE --scenario deleted|lost|volumes [--fs LIST] [--md5]\n";
        return 2;
    }

    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(image, manager->scanPartitionTables);
    if (!disk || disk->getLockCount() == 0) {
        err << "scan: " << image << ": cannot be opened\n";
        return 1;
    }
    int result = 0;
    {
        TRecovery engine;
        ProbeObserver observer(err);
        engine.setObserver(&observer);
        catchInterrupt();
        if (!engine.setDisk(disk)) {
            err << "scan: " << image << ": cannot be opened\n";
            return 1;
        }
        if (!fileSystems.empty()) engine.setFileSystems(*set);
        engine.setScanType(*type);
        if (!runInWorker(engine, [&] { return engine.startScanThread(); })) {
            err << "scan: " << (interrupted() ? "cancelled" : "the scan did not finish") << "\n";
            result = 1;
        }
        if (TVolumeItem* root = engine.getRootItem()) {
            ListingOptions options;
            options.md5 = md5;
            const Listing listing = listItemTree(*root, options);
            for (const ListingRow& row : listing.rows) out << formatListingRow(row, md5);
            for (const std::string& warning : listing.warnings) err << "scan: " << warning << "\n";
            if (listing.readErrors > 0) {
                err << "scan: " << listing.readErrors << " file(s) could not be read whole\n";
                result = 1;
            }
        }
        // The lost-volume scan adds what it found to the disk's partitions, not to the tree.
        if (*type == TScanType::scanLostVolumes) {
            for (uint32_t p = 0; p < disk->getPartitionCount(); ++p) {
                const TDisk* part = disk->getPartition(p);
                if (!part || !part->isLost()) continue;
                const auto* partition = dynamic_cast<const TPartition*>(part);
                out << "lost\t" << part->getParentBaseBlock() << '\t' << part->getBlockCount() << '\t'
                    << (partition ? partition->getTypeText() : PartitionTypeName(part->getPartType())) << '\t'
                    << part->getBlockSize() << '\t' << escapeListingText(part->getName()) << '\n';
            }
        }
        engine.setDisk(nullptr);
    }
    manager->clearDisks();
    deletePrivateTempDir();
    out.flush();
    return result;
}

}  // namespace salvor::probe
