// The first screen of the thumbnail view: an image is opened and mounted, a folder of pictures listed,
// and the thumbnails of its first cells made from the items' streams as the window makes them (fitted
// into 260 x 260, embedded previews first). Once cold (the image opened and listed afresh), then three
// more rounds over the same cells, the best counting. Prints the names of the items, one per line after
// "item: ", so that the script can hand the same files to the peer. The script thumbnails_bench.sh makes
// the image and times the peer.
//
//   thumbnails_bench IMAGE FOLDER CELLS

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "engine/mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"
#include "ui/controls/thumb_maker.h"

using namespace salvor;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TVolumeItem* childNamed(TVolumeItem* folder, const std::string& name) {
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (TVolumeItem* child = folder->getChild(i, true); child && child->getName() == name) return child;
    return nullptr;
}

// The thumbnails of the folder's first cells; how many gave a picture.
int makeThumbnails(TVolumeItem* folder, int32_t cells, std::vector<std::string>* names) {
    int pictures = 0;
    const int32_t count = std::min(cells, folder->getChildCount(true));
    for (int32_t i = 0; i < count; ++i) {
        TVolumeItem* item = folder->getChild(i, true);
        if (!item) continue;
        TVolumeItemStream stream(item);
        int32_t w = kThumbBoxSize, h = kThumbBoxSize;
        const QImage picture = MakeItemThumbnail(stream, item->getName(), item->getMimeType(), true, w, h);
        if (!picture.isNull()) ++pictures;
        if (names) names->push_back(item->getName());
    }
    return pictures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: thumbnails_bench IMAGE FOLDER CELLS\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const int32_t cells = std::atoi(argv[3]);

    auto start = std::chrono::steady_clock::now();
    TImageDisk disk(argv[1]);
    TRecoveryMounter mounter(nullptr);
    std::unique_ptr<TVolume> volume;
    TFileSystemType type = TFileSystemType::None;
    if (!mounter.automount(&disk, true, type, volume) || !volume || !volume->getRootItem()) {
        std::fprintf(stderr, "no file system found in %s\n", argv[1]);
        return 1;
    }
    TVolumeItem* root = volume->getRootItem();
    root->loadChildren();
    TVolumeItem* folder = childNamed(root, argv[2]);
    if (!folder) {
        std::fprintf(stderr, "no folder %s below the root\n", argv[2]);
        return 2;
    }
    folder->loadChildren();
    const double listed = seconds(start);
    std::vector<std::string> names;
    const int pictures = makeThumbnails(folder, cells, &names);
    const double cold = seconds(start);

    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        start = std::chrono::steady_clock::now();
        makeThumbnails(folder, cells, nullptr);
        best = std::min(best, seconds(start));
    }
    for (const std::string& name : names) std::printf("item: %s\n", name.c_str());
    std::printf("pictures made: %d of %zu cells (folder of %d items)\n", pictures, names.size(),
                folder->getChildCount(true));
    std::printf("  opened and listed:                    %8.3f s\n", listed);
    std::printf("  first screen, cold (opened, listed, made): %8.3f s\n", cold);
    std::printf("  first screen, made (best of 3):       %8.3f s\n", best);
    if (pictures == 0) std::printf("no picture was made: are the picture readers built?\n");
    return 0;
}
