// Settings the main window reads for what it shows: the wizard's colours on the panels they name (and
// nowhere else), [main] "SystemIconsEnabled" for the icons of the result views, and [save]
// "preferUserPathOnSaveVol" for the folder proposed on the save-destination page.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "core/data_folders.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "disk/memory_disk.h"
#include "engine/recovery.h"
#include "platform/temp_folder.h"  // tests/platform
#include "ui/disk_tree_view.h"
#include "ui/pictures.h"
#include "ui/result_models.h"
#include "ui/window_doubles.h"  // tests/ui

using namespace salvor;

namespace {

using Settings = std::vector<std::tuple<std::string, std::string, ConfigValue>>;

// The window as the program shows it, with these settings.
struct SettingsWindow {
    // As the first member it exists before the constructor calls InitConfig() and is destroyed
    // last, so every setting written here stays within the sandbox for the window's whole life.
    test::SettingsSandbox sandbox{"salvor"};
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    // Declared after the asker, the file dialogs and the desktop, which it is given by reference
    // or pointer and which therefore must outlive it.
    std::unique_ptr<TForm1> window;

    SettingsWindow(const Settings& settings, std::unique_ptr<TDiskManager> disks) {
        // The order matters: the configuration must exist before values are written, and the
        // values must be there before the window is made, so that what it reads while being built
        // is already the case's. The case's own settings come after the device refresh is turned
        // off and could turn it on again.
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        for (const auto& [section, key, value] : settings) Config()->WriteValue(section, key, value);
        window = test::showMainWindow(asker, files, desktop, std::move(disks));
    }
    // Ends the window while everything it refers to is still alive, without leaning on the order
    // of the members.
    ~SettingsWindow() { window.reset(); }

    // Reads a colour from the painted window, not from a palette, so a panel covered by another or
    // left unpainted by a style shows up. For a panel that is missing or hidden it returns an
    // invalid colour, which equals none of the expected ones.
    QColor shownAt(const char* panel) {
        QWidget* w = window->findChild<QWidget*>(QString::fromLatin1(panel));
        EXPECT_NE(w, nullptr) << panel;
        if (!w || !w->isVisible()) return {};
        // Two pixels in from the panel's corner, translated to the window's coordinates because
        // the whole window is grabbed.
        return window->grab().toImage().pixelColor(w->mapTo(window.get(), QPoint(2, 2)));
    }
};

}  // namespace

TEST(WindowSettings, WizardColoursPaintThePanelsTheyName) {
    // The expected colour wherever a case leaves its own field invalid.
    const QColor palette = QApplication::palette().color(QPalette::Window);
    struct Case {
        const char* what;
        Settings settings;
        QColor header, page, picture;  // invalid: the desktop's palette
        QColor headerText;
    };
    // The lowest byte is red: 0x00FF8000 has 00 for red, 80 for green and FF for blue, hence
    // QColor(0x00, 0x80, 0xFF). The picture panel follows the page colour until it has its own, as
    // in the third case. 0x8000000F does not fit a signed 32-bit integer and is written as a
    // 64-bit value; it must leave the palette's colours in place.
    const Case cases[] = {
        {"none set", {}, {}, {}, {}, {}},
        {"the page colour only (0x00BBGGRR), which the picture panel takes too",
         {{"main", "wizardBGColor", 0x00FF8000}},
         {},
         QColor(0x00, 0x80, 0xFF),
         QColor(0x00, 0x80, 0xFF),
         {}},
        {"all three; a dark header writes in white",
         {{"main", "wizardHeaderBGColor", 0x00202020},
          {"main", "wizardBGColor", 0x00E0F0FF},
          {"main", "wizardWelcomeImageBGColor", 0x000000FF}},
         QColor(0x20, 0x20, 0x20),
         QColor(0xFF, 0xF0, 0xE0),
         QColor(0xFF, 0x00, 0x00),
         QColor(Qt::white)},
        {"a system colour of the other platform's settings is none",
         {{"main", "wizardBGColor", int64_t{0x8000000F}}},
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsWindow s(c.settings, std::make_unique<test::NoMachineDisks>());
        // The welcome page with its picture panel, then the volume page under the header.
        EXPECT_EQ(s.shownAt("TabSheetWizardWelcome"), c.page.isValid() ? c.page : palette);
        EXPECT_EQ(s.shownAt("PanelWizardWelcomeImagePanel"), c.picture.isValid() ? c.picture : palette);
        // Two steps lead from the welcome page over the media page to the volume page. The page is
        // then asserted, since a hidden panel has no colour to read.
        s.window->wizardContinue();
        s.window->wizardContinue();
        ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
        EXPECT_EQ(s.shownAt("TabSheetWizardSelectVolume"), c.page.isValid() ? c.page : palette);
        // The header is looked at only in the case that sets its colour; the others claim nothing
        // about it.
        if (c.header.isValid()) {
            EXPECT_EQ(s.shownAt("PanelWizardHeader"), c.header);
            auto* title = s.window->findChild<QLabel*>(QStringLiteral("LabelWizardHeaderTitle"));
            // Taken from the label's palette, because the pixels of drawn text are blended with
            // the background at the edges.
            EXPECT_EQ(title->palette().color(QPalette::WindowText), c.headerText);
        }
        // Pages the colour does not name keep the desktop's palette.
        auto* tools = s.window->findChild<QWidget*>(QStringLiteral("TabSheetWizardDiskTools"));
        // This page is not on show here, so its palette is asked instead of its pixels.
        EXPECT_EQ(tools->palette().color(QPalette::Window), palette);
    }
}

// [main] "wiz_welcome_right_enabled": the welcome page shows the picture "wiz_welcome_right" above its
// texts in place of the program's name and maker, at its own size ("wiz_welcome_right_autosize"),
// scaled to the page's width ("wiz_welcome_right_stretch"), or else as it is; off, the texts alone.
TEST(WindowSettings, WelcomePageShowsItsRightPictureWhereTheSettingsSayHow) {
    // Loaded by the program's own function and kept as the reference for size and corners below. A
    // null picture has a width of 0, which is a divisor further down, so the test stops here
    // without it.
    const QImage picture = LoadImageAsBitmap("wiz_welcome_right").toImage();
    ASSERT_FALSE(picture.isNull()) << "the program ships the picture";
    struct Case {
        const char* what;
        Settings settings;
        bool shown;
        bool stretched;
    };
    // Turning the picture on alone and sizing it to the picture are both expected at the picture's
    // own size; only the stretched case scales it, and only while autosize is off.
    const Case cases[] = {
        {"off", {}, false, false},
        {"on", {{"main", "wiz_welcome_right_enabled", true}}, true, false},
        {"sized to the picture",
         {{"main", "wiz_welcome_right_enabled", true}, {"main", "wiz_welcome_right_autosize", true}},
         true,
         false},
        {"stretched",
         {{"main", "wiz_welcome_right_enabled", true}, {"main", "wiz_welcome_right_stretch", true}},
         true,
         true},
        {"sized to the picture wins over stretched",
         {{"main", "wiz_welcome_right_enabled", true},
          {"main", "wiz_welcome_right_autosize", true},
          {"main", "wiz_welcome_right_stretch", true}},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsWindow s(c.settings, std::make_unique<test::NoMachineDisks>());
        // A fixed size gives the page a known width; the stretched case expects the picture to
        // come out wider than its own size, which a small window might not allow.
        s.window->resize(1024, 768);
        // Over to the media page and back, as a user clicks.
        QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("BitBtnWizardContinue")),
                          Qt::LeftButton);
        ASSERT_EQ(s.window->currentPage(), WizardPage::MediaType);
        QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("BitBtnWizardBack")),
                          Qt::LeftButton);
        ASSERT_EQ(s.window->currentPage(), WizardPage::Welcome);
        // Qt lays widgets out through posted events, so sizes are read only after these have had
        // their turn.
        test::settle();
        auto* shown = s.window->findChild<QWidget*>(QStringLiteral("ImageWizardWelcomeRight"));
        ASSERT_NE(shown, nullptr);
        auto* name = s.window->findChild<QLabel*>(QStringLiteral("LabelWizardWelcome1"));
        // The picture and the program's name exclude each other, whereas the second label is
        // hidden and the third visible in every case.
        EXPECT_EQ(shown->isVisible(), c.shown);
        EXPECT_EQ(name->isVisible(), !c.shown);
        EXPECT_FALSE(s.window->findChild<QLabel*>(QStringLiteral("LabelWizardWelcome2"))->isVisible());
        EXPECT_TRUE(s.window->findChild<QLabel*>(QStringLiteral("LabelWizardWelcome3"))->isVisible());
        // The checks below measure the picture, which means nothing while it is hidden.
        if (!c.shown) continue;
        const QSize size = shown->size();
        const QImage drawn = shown->grab().toImage();
        if (c.stretched) {
            // As wide as the texts below it, as high as the picture's aspect gives.
            EXPECT_GT(size.width(), picture.width());
            EXPECT_EQ(size.width(),
                      s.window->findChild<QLabel*>(QStringLiteral("LabelWizardWelcome3"))->width());
            // The integer division drops the fraction, so the height may differ by one pixel. A
            // 400 x 300 picture shown 900 wide would be 900 * 300 / 400 = 675 high.
            EXPECT_NEAR(size.height(), size.width() * picture.height() / picture.width(), 1);
        } else {
            EXPECT_EQ(size, picture.size());
        }
        // The picture fills what it is given: its corners are the picture's, not the page's.
        for (const QPoint corner : {QPoint(1, 1), QPoint(size.width() - 2, size.height() - 2)}) {
            // Maps the drawn point back to the picture in proportion: with a 400 wide picture
            // shown 800 wide, x = 798 is the picture's 399. At the picture's own size the point
            // maps to itself.
            const QPoint in(corner.x() * picture.width() / size.width(),
                            corner.y() * picture.height() / size.height());
            const QColor want = picture.pixelColor(in), got = drawn.pixelColor(corner);
            // Scaling blends neighbouring pixels, so the colours may differ by up to 24 of 255.
            EXPECT_NEAR(got.red(), want.red(), 24) << corner.x() << "," << corner.y();
            EXPECT_NEAR(got.blue(), want.blue(), 24) << corner.x() << "," << corner.y();
        }
    }
}

TEST(WindowSettings, SystemIconsSwitchGivesEveryFileTheOneFileIcon) {
    // Outside the loop, so the same files serve both positions of the switch and outlast both
    // windows.
    test::TempFolder source;
    for (const char* name : {"photo.png", "letter.pdf", "notes.txt", "data.zzq"})
        std::ofstream(source / name) << name;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        SettingsWindow s({{"main", "SystemIconsEnabled", on}}, std::make_unique<test::NoMachineDisks>());
        ASSERT_TRUE(s.window->openFolder(source.path()));
        // The browse is started directly, without the wizard's pages. With sourceIsFolder set the
        // ID is the folder's path, the one just opened.
        RecoveryStart browse;
        browse.scenario = TScanType::scanBrowse;
        browse.sourceIsFolder = true;
        browse.sourceId = source.path();
        s.window->processScenario(browse);
        // The tree model is asked for only once the operation has ended; the table is filled
        // separately and has a wait of its own below.
        ASSERT_TRUE(test::waitForOperation(*s.window));
        ResultTreeModel* tree = s.window->treeModel();
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(test::waitForTable(*s.window, ResultTreeModel::itemOf(tree->index(0, 0))));
        QAbstractItemModel* table = s.window->resultTable()->model();
        ASSERT_EQ(table->rowCount(), 4);
        std::map<QString, int> rows;
        // Finds rows by the name in column 1, so the test does not depend on how the table is
        // sorted.
        for (int r = 0; r < table->rowCount(); ++r) rows[table->data(table->index(r, 1)).toString()] = r;
        // A name that is not in the table makes at() throw, which fails the test instead of
        // reading a wrong row.
        const auto icon = [&](const char* name) {
            return table->data(table->index(rows.at(QString::fromLatin1(name)), 1), Qt::DecorationRole)
                .value<QIcon>();
        };
        // A type nobody knows has the generic file icon.
        const qint64 generic = icon("data.zzq").cacheKey();
        for (const char* name : {"photo.png", "letter.pdf", "notes.txt"}) {
            SCOPED_TRACE(name);
            // Looks up the type by the extension alone, so the bare name is enough and no file is
            // opened.
            const QString themed =
                QMimeDatabase()
                    .mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension)
                    .iconName();
            // Off, every file must share the generic icon. On, a different one can be demanded
            // only where the desktop's theme has an icon for the type; on a machine without such a
            // theme nothing is checked.
            if (!on) {
                EXPECT_EQ(icon(name).cacheKey(), generic);
            } else if (QIcon::hasThemeIcon(themed)) {
                EXPECT_NE(icon(name).cacheKey(), generic);
            }
        }
        // The type's name stays either way.
        EXPECT_FALSE(table->data(table->index(rows.at(QStringLiteral("photo.png")), 2)).toString().isEmpty());
    }
}

namespace {

// A stick to recover from, and a disk with two mounted volumes: the system's root (which holds the
// user's home) and a data volume.
class SaveDisks : public TDiskManager {
public:
    // Clears the list first, so a repeated scan rebuilds the same disks instead of doubling them.
    void scanForDisks() override {
        clearDisks();
        auto stick = std::make_unique<TMemoryDisk>(std::vector<uint8_t>(512), 64, 512, "stick");
        stick->setDiskType(TDiskType::Removable);
        add(std::move(stick));
        auto disk = std::make_unique<TMemoryDisk>(std::vector<uint8_t>(512), 4096, 512, "sda");
        disk->setDiskType(TDiskType::Fixed);
        for (const auto& [name, mount] : {std::pair{"sda1", "/"}, std::pair{"sda2", "/srv/data"}}) {
            auto part = std::make_unique<TMemoryDisk>(std::vector<uint8_t>(512), 64, 512, name);
            part->setDiskType(TDiskType::Fixed);
            // Sets the two volumes apart from the disk that holds them.
            part->setWholePhysicalDisk(false);
            part->setMountPoint(mount);
            part->setDevicePath(std::string("/dev/") + name);
            disk->addPartition(std::move(part));
        }
        // Handed over last: the volumes must be in the disk before its ownership passes on.
        add(std::move(disk));
    }

private:
    // ASSERT_TRUE needs a function that returns void. A failure leaves only add(), so the scan
    // itself goes on and the test is marked as failed.
    void add(std::unique_ptr<TDisk> disk) { ASSERT_TRUE(addDisk(disk)); }
};

}  // namespace

// The preference matters only on the volume that holds the home. On sda2 the folder stays under
// the mount point, "/srv/data/recovered", although the home is preferred.
TEST(WindowSettings, TheSaveFolderIsProposedInTheHomeOnlyWhereTheSettingSaysSo) {
    struct Case {
        bool preferHome;
        const char* volume;
        const char* folder;  // "~/": in the user's home
    };
    const Case cases[] = {
        {true, "sda1", "~/recovered"}, {false, "sda1", "/recovered"}, {true, "sda2", "/srv/data/recovered"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + (c.preferHome ? " preferring the home" : ""));
        SettingsWindow s(
            {{"save", "disableSaveDialog", true}, {"save", "preferUserPathOnSaveVol", c.preferHome}},
            std::make_unique<SaveDisks>());
        const std::string home = GetHomeDir();
        // The home must end in a slash, because the rest of the path is appended directly:
        // "/home/user/" and "recovered". It must not be "/" itself, or the first two cases would
        // expect the same folder and prove nothing.
        ASSERT_TRUE(home.size() > 1 && home.starts_with("/") && home.ends_with("/")) << home;
        std::string want = c.folder;
        if (want.starts_with("~/")) want = home + want.substr(2);
        s.window->wizardContinue();
        s.window->wizardContinue();
        ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
        ASSERT_TRUE(s.window->sourceTree()->selectId("MemoryDisk_stick"));
        s.window->wizardContinue();
        ASSERT_EQ(s.window->currentPage(), WizardPage::SelectSaveVolume);
        DiskTreeView* tree = s.window->saveTree();
        QTreeWidgetItem* row = nullptr;
        // The iterator also visits nested rows, which is needed since the volumes belong to a
        // disk.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == QString::fromLatin1(c.volume)) row = *it;
        ASSERT_NE(row, nullptr);
        // A row outside the viewport has no place to click, so it is scrolled into view before its
        // rectangle is taken.
        tree->scrollToItem(row);
        // A real click, so that the folder is proposed by the same path as when a user picks the
        // volume.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
        auto* folder = s.window->findChild<QLineEdit*>(QStringLiteral("EditSaveVolPath"));
        EXPECT_EQ(folder->text().toStdString(), want);
    }
}
