#pragma once
// The models through which the views read the engine's item tree: TVolumeTreeModel (the folders below
// the engine's root as a tree) and TVolumeTableModel (the entries of one folder as rows of seven
// columns). Both list a folder's children on first use and sort them, and both name an item, say its
// state and describe it alike.
//
// Threads: the GUI calls the models while a worker may add items; every call reads the tree under the
// tree lock (TVolumeItem::treeLock), but lists a folder on first use before taking it, so that no view
// waits for another view's listing. A model made with Listing::inMemory never lists: it answers from
// the children in memory (sorting them, which reads no disk), and the window has the engine's folder
// lister list folders on its thread. A model is replaced when the engine drops its tree.
// Nodes and rows are TVolumeItem pointers, valid while the tree is.

#include <cstdint>
#include <string>

#include "core/model_interfaces.h"

namespace salvor {

class TVolumeItem;

// What the models need of the engine: its root item, its search-results folder and its texts.
class VolumeModelHost {
public:
    virtual ~VolumeModelHost() = default;
    virtual TVolumeItem* rootItem() = 0;
    // nullptr when there is none.
    virtual TVolumeItem* searchResultsFolder() = 0;
    // The engine's translation of a key (the observer's "core_" texts).
    virtual std::string translate(const std::string& key) = 0;
    // The language table's text of a key; the key itself when it has none.
    virtual std::string tr(const std::string& key) = 0;
};

// The shell's file icons (the main window's system image list).
class IconIndexProvider {
public:
    virtual ~IconIndexProvider() = default;
    // True once the icon lists are attached.
    virtual bool loaded() const = 0;
    // The icon of the name's extension; -1 when there is none.
    virtual int32_t GetIconIndex(const std::string& fileName) = 0;
};

// An item's name as the views show it: a found volume's folder (a file system's root directly below the
// engine's root) by the volume's label, else by its partition and kind ("Part01 (NTFS)"), else by its
// kind and first block; any other item by its own name. Call it with the tree lock held or while no
// worker changes the tree.
std::string shownItemName(VolumeModelHost* host, const TVolumeItem& item);

// Whether a model lists a folder the first time it is asked about it.
enum class Listing { onDemand, inMemory };

// What the views say of an item's state: deleted or lost by its flags, damaged and unreadable as the
// probe's listing flags it (itemFaultsOf). Several may hold at once.
struct ItemStates {
    bool deleted = false;
    bool lost = false;
    bool damaged = false;
    bool unreadable = false;
    bool sizeEstimated = false;  // the end of a file found by its content was not found
    bool any() const { return deleted || lost || damaged || unreadable || sizeEstimated; }
};
// Call under the tree lock; the damage may be worked out from the disk on first use, as the size is.
ItemStates itemStatesOf(TVolumeItem* item);

class TVolumeTreeModel : public TTreeModelInterface {
public:
    // Image indexes of the state icons.
    static constexpr int kImageSearchResults = 15;

    explicit TVolumeTreeModel(VolumeModelHost* recovery, Listing listing = Listing::onDemand);

    void* getRoot() override;
    // True for no node; otherwise true when it has no folder children.
    bool isLeaf(void* node) override;
    // "name (count of all children)", "name (skip text)" for an item passed over by visits; a folder that
    // could not be listed whole adds its state: "docs (0, Unreadable)".
    std::string getNodeText(void* node) override;
    // The number of folder children.
    int32_t getChildCount(void* node) override;
    // The folder child at index.
    void* getChild(void* node, int32_t index) override;
    int getStateIndex(void* node, bool flag) override;
    int getImageIndex(void* node, bool selected) override;

    // The node's name as the views show it (a found volume's folder by its label or place, see
    // shownItemName), without its count.
    std::string getShownName(void* node);
    // A tool tip's further lines: the state in words, where a volume's folder starts on the disk.
    std::string getNodeHint(void* node);

private:
    void load(TVolumeItem* item) const;

    VolumeModelHost* fRecovery;
    Listing fListing;
};

class TVolumeTableModel : public TTableModelInterface {
public:
    static constexpr int kColumnCount = 7;
    // Shell icons follow the state icons in the view's image list.
    static constexpr int kShellIconShift = 50;

    // Lists the folder's children when it has not been listed and sorts them. None is owned.
    TVolumeTableModel(VolumeModelHost* recovery, TVolumeItem* folder, IconIndexProvider* imageList,
                      Listing listing = Listing::onDemand);

    int getRowCount() override;
    int getColumnCount() override { return kColumnCount; }
    std::string getCellText(int row, int column) override;
    std::string getColumnCaption(int column) override;
    int getRowImageIndex(int row) override;
    void* getRowItem(int row) override;
    // The row item's state in words ("Deleted", "Lost, Damaged"); empty for a sound live item.
    std::string getStateText(int row);
    // As TVolumeTreeModel::getNodeHint for the row's item.
    std::string getRowHint(int row);

    TVolumeItem* folder() const { return fFolder; }

private:
    VolumeModelHost* fRecovery;
    TVolumeItem* fFolder;
    IconIndexProvider* fImageList;
};

}  // namespace salvor
