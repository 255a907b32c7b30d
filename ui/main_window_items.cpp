// The main window's item actions: folder reports (to an HTML file, or as text into the running log file
// where the scan report finds it), wiping the selected items, skip marks, opening an item (a folder in
// the views, a file through a temporary copy), the last save folder, the parent folder, and renaming or
// resizing an item in memory through the table's editor. Encrypted-file backups are a Windows matter:
// their actions say so.

#include <sys/stat.h>

#include <QAbstractItemDelegate>
#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QTableView>
#include <QTreeView>
#include <filesystem>
#include <system_error>

#include "core/data_folders.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/stream.h"
#include "core/text_reader_writer.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "fs/ntfs/ntfs_item.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/results_page.h"
#include "ui/settings.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// Both paths exist and lie on one file system (one device number).
bool onSameFileSystem(const std::string& a, const std::string& b) {
    // Empty paths are refused before stat is called, and a path that cannot be read counts as not
    // shared. An unmounted volume with no mount point therefore gives false here, as if it lay
    // elsewhere.
    struct stat sa {};
    struct stat sb {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

std::string streamText(TMemoryStream& stream) {
    // Only the first getSize() bytes are taken, so the text ends where the stream's content ends,
    // whatever the length of the buffer behind it.
    const std::vector<uint8_t>& bytes = stream.bytes();
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stream.getSize()));
}

}  // namespace

void TForm1::buildItemActions() {
    // Every handler has the same signature without arguments, so one table of names and member
    // pointers can serve them all. A new item action needs one more row here.
    const std::pair<const char*, void (TForm1::*)()> handlers[] = {
        {"ActionSaveFolderReport", &TForm1::ActionSaveFolderReportExecute},
        {"ActionAddToScanReport", &TForm1::ActionAddToScanReportExecute},
        {"ActionWipeItem", &TForm1::ActionWipeItemExecute},
        {"ActionSkipItem", &TForm1::ActionSkipItemExecute},
        {"ActionExportEFS", &TForm1::ActionExportEFSExecute},
        {"ActionImportEFS", &TForm1::ActionImportEFSExecute},
        {"ActionOpenItem", &TForm1::ActionOpenItemExecute},
        {"ActionOpenSavePath", &TForm1::ActionOpenSavePathExecute},
        {"ActionParentFolder", &TForm1::ActionParentFolderExecute},
        {"ActionRenameItem", &TForm1::ActionRenameItemExecute},
        {"ActionResizeItem", &TForm1::ActionResizeItemExecute},
    };
    // A name for which action() returns null is skipped, so its handler simply stays unconnected.
    for (const auto& [name, handler] : handlers)
        if (QAction* a = action(name)) connect(a, &QAction::triggered, this, handler);
}

// --- folder reports ---

bool TForm1::CreateFolderReport(TTextReaderWriter& writer, bool html, std::function<void(bool)> done) {
    Logger().LogFmt(TLogLevel::Info, "TForm1.CreateFolderReport: htmlOrText=%d", static_cast<int64_t>(html));
    // Both early returns leave done uncalled. A caller that handed over a writer it keeps in a
    // field must release it itself when this returns false.
    if (!fRecovery) return false;
    const std::vector<TVolumeItem*> items = fResults->itemsToSave();
    if (items.empty()) return false;
    // The option lives in the engine and stays as last set, so the setting is applied again before
    // each run rather than once at start-up.
    fRecovery->setOption(settingBool("save", "useOverallSize", true), roUseOverallSize);
    const QString now = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // The engine escapes the header and makes a report line of each of its lines.
    const std::string header = trFmt("report_on_date", us(now)) + "\n" + us(windowTitle());
    // Header and footer are finished strings before the run starts; the worker needs nothing from
    // the window while it writes.
    const std::string footer = copyrightLine();
    TVolumeItemList list(static_cast<uint32_t>(items.size()) + 1);
    for (TVolumeItem* item : items) list.add(item);
    // The worker keeps its own copy of the list; the writer stays the caller's until done.
    return runWithProgress(
        "tb_save", salvor::tr("other_addingtoreport"),
        [&] { return fRecovery->startCreateFolderReportThread(list, &writer, header, footer, html); },
        std::move(done));
}

void TForm1::ActionSaveFolderReportExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSaveFolderReportExecute");
    // The selection is tested before the dialog opens, so nobody is asked for a file name when
    // there is nothing to report.
    if (!fRecovery || operationRunning() || fResults->itemsToSave().empty()) return;
    FileDialogRequest request;
    request.caption = salvor::tr("report_choosename");
    request.fileName = "report.html";
    request.filter = "HTML (*.html *.htm);;All files (*)";
    std::string path = fFileDialogs.saveFile(request);
    if (path.empty()) return;
    // The ending is added only to a name that has none: "report" becomes "report.html", while
    // "report.txt" and "report.htm" stay as typed. This comes before the folder check and the
    // creation, so both work on the final name.
    if (std::filesystem::path(path).extension().empty()) path += ".html";
    // As with saved files: nothing is written onto the disk being recovered.
    if (!fRecovery->isSavingPathSafe(std::filesystem::path(path).parent_path().string())) {
        showInformation("other_cannotsavetovolume");
        return;
    }
    // Creating the writer creates the file, so it must come after the path check. A failed
    // creation is only logged, and the half-made writer dies with the local pointer.
    auto writer = std::make_unique<TTextReaderWriter>(path, static_cast<uint16_t>(fmCreateAccess));
    if (writer->creationError()) {
        Logger().LogFmt(TLogLevel::Error, "TTextReaderWriter.CreationError, filename=%s", path);
        return;
    }
    // The report is written after this method has returned, so the writer moves to a field. It is
    // released by the completion callback, or just below when nothing started.
    fFolderReportWriter = std::move(writer);
    if (!CreateFolderReport(*fFolderReportWriter, true, [this](bool) { fFolderReportWriter.reset(); }))
        fFolderReportWriter.reset();
}

void TForm1::ActionAddToScanReportExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionAddToScanReportExecute");
    if (!fRecovery || operationRunning()) return;
    // The cast gives null both when no such sink is registered and when the logger returns another
    // kind, and either way there is no log file to add to.
    auto* sink = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    if (!sink || sink->creationError()) {
        Logger().Log(TLogLevel::Error, "logger.TextReaderWriter.CreationError!");
        return;
    }
    // Other threads go on logging while the report is made: it is made in memory and then written as
    // one REPORT entry of the log file, under the file sink's lock, so that no line of theirs lands
    // inside it and the scan report takes all of it.
    fScanReportText = std::make_unique<TMemoryStream>();
    // The writer works on the stream by reference, so the stream is made first and, in every path
    // below, released last.
    fScanReportWriter = std::make_unique<TTextReaderWriter>(*fScanReportText);
    // Text rather than HTML is asked for, since the result becomes part of the log. The callback
    // ignores its flag: whatever text has reached the stream is logged.
    const bool started = CreateFolderReport(*fScanReportWriter, false, [this](bool) {
        // The text is copied out first, because the writer and the stream that holds it are
        // released in the next two steps.
        std::string text = streamText(*fScanReportText);
        fScanReportWriter.reset();
        fScanReportText.reset();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The sink is looked up again instead of being captured, so the callback does not depend
        // on a pointer taken before the run. Line ends at the end of the text were cut above, so
        // "a\r\n\n" is logged as "a", and a report of nothing but line ends is not logged at all.
        auto* file = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
        if (!file || text.empty()) return;
        // The entry goes straight to the file sink and not through Logger(), so no other sink
        // receives the whole report.
        file->Log(TLogLevel::Report, text);
        // Flushed at once, so the entry is in the file for a reader that opens it by name.
        file->Flush();
    });
    // When the report is refused the callback has not run, so the two fields are cleared here in
    // the same order, writer before stream.
    if (!started) {
        fScanReportWriter.reset();
        fScanReportText.reset();
    }
}

// --- wipe ---

void TForm1::ActionWipeItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionWipeItemExecute");
    if (!fRecovery || operationRunning()) return;
    // Wiping needs an opened volume. Without one the action ends here with a log line and no
    // message to the user.
    TVolume* volume = fRecovery->getVolume();
    if (volume == nullptr) {
        Logger().LogFmt(TLogLevel::Error,
                        "TForm1.ActionItemWipeExecute: Volume \"%s\" is not a TVolume. Exiting wipe.",
                        std::string());
        return;
    }
    const std::vector<TVolumeItem*> items = fResults->itemsToSave();
    if (items.empty()) return;
    TVolumeItemList list(static_cast<uint32_t>(items.size()) + 1);
    for (TVolumeItem* item : items) list.add(item);

    // The warning depends on the root of the file system the items belong to, not on the state of
    // the items themselves: deleted files on a healthy volume still get the ordinary question.
    TVolumeItem* root = list.getFSRootItem();
    bool deletedOrLost = false;
    std::string mountPoint, volumeName;
    {
        // The tree lock covers only these reads. The values are copied out so that the questions
        // below, which can stay open for as long as the user likes, are asked without holding it.
        std::scoped_lock lock(TVolumeItem::treeLock());
        deletedOrLost = root && (root->isDeleted() || root->isLost());
        if (TVolume* v = root ? root->getVolume() : nullptr) {
            mountPoint = v->getMountPoint();
            volumeName = v->getName();
        }
    }
    const std::vector<QuestionButton> yesNo = {{kResultYes, salvor::tr("gui_Yes")},
                                               {kResultNo, salvor::tr("gui_No")}};
    // The answer starts as No, and anything other than an explicit Yes, such as a closed dialog,
    // ends the action before any state is changed.
    int32_t answer = kResultNo;
    if (deletedOrLost) {
        // The program's own files must not be overwritten under it.
        if (onSameFileSystem(mountPoint, GetExeDir())) {
            // This box offers only OK and the action ends after it: on the volume that holds the
            // program there is no way to confirm the wipe.
            fAsker.ask(salvor::tr("gui_Warning"), salvor::tr("other_wipedeletedLostwarningProgramVol"),
                       QuestionKind::Warning, {{kResultOK, salvor::tr("gui_Ok")}});
            return;
        }
        answer = fAsker.ask(salvor::tr("gui_Warning"), trFmt("other_wipedeletedLostwarning", volumeName),
                            QuestionKind::Warning, yesNo);
    } else {
        answer = fAsker.ask(salvor::tr("gui_Warning"), salvor::tr("other_wipeconfirmation"),
                            QuestionKind::Warning, yesNo);
    }
    if (answer != kResultYes) return;

    // A report window still showing the last wipe's report lets go of its stream first.
    if (fWipeReportForm) {
        // The order matters: the assignment below destroys the old stream, and a window still
        // attached to it would read freed memory.
        fWipeReportForm->hide();
        fWipeReportForm->loadReport(nullptr, {});
    }
    fWipeReportStream = std::make_unique<TMemoryStream>();
    TWipeParams& params = fRecovery->getWipeParams();
    params.reportHeader = settingText("about", "company", "") + ", " + salvor::tr("wipe_reportheader");
    params.reportFooter = copyrightLine();
    // The engine gets a bare pointer while the window keeps ownership. The stream must outlive the
    // worker, which is why it is a field and not a local.
    params.reportStream = fWipeReportStream.get();
    runWithProgress(
        "tb_wipe", salvor::tr("other_wipingfiles"), [&] { return fRecovery->startWipeThread(list); },
        [this](bool) {
            TWipeParams& p = fRecovery->getWipeParams();
            // The engine's pointer is taken back as soon as the run is over, since the stream will
            // be replaced at the next wipe.
            p.reportStream = nullptr;
            Logger().LogFmt(TLogLevel::Info, "TForm1.ActionWipeItemExecute: finished. CreateReport=%d",
                            static_cast<int64_t>(p.createReport));
            // The wiped items' rows show their new state.
            if (tableModel() && tableModel()->rowCount() > 0)
                emit tableModel()->dataChanged(
                    tableModel()->index(0, 0),
                    tableModel()->index(tableModel()->rowCount() - 1, tableModel()->columnCount() - 1));
            // The table was told through its model; the tree gets no model signal and is only
            // repainted, so its expanded nodes and selection are left alone.
            if (resultTree()) resultTree()->viewport()->update();
            updateResultActions();
            if (!p.createReport) return;
            // The window is made at the first report and kept. The test is needed because
            // createToolWindow would make a second one.
            if (!fWipeReportForm) createToolWindow("TFormWipeReport");
            // The stream stays until the next wipe: the window saves the report from it.
            fWipeReportForm->loadReport(fWipeReportStream.get(), p.reportTimeStamp);
            fWipeReportForm->open();
        });
}

// --- skip marks ---

void TForm1::ActionSkipItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSkipItemExecute");
    if (!fRecovery || operationRunning()) return;
    const std::vector<TVolumeItem*> items = fResults->itemsToSave();
    if (items.empty()) return;
    {
        // Each item's own mark is flipped, so a mixed selection stays mixed: of A marked and B
        // unmarked, A ends unmarked and B marked. Running the action twice restores the start.
        std::scoped_lock lock(TVolumeItem::treeLock());
        for (TVolumeItem* item : items)
            item->setFlag(TVolumeItem::SKIPFOREACH, !item->hasFlag(TVolumeItem::SKIPFOREACH));
    }
    // The views are told after the lock is released, and for the whole table rather than the
    // changed rows, which need not be next to each other.
    if (tableModel() && tableModel()->rowCount() > 0)
        emit tableModel()->dataChanged(
            tableModel()->index(0, 0),
            tableModel()->index(tableModel()->rowCount() - 1, tableModel()->columnCount() - 1));
    if (resultTree()) resultTree()->viewport()->update();
    updateResultActions();
}

// --- encrypted-file backups ---

void TForm1::ActionExportEFSExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionExportEFSExecute");
    TVolumeItem* item = selectedResultItem();
    // The cast also gives null when nothing is selected. Items of other file systems and files
    // without the encrypted attribute leave the action silently, without the message.
    auto* ntfs = dynamic_cast<TNTFSVolumeItem*>(item);
    if (ntfs == nullptr || (ntfs->getFileAttributes() & kFileAttributeEncrypted) == 0) return;
    // The raw backup format is the Windows encrypted file system's own; this system has none, and
    // nothing is written (certainly not beside the file on the source).
    fAsker.ask(salvor::tr("gui_Information"), salvor::tr("other_noefs"), QuestionKind::Information,
               {{kResultOK, salvor::tr("gui_OK")}});
}

void TForm1::ActionImportEFSExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionImportEFSExecute");
    TVolumeItem* item = selectedResultItem();
    if (item == nullptr) return;
    std::string upper;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        upper = item->getName();
    }
    // Only ASCII letters are raised, so the bytes of other characters in the name stay as they
    // are. "backup.$efs" becomes "BACKUP.$EFS" and passes the test below.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper.ends_with(".$EFS")) return;
    fAsker.ask(salvor::tr("gui_Information"), salvor::tr("other_noefs"), QuestionKind::Information,
               {{kResultOK, salvor::tr("gui_OK")}});
}

// --- open ---

void TForm1::ActionOpenItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOpenItemExecute");
    if (!fRecovery || !treeModel() || operationRunning()) return;
    TVolumeItem* item = selectedResultItem();
    if (item == nullptr) return;
    bool container = false;
    std::string name, mime;
    {
        // Everything needed from the item is copied under one lock; the question and the
        // completion callback then work on these copies and not on the item.
        std::scoped_lock lock(TVolumeItem::treeLock());
        container = item->isContainer();
        name = item->getName();
        mime = item->getMimeType();
    }
    if (container) {
        Logger().Log(TLogLevel::Info, "TForm1.FolderDblClick");
        const QModelIndex node = treeModel()->indexOf(item);
        // With the focus in the tree, its current node is the one the user acted on, so it is
        // expanded in place without moving the selection.
        if (resultTree() && resultTree()->hasFocus() && resultTree()->currentIndex().isValid()) {
            resultTree()->expand(resultTree()->currentIndex());
        } else if (node.isValid() && resultTree()) {
            // The parent is opened first so that the node is visible when it is scrolled to.
            // Making it current comes last.
            resultTree()->expand(node.parent());
            resultTree()->expand(node);
            resultTree()->scrollTo(node);
            resultTree()->setCurrentIndex(node);
        } else {
            // Reached when there is no tree or the folder has no node in its model; the folder is
            // then shown directly through the results page.
            showFolder(item);
        }
        return;
    }
    // The copy is saved under the name the save gives it: one file name, never a path.
    const std::string tempFolder = fRecovery->getTempPath();
    if (tempFolder.empty()) return;
    // The callback looks for the copy under exactly this path, so the name must be made the same
    // way as the save makes it.
    const std::string tempFile = (std::filesystem::path(tempFolder) / SanitizeFileName(name)).string();
    Logger().LogFmt(TLogLevel::Info, "TForm1.ActionOpenItemExecute: tempFile=%s", tempFile);
    const bool runnable = isRunnableFile(name, mime);
    // The question is skipped only when an earlier "Yes to all" is remembered and the file is not
    // runnable. A runnable file is asked about each time, and its question has no "Yes to all"
    // button.
    if (!fOpenWithoutAsking || runnable) {
        std::vector<QuestionButton> buttons = {{kResultYes, salvor::tr("gui_Yes")},
                                               {kResultNo, salvor::tr("gui_No")}};
        // A program or script from a disk is opened only after its own yes.
        if (!runnable) buttons.push_back({kResultYesToAll, salvor::tr("gui_YesToAll")});
        const int32_t answer = fAsker.ask(salvor::tr("other_question"),
                                          trFmt("other_confirmopenfile", ShortenPath(tempFolder, 32)),
                                          QuestionKind::Confirmation, buttons);
        // Remembered before the check below, so this answer both opens the present file and covers
        // later ones.
        if (answer == kResultYesToAll) fOpenWithoutAsking = true;
        if (answer != kResultYes && answer != kResultYesToAll) return;
    }
    std::error_code error;
    // A failure is not handled here: the save then leaves no copy, which the callback finds and
    // logs.
    std::filesystem::create_directories(tempFolder, error);
    TVolumeItemList list(2);
    list.add(item);
    fRecovery->setOption(settingBool("save", "useOverallSize", true), roUseOverallSize);
    // Overwriting is switched on for this one save, so a copy left from opening the same file
    // earlier is replaced. The callback and the failed start both switch it off again.
    fRecovery->setOption(true, roAutoOverwrite);
    // The user's own save folder is kept aside while the engine is pointed at the temporary one.
    // It must be put back on every way out, or the next save without a dialog would go to the
    // temporary folder.
    const std::string savePath = fRecovery->getSavePath();
    fRecovery->setSavePath(tempFolder);
    fSuppressFinishedMsg = true;
    const bool started = runWithProgress(
        "tb_save", salvor::tr("other_savingfiles"), [&] { return fRecovery->startSaveThread(list); },
        [this, savePath, tempFile, mime](bool) {
            // The engine's settings are restored before anything else, because the checks below
            // can return early.
            fRecovery->setSavePath(savePath);
            fRecovery->setOption(false, roAutoOverwrite);
            std::error_code missing;
            // Whether the copy exists decides, not the flag passed in. The overload with an error
            // code is used so that a missing folder gives false instead of an exception.
            if (!std::filesystem::is_regular_file(tempFile, missing)) {
                Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionOpenItemExecute: no temporary copy %s",
                                tempFile);
                return;
            }
            // A type without an opener is only logged; the copy stays in the temporary folder.
            if (openerOfMimeType(mime) == ItemOpener::Nothing) {
                Logger().LogFmt(TLogLevel::Info, "TForm1.ActionOpenItemExecute: no program for the type %s",
                                mime);
                return;
            }
            if (!desktop().openPath(tempFile))
                Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionOpenItemExecute: nothing opened %s",
                                tempFile);
        });
    // No callback comes after a refused start, so its clean-up is done here, and the finished
    // message is allowed again for the next operation.
    if (!started) {
        fRecovery->setSavePath(savePath);
        fRecovery->setOption(false, roAutoOverwrite);
        fSuppressFinishedMsg = false;
    }
}

void TForm1::ActionOpenSavePathExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOpenSavePathExecute");
    if (!fRecovery) return;
    // This is the engine's current destination, which may have been set without any save having
    // run; an empty one means there is nothing to open.
    const std::string destination = fRecovery->getSaveParams().destination;
    if (destination.empty()) return;
    if (!desktop().openPath(destination))
        Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionOpenSavePathExecute: nothing opened %s",
                        destination);
}

void TForm1::ActionParentFolderExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionParentFolderExecute");
    if (!resultTree() || !treeModel()) return;
    const QModelIndex parent = resultTree()->currentIndex().parent();
    // A top-level node has an invalid parent, so at the top of the tree the action does nothing.
    if (!parent.isValid()) return;
    resultTree()->scrollTo(parent);
    resultTree()->setCurrentIndex(parent);
}

// --- rename and resize ---

void TForm1::editItemCell(int column) {
    // Shared by renaming and resizing: the column says which. Only the first selected row is
    // edited, however many are selected.
    if (!tableModel() || !resultTable() || !resultTable()->selectionModel()) return;
    const QModelIndexList rows = resultTable()->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    TVolumeItem* item = tableModel()->itemAt(rows.front().row());
    if (item == nullptr) return;
    // A folder's size cannot be edited, though its name can. The lock is confined to this block,
    // so it is free again before the editor opens.
    if (column == 3) {
        std::scoped_lock lock(TVolumeItem::treeLock());
        if (item->isContainer()) return;
    }
    // The connection is made once and kept; without the flag each edit would add another one to
    // the same delegate.
    if (!fEditorWatched) {
        // An edit ends with the editor, taken or not: the cells are not editable afterwards.
        connect(resultTable()->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
            if (tableModel()) tableModel()->setEditColumn(-1);
        });
        fEditorWatched = true;
    }
    const QModelIndex cell = tableModel()->index(rows.front().row(), column);
    // The model must offer the column as editable before edit() is called, because Qt opens no
    // editor on a cell whose flags do not allow it.
    tableModel()->setEditColumn(column);
    resultTable()->setCurrentIndex(cell);
    resultTable()->edit(cell);
}

void TForm1::ActionRenameItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRenameItemExecute");
    // Column 1 of the results table holds the name.
    editItemCell(1);
}

void TForm1::ActionResizeItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionResizeItemExecute");
    // Column 3 holds the size, the one column for which editItemCell refuses folders.
    editItemCell(3);
}

}  // namespace salvor
