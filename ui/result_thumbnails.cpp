#include "ui/result_thumbnails.h"

#include <exception>

#include "core/logger.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"
#include "ui/controls/thumb_maker.h"

namespace salvor {

ThumbMade<QImage> itemThumbnail(TVolumeItem* item) {
    if (item == nullptr) return {};
    std::string name, mimeType;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        if (item->isContainer()) return {};
        name = item->getName();
        mimeType = item->getMimeType();
    }
    TVolumeItemStream stream(item);
    int32_t width = kThumbBoxSize, height = kThumbBoxSize;
    bool damaged = false;
    QImage picture = MakeItemThumbnail(stream, name, mimeType, true, width, height, &damaged);
    if (picture.isNull()) return {std::nullopt, damaged};
    return picture;
}

ResultThumbnails::ResultThumbnails(RootUse rootUse, Maker maker, TreeGeneration treeGeneration)
    : fRootUse(std::move(rootUse)), fMaker(std::move(maker)), fTreeGeneration(std::move(treeGeneration)) {}

void ResultThumbnails::setFolder(TVolumeItem* folder) {
    // No folder asks nothing of the engine: the page lets go of its folder also while the engine goes.
    const uint64_t generation = folder != nullptr && fTreeGeneration ? fTreeGeneration() : 0;
    std::scoped_lock lock(fLock);
    fFolder = folder;
    fFolderGeneration = generation;
}

template <class Use> auto ResultThumbnails::withRowItem(int32_t index, Use use) {
    // Lowered again on every way out, also when use throws.
    struct Held {
        const RootUse& rootUse;
        explicit Held(const RootUse& r) : rootUse(r) {
            if (rootUse) rootUse(true);
        }
        ~Held() {
            if (rootUse) rootUse(false);
        }
    } held(fRootUse);
    // Read while the tree is held: a tree still of the folder's generation stays until it is let go; one
    // replaced meanwhile may have freed the folder.
    const uint64_t generation = fTreeGeneration ? fTreeGeneration() : 0;
    TVolumeItem* item = nullptr;
    {
        std::scoped_lock lock(fLock);
        if (fFolder != nullptr && fFolderGeneration == generation) item = fFolder->getChild(index, true);
    }
    return use(item);
}

ThumbMade<QImage> ResultThumbnails::picture(int32_t index) {
    return withRowItem(index, [this](TVolumeItem* item) -> ThumbMade<QImage> {
        if (item == nullptr || !fMaker) return {};
        try {
            return fMaker(item);
        } catch (const std::exception& e) {
            Logger().LogFmt(TLogLevel::Error, "TForm1.OnThumbRequestBitmap: e1 %s", std::string(e.what()));
            return {};
        }
    });
}

std::string ResultThumbnails::caption(int32_t index) {
    return withRowItem(index, [](TVolumeItem* item) {
        if (item == nullptr) return std::string();
        std::scoped_lock lock(TVolumeItem::treeLock());
        return item->getName();
    });
}

}  // namespace salvor
