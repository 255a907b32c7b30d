#pragma once
// ResultsPage: the main window's results page: the search field and its keyword timer, the folder tree,
// the table and the thumbnail tab beside it, and the models the views show. The window builds it into its
// page stack (a child widget of the stack) and starts the operations (search, save) that the page's
// callbacks ask for. GUI thread only, except the thumbnail pictures, made on the grid's collector thread.

#include <QAction>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/controls/thumb_collector.h"
#include "ui/keyword_search.h"
#include "ui/result_logic.h"

class QImage;
class QLineEdit;
class QMenu;
class QModelIndex;
class QProgressBar;
class QSlider;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeView;

namespace salvor {

class ContextMenu;
class ItemIcons;
class ResultTableModel;
class ResultThumbnails;
class ResultTreeModel;
class SearchField;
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
    TRecovery* engine() const { return fRecovery; }

    // What the page asks of the window: the action states follow the checks and the selection; a line
    // for the status bar's first panel; the item of a double click is opened; the keyword is searched.
    std::function<void()> OnSelectionChanged;
    std::function<void(const QString& text)> OnStatus;
    std::function<void()> OnOpenItem;
    std::function<void()> OnSearch;
    // The item the actions on one item work on changed (nullptr: none).
    std::function<void(TVolumeItem* item)> OnCurrentItemChanged;

    // The legend of the folder pictures of the tree (normal, deleted, lost), made once for the window's
    // navigation bar (parent owns it); shown while the page is and [main] "wizardNavTabShowLegend" allows.
    QWidget* makeLegend(QWidget* parent);
    void showLegend(bool pageShown);

    QLineEdit* searchEdit() const { return fEditSearch; }
    // The search row: the search picture, the field and the picture that opens the field's menu.
    SearchField* searchField() const { return fSearchField; }
    // The search field's text; the keyword timer stops (a search starts now or not at all).
    std::string takeKeyword();
    // The results the keyword searched are gone: the field is emptied and no search is pending.
    void forgetKeyword();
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
    // What a save, a report, a wipe or a skip takes: the checked items, else the active view's selection
    // (the tree's folder, the rows or cells selected), else the tree's folder.
    std::vector<TVolumeItem*> itemsToSave() const;

    // --- the item actions ---
    // The item actions by name (the window's registry; nullptr for a name it lacks). The views show them
    // in their pop-up menu, and the short cuts of those that act on the views fire where the focus is:
    // in a view, never in the search field.
    void setItemActions(const std::function<QAction*(const char*)>& action);
    QMenu* itemMenu() const { return fItemMenu; }
    // The expert's actions (rename, resize, encrypted-file backups), and the [main] switches that hide
    // actions, read again.
    void setExpertMode(bool expert);
    // The view the item actions work on: the last of the tree, the table and the thumbnails that had the
    // focus, while it is shown; else the view shown on the right.
    FocusedView activeView() const;
    // The item an action on one item takes: the tree's folder when the tree is the active view, else the
    // first row or cell selected (the tree's folder when the right-hand view is not the active one and
    // has none).
    TVolumeItem* currentItem() const;
    // Enables and shows the item actions as the active view's selection allows. Runs when the selection,
    // the focus, the shown folder or the results change and as a menu opens.
    void updateActionStatus();
    // Opens a folder as the tree does: its node becomes the current one and the table shows it (the
    // tree's current folder is expanded).
    void openFolder(TVolumeItem* folder);
    // The parent of the folder the views show becomes the tree's current one.
    void showParentFolder();
    // An editor on the current item's name: in its tree node when the tree is the active view, else in
    // its table cell. The size is edited in the table. The item changes in memory only.
    void editName();
    void editSize();
    // The search-results folder's node becomes current in the tree; false when the tree has none.
    bool showSearchFolder(TVolumeItem* results);

private:
    QWidget* buildThumbnailsTab(QWidget* parent);
    // The folder's tree node, made down from the top as the view makes nodes when it expands them;
    // invalid when a folder on the way is not listed yet.
    QModelIndex treeNodeOf(TVolumeItem* folder) const;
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
    // Opens an editor on the first selected row's cell of the column (1 name, 3 size).
    void editTableCell(int column);
    void editTreeName();
    void focusChanged(QWidget* now);
    // A right press on a cell that is not selected selects it alone.
    void thumbRightPress(QPoint at);
    bool eventFilter(QObject* watched, QEvent* event) override;

    TRecovery* fRecovery = nullptr;
    SearchField* fSearchField = nullptr;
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

    QMenu* fItemMenu = nullptr;
    QPointer<QWidget> fLegend;  // the window's navigation bar owns it
    // The actions whose states follow the selection (the window's: they may go before the page).
    struct StatefulActions {
        QPointer<QAction> open, save, saveOpen, openSavePath, folderReport, wipe;
        QPointer<QAction> view, rename, resize, exportEfs, importEfs;
    } fActions;
    FocusedView fFocused = FocusedView::None;  // the last view that had the focus
    bool fExpertMode = false;
    ItemActionInput fSwitches;  // the switches' fields only
    // Compared only, never read: the item last told through OnCurrentItemChanged.
    const TVolumeItem* fToldItem = nullptr;
};

}  // namespace salvor
