#pragma once
// The thumbnail requests of the results page. They come from the thumbnail collector's thread while the
// GUI may show another folder and the engine may replace its results: the engine's root-item use count
// is raised for the whole request, so the tree stays alive, and the folder shown is read under the lock
// with which the window replaces it. Pictures come from the maker given, for the window itemThumbnail.

#include <QImage>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "ui/controls/thumb_collector.h"

namespace salvor {

class TVolumeItem;

// The picture of a file's content fitted into 260 x 260 (MakeItemThumbnail, embedded previews first);
// none for a folder and where none can be made (marked damaged where the file is a picture whose bytes
// are broken), and the thumbnail view draws the item's icon. Any thread that holds the engine's tree.
ThumbMade<QImage> itemThumbnail(TVolumeItem* item);

class ResultThumbnails {
public:
    // Raises (true) or lowers (false) the engine's root-item use count (TRecovery::setRootItemInUse).
    using RootUse = std::function<void(bool inUse)>;
    // The picture of an item; may throw, which is logged and gives no picture.
    using Maker = std::function<ThumbMade<QImage>(TVolumeItem* item)>;
    // The generation of the engine's tree (TRecovery::getTreeGeneration): it changes whenever the tree
    // is replaced.
    using TreeGeneration = std::function<uint64_t()>;

    ResultThumbnails(RootUse rootUse, Maker maker, TreeGeneration treeGeneration = {});

    // GUI thread: the folder of the current tree whose rows the thumbnails show; none when no folder is
    // shown. A request made after the tree was replaced finds no folder, as the folder lister's reports
    // do, even while the view still names the folder of the old tree.
    void setFolder(TVolumeItem* folder);

    // Any thread: the picture and the caption of row index of the shown folder; no picture and an empty
    // caption without a folder or such a row.
    ThumbMade<QImage> picture(int32_t index);
    std::string caption(int32_t index);

private:
    // Calls use with the row's item (nullptr when there is none) while the tree is held.
    template <class Use> auto withRowItem(int32_t index, Use use);

    RootUse fRootUse;
    Maker fMaker;
    TreeGeneration fTreeGeneration;
    std::mutex fLock;
    TVolumeItem* fFolder = nullptr;
    uint64_t fFolderGeneration = 0;  // the tree's generation when the folder was set
};

}  // namespace salvor
