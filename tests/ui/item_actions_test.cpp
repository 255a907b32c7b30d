// The item actions of the results in the real window on Qt's offscreen platform, on a FAT image made by
// mkfs.fat and mtools: folder reports (to a file, and into the running log where the scan report finds
// them), wiping deleted items (The Sleuth Kit reads the image afterwards), skip marks, opening a file
// through its temporary copy, the parent folder, and renaming and resizing an item in memory only.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/language.h"
#include "core/logger.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "support/run_program.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/item_actions.h"
#include "ui/items_session.h"  // tests/ui
#include "ui/main_window.h"
#include "ui/popup_menus.h"  // tests/ui
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/tools/report_lines.h"
#include "ui/tools/report_window.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

// Live files of the image (path -> content tag of make_item_action_images.sh) and the deleted ones.
const std::map<std::string, std::string> kLive = {
    {"Docs/live.txt", "L"}, {"Docs/keep.bin", "K"}, {"top.txt", "T"}, {"notes.txt.$efs", "E"}};
const std::set<std::string> kDeletedTags = {"G", "W"};

using test::itemsImage;

bool haveSleuthKit() {
    return test::runProgram({"sh", "-c", "command -v icat && command -v fls"}) == 0;
}

using test::fileText;

// The regular files fls lists (path -> inode), live or deleted.
std::map<std::string, std::string> flsFiles(const std::string& image, bool deletedOnly) {
    std::map<std::string, std::string> files;
    std::vector<std::string> args = {"fls", "-r", "-p"};
    if (deletedOnly) args.push_back("-d");
    args.push_back(image);
    std::string listing;
    if (test::runProgram(args, &listing) != 0) return files;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("r/r", 0) != 0 || line.find("(Volume Label Entry)") != std::string::npos) continue;
        const size_t tab = line.find('\t');
        const size_t colon = line.find(':');
        if (tab == std::string::npos || colon == std::string::npos || colon > tab) continue;
        const size_t space = line.rfind(' ', colon);
        files[line.substr(tab + 1)] = line.substr(space + 1, colon - space - 1);
    }
    return files;
}

std::string icat(const std::string& image, const std::string& inode) {
    std::string content;
    test::runProgram({"icat", image, inode}, &content);
    return content;
}

// The first line of a file's generated content with the tag, which holds nowhere else on the image.
std::string contentMark(const std::string& tag) {
    return "000000002 " + tag + " ";
}

using Session = test::ItemsSession;

}  // namespace

// A report of the volume's top folder lists as many files as fls finds on the image (live and deleted)
// and every live one by name; the file gets the header and the footer. Written into the running log, the
// same report is part of the scan report.
TEST(ItemActions, FolderReportsListWhatTheSleuthKitFinds) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    if (!haveSleuthKit()) GTEST_SKIP() << "The Sleuth Kit (fls) is not installed";
    // As the program starts without a company in its settings.
    Session s(fixture, {{{"about", "company"}, ""}});
    const std::string logFile = s.temp / "run.log";
    Logger().AddSink(std::make_unique<TTextFileLogSink>(TLogLevel::Debug, false, false, logFile));
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    const std::map<std::string, std::string> oracle = flsFiles(s.image, false);
    ASSERT_EQ(oracle.size(), 6U);
    // The report is of the folder the user works on in the tree.
    s.window->resultTree()->setCurrentIndex(s.window->treeModel()->index(0, 0));
    ASSERT_NO_FATAL_FAILURE(test::focus(s.window->resultTree()));

    // To a file: the name comes from the save dialog; cancelling writes nothing.
    s.window->action("ActionSaveFolderReport")->trigger();
    EXPECT_FALSE(s.window->operationRunning());
    const std::string html = s.temp / "report.html";
    s.files.queuePath(html);
    s.window->action("ActionSaveFolderReport")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_EQ(s.files.requests().back().fileName, "report.html");
    const std::string report = fileText(html);
    size_t rows = 0;
    for (size_t at = report.find("<tr> <td><small>"); at != std::string::npos;
         at = report.find("<tr> <td><small>", at + 1))
        ++rows;
    EXPECT_EQ(rows, oracle.size()) << report;
    for (const auto& [path, tag] : kLive) {
        const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        EXPECT_NE(report.find("<small>" + name + "</small>"), std::string::npos) << name;
    }
    EXPECT_NE(report.find("Folder report of "), std::string::npos);
    EXPECT_NE(report.find("<br>" + s.window->windowTitle().toStdString()), std::string::npos);
    // Neither year nor company is set: no copyright line, and no empty one either.
    EXPECT_EQ(report.find("Copyright (c)"), std::string::npos) << report;
    // The finished box says where the report is.
    ASSERT_FALSE(s.asker.asked().empty());
    EXPECT_EQ(s.asker.asked().back().text,
              tr("other_CreateFolderReportThread_finishedmsg") + "\n" +
                  trFmt("other_CreateFolderReportThread_finishedmsg_file", html));

    // A file that cannot be made: logged, and no report starts.
    s.files.queuePath(s.temp / "no such folder/r.html");
    s.window->action("ActionSaveFolderReport")->trigger();
    EXPECT_FALSE(s.window->operationRunning());
    EXPECT_TRUE(s.log.has(TLogLevel::Error, "TTextReaderWriter.CreationError, filename="));

    // Into the log: the scan report's lines hold every listed file, and the box names the log file.
    s.window->action("ActionAddToScanReport")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(s.asker.asked().back().text,
              tr("other_CreateFolderReportThread_finishedmsg") + "\n" +
                  trFmt("other_CreateFolderReportThread_finishedmsg_log", logFile));
    const ExtractedReport scanReport = extractReportLines(logFile);
    ASSERT_FALSE(scanReport.error);
    std::string lines;
    for (const std::string& line : scanReport.lines) lines += line + "\n";
    for (const auto& [path, tag] : kLive) {
        const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        EXPECT_NE(lines.find(name + " "), std::string::npos) << name << " not in\n" << lines;
    }
    EXPECT_NE(lines.find("Folder report of "), std::string::npos) << lines;
    s.window->viewScanReportAction();
    ASSERT_NE(s.window->reportForm(), nullptr);
    EXPECT_TRUE(s.window->reportForm()->memo()->toPlainText().contains(QStringLiteral("keep.bin")));
}

// Two deleted files are wiped after the question: nothing of their content is left on the image, the
// live files read as before, and the wipe report lists both. Answering "No" to the warning of a lost
// volume leaves the image as it was.
TEST(ItemActions, WipingDeletedItemsLeavesNothingOfThemAndTheLiveFilesAsTheyWere) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    if (!haveSleuthKit()) GTEST_SKIP() << "The Sleuth Kit (fls, icat) is not installed";
    Session s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    const std::map<std::string, std::string> liveBefore = flsFiles(s.image, false);
    std::map<std::string, std::string> contentBefore;
    for (const auto& [path, tag] : kLive) {
        ASSERT_EQ(liveBefore.count(path), 1U) << path;
        contentBefore[path] = icat(s.image, liveBefore.at(path));
    }
    const std::string before = s.imageBytes();
    for (const std::string& tag : kDeletedTags)
        ASSERT_NE(before.find(contentMark(tag)), std::string::npos) << tag;

    TVolumeItem* gone = s.check("_one.bin");
    TVolumeItem* wiped = s.check("wiped away.txt");
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(wiped, nullptr);
    ASSERT_TRUE(gone->isDeleted() && wiped->isDeleted());

    // The volume the items lie on counts as lost: its warning, and "No" leaves everything.
    TVolumeItem* root = gone;
    while (root->getParent() && !root->hasFlag(TVolumeItem::IS_FS_ROOT)) root = root->getParent();
    root->setFlag(TVolumeItem::LOST, true);
    s.asker.queueAnswer(kResultNo);
    s.window->action("ActionWipeItem")->trigger();
    EXPECT_FALSE(s.window->operationRunning());
    ASSERT_FALSE(s.asker.asked().empty());
    EXPECT_EQ(s.asker.asked().back().text,
              trFmt("other_wipedeletedLostwarning", root->getVolume()->getName()));
    EXPECT_EQ(s.imageBytes(), before);
    root->setFlag(TVolumeItem::LOST, false);

    s.window->recovery()->getWipeParams().createReport = true;
    s.asker.queueAnswer(kResultYes);
    s.window->action("ActionWipeItem")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    bool confirmed = false;
    for (const ScriptedAsker::Asked& q : s.asker.asked())
        confirmed = confirmed || (q.text == tr("other_wipeconfirmation") && q.answer == kResultYes);
    EXPECT_TRUE(confirmed);

    const std::string after = s.imageBytes();
    for (const std::string& tag : kDeletedTags)
        EXPECT_EQ(after.find(contentMark(tag)), std::string::npos) << tag << " is still on the image";
    for (const auto& [path, inode] : flsFiles(s.image, true)) {
        const std::string left = icat(s.image, inode);
        for (const std::string& tag : kDeletedTags)
            EXPECT_EQ(left.find(contentMark(tag)), std::string::npos) << path;
    }
    const std::map<std::string, std::string> liveAfter = flsFiles(s.image, false);
    for (const auto& [path, tag] : kLive) {
        ASSERT_EQ(liveAfter.count(path), 1U) << path;
        EXPECT_TRUE(icat(s.image, liveAfter.at(path)) == contentBefore.at(path)) << path;
    }

    ASSERT_NE(s.window->wipeReportForm(), nullptr);
    EXPECT_TRUE(s.window->wipeReportForm()->isVisible());
    const QString text = s.window->wipeReportForm()->memo()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("_one.bin"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("wiped away.txt"))) << text.toStdString();
}

// Skipping marks every selected item; skipping them again gives each its flags back.
TEST(ItemActions, SkippingTwiceRestoresTheFlags) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Session s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    TVolumeItem* a = s.check("top.txt");
    TVolumeItem* b = s.check("wiped away.txt");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint32_t flagsA = a->getFlags(), flagsB = b->getFlags();
    s.window->action("ActionSkipItem")->trigger();
    EXPECT_TRUE(a->hasFlag(TVolumeItem::SKIPFOREACH));
    EXPECT_TRUE(b->hasFlag(TVolumeItem::SKIPFOREACH));
    const int row = s.showRowOf("top.txt");
    ASSERT_GE(row, 0);
    EXPECT_EQ(s.window->tableModel()->data(s.window->tableModel()->index(row, 2), Qt::DisplayRole).toString(),
              "skip");
    s.window->action("ActionSkipItem")->trigger();
    EXPECT_EQ(a->getFlags(), flagsA);
    EXPECT_EQ(b->getFlags(), flagsB);
}

// Opening a file saves its copy into the engine's temporary folder after the question and has the
// desktop open the copy; yes-to-all stops the question for the next one. A folder opens in the views,
// and the parent folder goes back up. Neither writes to the image.
TEST(ItemActions, OpeningAFileOpensItsTemporaryCopy) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Session s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    const std::string before = s.imageBytes();
    ASSERT_NE(s.select("top.txt"), nullptr);
    const std::string saveFolder = s.window->recovery()->getSavePath();

    s.asker.queueAnswer(kResultNo);
    s.window->action("ActionOpenItem")->trigger();
    EXPECT_FALSE(s.window->operationRunning());
    EXPECT_TRUE(s.desktop.opened().empty());

    s.asker.queueAnswer(kResultYesToAll);
    const size_t asked = s.asker.asked().size();
    s.window->action("ActionOpenItem")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_EQ(s.asker.asked().size(), asked + 1);
    EXPECT_EQ(s.asker.asked().back().caption, tr("other_question"));
    const std::filesystem::path copy = std::filesystem::path(s.window->recovery()->getTempPath()) / "top.txt";
    ASSERT_EQ(s.desktop.opened(), std::vector<std::string>{copy.string()});
    const std::string content = fileText(copy);
    EXPECT_EQ(content.size(), 1500U);
    EXPECT_EQ(content.rfind("000000001 T ", 0), 0U);
    EXPECT_EQ(s.window->recovery()->getSavePath(), saveFolder);

    ASSERT_NE(s.select("live.txt"), nullptr);
    s.window->action("ActionOpenItem")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(s.asker.asked().size(), asked + 1);
    EXPECT_EQ(s.desktop.opened().size(), 2U);

    // The folder Docs is shown, then its parent again.
    ASSERT_NE(s.select("Docs"), nullptr);
    const QModelIndex volume = s.window->resultTree()->currentIndex();
    s.window->action("ActionOpenItem")->trigger();
    test::settle();
    EXPECT_EQ(ResultTreeModel::itemOf(s.window->resultTree()->currentIndex())->getName(), "Docs");
    s.window->action("ActionParentFolder")->trigger();
    EXPECT_EQ(s.window->resultTree()->currentIndex(), volume);
    EXPECT_EQ(s.imageBytes(), before);
}

// On a desktop without its opener (no xdg-open on the PATH), opening a file (Return in the table) and
// save-and-show save what they were to show and then say in the window that nothing could show it, and why,
// instead of leaving the user waiting for a window that never comes.
TEST(ItemActions, WithoutTheDesktopsOpenerOpenAndSaveAndShowSaySo) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Session s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    test::TempFolder noPrograms;
    test::ScopedEnv env;
    env.set("PATH", noPrograms.path());
    s.window->setDesktop(nullptr);  // the window's own, which starts the desktop's opener
    const std::string why = trFmt("other_openernotinstalled", "xdg-open");
    QTableView* table = s.window->resultTable();

    ASSERT_NE(s.select("top.txt"), nullptr);
    ASSERT_NO_FATAL_FAILURE(test::focus(table));
    s.asker.queueAnswer(kResultYes);
    size_t asked = s.asker.asked().size();
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(test::waitForOperation(*s.window));
    const std::filesystem::path copy = std::filesystem::path(s.window->recovery()->getTempPath()) / "top.txt";
    EXPECT_EQ(fileText(copy).size(), 1500U);
    ASSERT_EQ(s.asker.asked().size(), asked + 2);  // the question, then what became of it
    EXPECT_EQ(s.asker.asked()[asked].caption, tr("other_question"));
    EXPECT_EQ(s.asker.asked().back().kind, QuestionKind::Warning);
    EXPECT_EQ(s.asker.asked().back().text, trFmt("other_cannotopen", copy.string(), why));

    const std::string folder = s.temp / "shown";
    s.files.queuePath(folder);
    asked = s.asker.asked().size();
    ASSERT_NO_FATAL_FAILURE(test::focus(table));
    s.window->action("ActionSaveOpenFP")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(fileText(folder + "/top.txt").size(), 1500U);
    ASSERT_EQ(s.asker.asked().size(), asked + 1);  // no finished box: what was saved was to be shown
    EXPECT_EQ(s.asker.asked().back().kind, QuestionKind::Warning);
    EXPECT_EQ(s.asker.asked().back().text, trFmt("other_cannotopen", folder + "/top.txt", why));
}

// Rename and resize go through the table's editor and change the item in memory only: an empty name, a
// negative size and a size that is no number are refused.
TEST(ItemActions, RenameAndResizeEditTheItemInMemoryOnly) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Session s(fixture, {{{"optionsform", "expertMode"}, true}});
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    const std::string before = s.imageBytes();
    TVolumeItem* item = s.select("top.txt");
    ASSERT_NE(item, nullptr);

    auto edit = [&](const char* action, const QString& text) -> QString {
        s.window->action(action)->trigger();
        test::settle();
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : s.window->resultTable()->findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        if (editor == nullptr) return QStringLiteral("<no editor>");
        const QString shown = editor->text();
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        test::settle();
        return shown;
    };
    EXPECT_EQ(edit("ActionRenameItem", QStringLiteral("renamed.txt")), "top.txt");
    EXPECT_EQ(item->getName(), "renamed.txt");
    EXPECT_EQ(edit("ActionRenameItem", QString()), "renamed.txt");
    EXPECT_EQ(item->getName(), "renamed.txt");

    struct Case {
        const char* typed;
        int64_t size;
    };
    const Case cases[] = {{"-5", 1500}, {"abc", 1500}, {"12x", 1500}, {"4096", 4096}, {" 0 ", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit("ActionResizeItem", QString::fromLatin1(c.typed));
        EXPECT_EQ(item->getSize(), c.size);
    }
    // Done editing: the cells are not editable by a click.
    EXPECT_FALSE(s.window->tableModel()->flags(s.window->tableModel()->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_EQ(s.imageBytes(), before);
}

// There is no encrypted file system of that kind here. A backup-named file is offered for import only on
// an NTFS volume, in expert mode, and with the switch on; forced visible, the import of a backup-named file
// says so and writes nothing.
TEST(ItemActions, EncryptedFileBackupsSayThereIsNoSuchFileSystem) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Session s(fixture,
              {{{"optionsform", "expertMode"}, true}, {{"main", "ActionExportImportEFSVisible"}, true}});
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    const std::string before = s.imageBytes();
    for (const char* name : {"top.txt", "notes.txt.$efs"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(s.select(name), nullptr);
        EXPECT_FALSE(s.window->action("ActionImportEFS")->isEnabled());
        EXPECT_FALSE(s.window->action("ActionImportEFS")->isVisible());
        EXPECT_FALSE(s.window->action("ActionExportEFS")->isVisible());
    }
    const size_t asked = s.asker.asked().size();
    s.window->action("ActionImportEFS")->trigger();
    EXPECT_EQ(s.asker.asked().size(), asked);
    // What the action says where it is offered.
    s.window->itemActions()->ActionImportEFSExecute();
    ASSERT_EQ(s.asker.asked().size(), asked + 1);
    EXPECT_EQ(s.asker.asked().back().text, tr("other_noefs"));
    EXPECT_EQ(s.imageBytes(), before);
}
