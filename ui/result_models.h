#pragma once
// The result views' Qt models over the engine's item models: the folder tree (one top-level node, the
// engine's root) and the table of the focused folder (the engine's seven columns, check marks in the
// first, and the items' state in words in an eighth). Deleted and lost items show their icons with an
// emblem.
//
// Neither reads a disk: rowCount and data answer from the items in memory. A folder not listed yet is
// fetched (canFetchMore / fetchMore, as a view does when it expands it): a lister lists it on another
// thread and reports it on the GUI thread, and only then are its rows inserted, so that expanding a
// folder of a failing disk never freezes the window.
//
// Neither holds items: every read goes through TVolumeTreeModel / TVolumeTableModel, which read under
// the engine's tree lock. Row numbers are remembered only for parent() and are forgotten with every
// reset (reset() after any change of the tree, such as removed items). Check marks live in the items
// (ui/item_checks.h); a change of a mark repaints both models through checksChanged.

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QSet>
#include <functional>
#include <memory>

#include "engine/volume_models.h"

namespace salvor {

class TVolumeItem;

// Icons and type names by MIME type from the desktop's icon theme and MIME database, a generic icon
// where none fits. GUI thread only. A view asks for every cell it paints, so the answer is kept per MIME
// type text and per extension (the MIME database's matching costs more than a cell may); names from a
// disk can hold any number of different extensions, so at most kMaxRemembered answers are kept.
class ItemIcons {
public:
    static constexpr int kMaxRemembered = 1024;
    // What an item's picture says beyond its type.
    enum class Emblem { None, Deleted, Lost };

    ItemIcons();
    // Off ([main] "SystemIconsEnabled"): every file shows the one generic file icon; the type names stay.
    void setTypeIcons(bool on);
    QIcon folderIcon() const { return fFolder; }
    // By the item's MIME type when it has one, else by its name's extension (a name without one by the
    // whole name).
    QIcon fileIcon(const std::string& name, const std::string& mimeType);
    // The MIME database's description of the type found the same way (as the file manager names it);
    // empty when the database knows neither the type nor the extension.
    QString typeName(const std::string& name, const std::string& mimeType);
    // The icon with the emblem drawn over its lower right corner: a red cross for deleted, a question
    // mark for lost. Drawn at the painter's resolution, so it stays sharp at any scaling; made once per
    // icon and emblem.
    QIcon withEmblem(const QIcon& icon, Emblem emblem);
    // How many answers are kept.
    int remembered() const { return static_cast<int>(fByKey.size()); }

private:
    struct Look {
        QIcon icon;
        QString typeName;
    };
    Look look(const std::string& name, const std::string& mimeType);
    Look lookUp(const std::string& name, const std::string& mimeType);

    QMimeDatabase fMimes;
    QHash<QString, QIcon> fByMime;
    QHash<QString, Look> fByKey;
    QHash<QPair<qint64, int>, QIcon> fEmblemed;
    QIcon fFolder, fFile;
    bool fTypeIcons = true;
};

class ResultTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Lists a folder away from the GUI thread and calls listed on the GUI thread when it is done (the
    // engine's TRecovery::listFolder).
    using FolderLister =
        std::function<void(TVolumeItem* folder, std::function<void(TVolumeItem* folder)> listed)>;

    // Takes the engine model (made with Listing::inMemory); none gives an empty tree. Without a lister a
    // fetch lists on the calling thread.
    ResultTreeModel(std::unique_ptr<TVolumeTreeModel> model, ItemIcons* icons, FolderLister lister = {},
                    QObject* parent = nullptr);
    ~ResultTreeModel() override;

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Has the folder listed unless its children are in memory already (folderListed follows either
    // way, at once when nothing had to be read).
    void requestListing(TVolumeItem* folder);
    // The folder is being listed.
    bool isListing(TVolumeItem* folder) const { return fListing.contains(folder); }
    // The folder's children are in memory and may be shown.
    bool isListed(TVolumeItem* folder) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static TVolumeItem* itemOf(const QModelIndex& index);
    // The index of the item when the view has reached it; invalid otherwise.
    QModelIndex indexOf(TVolumeItem* item) const;
    // Forgets everything read; call after the tree changed.
    void reset();
    // Sorts the children of every folder the view has rows of by their volumes' current sort key and
    // order, and moves the view's rows along; call after a sort key or order changed (the table sorts
    // the folders it shows, and they are the tree's folders too).
    void sortReached();
    // Repaints the check marks of the item, the folders above it and the folders shown below it.
    void checksChanged(TVolumeItem* item);
    // The node of the folder may have its name edited (once; nullptr: none). A name that is not empty
    // renames the item in memory, never on the disk.
    void setRenaming(TVolumeItem* folder) { fRenaming = folder; }

signals:
    void checkChanged(TVolumeItem* item);
    // The folder's listing is done and its rows are in the model.
    void folderListed(TVolumeItem* folder);

private:
    void listed(TVolumeItem* folder);
    // The folder children in memory; -1 while the folder's children are not known yet.
    int folderCount(TVolumeItem* folder) const;

    std::unique_ptr<TVolumeTreeModel> fModel;
    ItemIcons* fIcons;
    FolderLister fLister;
    mutable QHash<TVolumeItem*, int> fRows;
    // The count of folder rows the views were given, per folder; a folder not in it has given none.
    mutable QHash<TVolumeItem*, int> fShown;
    QSet<TVolumeItem*> fListing;
    // Listed through this model: not fetched again.
    QSet<TVolumeItem*> fFetched;
    TVolumeItem* fRenaming = nullptr;
};

class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The column captions come from captions (the language's texts of "core_checked", "core_Name" ...).
    ResultTableModel(std::unique_ptr<TVolumeTableModel> model, ItemIcons* icons,
                     std::function<QString(const char*)> captions, QObject* parent = nullptr);
    ~ResultTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The column of the items' state, after the engine's columns.
    static constexpr int kStateColumn = TVolumeTableModel::kColumnCount;

    TVolumeItem* itemAt(int row) const;
    TVolumeItem* folder() const { return fModel ? fModel->folder() : nullptr; }
    // The column whose cells the user may edit (1 the name, 3 the size; -1 none). An edit changes only
    // the item in memory, never the disk: a name that is not empty, a size that parses as a count of
    // 0 or more (anything else keeps the size). The column stays editable for one edit.
    void setEditColumn(int column) { fEditColumn = column; }
    int editColumn() const { return fEditColumn; }
    void reset();
    void checksChanged();

signals:
    void checkChanged(TVolumeItem* item);

private:
    // The type column: the MIME database's description where it knows the file's type, else the
    // engine's text.
    QVariant typeText(int row) const;

    std::unique_ptr<TVolumeTableModel> fModel;
    ItemIcons* fIcons;
    std::function<QString(const char*)> fCaptions;
    // The rows the views were given: a folder's children change only with a reset.
    int fRowCount = 0;
    int fEditColumn = -1;
};

}  // namespace salvor
