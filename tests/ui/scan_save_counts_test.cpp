// What the window says a scan found and a save did, in its real windows on Qt's offscreen platform over
// the whole-disk images of make_results_images.sh (an NTFS and a FAT partition with deleted files): the
// scan's finished message counts what its tree shows; a lost-volume scan's progress counts the volumes
// it found; a save that could write nothing says so, names the files and the log file; a save that meets
// existing files leaves them as the answers say, and counts only what it wrote; a file with a sector that
// cannot be read is saved damaged and named.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/recovery_statistic.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "engine/item_disk_block.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "support/scratch_mounts.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/progress_state.h"
#include "ui/result_models.h"
#include "ui/tools/report_lines.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

std::string resultsImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_results_images.sh", test::fixtureFolder("results"), name, whyNot);
}

const std::set<std::string> kFatDeleted = {"holiday photo.bin", "old notes.txt",
                                           "fat gone with a long name.bin"};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The progress dialog's figure as it closes at an operation's end (hidden, it starts afresh).
class FigureAtClose : public QObject {
public:
    explicit FigureAtClose(TProgressForm* form) : fForm(form) { fForm->installEventFilter(this); }
    ~FigureAtClose() override { fForm->removeEventFilter(this); }
    std::string text;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) text = fForm->percentLabel()->text().toStdString();
        return false;
    }

private:
    TProgressForm* fForm;
};

// The main window over the image, driven as a user drives it.
struct Window : test::WindowSession {

    // Opens the image on the volume page; the IDs of its rows at depth (0 disks, 1 partitions).
    std::vector<std::string> open(const std::string& image, int32_t depth) {
        window->wizardContinue();
        window->wizardContinue();
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
        return rows(depth);
    }
    std::vector<std::string> rows(int32_t depth) const {
        std::vector<std::string> ids;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == depth && row.kind != DiskRowKind::Note) ids.push_back(row.id);
        return ids;
    }
    // Walks the folder tree as a user clicks through it, each folder shown in the table; visit gets each
    // table with the folder's depth in the tree (0 the scan's top, 1 the volumes).
    void forEachTable(const std::function<void(ResultTableModel&, int depth)>& visit) {
        ResultTreeModel* tree = window->treeModel();
        ASSERT_NE(tree, nullptr);
        std::vector<std::pair<QModelIndex, int>> todo{{tree->index(0, 0), 0}};
        while (!todo.empty()) {
            const auto [folder, depth] = todo.back();
            todo.pop_back();
            window->resultTree()->setCurrentIndex(folder);
            ASSERT_TRUE(test::waitForTable(*window, ResultTreeModel::itemOf(folder)));
            visit(*window->tableModel(), depth);
            for (int c = 0; c < tree->rowCount(folder); ++c)
                todo.push_back({tree->index(c, 0, folder), depth + 1});
        }
    }
    // Checks the files of those names in the tables.
    void check(const std::set<std::string>& names) {
        size_t checked = 0;
        forEachTable([&](ResultTableModel& table, int) {
            for (int r = 0; r < table.rowCount(); ++r) {
                TVolumeItem* item = table.itemAt(r);
                if (item && !item->isContainer() && names.count(item->getName()) &&
                    table.setData(table.index(r, 0), Qt::Checked, Qt::CheckStateRole))
                    ++checked;
            }
        });
        EXPECT_EQ(checked, names.size());
    }
    // Ctrl+S in the results table, as a user saves the checked files.
    void pressSave() {
        QTableView* table = window->resultTable();
        table->activateWindow();
        table->setFocus(Qt::OtherFocusReason);
        test::settle();
        QTest::keyClick(table, Qt::Key_S, Qt::ControlModifier);
    }
    // Saves the checked files into folder; the box that ends the save.
    ScriptedAsker::Asked save(const std::string& folder) {
        const size_t before = asker.asked().size();
        files.queuePath(folder);
        pressSave();
        EXPECT_TRUE(test::waitForOperation(*window));
        EXPECT_GT(asker.asked().size(), before);
        return asker.asked().empty() ? ScriptedAsker::Asked{} : asker.asked().back();
    }
};

}  // namespace

// After each deleted-file and lost-file scan of each partition, the finished message counts the files and
// the folders the tree and the tables show (the folders below the volumes): an NTFS deleted-file scan
// shows the live folders that hold its deleted files.
TEST(ScanSaveCounts, TheScansFinishedMessageCountsWhatTheTreeShows) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    struct Case {
        const char* what;
        size_t partition;
        TScanType scenario;
        int64_t files, folders;  // what the fixture holds: -1 where only the tree is compared
    };
    const Case cases[] = {
        {"NTFS deleted files", 0, TScanType::scanDeletedFiles, 2, 2},  // Docs/Old/plan.bin, "ntfs gone.bin"
        {"FAT deleted files", 1, TScanType::scanDeletedFiles, 4, 1},   // three deleted beside Pics/keep.txt
        {"NTFS lost files", 0, TScanType::scanLostFiles, -1, -1},
        {"FAT lost files", 1, TScanType::scanLostFiles, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t asked = w.asker.asked().size();
        FigureAtClose figure(w.window->progressForm());
        ASSERT_TRUE(test::scanRow(*w.window, partitions[c.partition], c.scenario));
        int64_t files = 0, folders = 0;
        w.forEachTable([&](ResultTableModel& table, int depth) {
            for (int r = 0; r < table.rowCount(); ++r) {
                TVolumeItem* item = table.itemAt(r);
                ASSERT_NE(item, nullptr);
                if (!item->isContainer())
                    ++files;
                else if (depth >= 1)
                    ++folders;
            }
        });
        if (c.files >= 0) {
            EXPECT_EQ(files, c.files);
            EXPECT_EQ(folders, c.folders);
        }
        EXPECT_GT(files, 0);
        // A scan after the first asks before it replaces the results: the box is the last question.
        ASSERT_GT(w.asker.asked().size(), asked);
        const std::string& text = w.asker.asked().back().text;
        EXPECT_EQ(
            text.rfind(tr(c.scenario == TScanType::scanDeletedFiles ? "other_scandeletedfiles_finishedmsg"
                                                                    : "other_scanlostfiles_finishedmsg"),
                       0),
            0U)
            << text;
        EXPECT_TRUE(contains(text, trFmt("other_finishedmsg_filesfound", files, folders))) << text;
        // The progress dialog's last figures are the same truths: the whole disk gone over, and the counts
        // of the tree (however short the scan, and after the carving's last file at its end).
        EXPECT_EQ(figure.text, percentText(100));
        EXPECT_EQ(
            w.window->progressForm()->findChild<QLabel*>(QStringLiteral("Label4"))->text().toStdString(),
            trFmt("progressfrm_foundfilesfolders", files, folders));
    }
}

// A volume's folder in the results, saved from the tree by its key, becomes a folder of the name the tree
// shows for it (the volume's label), for NTFS as for FAT; the scan's top folder holds it under that name
// too.
TEST(ScanSaveCounts, AVolumesSavedFolderHasTheNameTheTreeShows) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    test::TempFolder out;
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    struct Case {
        const char* what;
        size_t partition;
        const char* shown;      // the volume's label
        const char* savedFile;  // a deleted file of the volume, below its folder
    };
    const Case cases[] = {{"NTFS", 0, "RESNTFS", "ntfs gone.bin"},
                          {"FAT", 1, "RESFAT", "fat gone with a long name.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::scanRow(*w.window, partitions[c.partition], TScanType::scanDeletedFiles));
        ResultTreeModel* tree = w.window->treeModel();
        QTreeView* view = w.window->resultTree();
        const QModelIndex top = tree->index(0, 0);
        view->expand(top);
        ASSERT_EQ(tree->rowCount(top), 1);
        const QModelIndex volume = tree->index(0, 0, top);
        const std::string text = tree->data(volume, Qt::DisplayRole).toString().toStdString();
        ASSERT_EQ(text.rfind(std::string(c.shown), 0), 0U) << text;
        for (const auto& [node, folder] : {std::pair{volume, std::string(c.what) + "-volume"},
                                           std::pair{top, std::string(c.what) + "-top"}}) {
            view->scrollTo(node);
            w.window->activateWindow();
            test::settle();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(node).center());
            test::settle();
            ASSERT_EQ(view->currentIndex(), node);
            ASSERT_TRUE(view->hasFocus());
            w.files.queuePath(out / folder);
            QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
            ASSERT_TRUE(test::waitForOperation(*w.window));
            const std::string saved = out / folder;
            const std::string volumeFolder =
                node == top
                    ? saved + "/" + tree->data(top, Qt::EditRole).toString().toStdString() + "/" + c.shown
                    : saved + "/" + c.shown;
            EXPECT_TRUE(std::filesystem::is_regular_file(volumeFolder + "/" + c.savedFile)) << volumeFolder;
            size_t entries = 0;
            for (const auto& e : std::filesystem::directory_iterator(saved)) {
                (void)e;
                ++entries;
            }
            EXPECT_EQ(entries, 1U);
        }
    }
}

// The disk whose partition table is gone: the lost-volume scan's progress ends counting the two volumes
// it found, as its finished message does and the volume page lists them.
TEST(ScanSaveCounts, ALostVolumeScansProgressCountsTheVolumesFound) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results-lost.img");
    Window w;
    const std::vector<std::string> disks = w.open(image, 0);
    ASSERT_EQ(disks.size(), 1U);
    ASSERT_TRUE(test::scanRow(*w.window, disks[0], TScanType::scanLostVolumes, WizardPage::SelectVolume));
    ASSERT_EQ(w.rows(1).size(), 2U);
    TProgressForm* progress = w.window->progressForm();
    EXPECT_EQ(progress->findChild<QLabel*>(QStringLiteral("Label5"))->text().toStdString(),
              trFmt("progressfrm_foundvolumesdisks", int64_t{2}, int64_t{0}));
    EXPECT_EQ(progress->findChild<QLabel*>(QStringLiteral("Label4"))->text().toStdString(),
              trFmt("progressfrm_foundfilesfolders", int64_t{0}, int64_t{0}));
    ASSERT_FALSE(w.asker.asked().empty());
    EXPECT_TRUE(contains(w.asker.asked().back().text, trFmt("other_finishedmsg_volumesfound", int64_t{2})))
        << w.asker.asked().back().text;
}

// A lost-file scan of the NTFS partition over 18 blocks the disk cannot read (they are on the image's
// bad-block list: its reads give zeros, as after a failed read): the box that ends the scan counts them,
// as the engine's statistic does, and is a warning. One such block is one block.
TEST(ScanSaveCounts, AScanOverUnreadableBlocksCountsThemInItsBox) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    TDisk* disk = nullptr;
    TDisk* partition = nullptr;
    for (int32_t d = 0; d < w.window->diskManager()->getDiskCount() && !partition; ++d)
        if ((disk = w.window->diskManager()->getDisk(d)))
            for (uint32_t p = 0; p < disk->getPartitionCount(); ++p)
                if (disk->getPartition(p) && disk->getPartition(p)->getID() == partitions[0])
                    partition = disk->getPartition(p);
    ASSERT_NE(partition, nullptr);
    ASSERT_GT(partition->getBlockCount(), 6000U);
    const auto first = static_cast<int64_t>(partition->getParentBaseBlock());
    for (const auto& [from, to] : {std::pair{100, 103}, {2000, 2007}, {5000, 5005}})
        disk->badBlockMan().add(first + from, first + to);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[0], TScanType::scanLostFiles));
    ASSERT_FALSE(w.asker.asked().empty());
    const ScriptedAsker::Asked& box = w.asker.asked().back();
    EXPECT_EQ(box.kind, QuestionKind::Warning);
    EXPECT_TRUE(contains(box.text, trFmt("other_finishedmsg_unreadable", int64_t{18}))) << box.text;
    EXPECT_EQ(w.window->recovery()->getStatistic().UnreadableBlocks.load(), 18U);

    disk->badBlockMan().clear();
    disk->badBlockMan().add(first + 2000, first + 2000);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[0], TScanType::scanLostFiles));
    EXPECT_EQ(w.window->recovery()->getStatistic().UnreadableBlocks.load(), 1U);
    EXPECT_TRUE(contains(w.asker.asked().back().text,
                         "\n1 block of the disk could not be read, so what it holds was not searched."))
        << w.asker.asked().back().text;
}

// Saving the three deleted FAT files into a folder that takes no file: the box counts none saved, names
// each file with the system's reason and the log file to read; a save into a folder that takes them
// then saves all three.
TEST(ScanSaveCounts, ASaveIntoAReadOnlyFolderSavesNothingAndSaysWhyAndWhereToRead) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    test::TempFolder out;
    const std::string readOnly = out / "read-only";
    std::filesystem::create_directories(readOnly);
    test::ScratchMounts mounts;
    if (::geteuid() == 0) {
        if (!test::ScratchMounts::whyNotPossible().empty() || !mounts.readOnlyTmpfs(readOnly))
            GTEST_SKIP() << "no read-only folder for root here: " << mounts.lastError();
    } else {
        std::filesystem::permissions(readOnly,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    Window w;
    const std::string logFile = out / "salvor_log.txt";
    AddTextFileSink(logFile, false, true);
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[1], TScanType::scanDeletedFiles));
    w.check(kFatDeleted);

    const ScriptedAsker::Asked box = w.save(readOnly);
    EXPECT_EQ(box.kind, QuestionKind::Warning);
    EXPECT_EQ(box.text.rfind(trFmt("other_savethread_finishedmsg", int64_t{0}), 0), 0U) << box.text;
    // The folder is named once, each file by its name in it.
    EXPECT_TRUE(contains(box.text, trFmt("other_savethread_notsavedinto", readOnly, int64_t{3}))) << box.text;
    for (const std::string& name : kFatDeleted)
        EXPECT_TRUE(contains(
            box.text, trFmt("other_savethread_failure", name,
                            trFmt("save_failCreate", std::strerror(::geteuid() == 0 ? EROFS : EACCES)))))
            << name << " in " << box.text;
    EXPECT_TRUE(contains(box.text, trFmt("other_finishedmsg_logfile", logFile, int64_t{3}))) << box.text;
    // Nothing was saved there: the box says of no file that it is in the folder. The log file holds each
    // failure.
    EXPECT_FALSE(contains(box.text, trFmt("other_savethread_finishedmsg_folder", readOnly))) << box.text;
    for (const std::string& name : kFatDeleted)
        EXPECT_TRUE(contains(fileText(logFile), readOnly + "/" + name)) << name;

    // What the user does next: another folder, which takes them.
    const ScriptedAsker::Asked next = w.save(out / "writable");
    EXPECT_EQ(next.kind, QuestionKind::Information);
    EXPECT_EQ(next.text, trFmt("other_savethread_finishedmsg", int64_t{3}) + "\n" +
                             trFmt("other_savethread_finishedmsg_folder", out / "writable"))
        << next.text;
    for (const std::string& name : kFatDeleted)
        EXPECT_TRUE(std::filesystem::is_regular_file(out / "writable/" + name));
}

// A save into a folder that holds files of the same names, renaming off: the overwrite question, answered
// "no to all" at the first file, leaves every file as it was and asks no more; the box counts none saved
// and no error. Saved again with "yes" and then "yes to all", the files are replaced and counted.
TEST(ScanSaveCounts, ExistingFilesFollowTheOverwriteAnswersAndTheCountsFollowThem) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    test::TempFolder out;
    const std::string target = out / "target";
    std::filesystem::create_directories(target);
    for (const std::string& name : kFatDeleted) std::ofstream(target + "/" + name) << "old";
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[1], TScanType::scanDeletedFiles));
    w.check(kFatDeleted);
    w.window->recovery()->setOption(false, roAutoRename);

    const size_t asked = w.asker.asked().size();
    w.asker.queueAnswer(kResultNoToAll);
    const ScriptedAsker::Asked box = w.save(target);
    ASSERT_EQ(w.asker.asked().size(), asked + 2);  // one question, then the box
    EXPECT_EQ(w.asker.asked()[asked].caption, tr("other_fileexists"));
    for (const std::string& name : kFatDeleted) EXPECT_EQ(fileText(target + "/" + name), "old") << name;
    // Nothing written, nothing failed: no folder to point to, no error to name.
    EXPECT_EQ(box.text, trFmt("other_savethread_finishedmsg", int64_t{0}));
    EXPECT_EQ(box.kind, QuestionKind::Information);

    w.asker.queueAnswer(kResultYes);
    w.asker.queueAnswer(kResultYesToAll);
    FigureAtClose figure(w.window->progressForm());
    const ScriptedAsker::Asked replaced = w.save(target);
    EXPECT_EQ(w.asker.asked().size(), asked + 5);  // two questions, then the box
    EXPECT_EQ(replaced.text.rfind(trFmt("other_savethread_finishedmsg", int64_t{3}), 0), 0U) << replaced.text;
    for (const std::string& name : kFatDeleted) EXPECT_NE(fileText(target + "/" + name), "old") << name;
    // A save that went through its selection ends on 100 %, also when it is too short for a figure to
    // pass the thinning.
    EXPECT_EQ(figure.text, percentText(100));
}

namespace {

// The disk block at the index'th block of the item's data becomes one a failing disk could not read: the
// image's bad-block list holds it (its reads give zeros, as after a failed read), and the caches over the
// image forget what they read. False when the item's data have no place on the disk.
bool makeUnreadable(TVolumeItem* item, uint64_t index) {
    uint64_t block = 0;
    TDisk* disk = itemDataBlockOnBottomDisk(item, index, block);
    if (!disk) return false;
    disk->badBlockMan().add(static_cast<int64_t>(block), static_cast<int64_t>(block));
    return true;
}

}  // namespace

// A deleted file with a sector that cannot be read: the save writes it with zeros there and goes on. The
// box that ends the save counts it as saved damaged, never among the files saved whole nor as not saved,
// names it with the file's unreadable bytes and the log file, which has them too; the results show it
// damaged. Saved again into another folder, it is said again.
TEST(ScanSaveCounts, AFileWithAnUnreadableSectorIsSavedDamagedAndNamed) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    test::TempFolder out;
    Window w;
    const std::string logFile = out / "salvor_log.txt";
    AddTextFileSink(logFile, false, true);
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[1], TScanType::scanDeletedFiles));
    const std::string name = "holiday photo.bin";  // 7000 bytes
    w.check({name});
    TVolumeItem* item = nullptr;
    w.forEachTable([&](ResultTableModel& table, int) {
        for (int r = 0; r < table.rowCount(); ++r)
            if (TVolumeItem* i = table.itemAt(r); i && i->getName() == name) item = i;
    });
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(itemStatesOf(item).unreadable);
    ASSERT_TRUE(makeUnreadable(item, 1));

    for (const char* folder : {"saved", "again"}) {
        SCOPED_TRACE(folder);
        const std::string target = out / folder;
        const ScriptedAsker::Asked box = w.save(target);
        EXPECT_EQ(box.kind, QuestionKind::Warning);
        EXPECT_EQ(box.text.rfind(trFmt("other_savethread_finishedmsg", int64_t{0}), 0), 0U) << box.text;
        // The one file written is in the folder, damaged: said in that order.
        EXPECT_TRUE(contains(box.text, trFmt("other_savethread_damaged", int64_t{1}) + "\n" +
                                           trFmt("other_savethread_finishedmsg_folder1", target)))
            << box.text;
        EXPECT_FALSE(contains(box.text, trFmt("other_savethread_notsaved", int64_t{1}))) << box.text;
        EXPECT_TRUE(contains(box.text, trFmt("other_savethread_failure", name,
                                             trFmt("save_failUnreadable", int64_t{512}, int64_t{7000},
                                                   std::string("512-1023")))))
            << box.text;
        // One file went wrong: the log file names it.
        EXPECT_TRUE(contains(box.text, trFmt("other_finishedmsg_logfile", logFile, int64_t{1}))) << box.text;
        const std::string saved = fileText(target + "/" + name);
        ASSERT_EQ(saved.size(), 7000U);
        EXPECT_EQ(saved.substr(512, 512), std::string(512, '\0'));
        EXPECT_NE(saved.substr(0, 512), std::string(512, '\0'));
        EXPECT_TRUE(contains(fileText(logFile), target + "/" + name + ": unreadable bytes 512-1023"));
    }
    // Its sectors that could not be read are zeros: the State column says Unreadable, as the probe's ls.
    EXPECT_TRUE(itemStatesOf(item).unreadable);
    // The scan report has the unreadable bytes of the file.
    size_t reported = 0;
    for (const std::string& line : extractReportLines(logFile).lines)
        if (contains(line, name + ": unreadable bytes 512-1023")) ++reported;
    EXPECT_EQ(reported, 2U);
}

// A folder whose sector cannot be read when the save lists it (the FAT volume browsed, Pics checked in
// the table of the root before it was opened): the box that ends the save counts it as not saved and
// names it with why and the disk bytes that could not be read, never a save of nothing with no error; the
// folder is made.
TEST(ScanSaveCounts, AFolderThatCannotBeReadWholeIsNamedAsNotSaved) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    test::TempFolder out;
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[1], TScanType::scanBrowse));
    ResultTreeModel* tree = w.window->treeModel();
    ASSERT_NE(tree, nullptr);
    const QModelIndex root = tree->index(0, 0);
    w.window->resultTree()->setCurrentIndex(root);
    ASSERT_TRUE(test::waitForTable(*w.window, ResultTreeModel::itemOf(root)));
    ResultTableModel& table = *w.window->tableModel();
    TVolumeItem* pics = nullptr;
    for (int r = 0; r < table.rowCount(); ++r)
        if (TVolumeItem* i = table.itemAt(r); i && i->getName() == "Pics") {
            pics = i;
            ASSERT_TRUE(table.setData(table.index(r, 0), Qt::Checked, Qt::CheckStateRole));
        }
    ASSERT_NE(pics, nullptr);
    ASSERT_FALSE(pics->childrenLoaded()) << "the folder was listed before its sector went bad";
    uint64_t block = 0;
    const TDisk* bottom = itemDataBlockOnBottomDisk(pics, 0, block);
    ASSERT_TRUE(bottom && makeUnreadable(pics, 0));
    const uint64_t firstByte = block * bottom->getBlockSize();
    const std::string lost = "disk bytes " + std::to_string(firstByte) + "-" +
                             std::to_string(firstByte + bottom->getBlockSize() - 1);

    const std::string target = out / "saved";
    const ScriptedAsker::Asked box = w.save(target);
    EXPECT_EQ(box.kind, QuestionKind::Warning);
    EXPECT_EQ(box.text.rfind(trFmt("other_savethread_finishedmsg", int64_t{0}), 0), 0U) << box.text;
    EXPECT_TRUE(contains(box.text, trFmt("other_savethread_notsavedinto", target, int64_t{1}))) << box.text;
    EXPECT_TRUE(contains(
        box.text, trFmt("other_savethread_failure", "Pics", trFmt("save_failFolderUnreadableAt", lost))))
        << box.text;
    EXPECT_TRUE(std::filesystem::is_directory(target + "/Pics"));
}

namespace {

const std::map<std::string, size_t> kFatDeletedSizes = {
    {"holiday photo.bin", 7000}, {"old notes.txt", 2200}, {"fat gone with a long name.bin", 5000}};

// The files in a folder with their sizes.
std::map<std::string, size_t> filesIn(const std::string& folder) {
    std::map<std::string, size_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.emplace(entry.path().filename().string(), entry.file_size());
    return files;
}

// The files of the map whole in the folder, and their bytes.
std::pair<int64_t, int64_t> wholeFilesIn(const std::string& folder) {
    int64_t files = 0, bytes = 0;
    for (const auto& [name, size] : filesIn(folder))
        if (kFatDeletedSizes.count(name) && kFatDeletedSizes.at(name) == size) {
            ++files;
            bytes += static_cast<int64_t>(size);
        }
    return {files, bytes};
}

std::string label5(TForm1& window) {
    return window.progressForm()->findChild<QLabel*>(QStringLiteral("Label5"))->text().toStdString();
}

}  // namespace

// Saving the three deleted FAT files into a folder with room for one: the disk-full question names the
// file with its size and the free space in a unit that shows them, while the progress behind it counts the
// files written so far; its "yes" takes another folder from the save-target dialog, where the save goes on.
// Every file is saved once, the part written into the full folder is gone, and the box names both folders
// with the files each received.
TEST(ScanSaveCounts, TheDiskFullQuestionsYesGoesOnIntoTheFolderChosen) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    test::TempFolder out;
    const std::string full = out / "full";
    const std::string roomy = out / "roomy";
    std::filesystem::create_directories(full);
    std::filesystem::create_directories(roomy);
    test::ScratchMounts mounts;
    // Two pages: the first file fills them.
    ASSERT_TRUE(mounts.tmpfs(full, "8k")) << mounts.lastError();
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[1], TScanType::scanDeletedFiles));
    w.check(kFatDeleted);

    std::string countsAtQuestion, countsOnDisk;
    w.asker.whileAsked = [&](const std::string& caption, const std::string&) {
        if (caption != tr("gui_Error")) return;
        countsAtQuestion = label5(*w.window);
        const auto [files, bytes] = wholeFilesIn(full);
        countsOnDisk = itemCountsText(files, 3, bytes, 14200);
    };
    const size_t asked = w.asker.asked().size();
    w.asker.queueAnswer(kResultYes);
    w.files.queuePath(full);   // the save's own dialog
    w.files.queuePath(roomy);  // the one the question opens
    w.pressSave();
    ASSERT_TRUE(test::waitForOperation(*w.window));
    const ScriptedAsker::Asked box = w.asker.asked().back();
    ASSERT_EQ(w.asker.asked().size(), asked + 2);  // the question, then the box
    const ScriptedAsker::Asked& question = w.asker.asked()[asked];
    EXPECT_EQ(question.caption, tr("gui_Error"));
    EXPECT_FALSE(contains(question.text, "MiB")) << question.text;
    size_t sizesNamed = 0;
    for (const auto& [name, size] : kFatDeletedSizes)
        if (contains(question.text, FormatSize(size) + " are needed")) ++sizesNamed;
    EXPECT_EQ(sizesNamed, 1U) << question.text;
    EXPECT_EQ(countsAtQuestion, countsOnDisk);
    EXPECT_EQ(w.window->recovery()->getSavePath(), roomy);

    std::map<std::string, size_t> saved;
    for (const std::string& folder : {full, roomy})
        for (const auto& [name, size] : filesIn(folder))
            EXPECT_TRUE(saved.emplace(name, size).second) << name << " saved twice";
    EXPECT_EQ(saved, kFatDeletedSizes);
    const int64_t inFull = static_cast<int64_t>(filesIn(full).size());
    const int64_t inRoomy = static_cast<int64_t>(filesIn(roomy).size());
    ASSERT_GT(inFull, 0);
    ASSERT_GT(inRoomy, 0);
    EXPECT_EQ(box.text, trFmt("other_savethread_finishedmsg", int64_t{3}) + "\n" +
                            tr("other_savethread_finishedmsg_folders") + "\n" +
                            trFmt("other_savethread_folderfiles", full, inFull) + "\n" +
                            trFmt("other_savethread_folderfiles", roomy, inRoomy))
        << box.text;
    EXPECT_EQ(box.kind, QuestionKind::Information) << box.text;
}

// The same save into the full folder answered "ignore" (each file that does not fit is left out) and
// "cancel" (the save stops at the first): no part of a file is left there under its name, and the box
// counts the files there, names those not saved with why, and says where the saved ones are.
TEST(ScanSaveCounts, AFullFoldersIgnoreAndCancelLeaveWhatTheBoxCounts) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    test::TempFolder out;
    Window w;
    const std::vector<std::string> partitions = w.open(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(test::scanRow(*w.window, partitions[1], TScanType::scanDeletedFiles));
    w.check(kFatDeleted);
    struct Case {
        const char* what;
        int32_t answer;
    };
    for (const Case& c : {Case{"ignore", kResultIgnore}, Case{"cancel", kResultCancel}}) {
        SCOPED_TRACE(c.what);
        const std::string full = out / c.what;
        std::filesystem::create_directories(full);
        test::ScratchMounts mounts;
        ASSERT_TRUE(mounts.tmpfs(full, "8k")) << mounts.lastError();
        const bool cancel = c.answer == kResultCancel;
        // Two pages: whichever file comes first fills them, and each of the two others is asked about
        // (cancel: the first of them).
        const size_t questions = cancel ? 1 : 2;
        const size_t asked = w.asker.asked().size();
        for (size_t i = 0; i < questions; ++i) w.asker.queueAnswer(c.answer);
        const ScriptedAsker::Asked box = w.save(full);
        ASSERT_EQ(w.asker.asked().size(), asked + questions + 1);
        for (size_t i = asked; i < asked + questions; ++i)
            EXPECT_EQ(w.asker.asked()[i].caption, tr("gui_Error"));

        // On the disk: whole files only.
        const std::map<std::string, size_t> there = filesIn(full);
        for (const auto& [name, size] : there) {
            ASSERT_EQ(kFatDeletedSizes.count(name), 1U) << name;
            EXPECT_EQ(size, kFatDeletedSizes.at(name)) << name << " is a part";
        }
        const auto written = static_cast<int64_t>(there.size());
        ASSERT_EQ(written, 1);
        EXPECT_EQ(box.text.rfind(trFmt("other_savethread_finishedmsg", written) + "\n" +
                                     trFmt(written == 1 ? "other_savethread_finishedmsg_folder1"
                                                        : "other_savethread_finishedmsg_folder",
                                           full) +
                                     "\n",
                                 0),
                  0U)
            << box.text;
        // Ignore: every file left out is named; cancel: the one the save stopped at.
        const int64_t named = cancel ? 1 : 3 - written;
        EXPECT_TRUE(contains(box.text, trFmt("other_savethread_notsaved", named) + "\n")) << box.text;
        int64_t failures = 0;
        for (const auto& [name, size] : kFatDeletedSizes)
            if (contains(box.text, trFmt("other_savethread_failure", name,
                                         tr(cancel ? "save_failCancelled" : "save_failFull")))) {
                EXPECT_EQ(there.count(name), 0U) << name;
                ++failures;
            }
        EXPECT_EQ(failures, named) << box.text;
        EXPECT_EQ(contains(box.text, tr("other_finishedmsg_cancelled")), cancel) << box.text;
        EXPECT_EQ(box.kind, cancel ? QuestionKind::Information : QuestionKind::Warning);
    }
}
