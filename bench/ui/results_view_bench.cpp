// The result views (folder tree and item table, as the main window sets them up) over an item tree of
// about 100,000 items, shown offscreen. An image is mounted; a first round shows the views while the
// folders are listed from the image as they are opened; then the whole tree is listed, as a finished
// scan leaves it, and three more rounds run, the best counting. Each round times the first page of the
// table for a folder of many files, the first page of the tree, the expansion of a folder of many
// subfolders, checking the root (100,000 check marks) and sorting the table by size, descending; each
// step ends when the views are painted. The script results_view_bench.sh makes the image and times
// the peer.
//
//   results_view_bench IMAGE TABLE_FOLDER TREE_FOLDER

#include <QApplication>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_manager.h"
#include "engine/mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"
#include "ui/result_grid.h"
#include "ui/result_models.h"

using namespace salvor;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class Host : public VolumeModelHost {
public:
    explicit Host(TVolumeItem* root) : fRoot(root) {}
    TVolumeItem* rootItem() override { return fRoot; }
    TVolumeItem* searchResultsFolder() override { return nullptr; }
    std::string translate(const std::string& key) override { return key; }
    std::string tr(const std::string& key) override { return key; }

private:
    TVolumeItem* fRoot;
};

// Lists every folder below root; the number of items.
int64_t listAll(TVolumeItem* root) {
    int64_t count = 0;
    std::vector<TVolumeItem*> stack{root};
    while (!stack.empty()) {
        TVolumeItem* item = stack.back();
        stack.pop_back();
        ++count;
        if (!item->isContainer()) continue;
        item->loadChildren();
        for (int32_t i = 0; i < item->getChildCount(true); ++i)
            if (TVolumeItem* child = item->getChild(i, true)) stack.push_back(child);
    }
    return count;
}

TVolumeItem* childNamed(TVolumeItem* folder, const std::string& name) {
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (TVolumeItem* child = folder->getChild(i, true); child && child->getName() == name) return child;
    return nullptr;
}

struct Times {
    double table = 1e9, tree = 1e9, expand = 1e9, check = 1e9, sort = 1e9;
    void keepBest(const Times& t) {
        table = std::min(table, t.table);
        tree = std::min(tree, t.tree);
        expand = std::min(expand, t.expand);
        check = std::min(check, t.check);
        sort = std::min(sort, t.sort);
    }
};

Times round(Host& host, TVolumeItem* tableFolder, const std::string& treeFolder) {
    Times t;
    ItemIcons icons;
    // The table as the results page has it.
    ResultGrid table(false);
    table.resize(1000, 800);
    table.show();
    auto start = std::chrono::steady_clock::now();
    ResultTableModel tableModel(std::make_unique<TVolumeTableModel>(&host, tableFolder, nullptr), &icons,
                                [](const char* key) { return QString::fromLatin1(key); });
    table.setModel(&tableModel);
    QApplication::processEvents();
    table.grab();
    t.table = seconds(start);

    QTreeView tree;
    tree.setHeaderHidden(true);
    tree.setUniformRowHeights(true);
    tree.resize(400, 800);
    tree.show();
    start = std::chrono::steady_clock::now();
    ResultTreeModel treeModel(std::make_unique<TVolumeTreeModel>(&host), &icons);
    tree.setModel(&treeModel);
    const QModelIndex root = treeModel.index(0, 0);
    tree.expand(root);
    QApplication::processEvents();
    tree.grab();
    t.tree = seconds(start);

    QModelIndex wide;
    for (int r = 0; r < treeModel.rowCount(root); ++r) {
        const QModelIndex child = treeModel.index(r, 0, root);
        if (TVolumeItem* item = ResultTreeModel::itemOf(child); item && item->getName() == treeFolder)
            wide = child;
    }
    if (!wide.isValid()) {
        std::fprintf(stderr, "no folder %s below the root\n", treeFolder.c_str());
        std::exit(2);
    }
    start = std::chrono::steady_clock::now();
    tree.expand(wide);
    QApplication::processEvents();
    tree.grab();
    t.expand = seconds(start);

    // Checking the root checks every item; both views repaint their marks.
    QObject::connect(&treeModel, &ResultTreeModel::checkChanged, &tableModel,
                     [&tableModel] { tableModel.checksChanged(); });
    start = std::chrono::steady_clock::now();
    treeModel.setData(root, Qt::Checked, Qt::CheckStateRole);
    QApplication::processEvents();
    tree.grab();
    table.grab();
    t.check = seconds(start);
    treeModel.setData(root, Qt::Unchecked, Qt::CheckStateRole);

    // A header click on the size column, twice: descending by size, in a new table model.
    TVolume* volume = tableFolder->getVolume();
    start = std::chrono::steady_clock::now();
    volume->setSortKey(2);
    volume->setSortOrder(1);
    {
        ResultTableModel sorted(std::make_unique<TVolumeTableModel>(&host, tableFolder, nullptr), &icons,
                                [](const char* key) { return QString::fromLatin1(key); });
        table.setModel(&sorted);
        QApplication::processEvents();
        table.grab();
        t.sort = seconds(start);
        table.setModel(nullptr);
    }
    volume->setSortKey(1);
    volume->setSortOrder(0);
    return t;
}

void print(const char* title, const Times& t, int32_t rows, const char* treeFolder) {
    std::printf("%s\n", title);
    std::printf("  table, first page (%d rows):      %8.3f s\n", rows, t.table);
    std::printf("  tree, first page:                     %8.3f s\n", t.tree);
    std::printf("  tree, expand %-24s %8.3f s\n", treeFolder, t.expand);
    std::printf("  check the root:                       %8.3f s\n", t.check);
    std::printf("  table, sort by size descending:       %8.3f s\n", t.sort);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: results_view_bench IMAGE TABLE_FOLDER TREE_FOLDER\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(argv[1], false);
    if (!disk) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    int rc = 0;
    {
        TRecoveryMounter mounter(nullptr);
        std::unique_ptr<TVolume> volume;
        TFileSystemType type = TFileSystemType::None;
        if (!mounter.automount(disk, true, type, volume) || !volume || !volume->getRootItem()) {
            std::fprintf(stderr, "no file system found in %s\n", argv[1]);
            manager->clearDisks();
            return 1;
        }
        TVolumeItem* root = volume->getRootItem();
        root->loadChildren();
        TVolumeItem* tableFolder = childNamed(root, argv[2]);
        if (!tableFolder) {
            std::fprintf(stderr, "no folder %s below the root\n", argv[2]);
            rc = 2;
        } else {
            Host host(root);
            Times cold;
            cold.keepBest(round(host, tableFolder, argv[3]));
            auto start = std::chrono::steady_clock::now();
            const int64_t items = listAll(root);
            const double listed = seconds(start);
            Times best;
            for (int i = 0; i < 3; ++i) best.keepBest(round(host, tableFolder, argv[3]));
            std::printf("items in the tree: %lld (the rest listed in %.3f s)\n",
                        static_cast<long long>(items), listed);
            const int32_t rows = tableFolder->getChildCount(true);
            print("folders listed as they are opened:", cold, rows, argv[3]);
            print("whole tree listed (best of 3):", best, rows, argv[3]);
        }
    }
    manager->clearDisks();
    return rc;
}
