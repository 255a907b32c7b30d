// The result views' Qt models over a lazily listed item tree: consistency (Qt's model tester), folders
// listed only when first opened, check marks shared by tree and table, icons and captions, the pictures,
// words and types that say what an item is.

#include "ui/result_models.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QImage>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <array>
#include <atomic>
#include <future>
#include <map>
#include <string>

#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "support/fake_volume.h"
#include "ui/item_checks.h"
#include "ui/result_grid.h"
#include "ui/result_logic.h"
#include "ui/ui_text.h"

using namespace salvor;
using salvor::test::fakeFile;
using salvor::test::fakeFolder;
using salvor::test::FakeVolumeItem;

namespace {

class Host : public VolumeModelHost {
public:
    TVolumeItem* rootItem() override { return root; }
    TVolumeItem* searchResultsFolder() override { return nullptr; }
    std::string translate(const std::string& key) override { return key; }
    std::string tr(const std::string& key) override {
        auto it = texts.find(key);
        return it == texts.end() ? key : it->second;
    }
    TVolumeItem* root = nullptr;
    std::map<std::string, std::string> texts;
};

QImage pictureOf(const QVariant& decoration, QSize size = {32, 32}, qreal scale = 1.0) {
    return decoration.value<QIcon>().pixmap(size, scale).toImage().convertToFormat(QImage::Format_ARGB32);
}

struct Tree {
    Tree() {
        root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
        root->listing = {fakeFolder("docs", {fakeFile("a.txt", "aa"), fakeFile("b.png", "b"),
                                             fakeFolder("deep", {fakeFile("c")})}),
                         fakeFolder("empty"), fakeFile("top.pdf", "t")};
        host.root = root.get();
    }
    std::unique_ptr<FakeVolumeItem> root;
    Host host;
};

FakeVolumeItem* childNamed(TVolumeItem* folder, const std::string& name) {
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (folder->getChild(i, true)->getName() == name)
            return static_cast<FakeVolumeItem*>(folder->getChild(i, true));
    return nullptr;
}

}  // namespace

TEST(ResultTreeModel, ListsAFolderOnlyWhenFetchedAndStaysConsistent) {
    Tree t;
    ItemIcons icons;
    ResultTreeModel model(std::make_unique<TVolumeTreeModel>(&t.host, Listing::inMemory), &icons);

    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex root = model.index(0, 0);
    EXPECT_EQ(ResultTreeModel::itemOf(root), t.root.get());
    // Nothing is read to answer: the root is not listed, it can be fetched.
    EXPECT_EQ(model.rowCount(root), 0);
    EXPECT_TRUE(model.hasChildren(root));
    EXPECT_EQ(t.root->addChildrenCalls, 0);
    ASSERT_TRUE(model.canFetchMore(root));
    QSignalSpy listed(&model, &ResultTreeModel::folderListed);
    model.fetchMore(root);
    EXPECT_EQ(t.root->addChildrenCalls, 1);
    ASSERT_EQ(listed.count(), 1);
    EXPECT_FALSE(model.canFetchMore(root));
    ASSERT_EQ(model.rowCount(root), 2);  // the folders only
    const QModelIndex docs = model.index(0, 0, root);
    EXPECT_EQ(model.data(docs, Qt::DisplayRole).toString(), "docs");
    model.fetchMore(docs);
    ASSERT_EQ(model.rowCount(docs), 1);
    EXPECT_EQ(model.data(docs, Qt::DisplayRole).toString(), "docs (3)");
    auto* deep = childNamed(ResultTreeModel::itemOf(docs), "deep");
    ASSERT_NE(deep, nullptr);
    // Seen but closed: shown with an expander, not read.
    const QModelIndex deepIndex = model.index(0, 0, docs);
    EXPECT_EQ(ResultTreeModel::itemOf(deepIndex), deep);
    EXPECT_TRUE(model.hasChildren(deepIndex));
    EXPECT_EQ(model.data(deepIndex, Qt::DisplayRole).toString(), "deep");
    EXPECT_EQ(model.rowCount(deepIndex), 0);
    EXPECT_EQ(deep->addChildrenCalls, 0);
    // Fetched: listed once; a folder without subfolders then has no expander and is not fetched again.
    model.fetchMore(deepIndex);
    model.fetchMore(deepIndex);
    EXPECT_EQ(deep->addChildrenCalls, 1);
    EXPECT_EQ(model.rowCount(deepIndex), 0);
    EXPECT_FALSE(model.hasChildren(deepIndex));
    EXPECT_FALSE(model.canFetchMore(deepIndex));
    EXPECT_EQ(model.parent(deepIndex), docs);
    EXPECT_EQ(model.parent(docs), root);
    EXPECT_FALSE(model.index(2, 0, root).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());

    // Qt's tester walks (and fetches) everything; in a real view, after a reset (a changed tree) the
    // rows are read again from memory.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);
    view.expandAll();
    model.reset();
    view.expandAll();
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);

    ResultTreeModel none(nullptr, &icons);
    EXPECT_EQ(none.rowCount(), 0);
}

// A folder of a disk that stalls: the view expands it, the engine's folder lister reads it on its own
// thread, and the event loop keeps turning meanwhile; the rows come when the reading ends.
TEST(ResultTreeModel, AFolderOfAStallingDiskIsListedWhileTheEventLoopTurns) {
    Tree t;
    TRecovery engine;
    engine.events().setWakeHook([&engine] {
        QMetaObject::invokeMethod(
            qApp, [&engine] { engine.events().drain(); }, Qt::QueuedConnection);
    });
    FakeVolumeItem* root = t.root.get();
    engine.setRootItem(std::move(t.root));
    ItemIcons icons;
    ResultTreeModel model(std::make_unique<TVolumeTreeModel>(&engine, Listing::inMemory), &icons,
                          [&engine](TVolumeItem* folder, std::function<void(TVolumeItem*)> listed) {
                              engine.listFolder(folder, std::move(listed));
                          });
    QTreeView view;
    view.setModel(&model);
    view.show();
    auto waitListed = [&](TVolumeItem* folder) {
        QDeadlineTimer deadline(60000);
        while (model.isListing(folder) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return !model.isListing(folder);
    };

    const QModelIndex top = model.index(0, 0);
    view.expand(top);
    ASSERT_TRUE(model.isListing(root));
    ASSERT_TRUE(waitListed(root));
    ASSERT_EQ(model.rowCount(top), 2);
    const QModelIndex docs = model.index(0, 0, top);
    auto* docsItem = static_cast<FakeVolumeItem*>(ResultTreeModel::itemOf(docs));

    // The disk answers only when the test says so.
    std::promise<void> diskAnswers;
    std::shared_future<void> answer = diskAnswers.get_future().share();
    std::atomic<bool> reading{false};
    docsItem->beforeListing = [answer, &reading] {
        reading = true;
        answer.wait();
    };
    view.expand(docs);
    ASSERT_TRUE(model.isListing(docsItem));
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(0);
    QDeadlineTimer deadline(60000);
    while ((turns < 20 || !reading) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    EXPECT_GE(turns, 20);
    EXPECT_TRUE(reading);
    EXPECT_TRUE(model.isListing(docsItem));
    EXPECT_EQ(model.rowCount(docs), 0);
    EXPECT_TRUE(model.hasChildren(docs));
    EXPECT_EQ(model.data(docs, Qt::DisplayRole).toString(), "docs");

    diskAnswers.set_value();
    ASSERT_TRUE(waitListed(docsItem));
    EXPECT_EQ(model.rowCount(docs), 1);
    EXPECT_EQ(model.data(docs, Qt::DisplayRole).toString(), "docs (3)");
    EXPECT_TRUE(view.isExpanded(docs));
    docsItem->beforeListing = nullptr;
    view.setModel(nullptr);
}

TEST(ResultModels, ChecksAreSharedAndPropagate) {
    Tree t;
    ItemIcons icons;
    ResultTreeModel tree(std::make_unique<TVolumeTreeModel>(&t.host, Listing::inMemory), &icons);
    const QModelIndex root = tree.index(0, 0);
    tree.fetchMore(root);
    const QModelIndex docs = tree.index(0, 0, root);
    TVolumeItem* docsItem = ResultTreeModel::itemOf(docs);
    ResultTableModel table(std::make_unique<TVolumeTableModel>(&t.host, docsItem, nullptr), &icons,
                           [](const char* key) { return QStringLiteral("<%1>").arg(QLatin1String(key)); });
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "<core_Name>");
    EXPECT_EQ(table.headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "<core_Filesystem>");

    QSignalSpy treeRepaints(&tree, &QAbstractItemModel::dataChanged);
    int treeChecks = 0;
    QObject::connect(&tree, &ResultTreeModel::checkChanged, [&](TVolumeItem* item) {
        EXPECT_EQ(item, docsItem);
        ++treeChecks;
    });
    ASSERT_TRUE(tree.setData(docs, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(treeChecks, 1);
    EXPECT_GE(treeRepaints.count(), 2);  // the folder and the root above it
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(table.data(table.index(r, 0), Qt::CheckStateRole), Qt::Checked) << r;
    EXPECT_EQ(tree.data(root, Qt::CheckStateRole), Qt::PartiallyChecked);

    int tableChecks = 0;
    QObject::connect(&table, &ResultTableModel::checkChanged, [&] { ++tableChecks; });
    ASSERT_TRUE(table.setData(table.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(tableChecks, 1);
    EXPECT_EQ(tree.data(docs, Qt::CheckStateRole), Qt::PartiallyChecked);
    EXPECT_FALSE(table.setData(table.index(1, 2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(checkedItems(t.root.get()).size(), 2U);
    EXPECT_FALSE(table.flags(table.index(0, 1)).testFlag(Qt::ItemIsUserCheckable));
}

TEST(ResultModels, TableShowsCellsAndIconsByType) {
    Tree t;
    ItemIcons icons;
    t.root->loadChildren();
    ResultTableModel table(std::make_unique<TVolumeTableModel>(&t.host, t.root.get(), nullptr), &icons,
                           nullptr);
    ASSERT_EQ(table.rowCount(), 3);
    QTableView view;
    view.setModel(&table);
    view.resize(600, 300);
    view.show();
    EXPECT_EQ(table.data(table.index(0, 1), Qt::DisplayRole).toString(), "docs");
    EXPECT_EQ(table.data(table.index(2, 1), Qt::DisplayRole).toString(), "top.pdf");
    EXPECT_EQ(table.data(table.index(2, 3), Qt::DisplayRole).toString(), "1 KB");
    EXPECT_EQ(table.itemAt(2)->getName(), "top.pdf");
    EXPECT_EQ(table.itemAt(3), nullptr);
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(table.data(table.index(r, 1), Qt::DecorationRole).value<QIcon>().isNull()) << r;
    EXPECT_FALSE(table.data(table.index(0, 2), Qt::DecorationRole).isValid());
    // Any name, however odd, gets an icon.
    for (const char* name : {"", "x", ".pdf", "a.b.c.unknownext", "../../etc/passwd"})
        EXPECT_FALSE(icons.fileIcon(name, "").isNull()) << name;
    EXPECT_FALSE(icons.fileIcon("x", "no/such-type").isNull());
}

TEST(ItemIcons, AnswersArePerExtensionOrTypeAndBounded) {
    ItemIcons icons;
    const QIcon png = icons.fileIcon("a.png", "");
    EXPECT_EQ(icons.fileIcon("B.PNG", "").cacheKey(), png.cacheKey());
    EXPECT_EQ(icons.remembered(), 1);
    icons.fileIcon("c.png", "image/png");
    icons.fileIcon("Makefile", "");
    EXPECT_EQ(icons.remembered(), 3);
    // A disk full of different extensions does not grow the cache without bound.
    for (int i = 0; i < ItemIcons::kMaxRemembered + 100; ++i) icons.fileIcon("f.e" + std::to_string(i), "");
    EXPECT_EQ(icons.remembered(), ItemIcons::kMaxRemembered);
    EXPECT_FALSE(icons.fileIcon("g.other", "").isNull());
}

TEST(ResultGrid, ColumnsFollowTheWidthAndHeaderClicksAskToSort) {
    // The program's words: the state column is as wide as they need.
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Language().setliffoldername("lang");
    Tree t;
    ItemIcons icons;
    ResultTableModel table(std::make_unique<TVolumeTableModel>(&t.host, t.root.get(), nullptr), &icons,
                           nullptr);
    for (const bool checkBoxes : {false, true}) {
        SCOPED_TRACE(checkBoxes);
        ResultGrid grid(checkBoxes);
        grid.setModel(&table);
        grid.resize(900, 300);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
        EXPECT_EQ(grid.isColumnHidden(0), !checkBoxes);
        QHeaderView* header = grid.horizontalHeader();
        // Every column but the name's holds its header and its cells whole, the state's usual words among
        // them ("Deleted"); the name column has the rest, and no column reaches past the table.
        auto expectContentAndRest = [&] {
            int others = 0;
            for (int c = 2; c <= ResultTableModel::kStateColumn; ++c) {
                SCOPED_TRACE(c);
                for (int r = 0; r < table.rowCount(); ++r)
                    EXPECT_GE(grid.columnWidth(c), grid.sizeHintForIndex(table.index(r, c)).width());
                EXPECT_GE(grid.columnWidth(c), header->sectionSizeHint(c));
                others += grid.columnWidth(c);
            }
            EXPECT_EQ(grid.columnWidth(1),
                      grid.viewport()->width() - others - (checkBoxes ? grid.columnWidth(0) : 0));
            EXPECT_GT(grid.columnWidth(1), 0);
        };
        expectContentAndRest();
        // Narrower, the name column gives up what it has beyond its content.
        grid.resize(700, 300);
        QApplication::processEvents();
        expectContentAndRest();
        EXPECT_FALSE(grid.isColumnHidden(ResultTableModel::kStateColumn));
        EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());

        QSignalSpy sorts(&grid, &ResultGrid::sortRequested);
        const int x = header->sectionViewportPosition(3) + header->sectionSize(3) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        ASSERT_EQ(sorts.count(), 1);
        EXPECT_EQ(sorts.at(0).at(0).toInt(), 3);
    }
}

// Home and End go to the first and the last item of the list, which they select, as in a file manager;
// never along the row to the first or last column.
TEST(ResultGrid, HomeAndEndGoToTheFirstAndLastRow) {
    Tree t;
    ItemIcons icons;
    ResultTableModel table(std::make_unique<TVolumeTableModel>(&t.host, t.root.get(), nullptr), &icons,
                           nullptr);
    ASSERT_EQ(table.rowCount(), 3);
    ResultGrid grid(false);
    grid.setModel(&table);
    grid.resize(900, 300);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();
    grid.setCurrentIndex(table.index(1, 3));
    struct Step {
        Qt::Key key;
        int row;
    };
    for (const Step& step : {Step{Qt::Key_End, 2}, Step{Qt::Key_Home, 0}, Step{Qt::Key_End, 2}}) {
        SCOPED_TRACE(step.key == Qt::Key_Home ? "Home" : "End");
        QTest::keyClick(&grid, step.key);
        EXPECT_EQ(grid.currentIndex().row(), step.row);
        EXPECT_EQ(grid.currentIndex().column(), 3);
        EXPECT_TRUE(grid.selectionModel()->isRowSelected(step.row, QModelIndex()));
    }
}

TEST(ResultTreeModel, ANewSortOrderMovesTheViewsRowsAlong) {
    TScanParams params;
    test::FakeVolume volume(nullptr, &params);
    auto root = std::make_unique<FakeVolumeItem>("root", &volume, true);
    root->listing = {fakeFolder("a", {fakeFolder("a1"), fakeFolder("a2")}),
                     fakeFolder("b", {fakeFolder("b1")}), fakeFile("f")};
    Host host;
    host.root = root.get();
    ItemIcons icons;
    ResultTreeModel model(std::make_unique<TVolumeTreeModel>(&host, Listing::inMemory), &icons);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);
    // Listed as the view opens them (without a lister, on the spot); each level fetched in turn.
    for (int level = 0; level < 3; ++level) view.expandAll();
    const QModelIndex top = model.index(0, 0);
    const QPersistentModelIndex a = model.index(0, 0, top);
    const QPersistentModelIndex a1 = model.index(0, 0, a);
    ASSERT_EQ(ResultTreeModel::itemOf(a)->getName(), "a");
    ASSERT_EQ(ResultTreeModel::itemOf(a1)->getName(), "a1");

    volume.setSortOrder(1);
    model.sortReached();
    EXPECT_EQ(ResultTreeModel::itemOf(model.index(0, 0, top))->getName(), "b");
    EXPECT_EQ(ResultTreeModel::itemOf(model.index(0, 0, model.index(1, 0, top)))->getName(), "a2");
    // What the view holds follows its items.
    EXPECT_EQ(a.row(), 1);
    EXPECT_EQ(ResultTreeModel::itemOf(a)->getName(), "a");
    EXPECT_EQ(a1.row(), 1);
    EXPECT_EQ(model.parent(a1), QModelIndex(a));
    EXPECT_EQ(model.data(model.index(0, 0, top), Qt::DisplayRole).toString(), "b (1)");
}

// Deleted and lost items look different from live ones and from each other (their type's icon with an
// emblem, drawn at the resolution asked for), say their state in the State column and in the name's tool
// tip, and a file's type is the MIME database's description where it has one. A carved file whose end
// was not found says that its size is a guess, and the tool tip says what that means.
TEST(ResultModels, ItemsShowTheirStateAndType) {
    Tree t;
    t.host.texts = {{"state_deleted", "Deleted"},
                    {"state_lost", "Lost"},
                    {"state_damaged", "Damaged"},
                    {"state_sizeestimated", "Size estimated"},
                    {"state_sizeestimated_hint", "Its end was not found."}};
    t.root->listing = {fakeFile("live.txt", "a"), fakeFile("gone.txt", "b"), fakeFile("lost.txt", "c"),
                       fakeFile("torn.txt", "d"), fakeFile("x.unknownext"),  fakeFile("carved"),
                       fakeFolder("old"),         fakeFolder("here")};
    t.root->loadChildren();
    childNamed(t.root.get(), "gone.txt")->setFlag(TVolumeItem::DELETED, true);
    childNamed(t.root.get(), "lost.txt")->setFlag(TVolumeItem::LOST, true);
    childNamed(t.root.get(), "torn.txt")->damaged = true;
    childNamed(t.root.get(), "carved")->setMimeType("image/jpeg");
    childNamed(t.root.get(), "carved")->sizeEstimated = true;
    childNamed(t.root.get(), "carved")->setFlag(TVolumeItem::DELETED, true);
    childNamed(t.root.get(), "old")->setFlag(TVolumeItem::DELETED | TVolumeItem::LOST, true);
    ItemIcons icons;
    ResultTableModel table(std::make_unique<TVolumeTableModel>(&t.host, t.root.get(), nullptr), &icons,
                           [](const char* key) { return QStringLiteral("<%1>").arg(QLatin1String(key)); });
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(table.columnCount(), 8);
    EXPECT_EQ(table.headerData(ResultTableModel::kStateColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
              "<core_State>");
    std::map<std::string, int> row;
    for (int r = 0; r < table.rowCount(); ++r) row[table.itemAt(r)->getName()] = r;
    auto cell = [&](const char* name, int column, int role = Qt::DisplayRole) {
        return table.data(table.index(row.at(name), column), role);
    };

    const std::pair<const char*, const char*> states[] = {{"live.txt", ""},
                                                          {"gone.txt", "Deleted"},
                                                          {"lost.txt", "Lost"},
                                                          {"torn.txt", "Damaged"},
                                                          {"here", ""},
                                                          {"old", "Deleted, Lost"},
                                                          {"carved", "Size estimated, Deleted"}};
    for (const auto& [name, state] : states) {
        SCOPED_TRACE(name);
        EXPECT_EQ(cell(name, ResultTableModel::kStateColumn).toString(), state);
        const QString tip = cell(name, 1, Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith(QString::fromUtf8(name)));
        EXPECT_TRUE(tip.contains(QString::fromUtf8(state)));
        if (*state == 0) {
            EXPECT_EQ(tip, QString::fromUtf8(name));
        }
    }
    EXPECT_TRUE(cell("carved", 1, Qt::ToolTipRole).toString().endsWith("\nIts end was not found."));

    // Same type, different pictures; the emblems differ by state.
    const QImage live = pictureOf(cell("live.txt", 1, Qt::DecorationRole));
    const QImage gone = pictureOf(cell("gone.txt", 1, Qt::DecorationRole));
    const QImage lost = pictureOf(cell("lost.txt", 1, Qt::DecorationRole));
    ASSERT_FALSE(live.isNull());
    EXPECT_NE(live, gone);
    EXPECT_NE(live, lost);
    EXPECT_NE(gone, lost);
    EXPECT_EQ(live, pictureOf(cell("torn.txt", 1, Qt::DecorationRole)));
    EXPECT_NE(pictureOf(cell("here", 1, Qt::DecorationRole)), pictureOf(cell("old", 1, Qt::DecorationRole)));
    // At 200 % the picture is drawn for the device's pixels, not blown up from the small one.
    const QIcon goneIcon = cell("gone.txt", 1, Qt::DecorationRole).value<QIcon>();
    const QPixmap twice = goneIcon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(twice.size(), QSize(32, 32));
    EXPECT_EQ(twice.toImage().convertToFormat(QImage::Format_ARGB32), gone);
    // Made once, whatever the number of cells that ask.
    EXPECT_EQ(cell("gone.txt", 1, Qt::DecorationRole).value<QIcon>().cacheKey(), goneIcon.cacheKey());

    // Types: the MIME database's words for a known type (by extension or by the item's MIME type), the
    // engine's words for folders and for what the database does not know.
    QMimeDatabase mimes;
    EXPECT_EQ(cell("live.txt", 2).toString(), mimes.mimeTypeForName("text/plain").comment());
    EXPECT_EQ(cell("gone.txt", 2).toString(), cell("live.txt", 2).toString());
    EXPECT_EQ(cell("carved", 2).toString(), mimes.mimeTypeForName("image/jpeg").comment());
    EXPECT_EQ(cell("x.unknownext", 2).toString(), "File");
    EXPECT_EQ(cell("here", 2).toString(), "Folder");
    childNamed(t.root.get(), "live.txt")->setFlag(TVolumeItem::SKIPFOREACH, true);
    EXPECT_EQ(cell("live.txt", 2).toString(), "skip");

    // The folder tree: a deleted folder's picture differs from a live one's.
    ResultTreeModel tree(std::make_unique<TVolumeTreeModel>(&t.host), &icons);
    const QModelIndex top = tree.index(0, 0);
    ASSERT_EQ(tree.rowCount(top), 2);
    const QModelIndex here = tree.index(0, 0, top), old = tree.index(1, 0, top);
    ASSERT_EQ(ResultTreeModel::itemOf(old)->getName(), "old");
    EXPECT_NE(pictureOf(tree.data(here, Qt::DecorationRole)), pictureOf(tree.data(old, Qt::DecorationRole)));
    EXPECT_EQ(tree.data(here, Qt::ToolTipRole).toString(), "here");
    EXPECT_EQ(tree.data(old, Qt::ToolTipRole).toString(), "old\nDeleted, Lost");
}
