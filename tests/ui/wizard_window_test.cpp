// The wizard's pages in the main window on Qt's offscreen platform, over a disk manager whose disks the
// test decides: the source tree with disks, partitions, a RAID set and an opened image, a disk that goes
// away while its page is shown, the save-destination tree and the check of save folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/device_change.h"
#include "disk/disk_manager.h"
#include "disk/linux_disk.h"
#include "disk/loop_device.h"  // tests/disk
#include "disk/memory_disk.h"
#include "disk/partition_fixtures.h"  // tests/disk
#include "disk/raid_disk.h"
#include "engine/recovery.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/controls/chooser.h"
#include "ui/controls/details_switch.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/window_doubles.h"  // tests/ui

using namespace salvor;
using salvor::test::TempFolder;

namespace {

std::unique_ptr<TDisk> memoryDisk(const std::string& name, TDiskType type, bool whole, uint64_t blocks = 64) {
    auto disk = std::make_unique<TMemoryDisk>(std::vector<uint8_t>(512), blocks, 512, name);
    disk->setName(name);
    disk->setDiskType(type);
    disk->setWholePhysicalDisk(whole);
    return disk;
}

// A RAID set as the RAID dialog lists it.
class FakeRaidSet : public TMemoryDisk {
public:
    FakeRaidSet() : TMemoryDisk(std::vector<uint8_t>(512), 128, 512, "md-set") {}
    const char* diskKindName() const noexcept override { return "TRaidDisk"; }
};

// The machine's disks as the test wants them: a fixed disk with a mounted and a lost partition, a USB
// stick with a mounted partition, an optical drive, a RAID set. Disks named in `gone` are not listed.
class FakeDiskManager : public TDiskManager {
public:
    std::set<std::string> gone;
    int scans = 0;

    void scanForDisks() override {
        ++scans;
        clearDisks();
        if (!gone.count("sdb")) {
            auto sdb = memoryDisk("sdb", TDiskType::Fixed, true, 1000);
            auto sdb1 = memoryDisk("sdb1", TDiskType::Fixed, false);
            sdb1->setMountPoint("/media/data");
            sdb1->setDevicePath("/dev/sdb1");
            auto sdb2 = memoryDisk("sdb2", TDiskType::Fixed, false);
            sdb2->setLost(true);
            sdb->addPartition(std::move(sdb1));
            sdb->addPartition(std::move(sdb2));
            add(std::move(sdb));
        }
        if (!gone.count("sdc")) {
            auto sdc = memoryDisk("sdc", TDiskType::Removable, true, 2000);
            auto sdc1 = memoryDisk("sdc1", TDiskType::Removable, false);
            sdc1->setMountPoint("/media/usb");
            sdc1->setDevicePath("/dev/sdc1");
            sdc->addPartition(std::move(sdc1));
            add(std::move(sdc));
        }
        add(memoryDisk("sr0", TDiskType::CD_DVD, true));
        addRAIDDisk(std::make_unique<FakeRaidSet>(), false);
    }

private:
    void add(std::unique_ptr<TDisk> disk) { ASSERT_TRUE(addDisk(disk)); }
};

struct WizardFixture {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    FakeDiskManager* disks = nullptr;
    std::unique_ptr<TForm1> window;
    TempFolder dir;

    explicit WizardFixture(
        const std::vector<std::tuple<std::string, std::string, ConfigValue>>& settings = {}) {
        InitConfig();
        // The machine's own device events stay out of the test: it sends them itself.
        Config()->WriteValue("main", "autoRefreshDevices", false);
        for (const auto& [section, key, value] : settings) Config()->WriteValue(section, key, value);
        Language().setliffoldername("lang");
        auto manager = std::make_unique<FakeDiskManager>();
        disks = manager.get();
        window = std::make_unique<TForm1>(asker, files, std::move(manager));
        window->setProgressForm(new TProgressForm(window.get()));
        window->show();
    }
    ~WizardFixture() { window.reset(); }

    // An image file of zeros, opened through the window's file dialog.
    std::string openImage(const std::string& name) {
        const std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << std::string(64 * 1024, '\0');
        files.queuePath(path);
        window->action("ActionLoadImageFile")->trigger();
        return path;
    }
    void toVolumePage() {
        window->wizardContinue();
        window->wizardContinue();
        ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
    }
};

// Column 0 of the tree's rows, children indented by two blanks.
std::vector<std::string> treeTexts(QTreeWidget* tree) {
    std::vector<std::string> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        out.push_back(item->text(0).toStdString());
        for (int c = 0; c < item->childCount(); ++c)
            out.push_back("  " + item->child(c)->text(0).toStdString());
    }
    return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(WizardWindow, SourceTreeListsDisksPartitionsRaidSetsAndOpenedImages) {
    WizardFixture f;
    f.toVolumePage();
    DiskTreeView* tree = f.window->sourceTree();
    // Hard-disk tile: fixed and removable disks, the RAID set (of no type); not the optical drive.
    EXPECT_EQ(treeTexts(tree), (Texts{"sdb", "  sdb1", "  sdb2", "sdc", "  sdc1", "md-set"}));
    const std::vector<DiskRow>& rows = tree->rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].typeKey, "vol_disk");
    EXPECT_EQ(rows[1].picture, kPictureVolume);
    EXPECT_EQ(rows[2].picture, kPictureLost);
    EXPECT_EQ(rows[3].picture, kPictureRemovable);
    EXPECT_EQ(rows[0].id, "MemoryDisk_sdb");
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());

    // An opened image is listed, chosen and handed to the engine.
    f.openImage("card.img");
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_EQ(tree->selectedId(), "ImageDisk_card.img");
    ASSERT_NE(f.window->recovery()->getDisk(), nullptr);
    EXPECT_EQ(f.window->currentDisk(), f.window->diskManager()->findDiskByID("ImageDisk_card.img"));
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());

    // The optical tile lists the drive and what has no type; the image stays chosen.
    f.window->wizardGoBack();
    f.window->mediaChooser()->setSelected(f.window->mediaChooser()->getItem(2));
    f.window->wizardContinue();
    EXPECT_EQ(treeTexts(tree), (Texts{"sr0", "md-set", "Image file (card.img)"}));
    EXPECT_EQ(tree->selectedId(), "ImageDisk_card.img");
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());

    // A chosen disk that the next tile does not list is no longer the source.
    f.window->wizardGoBack();
    f.window->mediaChooser()->setSelected(f.window->mediaChooser()->getItem(1));
    f.window->wizardContinue();
    ASSERT_TRUE(tree->selectId("MemoryDisk_sdc1"));
    ASSERT_NE(f.window->recovery()->getDisk(), nullptr);
    f.window->wizardGoBack();
    f.window->mediaChooser()->setSelected(f.window->mediaChooser()->getItem(2));
    EXPECT_EQ(f.window->recovery()->getDisk(), nullptr);
    EXPECT_EQ(f.window->currentDisk(), nullptr);
    f.window->wizardContinue();
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    ASSERT_TRUE(tree->selectId("ImageDisk_card.img"));

    // The images and folders are kept across a new listing of the machine's disks.
    f.window->refreshDiskList();
    EXPECT_EQ(treeTexts(tree), (Texts{"sr0", "md-set", "Image file (card.img)"}));
    EXPECT_NE(f.window->recovery()->getDisk(), nullptr);
}

TEST(WizardWindow, ADiskThatGoesAwayWhileItsPageShowsItIsDroppedEverywhere) {
    WizardFixture f;
    f.toVolumePage();
    ASSERT_TRUE(f.window->sourceTree()->selectId("MemoryDisk_sdb1"));
    TDisk* chosen = f.window->currentDisk();
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());

    // Another disk arrives: the navigation waits for the refresh, which finds the chosen partition by
    // its ID; it is the same object as before, so the engine's source is untouched.
    f.window->devicesChanged();
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    f.window->deviceRefreshDue();
    EXPECT_EQ(f.window->sourceTree()->selectedId(), "MemoryDisk_sdb1");
    EXPECT_EQ(f.window->currentDisk(), chosen);
    EXPECT_EQ(f.window->currentDisk(), findDiskOrPartition(*f.window->diskManager(), "MemoryDisk_sdb1"));
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());

    // The disk goes: no row, no source in the window or the engine, and Continue stays off once the
    // refresh ended the navigation lock.
    f.disks->gone.insert("sdb");
    f.window->devicesChanged();
    EXPECT_FALSE(f.window->action("ActionGoBack")->isEnabled());
    f.window->deviceRefreshDue();
    EXPECT_EQ(treeTexts(f.window->sourceTree()), (Texts{"sdc", "  sdc1", "md-set"}));
    EXPECT_EQ(f.window->sourceTree()->selectedId(), "");
    EXPECT_EQ(f.window->currentDisk(), nullptr);
    EXPECT_EQ(f.window->recovery()->getDisk(), nullptr);
    EXPECT_TRUE(f.window->flow().source().empty());
    EXPECT_TRUE(f.window->action("ActionGoBack")->isEnabled());
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    // Nothing holds the disk that went: it is freed.
    EXPECT_EQ(f.window->diskManager()->retiredCount(), 0U);

    // From the check page on, a scan may use the disk: the list waits for the volume page.
    ASSERT_TRUE(f.window->sourceTree()->selectId("MemoryDisk_sdc1"));
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Check);
    const int scans = f.disks->scans;
    f.disks->gone.insert("sdc");
    f.window->devicesChanged();
    f.window->deviceRefreshDue();
    EXPECT_EQ(f.disks->scans, scans);
    EXPECT_NE(f.window->recovery()->getDisk(), nullptr);
    EXPECT_TRUE(f.window->action("ActionGoBack")->isEnabled());
    f.window->wizardGoBack();
    f.window->wizardGoBack();
    ASSERT_EQ(f.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_EQ(f.disks->scans, scans + 1);
    EXPECT_EQ(treeTexts(f.window->sourceTree()), (Texts{"md-set"}));
    EXPECT_EQ(f.window->recovery()->getDisk(), nullptr);
}

// What the source tree highlights is the choice after every refill and in both of the page's modes: a
// media tile that hides the chosen row drops the choice with its highlight, a refresh of the disk list
// keeps both, and while the page chooses where a copy goes it highlights that destination (none at first),
// then the source again once the copy is no longer chosen.
TEST(WizardWindow, TheHighlightIsTheChoiceAfterEveryRefillAndInCopyMode) {
    WizardFixture f({{"main", "visibleScanDiskTools", true}});
    f.toVolumePage();
    DiskTreeView* tree = f.window->sourceTree();
    ASSERT_TRUE(test::clickRow(tree, "MemoryDisk_sdb1"));
    EXPECT_EQ(test::highlightedRow(tree), "MemoryDisk_sdb1");
    EXPECT_EQ(f.window->flow().source().id, "MemoryDisk_sdb1");

    // The optical tile does not list the partition: no highlight, no choice, no way on; nor after
    // going back to the hard-disk tile.
    for (int tile : {2, 0}) {
        f.window->wizardGoBack();
        f.window->mediaChooser()->setSelected(f.window->mediaChooser()->getItem(tile));
        f.window->wizardContinue();
        EXPECT_EQ(test::highlightedRow(tree), "");
        EXPECT_TRUE(f.window->flow().source().empty());
        EXPECT_EQ(f.window->currentDisk(), nullptr);
        EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    }

    // A refresh of the disk list keeps the choice and its highlight.
    ASSERT_TRUE(test::clickRow(tree, "MemoryDisk_sdc1"));
    f.window->devicesChanged();
    f.window->deviceRefreshDue();
    EXPECT_EQ(test::highlightedRow(tree), "MemoryDisk_sdc1");
    EXPECT_EQ(f.window->currentDisk(), findDiskOrPartition(*f.window->diskManager(), "MemoryDisk_sdc1"));

    // The copy's destination: none highlighted at first, then the one clicked, usable or not.
    f.window->wizardContinue();
    ASSERT_TRUE(
        test::selectTile(f.window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskTools)));
    f.window->wizardContinue();
    ASSERT_TRUE(test::selectTile(f.window->diskToolsChooser(), kToolCopyDisk));
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_EQ(test::highlightedRow(tree), "");
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    ASSERT_TRUE(test::clickRow(tree, "MemoryDisk_sdc"));
    EXPECT_EQ(test::highlightedRow(tree), "MemoryDisk_sdc");
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    ASSERT_TRUE(test::clickRow(tree, "MemoryDisk_sdb"));
    EXPECT_EQ(test::highlightedRow(tree), "MemoryDisk_sdb");
    EXPECT_EQ(f.window->recovery()->getDestDisk(),
              findDiskOrPartition(*f.window->diskManager(), "MemoryDisk_sdb"));
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Check);
    QLabel* volume = f.window->findChild<QLabel*>(QStringLiteral("LabelWizardCheckVolume"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text().toStdString(), "   sdc1\n=> sdb");
    f.window->wizardGoBack();
    EXPECT_EQ(test::highlightedRow(tree), "MemoryDisk_sdb");

    // Another tool: the page chooses the source again and highlights it.
    f.window->wizardGoBack();
    ASSERT_EQ(f.window->currentPage(), WizardPage::DiskTools);
    ASSERT_TRUE(test::selectTile(f.window->diskToolsChooser(), kToolViewDisk));
    f.window->wizardGoBack();
    f.window->wizardGoBack();
    ASSERT_EQ(f.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_EQ(test::highlightedRow(tree), "MemoryDisk_sdc1");
    EXPECT_EQ(f.window->flow().source().id, "MemoryDisk_sdc1");
}

// The status bar counts the read errors of the disk chosen, and nothing once no disk is: a count of a
// disk no longer read would not be so. Before any search there are no errors of a search to tell.
TEST(WizardWindow, StatusBarCountsReadErrorsOfTheChosenDiskOnly) {
    WizardFixture f;
    f.toVolumePage();
    auto panel = [&](int i) {
        return f.window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text().toStdString();
    };
    ASSERT_TRUE(test::clickRow(f.window->sourceTree(), "MemoryDisk_sdb1"));
    f.window->TimerStatusTimer();
    EXPECT_EQ(panel(0), trFmt("other_diskerrors", uint64_t{0}));
    EXPECT_EQ(panel(3), "");
    EXPECT_NE(panel(4).find(tr("other_loglines").substr(0, 5)), std::string::npos) << panel(4);
    f.window->wizardGoBack();
    f.window->mediaChooser()->setSelected(f.window->mediaChooser()->getItem(2));
    f.window->TimerStatusTimer();
    EXPECT_EQ(f.window->recovery()->getDisk(), nullptr);
    EXPECT_EQ(panel(0), "");
}

TEST(WizardWindow, WalksToTheCheckPageAndHandsTheChoiceOver) {
    WizardFixture f;
    std::vector<RecoveryStart> started;
    f.window->OnStartRecovery = [&](const RecoveryStart& s) { started.push_back(s); };
    // The RAID tile is refused while RAID sets are off, with a box; the hard-disk tile stays.
    f.window->wizardContinue();
    f.window->mediaChooser()->setSelected(f.window->mediaChooser()->getItem(kRaidMediaIndex));
    ASSERT_EQ(f.asker.asked().size(), 1u);
    EXPECT_EQ(f.asker.asked()[0].text, tr("other_featurenotavailable"));
    EXPECT_EQ(f.window->mediaChooser()->getSelectedIndex(), 0);
    f.window->wizardContinue();
    f.openImage("stick.img");
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    // An image without a file system is a whole disk: no browsing, but the lost-volume scan.
    std::vector<int32_t> tags;
    for (int i = 0; i < f.window->scenarioChooser()->count(); ++i)
        tags.push_back(f.window->scenarioChooser()->getItem(i)->Tag);
    EXPECT_EQ(tags, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(f.window->scenarioChooser()->selected()->Tag, 1);
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Check);
    auto label = [&](const char* name) {
        QLabel* l = f.window->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text().toStdString() : std::string("<none>");
    };
    EXPECT_EQ(label("LabelWizardCheckVolume"), "Image file (stick.img)");
    EXPECT_EQ(label("LabelSearchedFileSystems"), "FAT, NTFS, Raw, ExFAT");
    EXPECT_EQ(label("LabelWizardCheckScenario"), tr("op_deleted"));
    EXPECT_EQ(label("LabelWizardHeaderStep"), "Step 4");
    EXPECT_TRUE(started.empty());
    f.window->wizardContinue();
    EXPECT_EQ(f.window->currentPage(), WizardPage::Results);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].scenario, TScanType::scanDeletedFiles);
    EXPECT_EQ(started[0].sourceId, "ImageDisk_stick.img");
    EXPECT_FALSE(started[0].sourceIsFolder);
    EXPECT_EQ(started[0].fileSystems, f.window->recovery()->getFileSystems());
    EXPECT_NE(started[0].fileSystems & fsBit(TFileSystemType::NTFS), 0u);
    EXPECT_FALSE(f.window->action("ActionContinue")->isVisible());
}

// The scenario page's file systems are folded under their switch: a click opens them (the picture turns
// to "details2"), Space on the switch folds them again ("details1"); what was chosen in them holds while
// they are folded.
TEST(WizardWindow, TheDetailsSwitchShowsAndHidesTheFileSystems) {
    WizardFixture f;
    f.window->wizardContinue();
    f.window->wizardContinue();
    f.openImage("stick.img");
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    auto* switcher = f.window->findChild<DetailsSwitch*>(QStringLiteral("ImageScenarioDetails"));
    auto* panel = f.window->findChild<QWidget*>(QStringLiteral("PanelScenarioDetails"));
    ASSERT_NE(switcher, nullptr);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(switcher->isVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(switcher->pictureName(), "details1");

    QTest::mouseClick(switcher, Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(switcher->pictureName(), "details2");
    EXPECT_EQ(f.log.count("TForm1.ImageScenarioDetailsClick"), 1);
    auto* ntfs = panel->findChild<QAbstractButton*>(QStringLiteral("CheckBoxScenarioNTFS"));
    ASSERT_NE(ntfs, nullptr);
    ASSERT_TRUE(ntfs->isChecked());
    QTest::mouseClick(ntfs, Qt::LeftButton, {}, QPoint(6, ntfs->height() / 2));  // on its box
    EXPECT_FALSE(ntfs->isChecked());

    switcher->setFocus(Qt::TabFocusReason);
    QTest::keyClick(switcher, Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(switcher->pictureName(), "details1");
    EXPECT_EQ(f.log.count("TForm1.ImageScenarioDetailsClick"), 2);
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Check);
    const auto* line = f.window->findChild<QLabel*>(QStringLiteral("LabelSearchedFileSystems"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), "FAT, Raw, ExFAT");
}

// The file systems' switch is there only on the scenarios that search or open file systems: the arrow
// keys walk the tiles, and on the disk diagnostics, the disk tools and the wipe neither the switch nor the
// boxes it opened show; back on a scan, the boxes are open as the switch was left.
TEST(WizardWindow, TheFileSystemsSwitchShowsOnlyWhereFileSystemsAreSearched) {
    WizardFixture f({{"main", "visibleScanDiskDiags", true}, {"main", "visibleScanDiskTools", true}});
    f.window->wizardContinue();
    f.window->wizardContinue();
    f.openImage("stick.img");
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    auto* switcher = f.window->findChild<DetailsSwitch*>(QStringLiteral("ImageScenarioDetails"));
    auto* panel = f.window->findChild<QWidget*>(QStringLiteral("PanelScenarioDetails"));
    ASSERT_TRUE(switcher && panel);
    TChooser* tiles = f.window->scenarioChooser();
    tiles->setFocus(Qt::TabFocusReason);
    auto chosen = [&] {
        return tiles->selected() ? static_cast<TScanType>(tiles->selected()->Tag) : TScanType::scanBrowse;
    };
    for (int i = 0; i < 10; ++i) QTest::keyClick(tiles, Qt::Key_Left);
    std::set<TScanType> seen;
    bool opened = false;
    for (int i = 0; i < 10 && seen.insert(chosen()).second; ++i) {
        const TScanType scenario = chosen();
        SCOPED_TRACE(static_cast<int>(scenario));
        const bool searches = scenario != TScanType::scanDiskDiags && scenario != TScanType::scanDiskTools &&
                              scenario != TScanType::scanWipe;
        EXPECT_EQ(switcher->isVisible(), searches);
        EXPECT_EQ(panel->isVisible(), searches && opened);
        if (searches && !opened) {
            QTest::mouseClick(switcher, Qt::LeftButton);
            opened = true;
            EXPECT_TRUE(panel->isVisible());
        }
        QTest::keyClick(tiles, Qt::Key_Right);
    }
    EXPECT_TRUE(seen.count(TScanType::scanDiskDiags) && seen.count(TScanType::scanDiskTools));
    // Back on the first tile, a scan: the boxes are open again.
    for (int i = 0; i < 10; ++i) QTest::keyClick(tiles, Qt::Key_Left);
    EXPECT_TRUE(switcher->isVisible());
    EXPECT_TRUE(panel->isVisible());
}

TEST(WizardWindow, SaveTreeOffersOnlyVolumesThatLeaveTheSourceAlone) {
    test::CapturedLog log;
    FakeDiskManager manager;
    manager.scanForDisks();
    // Neither an image nor a lost disk receives saved files, even with a mounted partition.
    TempFolder dir;
    const std::string image = dir / "old.img";
    std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');
    TDisk* imageDisk = manager.addImageDisk(image, false);
    ASSERT_NE(imageDisk, nullptr);
    auto imagePart = memoryDisk("old1", TDiskType::Fixed, false);
    imagePart->setMountPoint("/mnt/old");
    imagePart->setDevicePath("/dev/loop9p1");
    imageDisk->addPartition(std::move(imagePart));
    auto lost = memoryDisk("lostdisk", TDiskType::Fixed, true);
    lost->setLost(true);
    auto lostPart = memoryDisk("lost1", TDiskType::Fixed, false);
    lostPart->setMountPoint("/mnt/lost");
    lostPart->setDevicePath("/dev/sdz1");
    lost->addPartition(std::move(lostPart));
    ASSERT_TRUE(manager.addDisk(lost));
    struct Case {
        const char* what;
        std::string source;
        std::set<std::string> unsafe;  // mount points the device check refuses
        Texts rows;
    };
    const Case cases[] = {
        {"no source", "", {}, {"sdb", "sdb1", "sdc", "sdc1"}},
        {"a partition of the fixed disk is the source: the disk has nothing left",
         "MemoryDisk_sdb1",
         {},
         {"sdc", "sdc1"}},
        {"the stick's volume lies on the source", "MemoryDisk_sdb", {"/media/usb"}, {}},
        {"the RAID set is the source", "MemoryDisk_md-set", {}, {"sdb", "sdb1", "sdc", "sdc1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Texts names;
        for (const DiskRow& r :
             saveRows(manager, c.source, true, [&](const std::string& mp) { return !c.unsafe.count(mp); }))
            names.push_back(r.name);
        EXPECT_EQ(names, c.rows);
    }
    Texts noFixed;
    for (const DiskRow& r : saveRows(manager, "", false, {})) noFixed.push_back(r.name);
    EXPECT_EQ(noFixed, (Texts{"sdc", "sdc1"}));

    // Without the right to read the machine's disks, a note says why they are missing.
    SourceTreeInputs in;
    in.machineDisksReadable = false;
    in.folders = {"/home/user/photos"};
    const std::vector<DiskRow> rows = sourceRows(manager, in);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front().kind, DiskRowKind::Note);
    EXPECT_TRUE(rows.front().id.empty());
    EXPECT_EQ(rows.back().kind, DiskRowKind::Folder);
    EXPECT_EQ(rows.back().id, "/home/user/photos");
}

// A loop device over a copy of a disk that sfdisk partitioned (MBR: two primaries, an extended partition
// with three logical ones): the program reads the table and the kernel makes a device of each partition,
// and the source tree lists each partition once, as the system's device, never also as "Part00" of the
// table.
TEST(WizardWindow, ALoopDevicesPartitionsAreListedOnce) {
    SALVOR_PARTITION_IMAGE(image, "mbr.img");
    TempFolder temp;
    const std::string copy = temp / "disk.img";
    ASSERT_EQ(test::runProgram({"cp", "--sparse=always", image, copy}), 0);
    test::LoopDevice loop(copy, true);
    if (loop.path().empty()) GTEST_SKIP() << loop.whyNot();
    test::CapturedLog log;
    TLinuxDiskManager manager;
    ASSERT_TRUE(manager.scanPartitionTables);
    manager.scanForDisks();
    const std::vector<DiskRow> rows = sourceRows(manager, SourceTreeInputs{});
    std::vector<std::string> below;
    bool inLoop = false;
    for (const DiskRow& r : rows) {
        if (r.depth == 0)
            inLoop = findDiskOrPartition(manager, r.id) &&
                     findDiskOrPartition(manager, r.id)->getDevicePath() == loop.path();
        else if (inLoop)
            below.push_back(r.name);
    }
    const std::string n = loop.name();
    EXPECT_EQ(below, (std::vector<std::string>{n + "p1", n + "p2", n + "p3", n + "p5", n + "p6", n + "p7"}));
    manager.clearDisks();
}

// A save folder on anything that writes the source is refused with the warning, by device numbers: the
// system's tables are a made-up sysfs and mountinfo, the devices nodes made for the test.
TEST(WizardWindow, SaveFolderOnTheSourceIsRefusedWithTheWarning) {
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Language().setliffoldername("lang");
    const std::string warning = tr("other_cannotsavetovolume");
    ASSERT_FALSE(warning.empty());
    TempFolder dir;
    auto node = [&](const std::string& name, unsigned maj, unsigned min) {
        std::filesystem::create_directories(dir / "nodes");
        const std::string path = dir / ("nodes/" + name);
        return ::mknod(path.c_str(), S_IFBLK | 0600, makedev(maj, min)) == 0 ? path : std::string();
    };
    const std::string source = node("sdx", 8, 32);
    if (source.empty()) GTEST_SKIP() << "no device nodes can be made here (not root?)";
    auto put = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    };
    SystemTables tables;
    tables.sysDevBlock = dir / "sys/dev/block";
    tables.sysBlock = dir / "sys/block";
    tables.devFolder = dir / "dev";
    tables.mountInfo = dir / "mountinfo";
    std::filesystem::create_directories(tables.devFolder);
    put(tables.sysDevBlock + "/8:32/sdx1/partition", "1\n");
    put(tables.sysDevBlock + "/8:32/sdx1/dev", "8:33\n");
    put(tables.sysDevBlock + "/8:33/holders/dm-3/dev", "253:3\n");
    put(tables.sysDevBlock + "/253:3/holders/md5/dev", "9:5\n");
    put(tables.mountInfo, "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n");

    struct Case {
        const char* what;
        std::string target;
        bool refused;
    };
    const Case cases[] = {
        {"the source device", source, true},
        {"its partition", node("sdx1", 8, 33), true},
        {"a mapping over the partition", node("dm-3", 253, 3), true},
        {"a RAID set over the mapping", node("md5", 9, 5), true},
        {"another disk", node("sdy", 8, 48), false},
        {"another mapping", node("dm-4", 253, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.target.empty());
        EXPECT_EQ(saveTargetRefusal(c.target, source, false, tables), c.refused ? warning : "");
    }

    // An image file: the file itself under any name; a folder opened as a volume: its file system.
    const std::string image = dir / "disk.img";
    std::ofstream(image) << std::string(4096, '\0');
    std::filesystem::create_hard_link(image, dir / "other-name.img");
    EXPECT_EQ(saveTargetRefusal(dir / "other-name.img", image, false), warning);
    EXPECT_EQ(saveTargetRefusal(dir / "recovered", image, false), "");
    EXPECT_EQ(saveTargetRefusal(dir / "recovered/new", dir.path(), true), warning);
    EXPECT_EQ(saveTargetRefusal("/proc/recovered", dir.path(), true), "");
}

TEST(WizardWindow, SavePageRefusesAFolderOnTheSource) {
    WizardFixture f({{"save", "disableSaveDialog", true}});
    f.toVolumePage();
    const std::string image = f.openImage("usb.img");
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::SelectSaveVolume);
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    // The line above the volumes says whether there are any, and where to go when there are none.
    const auto* volumes = f.window->findChild<QTreeWidget*>(QStringLiteral("SaveVolTreeListView"));
    const auto* avail = f.window->findChild<QLabel*>(QStringLiteral("LabelWizardSaveVolAvailDisk"));
    ASSERT_TRUE(volumes && avail);
    EXPECT_EQ(avail->text().toStdString(),
              tr(volumes->topLevelItemCount() > 0 ? "wiz_savevol_availdisk" : "wiz_savevol_novolume"));
    // The image file itself is refused, with the warning (its icon and its title), and the page stays.
    EXPECT_FALSE(f.window->setSaveFolder(image));
    ASSERT_EQ(f.asker.asked().size(), 1u);
    EXPECT_EQ(f.asker.asked()[0].text, tr("other_cannotsavetovolume"));
    EXPECT_EQ(f.asker.asked()[0].kind, QuestionKind::Warning);
    EXPECT_EQ(f.asker.asked()[0].caption, tr("gui_Warning"));
    EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    // A folder beside it is fine and goes to the engine when the page is left.
    const std::string folder = f.dir / "recovered";
    f.files.queuePath(folder);
    f.window->findChild<QAbstractButton*>(QStringLiteral("ButtonUserDefinedSavePath"))->click();
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());
    f.window->wizardContinue();
    EXPECT_EQ(f.window->currentPage(), WizardPage::Scenario);
    EXPECT_EQ(f.window->recovery()->getSavePath().rfind(folder, 0), 0u)
        << f.window->recovery()->getSavePath();
}

// The check page names the save folder for the scans whose results are saved next, not for the
// diagnostics (which save nothing) nor the lost-volume scan (whose volumes get a save folder anew).
TEST(WizardWindow, CheckPageNamesTheSaveFolderOnlyWhereTheScanSavesIntoIt) {
    WizardFixture f({{"save", "disableSaveDialog", true}, {"main", "visibleScanDiskDiags", true}});
    f.toVolumePage();
    f.openImage("stick.img");
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::SelectSaveVolume);
    const std::string folder = f.dir / "recovered";
    f.files.queuePath(folder);
    QTest::mouseClick(f.window->findChild<QAbstractButton*>(QStringLiteral("ButtonUserDefinedSavePath")),
                      Qt::LeftButton);
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    const std::pair<TScanType, bool> cases[] = {{TScanType::scanDeletedFiles, true},
                                                {TScanType::scanLostFiles, true},
                                                {TScanType::scanLostVolumes, false},
                                                {TScanType::scanDiskDiags, false}};
    auto* path = f.window->findChild<QLabel*>(QStringLiteral("LabelSavePath"));
    auto* caption = f.window->findChild<QLabel*>(QStringLiteral("LabelWizardCheckScenarioSavePath"));
    ASSERT_TRUE(path && caption);
    for (const auto& [scenario, named] : cases) {
        SCOPED_TRACE(static_cast<int>(scenario));
        ASSERT_TRUE(test::selectTile(f.window->scenarioChooser(), static_cast<int32_t>(scenario)));
        f.window->wizardContinue();
        ASSERT_EQ(f.window->currentPage(), WizardPage::Check);
        EXPECT_EQ(path->isVisible(), named);
        EXPECT_EQ(caption->isVisible(), named);
        if (named) {
            EXPECT_EQ(path->text().toStdString().rfind(folder, 0), 0u) << path->text().toStdString();
        }
        f.window->wizardGoBack();
        ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    }
}

TEST(WizardWindow, AFolderIsAVolumeToBrowse) {
    WizardFixture f;
    std::vector<RecoveryStart> started;
    f.window->OnStartRecovery = [&](const RecoveryStart& s) { started.push_back(s); };
    f.toVolumePage();
    f.files.queuePath(f.dir.path());
    f.window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenFolder"))->click();
    const std::vector<DiskRow>& rows = f.window->sourceTree()->rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().kind, DiskRowKind::Folder);
    EXPECT_EQ(f.window->sourceTree()->selectedId(), f.dir.path());
    EXPECT_EQ(f.window->recovery()->getDisk(), nullptr);
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());
    f.window->wizardContinue();
    ASSERT_EQ(f.window->scenarioChooser()->count(), 1);
    EXPECT_EQ(f.window->scenarioChooser()->selected()->Tag, static_cast<int32_t>(TScanType::scanBrowse));
    f.window->wizardContinue();
    EXPECT_EQ(f.window->currentPage(), WizardPage::Results);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].sourceIsFolder);
    EXPECT_EQ(started[0].sourceId, f.dir.path());
    EXPECT_EQ(started[0].scenario, TScanType::scanBrowse);
}

// The 'h' key shows and hides the fixed disks on the pages that list disks, not elsewhere.
TEST(WizardWindow, TheHKeyTogglesFixedDisksOnTheDiskPagesOnly) {
    WizardFixture f;
    f.toVolumePage();
    ASSERT_TRUE(f.window->sourceTree()->selectId("MemoryDisk_sdc1"));
    QTest::keyClick(f.window.get(), Qt::Key_H);
    EXPECT_EQ(treeTexts(f.window->sourceTree()), (Texts{"sdc", "  sdc1", "md-set"}));
    EXPECT_FALSE(Config()->readBool("media", "showFixed", true));
    EXPECT_EQ(f.window->sourceTree()->selectedId(), "MemoryDisk_sdc1");
    QTest::keyClick(f.window.get(), Qt::Key_H);
    EXPECT_EQ(treeTexts(f.window->sourceTree()),
              (Texts{"sdb", "  sdb1", "  sdb2", "sdc", "  sdc1", "md-set"}));
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Scenario);
    const int scans = f.disks->scans;
    QTest::keyClick(f.window.get(), Qt::Key_H);
    EXPECT_EQ(f.disks->scans, scans);
    EXPECT_TRUE(Config()->readBool("media", "showFixed", true));
}

// Files that are no disk images, opened through the file dialog on the volume page: each is refused with
// a box saying why, nothing is listed or chosen, and Continue stays off. An image of one block opens.
// Two images named disk.img in two folders, opened one after the other, are both listed, and each row
// names its folder; the one picked is the one the check page names.
TEST(WizardWindow, ImagesOfOneNameReadApartByTheirFolders) {
    WizardFixture f;
    f.toVolumePage();
    for (const char* folder : {"case1", "case2"}) {
        std::filesystem::create_directory(f.dir / folder);
        const std::string image = f.dir / (std::string(folder) + "/disk.img");
        std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');
        f.files.queuePath(image);
        QTest::mouseClick(f.window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenImage")),
                          Qt::LeftButton);
    }
    EXPECT_TRUE(f.asker.asked().empty());
    std::vector<std::string> images;
    for (const std::string& row : treeTexts(f.window->sourceTree()))
        if (row.rfind("Image file", 0) == 0) images.push_back(row);
    EXPECT_EQ(images, (Texts{"Image file (case1/disk.img)", "Image file (case2/disk.img)"}));
    // The last one opened is the choice.
    f.window->wizardContinue();
    f.window->wizardContinue();
    ASSERT_EQ(f.window->currentPage(), WizardPage::Check);
    const auto* volume = f.window->findChild<QLabel*>(QStringLiteral("LabelWizardCheckVolume"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text().toStdString(), "Image file (case2/disk.img)");
}

TEST(WizardWindow, FilesThatAreNoImagesAreRefusedWithTheReason) {
    WizardFixture f;
    f.toVolumePage();
    auto file = [&](const std::string& name, size_t bytes) {
        const std::string path = f.dir / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, '\0');
        return path;
    };
    const std::string folder = f.dir / "folder.img";
    std::filesystem::create_directory(folder);
    const std::string fifo = f.dir / "fifo.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = file("locked.img", 4096);
    ::chmod(locked.c_str(), 0);

    struct Case {
        const char* what;
        std::string path;
        QuestionKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", file("empty.img", 0), QuestionKind::Warning, ""},
        {"one byte", file("one.img", 1), QuestionKind::Warning, ""},
        {"511 bytes", file("short.img", 511), QuestionKind::Warning, ""},
        {"a folder", folder, QuestionKind::Warning, trFmt("other_imagefolder", folder)},
        {"a FIFO", fifo, QuestionKind::Warning, trFmt("other_imagenotfile", fifo)},
        {"unreadable", locked, QuestionKind::Error,
         trFmt("other_imageunreadable", locked, std::strerror(EACCES))},
        {"missing", f.dir / "gone.img", QuestionKind::Error, trFmt("other_imagemissing", f.dir / "gone.img")},
    };
    const std::vector<DiskRow> rowsBefore = f.window->sourceTree()->rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "unreadable" && ::geteuid() == 0) {
            std::cout << "[   NOTE   ] the unreadable file is not tried: root reads it all the same\n";
            continue;
        }
        const size_t asked = f.asker.asked().size();
        f.files.queuePath(c.path);
        f.window->action("ActionLoadImageFile")->trigger();
        ASSERT_EQ(f.asker.asked().size(), asked + 1);
        const ScriptedAsker::Asked& box = f.asker.asked().back();
        EXPECT_EQ(box.kind, c.kind);
        EXPECT_EQ(box.caption, tr(c.kind == QuestionKind::Error ? "gui_Error" : "gui_Warning"));
        if (!c.text.empty()) {
            EXPECT_EQ(box.text, c.text);
        } else {
            const uint64_t bytes = std::filesystem::file_size(c.path);
            EXPECT_EQ(box.text, trFmt("other_imagetoosmall", c.path, bytes));
        }
        EXPECT_EQ(f.window->sourceTree()->rows().size(), rowsBefore.size());
        EXPECT_EQ(f.window->sourceTree()->selectedId(), "");
        EXPECT_EQ(f.window->currentDisk(), nullptr);
        EXPECT_EQ(f.window->recovery()->getDisk(), nullptr);
        EXPECT_FALSE(f.window->action("ActionContinue")->isEnabled());
    }

    // One block is enough to be a disk.
    const std::string block = file("block.img", 512);
    const size_t asked = f.asker.asked().size();
    f.files.queuePath(block);
    f.window->action("ActionLoadImageFile")->trigger();
    EXPECT_EQ(f.asker.asked().size(), asked);
    EXPECT_EQ(f.window->sourceTree()->selectedId(), "ImageDisk_block.img");
    ASSERT_NE(f.window->currentDisk(), nullptr);
    EXPECT_EQ(f.window->currentDisk()->getSize(), 512U);
    EXPECT_TRUE(f.window->action("ActionContinue")->isEnabled());
}

// In test-image mode (SALVORTESTROOT naming the root of make_test_root_images.sh), the volume page lists
// the RAID sets the mode assembles, each with its partitions: two simulated over the partitioned image,
// the RAID 5 sets of the two sets of member images; after a new listing (the H key, twice) the same, under
// the same names, and after a device event the set chosen is still the choice.
TEST(WizardWindow, TestModeListsTheRaidSetsOfTheTestRoot) {
    const std::string root = test::fixtureFolder("testroot");
    std::string whyNot;
    for (const char* name :
         {"images/hfs_2partitions.dmg", "images/win_raid5_3.img", "images/sil_raid5_3.img"})
        if (test::fixtureImage("make_test_root_images.sh", root, name, &whyNot).empty())
            GTEST_SKIP() << whyNot;
    test::ScopedEnv env;
    env.set("SALVORTESTROOT", root);
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Language().setliffoldername("lang");
    // The base manager lists the test disks only, none of the machine's.
    auto window = std::make_unique<TForm1>(asker, files, std::make_unique<TDiskManager>());
    window->setProgressForm(new TProgressForm(window.get()));
    window->show();
    window->wizardContinue();
    window->wizardContinue();
    ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);

    auto listedSets = [&window] {
        // product ID and the number of partitions below it, per RAID set the tree lists
        std::vector<std::string> sets;
        const std::vector<DiskRow>& rows = window->sourceTree()->rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto* raid =
                dynamic_cast<const TRAIDDisk*>(window->diskManager()->findDiskByID(rows[i].id));
            if (!raid || rows[i].depth != 0) continue;
            size_t children = 0;
            while (i + 1 + children < rows.size() && rows[i + 1 + children].depth == 1) ++children;
            sets.push_back(raid->productID() + " " + std::to_string(children));
        }
        return sets;
    };
    const Texts expected{"winraid0 2", "winraid5 2", "winraid5 1", "sil5 0"};
    EXPECT_EQ(listedSets(), expected);
    const Texts texts = treeTexts(window->sourceTree());
    for (const char* name :
         {"Image file (hfs_2partitions.dmg)", "RAIDSIM01_02_Image file (hfs_2partitions.dmg)",
          "Image file (sil_raid5_disk.img)", "FSSIM"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;

    // The sets' rows: ID and name.
    auto setRows = [&window] {
        Texts sets;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == 0 && dynamic_cast<const TRAIDDisk*>(window->diskManager()->findDiskByID(row.id)))
                sets.push_back(row.id + " " + row.name);
        return sets;
    };
    const Texts rowsBefore = setRows();
    ASSERT_EQ(rowsBefore.size(), 4U);

    QTest::keyClick(window.get(), Qt::Key_H);
    QTest::keyClick(window.get(), Qt::Key_H);
    EXPECT_EQ(listedSets(), expected);
    EXPECT_EQ(setRows(), rowsBefore) << "sets whose members did not change keep their names and rows";

    // The set of the win_raid5 images chosen, a device event lists the disks again: the set is the same,
    // under its name, and still the choice; nothing went.
    std::string chosenId;
    for (int32_t i = 0; i < window->diskManager()->getDiskCount(); ++i)
        if (const auto* raid = dynamic_cast<const TRAIDDisk*>(window->diskManager()->getDisk(i));
            raid && raid->getMemberDisk(0, false)->getID() == "ImageDisk_win_raid5_1.img")
            chosenId = raid->getID();
    ASSERT_TRUE(test::clickRow(window->sourceTree(), chosenId));
    TDisk* chosen = window->currentDisk();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->getID(), chosenId);
    Config()->WriteValue("main", "autoRefreshDevices", true);
    window->watchDeviceChanges(false);
    window->setDeviceRefreshDelay(0);
    const int went = log.count("went or changed");
    window->deviceChange()->post({DeviceAction::Arrival, "loop7", false});
    for (int i = 0; i < 20 && (window->deviceRefreshPending() || i < 5); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(window->deviceRefreshPending());
    EXPECT_EQ(setRows(), rowsBefore);
    EXPECT_EQ(test::highlightedRow(window->sourceTree()), chosenId);
    EXPECT_EQ(window->currentDisk(), chosen);
    EXPECT_EQ(log.count("went or changed"), went) << log.all();
    EXPECT_EQ(window->diskManager()->retiredCount(), 0U);
    // A RAID set reads its members, and a simulated member reads an image: no save goes there.
    for (const DiskRow& row : saveRows(*window->diskManager(), "", true, {})) {
        const TDisk* disk = window->diskManager()->findDiskByID(row.id);
        EXPECT_FALSE(dynamic_cast<const TRAIDDisk*>(disk)) << row.name;
        EXPECT_EQ(row.name.find("RAIDSIM"), std::string::npos) << row.name;
    }
    window.reset();
}
