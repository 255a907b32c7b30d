// The results page's thumbnail tab in the real window on Qt's offscreen platform, over a FAT disk image
// whose folder of pictures a deleted-file scan lists: every column lies whole beside the scroll bar;
// every cell on screen gets the picture of its own row, also after the keys scrolled to the end and
// back; a check box checks the item, its row and the tree's folder; a second scan refills the grid;
// small, tiny and damaged pictures show themselves, their type or a cross; the window closes while the
// collector is at work.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <deque>

#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/volume_item.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/controls/chooser.h"
#include "ui/controls/thumb_browser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/item_checks.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

constexpr int kLivePictures = 60;

std::string thumbImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_thumb_browser_images.sh", test::fixtureFolder("thumb_browser"), name,
                              whyNot);
}

using test::NoMachineDisks;

// The picture the test's maker gives an item: a colour of its name, so a cell shows whose picture it has.
QColor colourOf(const std::string& name) {
    const size_t h = std::hash<std::string>{}(name);
    return QColor(static_cast<int>(h & 0xFF), static_cast<int>((h >> 8) & 0xFF),
                  static_cast<int>((h >> 16) & 0xFF));
}

QImage namePicture(TVolumeItem* item) {
    std::string name;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        name = item->getName();
    }
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colourOf(name));
    return picture;
}

struct Session {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TForm1> window;

    Session() {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        Config()->WriteValue("thumbnailbrowser", "enable", true);
        Config()->WriteValue("main", "useCheckBoxes", true);
        Config()->WriteValue("main", "trackbarThumbnailSizeDefaultPos", 130);
        Language().setliffoldername("lang");
        window = std::make_unique<TForm1>(asker, files, std::make_unique<NoMachineDisks>());
        window->setProgressForm(new TProgressForm(window.get()));
        window->OnStartRecovery = [w = window.get()](const RecoveryStart& start) {
            w->processScenario(start);
        };
        window->resize(1024, 768);
        window->show();
    }

    TThumbBrowser& browser() { return *window->thumbBrowser(); }

    // From the welcome page to the volume page, the image opened through the file dialog; the
    // partition's row.
    std::string openImage(const std::string& image) {
        window->wizardContinue();
        window->wizardContinue();
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == 1 && row.kind != DiskRowKind::Note) return row.id;
        return {};
    }

    void deletedFileScan(const std::string& rowId) {
        ASSERT_TRUE(window->sourceTree()->selectId(rowId));
        window->wizardContinue();
        ASSERT_TRUE(test::runScenario(*window, TScanType::scanDeletedFiles));
    }

    // Walks the folder tree to the folder of that name and shows it, in the thumbnail tab.
    QModelIndex showFolder(const std::string& name) {
        ResultTreeModel* tree = window->treeModel();
        std::deque<QModelIndex> folders{tree->index(0, 0)};
        while (!folders.empty()) {
            const QModelIndex folder = folders.front();
            folders.pop_front();
            window->resultTree()->setCurrentIndex(folder);
            EXPECT_TRUE(test::waitForTable(*window, ResultTreeModel::itemOf(folder)));
            if (ResultTreeModel::itemOf(folder)->getName() == name) {
                window->resultTabs()->setCurrentWidget(browser().parentWidget());
                test::settle();
                return folder;
            }
            for (int c = 0; c < tree->rowCount(folder); ++c) folders.push_back(tree->index(c, 0, folder));
        }
        return {};
    }

    // Paints until every cell on screen has its picture (or was found to have none).
    bool waitForScreen() {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            browser().viewport()->repaint();
            const ThumbView v = browser().currentView();
            bool done = v.visibleCount > 0;
            for (int32_t i = v.firstIndex; done && i < v.firstIndex + v.visibleCount; ++i)
                done = browser().cache()->get(i, false).has != ThumbCache<QImage>::Has::Nothing;
            if (done) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        }
        return false;
    }

    // Scrolled to the top, the cells of the first row lie whole inside the viewport (none under the
    // scroll bar), and there is no room for one more.
    void expectWholeColumns() {
        ASSERT_EQ(browser().scrollPosition(), 0);
        const QRect viewport = browser().viewport()->rect();
        const int32_t columns = browser().gridLayout().columns;
        ASSERT_GE(browser().thumbCount(), columns);
        for (int32_t i = 0; i < columns; ++i)
            EXPECT_TRUE(viewport.contains(browser().cellRect(i))) << "cell " << i << " of " << columns;
        EXPECT_GT((columns + 1) * browser().gridLayout().cellSize, viewport.width()) << "room for one more";
    }

    // Every cell on screen holds the picture of its row's item.
    void expectRightPictures() {
        ASSERT_TRUE(waitForScreen());
        const ThumbView v = browser().currentView();
        for (int32_t i = v.firstIndex; i < v.firstIndex + v.visibleCount; ++i) {
            TVolumeItem* item = window->tableModel()->itemAt(i);
            ASSERT_NE(item, nullptr);
            const ThumbCache<QImage>::Look look = browser().cache()->get(i, false);
            ASSERT_EQ(look.has, ThumbCache<QImage>::Has::Made) << item->getName();
            EXPECT_EQ(look.picture.pixelColor(0, 0), colourOf(item->getName()))
                << "cell " << i << " " << item->getName();
        }
    }
};

}  // namespace

TEST(ThumbnailsWindow, FillsTheScreenChecksAndRefillsAfterAnotherScan) {
    SALVOR_FIXTURE_IMAGE(image, thumbImage, "thumb_browser.img");
    Session s;
    ASSERT_NE(s.window->thumbBrowser(), nullptr);
    s.window->setFileThumbnailMaker(namePicture);
    const std::string partition = s.openImage(image);
    ASSERT_FALSE(partition.empty());
    s.deletedFileScan(partition);
    const QModelIndex photos = s.showFolder("Photos");
    ASSERT_TRUE(photos.isValid());
    ASSERT_TRUE(s.window->thumbnailsShown());
    const int32_t rows = s.window->tableModel()->rowCount();
    ASSERT_GE(rows, kLivePictures);
    EXPECT_EQ(s.browser().thumbCount(), rows);
    EXPECT_EQ(s.browser().thumbSize(), 130);

    // The first screen, the end and back, by the keys, with no cell chosen first.
    s.expectWholeColumns();
    s.expectRightPictures();
    const int32_t end = s.browser().gridLayout().scrollMax;
    ASSERT_GT(end, 0) << "the folder must need scrolling";
    ASSERT_EQ(s.browser().focusIndex(), -1);
    s.browser().setFocus();
    QTest::keyClick(&s.browser(), Qt::Key_End);
    EXPECT_EQ(s.browser().scrollPosition(), end);
    EXPECT_EQ(s.browser().getFirstSelected(), rows - 1);
    s.expectRightPictures();
    EXPECT_EQ(s.browser().currentView().firstIndex + s.browser().currentView().visibleCount, rows);
    QTest::keyClick(&s.browser(), Qt::Key_PageUp);
    EXPECT_LT(s.browser().scrollPosition(), end);
    QTest::keyClick(&s.browser(), Qt::Key_Home);
    EXPECT_EQ(s.browser().scrollPosition(), 0);
    EXPECT_EQ(s.browser().getFirstSelected(), 0);
    s.expectRightPictures();

    // A click on a cell selects it, and a selection can be saved.
    QWidget* grid = s.browser().viewport();
    QTest::mouseClick(grid, Qt::LeftButton, {}, s.browser().cellRect(4).center());
    EXPECT_TRUE(s.browser().isSelected(4));
    EXPECT_EQ(s.browser().getSelectedCount(), 1);
    EXPECT_TRUE(s.window->action("ActionSave")->isEnabled());

    // Its check box checks the item and the table's row; the folder above is partly checked now.
    const PixelRect box = s.browser().gridLayout().checkBox;
    const QRect cell = s.browser().cellRect(2);
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell.topLeft() + QPoint(box.left + 3, box.top + 3));
    TVolumeItem* item = s.window->tableModel()->itemAt(2);
    EXPECT_EQ(checkStateOf(item), CheckState::Checked);
    EXPECT_EQ(s.window->tableModel()->data(s.window->tableModel()->index(2, 0), Qt::CheckStateRole),
              Qt::Checked);
    EXPECT_EQ(s.window->treeModel()->data(photos, Qt::CheckStateRole), Qt::PartiallyChecked);
    EXPECT_EQ(s.browser().OnGetCheckState(2), 1);
    EXPECT_TRUE(s.browser().isSelected(4)) << "a check box leaves the selection";
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell.topLeft() + QPoint(box.left + 3, box.top + 3));
    EXPECT_EQ(checkStateOf(item), CheckState::Unchecked);

    // Back to the volume page and the same scan again: the new results fill the grid anew.
    for (int i = 0; i < 8 && s.window->currentPage() != WizardPage::SelectVolume; ++i) {
        s.window->wizardGoBack();
        test::settle();
    }
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    s.deletedFileScan(partition);
    ASSERT_TRUE(s.showFolder("Photos").isValid());
    EXPECT_EQ(s.browser().thumbCount(), s.window->tableModel()->rowCount());
    EXPECT_EQ(s.browser().getSelectedCount(), 0);
    s.expectRightPictures();

    // A letter selects the first cell whose name begins with it.
    int32_t first = -1;
    for (int32_t r = 0; r < s.window->tableModel()->rowCount() && first < 0; ++r)
        if (QString::fromStdString(s.window->tableModel()->itemAt(r)->getName())
                .startsWith('p', Qt::CaseInsensitive))
            first = r;
    ASSERT_GE(first, 0);
    QTest::keyClick(&s.browser(), Qt::Key_P);
    EXPECT_EQ(s.browser().getFirstSelected(), first);
    EXPECT_EQ(s.browser().getSelectedCount(), 1);
}

// The folder Small with the program's own thumbnail maker. Whole pictures show themselves however small,
// in bytes or pixels (a deleted one of under 1500 bytes, a deleted one of under 512 bytes as its copy
// followed by zero bytes does, one of 8 x 8 pixels); a file of another type shows its type's icon; only the
// picture whose header is damaged is crossed out.
TEST(ThumbnailsWindow, SmallPicturesShowThemselvesOrTheirTypeAndOnlyDamagedOnesAreCrossed) {
    SALVOR_FIXTURE_IMAGE(image, thumbImage, "thumb_browser.img");
    Session s;
    s.deletedFileScan(s.openImage(image));
    ASSERT_TRUE(s.showFolder("Small").isValid());
    ASSERT_TRUE(s.waitForScreen());
    s.browser().viewport()->repaint();
    const QImage grid = s.browser().viewport()->grab().toImage();
    // The red of the cross, counted in a cell.
    const auto crossPixels = [&](const QRect& cell) {
        int n = 0;
        for (int y = std::max(cell.top(), 0); y <= std::min(cell.bottom(), grid.height() - 1); ++y)
            for (int x = std::max(cell.left(), 0); x <= std::min(cell.right(), grid.width() - 1); ++x)
                n += grid.pixelColor(x, y) == QColor(0xC0, 0x1C, 0x28);
        return n;
    };

    using Has = ThumbCache<QImage>::Has;
    struct Case {
        const char* name;  // without its first letter, which a deleted entry loses
        bool deleted;
        Has has;
    };
    const Case cases[] = {{"mall.png", true, Has::Made},       {"iny.png", true, Has::Made},
                          {"added.png", false, Has::Made},     {"peck.png", false, Has::Made},
                          {"otes.txt", false, Has::NoPicture}, {"roken.png", true, Has::Damaged}};
    ResultTableModel* table = s.window->tableModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t row = -1;
        for (int32_t r = 0; r < table->rowCount() && row < 0; ++r)
            if (QString::fromStdString(table->itemAt(r)->getName()).mid(1).toLower() == c.name) row = r;
        ASSERT_GE(row, 0);
        TVolumeItem* item = table->itemAt(row);
        EXPECT_EQ(item->isDeleted(), c.deleted);
        const std::string name = c.name;
        if (name == "mall.png") {
            EXPECT_GE(item->getFileSize(), 512);
            EXPECT_LT(item->getFileSize(), 1500);
        }
        if (name == "iny.png") {
            EXPECT_LT(item->getFileSize(), 512);
        }
        ASSERT_TRUE(s.browser().currentView().visibleCount > row);
        const ThumbCache<QImage>::Look look = s.browser().cache()->get(row, false);
        EXPECT_EQ(look.has, c.has);
        if (c.has == Has::Made) {
            EXPECT_EQ(look.picture.size(), name == "mall.png"   ? QSize(180, 135)
                                           : name == "peck.png" ? QSize(8, 8)
                                                                : QSize(32, 24));
        }
        const QRect cell = s.browser().cellRect(row);
        if (c.has == Has::Damaged) {
            EXPECT_GT(crossPixels(cell), 20);
        } else {
            EXPECT_EQ(crossPixels(cell), 0);
        }
    }
}

// Closing the window while the collector makes pictures ends the collector first: no picture is made
// from a freed item, nothing leaks, nothing hangs.
TEST(ThumbnailsWindow, ClosesWhileTheCollectorRuns) {
    SALVOR_FIXTURE_IMAGE(image, thumbImage, "thumb_browser.img");
    std::atomic<int> made{0};
    {
        Session s;
        s.window->setFileThumbnailMaker([&](TVolumeItem* item) {
            ++made;
            // Real work of a picture's size, so that requests are still waiting when the window goes.
            QImage big(1200, 900, QImage::Format_RGB32);
            big.fill(Qt::darkGreen);
            return big.scaled(260, 195, Qt::KeepAspectRatio, Qt::SmoothTransformation).isNull()
                       ? QImage()
                       : namePicture(item);
        });
        s.deletedFileScan(s.openImage(image));
        ASSERT_TRUE(s.showFolder("Photos").isValid());
        QDeadlineTimer deadline(60000);
        while (made == 0 && !deadline.hasExpired()) {
            s.browser().viewport()->repaint();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        }
        ASSERT_GT(made.load(), 0);
        s.window->close();
        s.window.reset();
        EXPECT_EQ(s.log.count("TThumbCollector finished"), 1) << s.log.all();
        EXPECT_EQ(s.log.count("TThumbBrowser: collector thread finished"), 1);
    }
}
