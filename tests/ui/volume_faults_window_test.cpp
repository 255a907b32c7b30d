// What the window says of a volume that could not be read whole, in its real windows on Qt's offscreen
// platform, driven as a user drives them, on a failing disk that faulty_file_fs serves: a folder whose
// listing could not be read is flagged in the tree and in the table, as the probe's listing flags it;
// what a mount went on without is said as the volume is shown and in the scan's finished message and log;
// a partition counts the reads that failed under it and names the disk's bytes; and two volumes a scan
// found at one place are named apart.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/format.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/faulty_image.h"
#include "support/fixture_images.h"
#include "support/passed_over_images.h"
#include "support/run_program.h"
#include "ui/controls/chooser.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/tools/bad_block_notice.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The sector of the image that holds the bytes at a 32-byte folder entry's start; -1 when none does.
int64_t entrySector(const std::string& image, const std::string& bytes) {
    const std::string all = test::readFile(image);
    for (size_t at = all.find(bytes); at != std::string::npos; at = all.find(bytes, at + 1))
        if (at % 32 == 0) return static_cast<int64_t>(at / 512);
    return -1;
}

std::string failingImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_failing_disk_images.sh", test::fixtureFolder("failing"), name, whyNot);
}

// The main window over no machine disks, driven as a user drives it.
struct Window : test::WindowSession {
    explicit Window(const std::vector<Setting>& settings = {}) : WindowSession(settings, TLogLevel::Info) {}

    // From the welcome page to the volume page (on the kind of medium's tile, picked by the arrow keys),
    // where the image is opened through the file dialog; the IDs of the rows at depth (0 disks, 1
    // partitions).
    std::vector<std::string> open(const std::string& image, int32_t depth, int mediaTile = 0) {
        window->wizardContinue();
        TChooser* media = window->mediaChooser();
        media->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < mediaTile; ++i) QTest::keyClick(media, Qt::Key_Right);
        window->wizardContinue();
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
        std::vector<std::string> ids;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == depth && row.kind != DiskRowKind::Note) ids.push_back(row.id);
        return ids;
    }
    // The tree's node below parent whose item has the name (listed first, as the view lists a folder it
    // opens); invalid when there is none.
    QModelIndex node(const QModelIndex& parent, const std::string& name) {
        ResultTreeModel* tree = window->treeModel();
        window->resultTree()->expand(parent);
        window->resultTree()->setCurrentIndex(parent);
        if (!test::waitForTable(*window, ResultTreeModel::itemOf(parent))) return {};
        for (int r = 0; r < tree->rowCount(parent); ++r) {
            const QModelIndex child = tree->index(r, 0, parent);
            if (ResultTreeModel::itemOf(child) && ResultTreeModel::itemOf(child)->getName() == name)
                return child;
        }
        return {};
    }
    std::string text(const QModelIndex& node) const {
        return window->treeModel()->data(node, Qt::DisplayRole).toString().toStdString();
    }
    // The state column of the named row in the table the window shows.
    std::string stateOf(const std::string& name) const {
        ResultTableModel* table = window->tableModel();
        for (int r = 0; r < table->rowCount(); ++r)
            if (TVolumeItem* item = table->itemAt(r); item && item->getName() == name)
                return table->data(table->index(r, ResultTableModel::kStateColumn), Qt::DisplayRole)
                    .toString()
                    .toStdString();
        return "<no row " + name + ">";
    }
};

}  // namespace

// The FAT32 volume of 64 MiB whose folder docs has its one sector unreadable: browsed, and searched for
// deleted files, the tree says "docs (0, Unreadable)" where it said "docs (0)", its tool tip names the
// disk's bytes that could not be read and the table's state column says Unreadable, as the probe's listing
// flags its row; a browse keeps docs, which it dropped as an empty folder. The volume's root, whose own
// sector reads, is flagged nowhere.
TEST(VolumeFaultsWindow, AFolderWhoseListingCouldNotBeReadIsFlaggedInTheTreeAndTheTable) {
    if (const std::string why = test::FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    SALVOR_FIXTURE_IMAGE(image, failingImage, "fat32_folders.img");
    const int64_t docs = entrySector(image, "DOC1    TXT");
    ASSERT_GT(docs, 0);
    test::TempFolder dir;
    test::FaultyDiskImage failing(image, dir / "fuse", static_cast<uint64_t>(docs), 1);
    ASSERT_TRUE(failing.mounted()) << failing.whyNot();
    // Empty folders are left out of the results, as the program's options have it by default.
    Window w({{"optionsform", "autoRemoveEmptyFolders", true}});
    const std::vector<std::string> rows = w.open(failing.disk(), 0);
    ASSERT_EQ(rows.size(), 1U);
    const std::string unreadable = tr("state_unreadable");
    for (const TScanType scenario : {TScanType::scanBrowse, TScanType::scanDeletedFiles}) {
        SCOPED_TRACE(ScanTypeName(scenario));
        ASSERT_TRUE(test::scanRow(*w.window, rows[0], scenario));
        ResultTreeModel* tree = w.window->treeModel();
        QModelIndex volume = tree->index(0, 0);
        if (scenario == TScanType::scanDeletedFiles) volume = w.node(volume, "FAILING");
        ASSERT_TRUE(volume.isValid());
        const QModelIndex folder = w.node(volume, "docs");
        ASSERT_TRUE(folder.isValid()) << "the tree lists no docs below " << w.text(volume);
        // Opened, as a user clicks it in the tree: it shows what it holds, and the tree counts it.
        w.window->resultTree()->setCurrentIndex(folder);
        ASSERT_TRUE(test::waitForTable(*w.window, ResultTreeModel::itemOf(folder)));
        EXPECT_EQ(w.window->tableModel()->rowCount(), 0);
        EXPECT_EQ(w.text(folder), "docs (0, " + unreadable + ")");
        // Pointed at, it names the disk's bytes that could not be read, as the probe's listing does.
        const std::string hint = tree->data(folder, Qt::ToolTipRole).toString().toStdString();
        const uint64_t docsByte = static_cast<uint64_t>(docs) * 512;
        const std::string lost =
            "disk bytes " + std::to_string(docsByte) + "-" + std::to_string(docsByte + 511);
        EXPECT_NE(hint.find(Format(tr("state_unreadable_hint"), lost)), std::string::npos) << hint;
        // Back in the volume's root, where docs is a row.
        w.window->resultTree()->setCurrentIndex(volume);
        ASSERT_TRUE(test::waitForTable(*w.window, ResultTreeModel::itemOf(volume)));
        EXPECT_EQ(w.stateOf("docs"), unreadable);
        EXPECT_EQ(w.stateOf("media"), "");
        EXPECT_EQ(w.stateOf("root1.txt"), "");
        EXPECT_EQ(w.text(volume).find(unreadable), std::string::npos) << w.text(volume);
        EXPECT_FALSE(ResultTreeModel::itemOf(volume)->hasUnreadableData());
    }
}

// A structure the mount goes on without cannot be read: the root of a disc's Joliet tree (genisoimage -J;
// the primary tree holds the same files, under their short names) or its Joliet volume descriptor, the
// header node of an HFS+ volume's catalog (xorriso; nothing can be listed). Browsed, the volume comes with
// a warning that says it, as the probe's ls says it; searched for deleted files, the finished message says
// it, and the progress dialog's log as well. The same volumes read whole say nothing of it.
TEST(VolumeFaultsWindow, WhatAMountPassedOverIsSaidWhereTheVolumeIsShown) {
    if (const std::string why = test::FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    SALVOR_NEED_TOOL("genisoimage");
    SALVOR_NEED_TOOL("xorriso");
    test::TempFolder dir;
    test::PassedOverImages images;
    if (const std::string whyNot = test::PassedOverImages::make(dir.path(), images); !whyNot.empty())
        FAIL() << whyNot;

    struct Case {
        const char* what;
        std::string image;
        int mediaTile;  // the disc's kind of medium lists an ISO image, the hard disk's an HFS+ volume
        test::FaultyDiskImage::BadRange bad;
        std::string fault;
    };
    const Case cases[] = {
        {"Joliet root",
         images.iso,
         2,
         {uint64_t{images.jolietRoot} * 4, 4},
         "the Joliet tree cannot be read: sectors of its root folder at block " +
             std::to_string(images.jolietRoot)},
        {"Joliet volume descriptor",
         images.iso,
         2,
         {17 * 4, 4},
         "the Joliet tree cannot be read: the volume descriptor at block 17, which may be its descriptor, "
         "cannot "
         "be read"},
        {"HFS+ catalog header node",
         images.hfs,
         0,
         {images.catalog / 512, images.nodeBytes / 512},
         "the catalog file cannot be read (sectors of its header node are unreadable)"},
    };
    for (const Case& c : cases) {
        for (const bool sound : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (sound ? ", read whole" : ", failing"));
            const std::string fuse = dir / (std::string(sound ? "sound-" : "failing-") + c.what);
            test::FaultyDiskImage disk(c.image, fuse,
                                       sound ? std::vector<test::FaultyDiskImage::BadRange>{{1u << 30, 1}}
                                             : std::vector<test::FaultyDiskImage::BadRange>{c.bad});
            ASSERT_TRUE(disk.mounted()) << disk.whyNot();
            Window w;
            const std::vector<std::string> rows = w.open(disk.disk(), 0, c.mediaTile);
            ASSERT_EQ(rows.size(), 1U);
            const std::string said = "the volume in " +
                                     findDiskOrPartition(*w.window->diskManager(), rows[0])->getName() +
                                     ": " + c.fault;

            ASSERT_TRUE(test::scanRow(*w.window, rows[0], TScanType::scanBrowse));
            size_t asked = w.asker.asked().size();
            if (sound) {
                EXPECT_EQ(asked, 0U) << w.asker.asked().back().text;
            } else {
                ASSERT_EQ(asked, 1U);
                const ScriptedAsker::Asked& box = w.asker.asked().back();
                EXPECT_EQ(box.kind, QuestionKind::Warning);
                EXPECT_EQ(box.text.rfind(tr("other_browse_volumefaults"), 0), 0U) << box.text;
                EXPECT_TRUE(contains(box.text, said)) << box.text;
            }

            ASSERT_TRUE(test::scanRow(*w.window, rows[0], TScanType::scanDeletedFiles));
            ASSERT_GT(w.asker.asked().size(), asked);
            const ScriptedAsker::Asked& finished = w.asker.asked().back();
            EXPECT_EQ(finished.text.rfind(tr("other_scandeletedfiles_finishedmsg"), 0), 0U) << finished.text;
            EXPECT_EQ(contains(finished.text, tr("other_finishedmsg_volumefaults")), !sound) << finished.text;
            EXPECT_EQ(contains(finished.text, said), !sound) << finished.text;
            EXPECT_EQ(finished.kind, sound ? QuestionKind::Information : QuestionKind::Warning);
            const QListWidget* log = w.window->progressForm()->logList();
            bool logged = false;
            for (int i = 0; i < log->count(); ++i)
                logged = logged || contains(log->item(i)->text().toStdString(), said);
            EXPECT_EQ(logged, !sound);
        }
    }
}

// The failing disk's FAT32 volume in a partition at sector 2048 of a disk, the one sector of its folder
// docs and one of root1.txt unreadable: after a deleted-file scan of the partition and a save of what it
// found, the status bar counts the reads that failed (the reads went to the disk below the partition) and
// the bad-block notice comes, as for a scan of the whole disk; the log names the disk's bytes of docs'
// sector, not the partition's, once, and the scan's summary names the disk's blocks it could not read.
TEST(VolumeFaultsWindow, APartitionCountsTheReadsThatFailedUnderIt) {
    if (const std::string why = test::FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    SALVOR_NEED_TOOL("sfdisk");
    SALVOR_FIXTURE_IMAGE(volume, failingImage, "fat32_folders.img");
    const int64_t docs = entrySector(volume, "DOC1    TXT");
    const int64_t root1 = entrySector(volume, "000000001 R1 ");
    ASSERT_GT(docs, 0);
    ASSERT_GT(root1, 0);
    test::TempFolder dir;
    const std::string image = dir / "disk.img";
    constexpr uint64_t kStart = 2048;
    {
        const std::string bytes = test::readFile(volume);
        std::ofstream out(image, std::ios::binary);
        out << std::string(kStart * 512, '\0') << bytes << std::string(1 << 20, '\0');
    }
    const std::string script =
        "label: dos\nstart=2048, size=" + std::to_string(std::filesystem::file_size(volume) / 512) +
        ", type=c\n";
    ASSERT_EQ(test::runProgram({"sh", "-c",
                                "printf '" + script + "' | '" + test::findProgram("sfdisk") +
                                    "' --no-reread --no-tell-kernel -q '" + image + "'"}),
              0);
    test::FaultyDiskImage failing(
        image, dir / "fuse",
        {{kStart + static_cast<uint64_t>(docs), 1}, {kStart + static_cast<uint64_t>(root1), 1}});
    ASSERT_TRUE(failing.mounted()) << failing.whyNot();

    Window w({{"main", "badBlksPopupEnabled", true}});
    const std::vector<std::string> partitions = w.open(failing.disk(), 1);
    ASSERT_EQ(partitions.size(), 1U);
    TDisk* partition = findDiskOrPartition(*w.window->diskManager(), partitions[0]);
    ASSERT_NE(partition, nullptr);
    uint64_t first = 0;
    TDisk* whole = partition->containingDisk(first);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(first, kStart * 512);
    const uint64_t before = whole->getErrorCounter();

    ASSERT_TRUE(test::scanRow(*w.window, partitions[0], TScanType::scanDeletedFiles));
    const QModelIndex top = w.window->treeModel()->index(0, 0);
    w.window->resultTree()->setCurrentIndex(top);
    ASSERT_TRUE(w.window->treeModel()->setData(top, Qt::Checked, Qt::CheckStateRole));
    w.files.queuePath(dir / "saved");
    QTreeView* view = w.window->resultTree();
    view->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(test::waitForOperation(*w.window));
    ASSERT_TRUE(std::filesystem::is_regular_file(dir / "saved/Deleted/FAILING/root2.txt"));

    // Every read that failed was one of the partition's: what the disk below counted since it was opened.
    const uint64_t failed = whole->getErrorCounter() - before;
    ASSERT_GT(failed, 0U);
    w.window->TimerStatusTimer();
    EXPECT_EQ(w.window->findChild<QLabel*>(QStringLiteral("StatusPanel0"))->text().toStdString(),
              trFmt("other_diskerrors", failed));
    EXPECT_TRUE(w.window->badBlockNotice()->isVisible());
    const uint64_t docsByte = (kStart + static_cast<uint64_t>(docs)) * 512;
    const std::string line = "folder docs: 512 byte(s) of its listing could not be read: disk bytes " +
                             std::to_string(docsByte) + "-" + std::to_string(docsByte + 511);
    EXPECT_EQ(w.log.count(TLogLevel::Error, line), 1) << w.log.all();
    // The scan met both sectors (docs' and root1.txt's first): the disk's blocks.
    const uint64_t low = kStart + static_cast<uint64_t>(std::min(docs, root1));
    const uint64_t high = kStart + static_cast<uint64_t>(std::max(docs, root1));
    const std::string blocks = std::to_string(low) + (high == low + 1 ? "-" : ", ") + std::to_string(high);
    EXPECT_EQ(
        w.log.count(TLogLevel::Error, "the scan could not read 2 block(s) of the disk, zeros stood in for "
                                      "them and what they hold was not searched: blocks " +
                                          blocks),
        1)
        << w.log.all();
}

// The disk of the results tests: the lost-file scan of the whole disk finds the NTFS partition's files
// through its boot sector and the deleted files rebuilt from its records, two volumes at one place, which
// the tree names apart: the rebuilt one says so, beside the volume named by its label (which the rebuilt
// one does not know) as beside the one named by its partition where the label is taken off (ntfslabel; it
// named both "Part00 (NTFS)"). What is saved of each goes into a folder of the name shown.
TEST(VolumeFaultsWindow, TwoVolumesFoundAtOnePlaceAreNamedApart) {
    SALVOR_NEED_TOOL("ntfslabel");
    std::string whyNot;
    const std::string results =
        test::fixtureImage("make_results_images.sh", test::fixtureFolder("results"), "results.img", &whyNot);
    if (results.empty()) GTEST_SKIP() << whyNot;
    // The NTFS volume's label: taken off, or as made (RESNTFS).
    for (const bool labelKept : {false, true}) {
        SCOPED_TRACE(labelKept ? "label kept" : "label taken off");
        test::TempFolder dir;
        const std::string image = dir / "disk.img";
        const std::string ntfs = dir / "ntfs.vol";
        constexpr uint64_t kNtfsStart = 2048, kNtfsSectors = 32768;  // make_results_images.sh
        {
            const std::string bytes = test::readFile(results);
            std::string disk = bytes;
            if (!labelKept) {
                std::ofstream(ntfs, std::ios::binary)
                    << bytes.substr(kNtfsStart * 512, kNtfsSectors * 512) << std::flush;
                ASSERT_EQ(test::runProgram({test::findProgram("ntfslabel"), "-f", ntfs, ""}), 0);
                disk.replace(kNtfsStart * 512, kNtfsSectors * 512, test::readFile(ntfs));
            }
            std::ofstream(image, std::ios::binary) << disk << std::flush;
        }
        Window w;
        const std::string rebuilt = "Part00 (NTFS, " + tr("other_volumerebuilt") + ")";
        const std::vector<std::string> apart = labelKept ? std::vector<std::string>{rebuilt, "RESNTFS"}
                                                         : std::vector<std::string>{"Part00 (NTFS)", rebuilt};
        const std::vector<std::string> disks = w.open(image, 0);
        ASSERT_EQ(disks.size(), 1U);
        ASSERT_TRUE(test::scanRow(*w.window, disks[0], TScanType::scanLostFiles));
        ResultTreeModel* tree = w.window->treeModel();
        const QModelIndex top = tree->index(0, 0);
        w.window->resultTree()->expand(top);
        std::vector<std::string> ntfsNames;
        for (int r = 0; r < tree->rowCount(top); ++r) {
            const QModelIndex v = tree->index(r, 0, top);
            TVolumeItem* item = ResultTreeModel::itemOf(v);
            if (!item || !item->getVolume() || std::string(item->getVolume()->className()) != "TNTFSVolume")
                continue;
            const std::string text = w.text(v);  // "name (count)"
            ntfsNames.push_back(text.substr(0, text.rfind(" (")));
        }
        std::sort(ntfsNames.begin(), ntfsNames.end());
        EXPECT_EQ(ntfsNames, apart);

        // Saved from the tree's top, each volume is a folder of its own.
        w.window->resultTree()->setCurrentIndex(top);
        ASSERT_TRUE(tree->setData(top, Qt::Checked, Qt::CheckStateRole));
        w.files.queuePath(dir / "saved");
        QTreeView* view = w.window->resultTree();
        view->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(test::waitForOperation(*w.window));
        const std::string saved = dir / ("saved/" + tree->data(top, Qt::EditRole).toString().toStdString());
        for (const std::string& name : apart)
            EXPECT_TRUE(std::filesystem::is_directory(saved + "/" + name)) << saved << "/" << name;
    }
}
