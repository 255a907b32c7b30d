/*
 * Carries out the commands on the items of the results page: reports, wipe, skip marks, opening,
 * renaming, viewing and properties. The longer jobs share one path: collect the items into a list,
 * hand the engine's start call to fWindow.runWithProgress and tidy up in the finish callback. What
 * a report or wipe worker writes to is held in members, because it must outlast the method that
 * started it. Names and flags of tree items are read under TVolumeItem::treeLock(), which is
 * released before a question or window comes up.
 */
#include "ui/item_actions.h"

#include <sys/stat.h>

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QTableView>
#include <QTreeView>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/data_folders.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/stream.h"
#include "core/text_reader_writer.h"
#include "disk/disk.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "fs/ntfs/ntfs_item.h"
#include "ui/dialogs.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/results_page.h"
#include "ui/settings.h"
#include "ui/tools/properties_window.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// Both paths exist and lie on one file system (one device number).
bool onSameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // An empty path or a failed stat answers false, so a volume without a mount point never counts
    // as the program's own.
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

// Whether the file-system root a wipe starts from is a volume a lost-volume or lost-file scan found, one
// that the disk no longer lists (its root, or the partition it lies in, marked lost); its name when it
// is. The deleted-file scan marks the folders that gather a live volume's deleted files (and a scan's
// parentless top) deleted: they are no volume that went. Under the tree lock.
std::optional<std::string> lostVolumeName(TVolumeItem* root) {
    if (root == nullptr) return std::nullopt;
    TVolume* volume = root->getVolume();
    TDisk* disk = volume ? volume->getDisk() : nullptr;
    const bool lostRoot = root->hasFlag(TVolumeItem::IS_FS_ROOT) && root->isLost();
    // Either sign is enough: a file-system root that is itself lost, or a lost disk object behind
    // the volume. A lost item that is not a file-system root does not count by itself.
    if (!lostRoot && !(disk && disk->isLost())) return std::nullopt;
    // A volume without a label is named as the results name it: by its root, else by its partition.
    for (const std::string& name : {volume ? volume->getName() : std::string(), root->getName(),
                                    disk ? disk->getName() : std::string()})
        if (!name.empty() && name != "Unknown") return name;
    // Lost, but without a usable name. The empty string differs from nullopt, which means not
    // lost, so the caller still takes the lost-volume branch.
    return std::string();
}

std::string streamText(TMemoryStream& stream) {
    const std::vector<uint8_t>& bytes = stream.bytes();
    // Only the first getSize() bytes are taken, so whatever the buffer may hold beyond the
    // stream's end stays out of the text.
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stream.getSize()));
}

}  // namespace

ItemActions::ItemActions(ResultsPage& page, IAsker& asker, IFileDialogs& fileDialogs, Window window,
                         QObject* parent)
    : QObject(parent), fPage(page), fAsker(asker), fFileDialogs(fileDialogs), fWindow(std::move(window)) {}

// Destroying the owned writers and streams needs their complete types, which the includes above
// supply.
ItemActions::~ItemActions() = default;

void ItemActions::connectActions(const std::function<QAction*(const char*)>& action) {
    // The strings are lookup keys: each must equal the name under which the caller's function
    // knows the action, or the command stays unconnected.
    const std::pair<const char*, void (ItemActions::*)()> handlers[] = {
        {"ActionSaveFolderReport", &ItemActions::ActionSaveFolderReportExecute},
        {"ActionAddToScanReport", &ItemActions::ActionAddToScanReportExecute},
        {"ActionWipeItem", &ItemActions::ActionWipeItemExecute},
        {"ActionSkipItem", &ItemActions::ActionSkipItemExecute},
        {"ActionExportEFS", &ItemActions::ActionExportEFSExecute},
        {"ActionImportEFS", &ItemActions::ActionImportEFSExecute},
        {"ActionOpenItem", &ItemActions::ActionOpenItemExecute},
        {"ActionOpenSavePath", &ItemActions::ActionOpenSavePathExecute},
        {"ActionParentFolder", &ItemActions::ActionParentFolderExecute},
        {"ActionRenameItem", &ItemActions::ActionRenameItemExecute},
        {"ActionResizeItem", &ItemActions::ActionResizeItemExecute},
        {"ActionView", &ItemActions::ActionViewExecute},
        {"ActionProperties", &ItemActions::ActionPropertiesExecute},
    };
    // A name answered with null is skipped, so a window may lack some of the actions. With this
    // object as the receiver, Qt drops the connections when it is destroyed.
    for (const auto& [name, handler] : handlers)
        if (QAction* a = action(name)) connect(a, &QAction::triggered, this, handler);
}

void ItemActions::showInformation(const char* key) {
    fAsker.ask(salvor::tr("gui_Information"), salvor::tr(key), QuestionKind::Information,
               {{kResultOK, salvor::tr("gui_OK")}});
}

void ItemActions::repaintItems() {
    // One signal covers the whole table: with 3 rows and 5 columns it spans (0,0) to (2,4). An
    // empty table is left out because its last row would be -1.
    if (ResultTableModel* table = fPage.tableModel(); table && table->rowCount() > 0)
        emit table->dataChanged(table->index(0, 0),
                                table->index(table->rowCount() - 1, table->columnCount() - 1));
    // A scroll area draws its contents on its viewport, so that is the widget to repaint; Qt
    // queues the update rather than painting at once.
    fPage.resultTree()->viewport()->update();
    fPage.updateActionStatus();
    if (fWindow.itemsChanged) fWindow.itemsChanged();
}

// --- folder reports ---

bool ItemActions::CreateFolderReport(TTextReaderWriter& writer, bool html, std::function<void(bool)> done) {
    Logger().LogFmt(TLogLevel::Info, "TForm1.CreateFolderReport: htmlOrText=%d", static_cast<int64_t>(html));
    TRecovery* engine = fPage.engine();
    // On this return and the one for an empty selection, done is not called, so the caller must
    // release its writer itself when the answer is false.
    if (!engine) return false;
    const std::vector<TVolumeItem*> items = fPage.itemsToSave();
    if (items.empty()) return false;
    // The setting is read again for each report, so a change takes effect with the next one.
    engine->setOption(settingBool("save", "useOverallSize", true), roUseOverallSize);
    const QString now = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // The engine escapes the header and makes a report line of each of its lines.
    const std::string header = trFmt("report_on_date", us(now)) + "\n" + fWindow.caption();
    const std::string footer = copyrightLine();
    TVolumeItemList list(static_cast<uint32_t>(items.size()) + 1);
    for (TVolumeItem* item : items) list.add(item);
    // The worker keeps its own copy of the list; the writer stays the caller's until done.
    return fWindow.runWithProgress(
        "tb_save", salvor::tr("other_addingtoreport"),
        [&] { return engine->startCreateFolderReportThread(list, &writer, header, footer, html); },
        std::move(done));
}

void ItemActions::ActionSaveFolderReportExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSaveFolderReportExecute");
    TRecovery* engine = fPage.engine();
    // Checked before the file dialog, so that the user is not asked for a name when no report can
    // be started.
    if (!engine || fWindow.operationRunning() || fPage.itemsToSave().empty()) return;
    FileDialogRequest request;
    request.caption = salvor::tr("report_choosename");
    request.fileName = "report.html";
    request.filter = "HTML (*.html *.htm);;All files (*)";
    std::string path = fFileDialogs.saveFile(request);
    if (path.empty()) return;
    // "report" becomes "report.html", while "report.txt" and even "list.2" keep their names, since
    // ".2" counts as an extension.
    if (std::filesystem::path(path).extension().empty()) path += ".html";
    // As with saved files: nothing is written onto the disk being recovered.
    if (!engine->isSavingPathSafe(std::filesystem::path(path).parent_path().string())) {
        showInformation("other_cannotsavetovolume");
        return;
    }
    // fmCreateAccess creates the file, so the test of the target folder has to come before this
    // line.
    auto writer = std::make_unique<TTextReaderWriter>(path, static_cast<uint16_t>(fmCreateAccess));
    if (writer->creationError()) {
        Logger().LogFmt(TLogLevel::Error, "TTextReaderWriter.CreationError, filename=%s", path);
        return;
    }
    // The worker writes through this object after the method has returned; a local writer would be
    // gone by then.
    fFolderReportWriter = std::move(writer);
    // The flag tells a report in a file of its own (false) from one that goes into the log file
    // (true). It is set before the start, so it is in place when the worker ends.
    fLastReport = {path, false};
    // The writer is released on both ways out: by the callback when the worker ends, or by the
    // line below when nothing started.
    if (!CreateFolderReport(*fFolderReportWriter, true, [this](bool) { fFolderReportWriter.reset(); }))
        fFolderReportWriter.reset();
}

void ItemActions::ActionAddToScanReportExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionAddToScanReportExecute");
    if (!fPage.engine() || fWindow.operationRunning()) return;
    // The cast gives null both when no such sink is registered and when the object found is of
    // another type; either way there is no log file to add to.
    auto* sink = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    if (!sink || sink->creationError()) {
        Logger().Log(TLogLevel::Error, "logger.TextReaderWriter.CreationError!");
        return;
    }
    // Other threads go on logging while the report is made: it is made in memory and then written as
    // one REPORT entry of the log file, under the file sink's lock, so that no line of theirs lands
    // inside it and the scan report takes all of it.
    fLastReport = {sink->fileName(), true};
    // The writer refers to this stream, so the stream is made first and released last, here and in
    // both clean-ups below.
    fScanReportText = std::make_unique<TMemoryStream>();
    fScanReportWriter = std::make_unique<TTextReaderWriter>(*fScanReportText);
    const bool started = CreateFolderReport(*fScanReportWriter, false, [this](bool) {
        // The text is copied out before the stream is released. Trailing line ends are then cut,
        // so "total\r\n" is logged as "total", and a report of nothing but line ends is not
        // logged.
        std::string text = streamText(*fScanReportText);
        fScanReportWriter.reset();
        fScanReportText.reset();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The sink is looked up again instead of keeping the earlier pointer, which could be stale
        // if the sink was replaced while the worker ran.
        auto* file = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
        if (!file || text.empty()) return;
        // Logged to the file sink directly and not through Logger(), so the report does not reach
        // other sinks.
        file->Log(TLogLevel::Report, text);
        file->Flush();
    });
    if (!started) {
        fScanReportWriter.reset();
        fScanReportText.reset();
    }
}

// --- wipe ---

void ItemActions::ActionWipeItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionWipeItemExecute");
    TRecovery* engine = fPage.engine();
    if (!engine || fWindow.operationRunning()) return;
    TVolume* volume = engine->getVolume();
    if (volume == nullptr) {
        Logger().LogFmt(TLogLevel::Error,
                        "TForm1.ActionItemWipeExecute: Volume \"%s\" is not a TVolume. Exiting wipe.",
                        std::string());
        return;
    }
    const std::vector<TVolumeItem*> items = fPage.itemsToSave();
    if (items.empty()) return;
    TVolumeItemList list(static_cast<uint32_t>(items.size()) + 1);
    for (TVolumeItem* item : items) list.add(item);

    TVolumeItem* root = list.getFSRootItem();
    std::optional<std::string> lostVolume;
    std::string mountPoint;
    {
        // The lock covers only these reads. Holding it during the questions below would block
        // other users of the tree until the user answers.
        std::scoped_lock lock(TVolumeItem::treeLock());
        lostVolume = lostVolumeName(root);
        if (TVolume* v = root ? root->getVolume() : nullptr) mountPoint = v->getMountPoint();
    }
    const std::vector<QuestionButton> yesNo = {{kResultYes, salvor::tr("gui_Yes")},
                                               {kResultNo, salvor::tr("gui_No")}};
    // Starts as No, so a wipe needs an explicit Yes from one of the two questions.
    int32_t answer = kResultNo;
    if (lostVolume) {
        // The program's own files must not be overwritten under it.
        if (onSameFileSystem(mountPoint, GetExeDir())) {
            fAsker.ask(salvor::tr("gui_Warning"), salvor::tr("other_wipedeletedLostwarningProgramVol"),
                       QuestionKind::Warning, {{kResultOK, salvor::tr("gui_Ok")}});
            return;
        }
        answer = fAsker.ask(salvor::tr("gui_Warning"), trFmt("other_wipedeletedLostwarning", *lostVolume),
                            QuestionKind::Warning, yesNo);
    } else {
        answer = fAsker.ask(salvor::tr("gui_Warning"), salvor::tr("other_wipeconfirmation"),
                            QuestionKind::Warning, yesNo);
    }
    // Compared with Yes and not with No: whatever else the question returns, such as a value for a
    // closed box, also stops the wipe.
    if (answer != kResultYes) return;

    // A report window still showing the last wipe's report lets go of its stream first.
    TFormWipeReport* reportWindow = fWindow.wipeReportWindow();
    reportWindow->hide();
    reportWindow->loadReport(nullptr, {});
    // This assignment destroys the previous wipe's stream, which is why the window is detached
    // first.
    fWipeReportStream = std::make_unique<TMemoryStream>();
    // A reference to the engine's own parameters: the header, footer and stream set below reach
    // the worker only if they are in place before it starts.
    TWipeParams& params = engine->getWipeParams();
    const std::string company = settingText("about", "company", "");
    // The separator belongs to the company name, so an empty setting leaves no stray comma before
    // the header text.
    params.reportHeader = (company.empty() ? "" : company + ", ") + salvor::tr("wipe_reportheader");
    params.reportFooter = copyrightLine();
    params.reportStream = fWipeReportStream.get();
    fWindow.runWithProgress(
        "tb_wipe", salvor::tr("other_wipingfiles"), [&] { return engine->startWipeThread(list); },
        [this, engine](bool) {
            TWipeParams& p = engine->getWipeParams();
            // The engine holds only a plain pointer to the stream. It is cleared here because this
            // object owns the stream and destroys it at the next wipe.
            p.reportStream = nullptr;
            Logger().LogFmt(TLogLevel::Info, "TForm1.ActionWipeItemExecute: finished. CreateReport=%d",
                            static_cast<int64_t>(p.createReport));
            // The wiped items' rows show their new state.
            repaintItems();
            // Without a report the window stays hidden and detached, as it was left before the
            // start.
            if (!p.createReport) return;
            TFormWipeReport* window = fWindow.wipeReportWindow();
            // The stream stays until the next wipe: the window saves the report from it.
            window->loadReport(fWipeReportStream.get(), p.reportTimeStamp);
            window->open();
        });
}

// --- skip marks ---

void ItemActions::ActionSkipItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSkipItemExecute");
    if (!fPage.engine() || fWindow.operationRunning()) return;
    const std::vector<TVolumeItem*> items = fPage.itemsToSave();
    if (items.empty()) return;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        // Each mark is flipped on its own, not set to one common value: with A marked and B
        // unmarked, A ends unmarked and B marked.
        for (TVolumeItem* item : items)
            item->setFlag(TVolumeItem::SKIPFOREACH, !item->hasFlag(TVolumeItem::SKIPFOREACH));
    }
    repaintItems();
}

// --- encrypted-file backups ---

void ItemActions::ActionExportEFSExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionExportEFSExecute");
    auto* ntfs = dynamic_cast<TNTFSVolumeItem*>(fPage.currentItem());
    // No current item and an item of another file system both give null from the cast, so they end
    // here silently, like an NTFS file without the encrypted attribute.
    if (ntfs == nullptr || (ntfs->getFileAttributes() & kFileAttributeEncrypted) == 0) return;
    // The raw backup format is the Windows encrypted file system's own; this system has none, and
    // nothing is written (certainly not beside the file on the source).
    showInformation("other_noefs");
}

void ItemActions::ActionImportEFSExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionImportEFSExecute");
    TVolumeItem* item = fPage.currentItem();
    if (item == nullptr) return;
    std::string name;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        name = item->getName();
    }
    // Only the name decides whether the item passes for a backup; its contents are not looked at.
    if (!hasEfsBackupName(name)) return;
    showInformation("other_noefs");
}

// --- open ---

void ItemActions::ActionOpenItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOpenItemExecute");
    TRecovery* engine = fPage.engine();
    if (!engine || !fPage.treeModel() || fWindow.operationRunning()) return;
    TVolumeItem* item = fPage.currentItem();
    if (item == nullptr) return;
    bool container = false;
    std::string name, mime;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        container = item->isContainer();
        name = item->getName();
        mime = item->getMimeType();
    }
    // A folder is shown in the results page itself, so no temporary copy is made and no question
    // asked.
    if (container) {
        fPage.openFolder(item);
        return;
    }
    // The copy is saved under the name the save gives it: one file name, never a path.
    const std::string tempFolder = engine->getTempPath();
    if (tempFolder.empty()) return;
    const std::string tempFile = (std::filesystem::path(tempFolder) / SanitizeFileName(name)).string();
    Logger().LogFmt(TLogLevel::Info, "TForm1.ActionOpenItemExecute: tempFile=%s", tempFile);
    const bool runnable = isRunnableFile(name, mime);
    // "Yes to all" silences the question for ordinary files only. After it, a second picture opens
    // at once, but a script is still asked about each time.
    if (!fOpenWithoutAsking || runnable) {
        std::vector<QuestionButton> buttons = {{kResultYes, salvor::tr("gui_Yes")},
                                               {kResultNo, salvor::tr("gui_No")}};
        // A program or script from a disk is opened only after its own yes.
        if (!runnable) buttons.push_back({kResultYesToAll, salvor::tr("gui_YesToAll")});
        const int32_t answer = fAsker.ask(salvor::tr("other_question"),
                                          trFmt("other_confirmopenfile", ShortenPath(tempFolder, 32)),
                                          QuestionKind::Confirmation, buttons);
        if (answer == kResultYesToAll) fOpenWithoutAsking = true;
        if (answer != kResultYes && answer != kResultYesToAll) return;
    }
    std::error_code error;
    // The error_code overload keeps a failure from throwing. If the folder cannot be made, the
    // finish callback finds no copy and logs that.
    std::filesystem::create_directories(tempFolder, error);
    TVolumeItemList list(2);
    list.add(item);
    engine->setOption(settingBool("save", "useOverallSize", true), roUseOverallSize);
    // Opening the same file twice gives the same temporary name, so the earlier copy must be
    // replaced without a question.
    engine->setOption(true, roAutoOverwrite);
    // The engine has a single save path, which this save borrows for the temporary folder. The
    // user's own path is kept to be put back when the worker ends or fails to start.
    const std::string savePath = engine->getSavePath();
    engine->setSavePath(tempFolder);
    fWindow.quietFinish(true);
    // The start lambda may refer to the local list because it runs within this call. The finish
    // lambda can run after the method has returned, so it captures its strings by value.
    const bool started = fWindow.runWithProgress(
        "tb_save", salvor::tr("other_savingfiles"), [&] { return engine->startSaveThread(list); },
        [this, engine, savePath, tempFile, mime](bool) {
            // Path and option are restored before any of the checks below can return, so the next
            // ordinary save does not go to the temporary folder.
            engine->setSavePath(savePath);
            engine->setOption(false, roAutoOverwrite);
            std::error_code missing;
            // The callback ignores its success argument and looks for the file itself; with an
            // error_code, a missing file answers false instead of throwing.
            if (!std::filesystem::is_regular_file(tempFile, missing)) {
                Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionOpenItemExecute: no temporary copy %s",
                                tempFile);
                return;
            }
            // The copy has been saved by now but is not opened: a type without an opener leaves
            // just a log line.
            if (openerOfMimeType(mime) == ItemOpener::Nothing) {
                Logger().LogFmt(TLogLevel::Info, "TForm1.ActionOpenItemExecute: no program for the type %s",
                                mime);
                return;
            }
            if (!openOrSay(fWindow.desktop(), fAsker, tempFile))
                Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionOpenItemExecute: nothing opened %s",
                                tempFile);
        });
    // When nothing started, no finish callback is relied on to undo the preparations, so they are
    // taken back here, including the quiet finish.
    if (!started) {
        engine->setSavePath(savePath);
        engine->setOption(false, roAutoOverwrite);
        fWindow.quietFinish(false);
    }
}

void ItemActions::ActionOpenSavePathExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOpenSavePathExecute");
    TRecovery* engine = fPage.engine();
    if (!engine) return;
    // This is the destination in the engine's save parameters, not getSavePath(), which is
    // switched for a while when an item is opened.
    const std::string destination = engine->getSaveParams().destination;
    if (destination.empty()) return;
    if (!openOrSay(fWindow.desktop(), fAsker, destination))
        Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionOpenSavePathExecute: nothing opened %s",
                        destination);
}

void ItemActions::ActionParentFolderExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionParentFolderExecute");
    fPage.showParentFolder();
}

// --- rename and resize: in memory only ---

void ItemActions::ActionRenameItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRenameItemExecute");
    fPage.editName();
}

void ItemActions::ActionResizeItemExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionResizeItemExecute");
    fPage.editSize();
}

// --- the file viewer and the properties ---

void ItemActions::ActionViewExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionViewExecute");
    TVolumeItem* item = fPage.currentItem();
    if (item == nullptr) return;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        // A container has no file contents to view. The early return also releases the lock, which
        // otherwise ends with this block, before the viewer opens.
        if (item->isContainer()) return;
    }
    fWindow.showFileViewer(item);
}

void ItemActions::ActionPropertiesExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionPropertiesExecute");
    // With true the window is used without a null test, so the callback must supply one. With
    // false, as in currentItemChanged, null means that there is none.
    TFormProperties* window = fWindow.propertiesWindow(true);
    if (TVolumeItem* item = fPage.currentItem()) window->SetItem(item);
}

void ItemActions::currentItemChanged(TVolumeItem* item) {
    TFormProperties* window = fWindow.propertiesWindow(false);
    // A hidden window is not kept up to date; ActionPropertiesExecute gives it the current item
    // when it is asked for again. A null item leaves the last one showing.
    if (item != nullptr && window != nullptr && window->isVisible()) window->SetItem(item);
}

}  // namespace salvor
