#pragma once
// ResultsPage: the main window's results page: the search field and its keyword timer, the folder tree,
// the table and the thumbnail tab beside it, and the models the views show. The window builds it into its
// page stack (a child widget of the stack) and starts the operations (search, save) that the page's
// callbacks ask for. GUI thread only, except the thumbnail pictures, made on the grid's collector thread.

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/controls/thumb_collector.h"
#include "ui/keyword_search.h"

class QImage;
class QLineEdit;
class QModelIndex;
class QProgressBar;
class QSlider;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeView;

namespace salvor {

class ItemIcons;
class ResultTableModel;
class ResultThumbnails;
class ResultTreeModel;
class TRecovery;
class TThumbBrowser;
class TVolumeItem;

class ResultsPage : public QWidget {
    Q_OBJECT
public:
    explicit ResultsPage(QWidget* parent);
    ~ResultsPage() override;
    // The engine whose results the page shows, set once before the first results; it outlives the
    // page's models (the window lets go of them first).
    void setEngine(TRecovery* engine) { fRecovery = engine; }

    // What the page asks of the window: the action states follow the checks and the selection; a line
    // for the status bar's first panel; the item of a double click is opened; the keyword is searched.
    std::function<void()> OnSelectionChanged;
    std::function<void(const QString& text)> OnStatus;
    std::function<void()> OnOpenItem;
    std::function<void()> OnSearch;

    QLineEdit* searchEdit() const { return fEditSearch; }
    // The search field's text; the keyword timer stops (a search starts now or not at all).
    std::string takeKeyword();
    // One interval of the keyword timer has passed.
    void keywordTimerTick();
    bool keywordSearchPending() const { return fKeywordDelay.running(); }

    QTreeView* resultTree() const { return fResultTree; }
    QTableView* resultTable() const { return fResultTable; }
    QTabWidget* resultTabs() const { return fResultTabs; }
    TThumbBrowser* thumbBrowser() const { return fThumbBrowser; }
    ResultTreeModel* treeModel() const { return fTreeModel.get(); }
    ResultTableModel* tableModel() const { return fTableModel.get(); }
    // The thumbnails are the view shown on the right.
    bool thumbnailsShown() const;
    // [main] "ThumbnailGeneratorEnabled" and "SystemThumbsEnabled"; read before the collector starts.
    void setThumbnailSwitches(bool contentPictures, bool typeIcons);
    void setFileThumbnailMaker(std::function<ThumbMade<QImage>(TVolumeItem*)> maker);

    // A new folder-tree model over the engine's results, its top folder expanded and current.
    void rebuildTreeModel();
    // The table shows the folder's entries (none: an empty table); a folder not listed yet is listed
    // first, off this thread, and the table follows when it is done.
    void showFolder(TVolumeItem* folder);
    // The views let go of the models, which go: the item tree they read may be freed afterwards.
    void clear();
    // The thumbnail collector ends: it reads the engine's items.
    void stopThumbnails();
    // Selects every row of the view shown on the right.
    void selectAll();
    // What a save takes: the checked items, else the selected rows (or cells), else the tree's folder.
    std::vector<TVolumeItem*> itemsToSave() const;
    // Some row or cell of the view shown on the right is selected.
    bool hasSelection() const;
    // The search-results folder's node becomes current in the tree; false when the tree has none.
    bool showSearchFolder(TVolumeItem* results);

private:
    QWidget* buildThumbnailsTab(QWidget* parent);
    void setTreeModel(std::unique_ptr<ResultTreeModel> model);
    void setTableModel(std::unique_ptr<ResultTableModel> model);
    void sortByColumn(int column);
    void editSearchChange();
    // The picture of a row's item on the collector thread: none for a folder (its icon is drawn), the
    // content's thumbnail for a file.
    ThumbMade<QImage> itemThumbnail(TVolumeItem* item) const;
    void thumbSelected(int32_t index, bool selected);
    void thumbDoubleClicked(int32_t index);
    // Type-ahead: the next cell whose name begins with the text becomes the selected one.
    void thumbKeyText(const QString& text);
    void showSpinner(bool on);
    void selectionChanged();

    TRecovery* fRecovery = nullptr;
    QLineEdit* fEditSearch = nullptr;
    QTimer* fSearchKeywordTimer = nullptr;
    KeywordDelay fKeywordDelay;
    QTreeView* fResultTree = nullptr;
    QTableView* fResultTable = nullptr;
    QTabWidget* fResultTabs = nullptr;
    TThumbBrowser* fThumbBrowser = nullptr;
    QSlider* fThumbSizeBar = nullptr;
    QProgressBar* fSpinner = nullptr;
    bool fThumbnailGeneratorEnabled = true;
    bool fSystemThumbsEnabled = true;
    // The collector's requests; it goes after the browser has stopped its collector.
    std::unique_ptr<ResultThumbnails> fThumbnails;
    mutable std::mutex fThumbnailMakerLock;
    std::function<ThumbMade<QImage>(TVolumeItem*)> fFileThumbnailMaker;
    // The models' icons, declared before the models that draw with them.
    std::unique_ptr<ItemIcons> fItemIcons;
    // The views are given the models, never own them; a model goes only after its view let go of it.
    std::unique_ptr<ResultTreeModel> fTreeModel;
    std::unique_ptr<ResultTableModel> fTableModel;
    // The folder the table shows, or waits for while it is listed.
    TVolumeItem* fTableFolder = nullptr;
};

}  // namespace salvor
