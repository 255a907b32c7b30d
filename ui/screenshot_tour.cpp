#include "ui/screenshot_tour.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/config.h"
#include "core/file_access.h"
#include "core/logger.h"
#include "core/recovery_statistic.h"
#include "core/stop_watch.h"
#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/memory_disk.h"
#include "disk/raid_disk.h"
#include "engine/item_disk_block.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "ui/controls/chooser.h"
#include "ui/controls/gradient_header.h"
#include "ui/controls/scan_map.h"
#include "ui/controls/thumb_browser.h"
#include "ui/diagnostics_page.h"
#include "ui/disk_tree_view.h"
#include "ui/item_checks.h"
#include "ui/language_window.h"
#include "ui/main_window.h"
#include "ui/observer_questions.h"
#include "ui/options_dialog.h"
#include "ui/pictures.h"
#include "ui/progress_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/raid_sets.h"
#include "ui/result_models.h"
#include "ui/toolbar_state.h"
#include "ui/tools/bad_block_notice.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/tools/properties_window.h"
#include "ui/tools/raid_dialog.h"
#include "ui/tools/remote_window.h"
#include "ui/tools/report_window.h"
#include "ui/tools/smart_window.h"
#include "ui/ui_text.h"
#include "ui/wizard_pages.h"

namespace salvor {

int32_t TourAsker::ask(const std::string& caption, const std::string& text, QuestionKind kind,
                       const std::vector<QuestionButton>& buttons) {
    if (!fPictures.empty()) {
        QMap<QAbstractButton*, int32_t> results;
        const std::unique_ptr<QMessageBox> box =
            makeQuestionBox(QApplication::activeWindow(), caption, text, kind, buttons, results);
        box->show();
        saveScreenshot(box.get(), fPictures.front().first, fPictures.front().second);
        fPictures.pop_front();
    }
    return ScriptedAsker::ask(caption, text, kind, buttons);
}

void TourAsker::pictureNext(std::string folder, std::string name) {
    fPictures.emplace_back(std::move(folder), std::move(name));
}

bool saveScreenshot(QWidget* widget, const std::string& folder, const std::string& name) {
    QApplication::processEvents();
    // Texts set just now: the layout follows them before the picture is taken.
    if (widget->layout()) widget->layout()->activate();
    QDir().mkpath(qs(folder));
    const QString path = QDir(qs(folder)).filePath(qs(name) + QStringLiteral(".png"));
    if (!widget->grab().save(path, "PNG")) {
        Logger().LogFmt(TLogLevel::Error, "screenshots: cannot write %s", us(path));
        return false;
    }
    Logger().LogFmt(TLogLevel::Info, "screenshots: wrote %s", us(path));
    return true;
}

namespace {

// What the X server shows in that area of the screen: every window in it, as a user sees them together.
void saveScreenArea(QScreen* screen, const QRect& area, const std::string& folder, const std::string& name) {
    const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(qs(folder)).filePath(qs(name) + QStringLiteral(".png"));
    if (picture.isNull() || !picture.save(path, "PNG"))
        Logger().LogFmt(TLogLevel::Error, "screenshots: cannot write %s", us(path));
    else
        Logger().LogFmt(TLogLevel::Info, "screenshots: wrote %s", us(path));
}

// What the tour does once the scripted operation has shown its state (GUI thread).
std::function<void()> gOperationShown;

void chooserShot(const std::string& folder) {
    QList<QPixmap> pictures;
    for (const char* name :
         {"media_harddisk", "media_removable", "media_optical", "media_memorycard", "tb_raid"})
        AddImageToImageList(pictures, {48, 48}, name);
    TChooser chooser;
    chooser.setImages(&pictures);
    const char* captions[] = {"wiz_media_disk", "wiz_media_removable", "wiz_media_cd", "wiz_media_memcard",
                              "wiz_media_raid"};
    for (int i = 0; i < 5; ++i) {
        TChooserItem* item = chooser.addItem();
        item->Caption = trq(captions[i]);
        item->ImageIndex = i;
        item->Tag = i;
        item->Enabled = i != 3;
    }
    chooser.resize(30 * 4 + 5 * 96, 96);
    chooser.setSelected(chooser.getItem(0));
    chooser.show();
    // The hot tile: the mouse rests on the second tile.
    QMouseEvent move(QEvent::MouseMove, QPointF(60 + 96 + 40, 40), QPointF(60 + 96 + 40, 40), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&chooser, &move);
    saveScreenshot(&chooser, folder, "chooser");
}

// A stand-in for a long operation in the engine's worker: reports progress, counters and log lines,
// then tells the GUI thread it may take the picture and waits until it is cancelled.
bool scriptedOperation(TRecovery* engine) {
    engine->fireRecoveryInfoMsg(engine->translate("scanning"), 1);
    engine->fireProgressEvent(true, -1);
    engine->fireProgressEvent(true, 42.5);
    engine->fireRecoveryStatusMsg(engine->translate("scantype_scanDeletedFiles"));
    TRecoveryStatistic statistic;
    statistic.TotalFilesFound = 1234;
    statistic.TotalFoldersFound = 56;
    statistic.TotalVolumesFound = 1;
    engine->fireRecoveryCounters(statistic);
    for (int i = 0; i < 6; ++i)
        Logger().LogFmt(TLogLevel::Report, "screenshots: scripted operation step %d", i);
    Logger().Log(TLogLevel::Warning, "screenshots: a warning line as it shows in the log list");
    const std::shared_ptr<TRecoveryThread> self = engine->getActiveRecoveryThread();
    // Outside the queue's drain: the picture is taken from the event loop itself.
    engine->events().post([] {
        QTimer::singleShot(0, qApp, [] {
            if (gOperationShown) gOperationShown();
        });
    });
    std::mutex lock;
    std::condition_variable_any stopped;
    std::unique_lock guard(lock);
    // Bounded, so that a run whose GUI went away still ends.
    stopped.wait_for(guard, self->stopToken(), std::chrono::seconds(60), [] { return false; });
    return false;
}

// Turns the event loop until the window's operation has ended (bounded: a run whose worker hangs still
// ends).
void waitForOperation(TForm1& main) {
    QDeadlineTimer deadline(120000);
    while (main.operationRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
}

// The time of a save as a slow disk takes it: each look at the clock by the save's worker moves it on by
// the step, the window's looks do not (their number depends on how busy the machine is).
class WorkerSteppingClock : public SteadyClock {
public:
    explicit WorkerSteppingClock(int64_t stepMicroseconds)
        : fStep(stepMicroseconds), fNow(systemSteadyClock().nowMicroseconds()) {}
    int64_t nowMicroseconds() const override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) return fNow.load();
        return fNow.fetch_add(fStep) + fStep;
    }
    void sleepMicroseconds(int64_t microseconds) const override { fNow.fetch_add(microseconds); }

private:
    const int64_t fStep;
    mutable std::atomic<int64_t> fNow;
};

// Saves everything the scan found into the save page's folder: the progress dialog at its first
// percentage between the files, then the box that says how the save ended.
void saveShots(TForm1& main, TourAsker& asker, const std::string& folder) {
    TProgressForm* progress = main.progressForm();
    ResultTreeModel* tree = main.treeModel();
    if (progress == nullptr || tree == nullptr) return;
    tree->setData(tree->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    // The save of the tour's image looks at the clock some 260 times on its worker: at 20 ms each it
    // takes five seconds, so that its progress passes the two-second throttle part way and the time left
    // is what a slow disk gives.
    WorkerSteppingClock clock(20000);
    ScopedDefaultClock useClock(clock);
    bool shot = false;
    QObject guard;
    QProgressBar* bar = progress->progressBar();
    QObject::connect(bar, &QProgressBar::valueChanged, &guard, [&](int value) {
        if (shot || bar->maximum() != 100 || value <= 0 || value >= 100) return;
        shot = true;
        // Once the dialog's labels follow the bar; the save ends only after this thread served it.
        QTimer::singleShot(0, &guard, [&] { saveScreenshot(progress, folder, "save_progress"); });
    });
    asker.pictureNext(folder, "save_finished");
    if (!main.saveAction()) Logger().Log(TLogLevel::Warning, "screenshots: the save did not start");
    waitForOperation(main);
    if (!shot) Logger().Log(TLogLevel::Warning, "screenshots: the save showed no percentage");
    if (asker.picturePending()) Logger().Log(TLogLevel::Warning, "screenshots: the save said nothing");
}

// A save of a file with a sector that cannot be read (the image's bad-block list holds it, as after a
// failed read): the box that ends the save counts it as saved damaged and names its unreadable bytes.
void damagedSaveShot(TForm1& main, TourAsker& asker, const std::string& folder,
                     const std::vector<TVolumeItem*>& files) {
    TRecovery* engine = main.recovery();
    TVolumeItem* root = engine ? engine->getRootItem() : nullptr;
    TVolumeItem* file = nullptr;
    for (TVolumeItem* f : files)
        if (f->getSize() > 1024) file = f;
    uint64_t block = 0;
    TDisk* disk = file ? itemDataBlockOnBottomDisk(file, 1, block) : nullptr;
    if (!root || !disk) {
        Logger().Log(TLogLevel::Warning, "screenshots: no file for the damaged save");
        return;
    }
    disk->badBlockMan().add(static_cast<int64_t>(block), static_cast<int64_t>(block));
    const QString target = QDir(qs(folder)).absoluteFilePath(QStringLiteral("tour-save-damaged"));
    setItemCheck(root, false);
    setItemCheck(file, true);
    main.updateResultActions();
    asker.pictureNext(folder, "save_damaged");
    if (!main.saveResults(us(target)))
        Logger().Log(TLogLevel::Warning, "screenshots: the save did not start");
    waitForOperation(main);
    if (asker.picturePending())
        Logger().Log(TLogLevel::Warning, "screenshots: the damaged save said nothing");
    // The later pictures read the image whole again.
    disk->badBlockMan().remove(static_cast<int64_t>(block), static_cast<int64_t>(block));
    itemDataBlockOnBottomDisk(file, 1, block);
    QDir(target).removeRecursively();
}

// A save that ends with errors: a few files of the results saved into a folder where folders of their
// names stand in the way, renaming off; the overwrite question (answered yes to all) and the box that
// ends the save, which names each file that could not be saved and the log file. Then the question a
// save asks when its folder is full (answered cancel), for a video larger than the folder's room.
void saveProblemShots(TForm1& main, TourAsker& asker, const std::string& folder) {
    TRecovery* engine = main.recovery();
    TVolumeItem* root = engine ? engine->getRootItem() : nullptr;
    if (!root) return;
    std::vector<TVolumeItem*> files;
    std::vector<TVolumeItem*> todo{root};
    for (int steps = 0; !todo.empty() && files.size() < 4 && steps < 10000; ++steps) {
        TVolumeItem* item = todo.back();
        todo.pop_back();
        if (!item->isContainer()) files.push_back(item);
        for (int32_t i = 0; i < item->getChildCount(true); ++i) todo.push_back(item->getChild(i, true));
    }
    // The folder's name marks the engine's error lines of this save as the tour's own
    // (scripts/screenshots.sh).
    const QString target = QDir(qs(folder)).absoluteFilePath(QStringLiteral("tour-save-errors"));
    setItemCheck(root, false);
    for (TVolumeItem* file : files) {
        setItemCheck(file, true);
        QDir().mkpath(QDir(target).filePath(qs(SanitizeFileName(file->getName()))));
    }
    main.updateResultActions();
    const bool renaming = engine->isOptionSet(roAutoRename);
    engine->setOption(false, roAutoRename);
    asker.pictureNext(folder, "overwrite_question");
    asker.pictureNext(folder, "save_errors");
    asker.queueAnswer(kResultYesToAll);
    if (!main.saveResults(us(target)))
        Logger().Log(TLogLevel::Warning, "screenshots: the save did not start");
    waitForOperation(main);
    engine->setOption(renaming, roAutoRename);
    if (asker.picturePending())
        Logger().Log(TLogLevel::Warning, "screenshots: the failing save said nothing");
    QDir(target).removeRecursively();

    // The question of a save onto a stick with little room left: the largest file found needs more than
    // is free there (the stick's free space stands in for the folder's).
    TVolumeItem* largest = nullptr;
    std::vector<TVolumeItem*> all{root};
    for (int steps = 0; !all.empty() && steps < 10000; ++steps) {
        TVolumeItem* item = all.back();
        all.pop_back();
        if (!item->isContainer() && (!largest || item->getSize() > largest->getSize())) largest = item;
        for (int32_t i = 0; i < item->getChildCount(true); ++i) all.push_back(item->getChild(i, true));
    }
    if (largest) {
        asker.pictureNext(folder, "disk_full_question");
        asker.queueAnswer(kResultCancel);
        ScriptedFileDialogs noDialogs;
        ObserverQuestions questions(asker, noDialogs, *engine);
        const int64_t needed = largest->getSize();
        questions.setFreeSpace([needed](const std::string&) { return static_cast<uint64_t>(needed / 3); });
        const std::string saveFolder = us(QDir(qs(engine->getSavePath())).absolutePath());
        questions.diskFull(saveFolder + "/" + SanitizeFileName(largest->getName()), needed);
    }
    if (asker.picturePending())
        Logger().Log(TLogLevel::Warning, "screenshots: the disk-full question was not asked");
    damagedSaveShot(main, asker, folder, files);
}

// An image file of the opened image while blocks of it are in its bad-block list, as a failing disk
// gives them: the box that ends it counts the blocks that could not be read and names their ranges. The
// list and the file are gone again afterwards.
void unreadableImageShot(TForm1& main, TourAsker& asker, const std::string& folder) {
    TRecovery* engine = main.recovery();
    TDisk* disk = main.currentDisk();
    if (!engine || !disk || disk->getBlockCount() < 5100) {
        Logger().Log(TLogLevel::Warning, "screenshots: no disk for the image with unreadable blocks");
        return;
    }
    const std::pair<int64_t, int64_t> bad[] = {{1200, 1207}, {3000, 3000}, {5000, 5099}};
    for (const auto& [from, to] : bad) disk->badBlockMan().add(from, to);
    const std::string file = us(QDir(qs(folder)).absoluteFilePath(QStringLiteral("tour-unreadable.img")));
    QFile::remove(qs(file));
    asker.pictureNext(folder, "disktool_unreadable");
    main.runWithProgress("tb_createimage", tr("other_creatingimagefile"),
                         [engine, disk, file] { return engine->startCreateImageFileThread(disk, file); });
    waitForOperation(main);
    if (asker.picturePending())
        Logger().Log(TLogLevel::Warning, "screenshots: the image with unreadable blocks said nothing");
    for (const auto& [from, to] : bad) disk->badBlockMan().remove(from, to);
    QFile::remove(qs(file));
}

// A disk tool over the opened image: its question, then the box that says how it ended. The refresh
// reads every block of the tour's own image and writes the same bytes back; then an image of it with
// blocks that could not be read.
void diskToolShots(TForm1& main, TourAsker& asker, const std::string& folder) {
    asker.pictureNext(folder, "disktool_confirm");
    main.refreshDiskAction();
    if (asker.picturePending()) {
        Logger().Log(TLogLevel::Warning, "screenshots: the disk tool asked nothing");
        return;
    }
    asker.pictureNext(folder, "disktool_finished");
    waitForOperation(main);
    if (asker.picturePending()) Logger().Log(TLogLevel::Warning, "screenshots: the disk tool said nothing");
    unreadableImageShot(main, asker, folder);
}

// The same folder in the thumbnail tab, once the collector has served the cells on screen; the table
// is shown again afterwards.
void thumbnailShot(TForm1& main, const std::string& folder) {
    TThumbBrowser* browser = main.thumbBrowser();
    if (browser == nullptr || main.resultTabs() == nullptr) {
        Logger().Log(TLogLevel::Warning, "screenshots: there is no thumbnail tab");
        return;
    }
    QWidget* table = main.resultTabs()->currentWidget();
    main.resultTabs()->setCurrentWidget(browser->parentWidget());
    browser->setSelected(1, true);
    QDeadlineTimer deadline(30000);
    for (bool done = false; !done && !deadline.hasExpired();) {
        browser->viewport()->repaint();
        const ThumbView view = browser->currentView();
        done = true;
        for (int32_t i = view.firstIndex; done && i < view.firstIndex + view.visibleCount; ++i)
            done = browser->cache()->get(i, false).has != ThumbCache<QImage>::Has::Nothing;
        if (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // The mouse rests on the first cell: it is drawn enlarged.
    const QPointF at = browser->cellRect(0).center();
    QMouseEvent move(QEvent::MouseMove, at, browser->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(browser->viewport(), &move);
    saveScreenshot(&main, folder, "results_thumbnails");
    main.resultTabs()->setCurrentWidget(table);
}

// The thumbnails of the folder of pictures in a window of 1024 x 768: every column whole beside the
// scroll bar; deleted, tiny and damaged pictures each as they are. The window's size, folder and tab are
// put back afterwards.
void thumbnailFitShot(TForm1& main, const std::string& folder) {
    TThumbBrowser* browser = main.thumbBrowser();
    ResultTreeModel* tree = main.treeModel();
    if (browser == nullptr || tree == nullptr || main.resultTabs() == nullptr) return;
    QModelIndex pictures;
    std::vector<QModelIndex> todo{tree->index(0, 0)};
    for (int steps = 0; !todo.empty() && !pictures.isValid() && steps < 1000; ++steps) {
        const QModelIndex node = todo.back();
        todo.pop_back();
        if (ResultTreeModel::itemOf(node) && ResultTreeModel::itemOf(node)->getName() == "Camera")
            pictures = node;
        for (int r = 0; r < tree->rowCount(node); ++r) todo.push_back(tree->index(r, 0, node));
    }
    if (!pictures.isValid()) {
        Logger().Log(TLogLevel::Warning, "screenshots: the results hold no folder Camera");
        return;
    }
    const QSize size = main.size();
    const QModelIndex shown = main.resultTree()->currentIndex();
    QWidget* tab = main.resultTabs()->currentWidget();
    main.resize(1024, 768);
    main.resultTree()->expand(pictures.parent());
    main.resultTree()->setCurrentIndex(pictures);
    TVolumeItem* item = ResultTreeModel::itemOf(pictures);
    QDeadlineTimer deadline(30000);
    while ((!main.tableModel() || main.tableModel()->folder() != item) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    main.resultTabs()->setCurrentWidget(browser->parentWidget());
    // The end of the folder, as the End key shows it: the deleted, tiny and damaged pictures are there.
    browser->setFocus();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(browser, &end);
    for (bool done = false; !done && !deadline.hasExpired();) {
        browser->viewport()->repaint();
        const ThumbView view = browser->currentView();
        done = view.visibleCount > 0;
        for (int32_t i = view.firstIndex; done && i < view.firstIndex + view.visibleCount; ++i)
            done = browser->cache()->get(i, false).has != ThumbCache<QImage>::Has::Nothing;
        if (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    saveScreenshot(&main, folder, "thumbnails_1024x768");
    main.resultTabs()->setCurrentWidget(tab);
    main.resultTree()->setCurrentIndex(shown);
    main.resize(size);
}

void headerShot(const std::string& folder) {
    QTreeWidget tree;
    tree.setHeader(new TGradientHeaderControl(&tree));
    tree.setColumnCount(3);
    tree.setHeaderLabels({trq("vol_volumes"), trq("vol_type"), trq("vol_size")});
    tree.header()->resizeSection(0, 300);
    tree.header()->resizeSection(1, 120);
    tree.resize(540, 60);
    tree.show();
    saveScreenshot(tree.header(), folder, "gradient_header");
}

// Runs the scan chosen on the check page and shows what it found: the root folder in the table with its
// first file checked and its last row selected, the counts in the status bar.
// The disk viewer on the scanned disk at its boot sector, and the file viewer on a found file in each mode.
void viewerShots(TForm1& main, const std::string& folder) {
    if (TDisk* disk = main.currentDisk()) {
        main.showDiskViewer(disk);
        TFormDiskViewer* viewer = main.diskViewer();
        viewer->resize(1200, 800);
        saveScreenshot(viewer, folder, "disk_viewer");
        viewer->close();
    }
    // The disk information window on the same disk, once its file systems are read.
    if (TDisk* disk = main.currentDisk()) {
        main.showDiskInfo(disk);
        TFormDiskInfo* info = main.diskInfo();
        info->resize(760, 900);
        info->waitForRows();
        saveScreenshot(info, folder, "disk_info");
        info->close();
    }
    // A text file when the results hold one, so that the text views show text.
    TVolumeItem* file = nullptr;
    TVolumeItem* letter = nullptr;  // UTF-16 text for the Unicode view
    std::vector<TVolumeItem*> todo{main.recovery() ? main.recovery()->getRootItem() : nullptr};
    for (int steps = 0; !todo.empty() && steps < 10000; ++steps) {
        TVolumeItem* item = todo.back();
        todo.pop_back();
        if (!item) continue;
        const std::string name = item->getName();
        if (!item->isContainer() && (!file || name == "notes.txt")) file = item;
        if (!item->isContainer() && name == "letter.txt") letter = item;
        for (int32_t i = 0; i < item->getChildCount(true); ++i) todo.push_back(item->getChild(i, true));
    }
    if (!file) {
        Logger().Log(TLogLevel::Warning, "screenshots: no file to view");
        return;
    }
    main.showFileViewer(file);
    TViewerForm* viewer = main.fileViewer();
    viewer->resize(900, 500);
    const std::pair<ViewMode, const char*> modes[] = {{ViewMode::Text, "file_viewer_text"},
                                                      {ViewMode::Binary, "file_viewer_binary"},
                                                      {ViewMode::Unicode, "file_viewer_unicode"},
                                                      {ViewMode::Hex, "file_viewer_hex"}};
    for (const auto& [mode, name] : modes) {
        const bool unicode = mode == ViewMode::Unicode && letter;
        if (unicode) main.showFileViewer(letter);
        viewer->setMode(mode);
        saveScreenshot(viewer, folder, name);
        if (unicode) main.showFileViewer(file);
    }
    viewer->close();
}

// The properties of the volume's own root folder (not a folder the scan made to group what it found), once
// its files are counted.
void propertiesShot(TForm1& main, const std::string& folder) {
    TVolumeItem* root = nullptr;
    std::vector<TVolumeItem*> todo{main.recovery() ? main.recovery()->getRootItem() : nullptr};
    for (int steps = 0; !todo.empty() && !root && steps < 1000; ++steps) {
        TVolumeItem* item = todo.front();
        todo.erase(todo.begin());
        if (!item || !item->isContainer()) continue;
        if (std::string_view(item->className()) != "TDummyVolumeItem") root = item;
        for (int32_t i = 0; i < item->getChildCount(true); ++i) todo.push_back(item->getChild(i, true));
    }
    if (!root) return;
    if (!main.propertiesForm()) main.createToolWindow("TFormProperties");
    TFormProperties* form = main.propertiesForm();
    form->SetItem(root);
    form->waitForCount();
    QCoreApplication::processEvents();
    saveScreenshot(form, folder, "item_properties");
    form->close();
}

// The scan report of this run's log, after the scan and the save.
void reportShot(TForm1& main, const std::string& folder) {
    main.viewScanReportAction();
    if (TFormReport* report = main.reportForm(); report && report->isVisible()) {
        report->resize(900, 600);
        saveScreenshot(report, folder, "scan_report");
        report->close();
    }
}

// A pop-up menu is a window of its own: it is opened by a right press at the point of the widget that
// takes the mouse (as the window system delivers one), and its picture is taken from the screen, over the
// window and the menu.
void popupShot(QWidget& window, QWidget* target, QPoint at, const std::string& folder,
               const std::string& name) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
        Logger().LogFmt(TLogLevel::Warning, "screenshots: no pop-up menu for %s", name);
        return;
    }
    // The X server shows the menu once it has mapped it (the first menu's window is made on the way) and
    // the menu has painted.
    QDeadlineTimer mapped(5000);
    while (!(menu->windowHandle() && menu->windowHandle()->isExposed()) && !mapped.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QDeadlineTimer drawn(400);
    while (!drawn.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    saveScreenArea(window.screen(), window.frameGeometry().united(menu->geometry()), folder, name);
    menu->hide();
    QCoreApplication::processEvents();
}

// The first folder of the results whose table holds a file found by its content without an end found: its
// State column says that the size is estimated (the row selected).
void sizeEstimatedShot(TForm1& main, const std::string& folder) {
    ResultTreeModel* tree = main.treeModel();
    if (!tree) return;
    std::vector<QModelIndex> todo{tree->index(0, 0)};
    while (!todo.empty()) {
        const QModelIndex at = todo.back();
        todo.pop_back();
        main.resultTree()->expand(at.parent());
        main.resultTree()->setCurrentIndex(at);
        ResultTableModel* table = main.tableModel();
        for (int r = 0; table && r < table->rowCount(); ++r) {
            TVolumeItem* item = table->itemAt(r);
            if (!item || !item->isSizeEstimated()) continue;
            main.resultTable()->selectRow(r);
            main.resultTable()->scrollTo(table->index(r, 1));
            saveScreenshot(&main, folder, "results_size_estimated");
            return;
        }
        for (int c = tree->rowCount(at) - 1; c >= 0; --c) todo.push_back(tree->index(c, 0, at));
    }
    Logger().Log(TLogLevel::Warning, "screenshots: the results hold no file whose end was not found");
}

void resultShots(TForm1& main, TourAsker& asker, const std::string& folder) {
    main.wizardContinue();
    waitForOperation(main);
    if (main.currentPage() != WizardPage::Results || !main.treeModel()) {
        Logger().Log(TLogLevel::Warning, "screenshots: the scan shows no results");
        return;
    }
    // The first folder below the top that holds files: the volume's root.
    ResultTreeModel* tree = main.treeModel();
    QModelIndex shown = tree->index(0, 0);
    for (int depth = 0; depth < 4 && tree->rowCount(shown) > 0; ++depth) {
        shown = tree->index(0, 0, shown);
        main.resultTree()->expand(shown.parent());
        main.resultTree()->setCurrentIndex(shown);
        if (main.tableModel() && main.tableModel()->rowCount() > tree->rowCount(shown)) break;
    }
    ResultTableModel* table = main.tableModel();
    if (table && table->rowCount() > 0) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (TVolumeItem* item = table->itemAt(r); item && !item->isContainer()) {
                table->setData(table->index(r, 0), Qt::Checked, Qt::CheckStateRole);
                break;
            }
        main.resultTable()->selectRow(table->rowCount() - 1);
    }
    saveScreenshot(&main, folder, "results");
    // The legend of the tree's folder pictures, in the navigation bar below.
    if (auto* legend = main.findChild<QWidget*>(QStringLiteral("GroupBoxLegend"));
        legend && legend->isVisible())
        saveScreenshot(legend, folder, "results_legend");
    // The item menu, by the right button on the selected row.
    if (table && table->rowCount() > 0) {
        QTableView* view = main.resultTable();
        popupShot(main, view->viewport(), view->visualRect(table->index(table->rowCount() - 1, 1)).center(),
                  folder, "results_popup");
    }
    viewerShots(main, folder);
    propertiesShot(main, folder);
    thumbnailShot(main, folder);
    thumbnailFitShot(main, folder);
    saveShots(main, asker, folder);
    saveProblemShots(main, asker, folder);
    reportShot(main, folder);
    // No to a new search: the results stay, and the header says that they are what the page shows.
    main.wizardGoBack();
    asker.queueAnswer(kResultNo);
    main.wizardContinue();
    saveScreenshot(&main, folder, "results_kept");
    // Last: it moves the view to another folder.
    sizeEstimatedShot(main, folder);
}

// Walks the wizard from the welcome page to the check page, with a side step to the disk tools, and
// saves each page. The settings of the run show the save page and the disk-tool tile.
void wizardShots(TForm1& main, TourAsker& asker, const std::string& folder, const std::string& imagePath) {
    auto shot = [&](WizardPage expected, const char* name) {
        if (main.currentPage() != expected)
            Logger().LogFmt(TLogLevel::Warning, "screenshots: the wizard is not on the page of %s", name);
        saveScreenshot(&main, folder, name);
    };
    main.wizardContinue();
    shot(WizardPage::MediaType, "wizard_media");
    main.wizardContinue();
    // A file of one byte is no disk image: the box says why.
    const QString tiny = QDir(QDir::tempPath()).filePath(QStringLiteral("one-byte.img"));
    if (QFile file(tiny); file.open(QIODevice::WriteOnly) && file.write("x", 1) == 1) {
        file.close();
        asker.pictureNext(folder, "message_bad_image");
        if (main.openImageFile(us(tiny)))
            Logger().Log(TLogLevel::Warning, "screenshots: a one-byte image was opened");
        if (asker.picturePending())
            Logger().Log(TLogLevel::Warning, "screenshots: the one-byte image was taken silently");
        QFile::remove(tiny);
    }
    if (!imagePath.empty() && !main.openImageFile(imagePath))
        Logger().LogFmt(TLogLevel::Warning, "screenshots: the image %s cannot be opened", imagePath);
    shot(WizardPage::SelectVolume, "wizard_volume");
    if (QTreeWidgetItem* row = main.sourceTree()->currentItem())
        popupShot(main, main.sourceTree()->viewport(), main.sourceTree()->visualItemRect(row).center(),
                  folder, "volume_popup");
    main.wizardContinue();
    if (main.currentPage() == WizardPage::SelectSaveVolume) {
        main.setSaveFolder(QDir(qs(folder)).filePath(QStringLiteral("recovered")).toStdString());
        shot(WizardPage::SelectSaveVolume, "wizard_savevol");
        main.wizardContinue();
    }
    shot(WizardPage::Scenario, "wizard_scenario");
    // The file systems unfolded by their switch, and folded again.
    if (auto* details = main.findChild<QAbstractButton*>(QStringLiteral("ImageScenarioDetails"))) {
        details->click();
        shot(WizardPage::Scenario, "wizard_scenario_details");
        details->click();
    }
    // The disk tools, when their tile is shown; then back to the scenario chosen first.
    TChooser* scenarios = main.scenarioChooser();
    // Tiles are made anew on each entry to the page: remembered by tag.
    const int32_t first = scenarios->selected() ? scenarios->selected()->Tag : -1;
    for (int32_t i = 0; i < scenarios->count(); ++i) {
        if (scenarios->getItem(i)->Tag != static_cast<int32_t>(TScanType::scanDiskTools)) continue;
        scenarios->setSelected(scenarios->getItem(i));
        main.wizardContinue();
        main.diskToolsChooser()->setSelected(main.diskToolsChooser()->getItem(0));
        shot(WizardPage::DiskTools, "wizard_disktools");
        main.wizardGoBack();
        for (int32_t j = 0; j < scenarios->count(); ++j)
            if (scenarios->getItem(j)->Tag == first) scenarios->setSelected(scenarios->getItem(j));
        break;
    }
    // The deleted-file scan, whose results are shown next.
    for (int32_t j = 0; j < scenarios->count(); ++j)
        if (scenarios->getItem(j)->Tag == static_cast<int32_t>(TScanType::scanDeletedFiles))
            scenarios->setSelected(scenarios->getItem(j));
    main.wizardContinue();
    shot(WizardPage::Check, "wizard_check");
    if (!imagePath.empty()) {
        resultShots(main, asker, folder);
        diskToolShots(main, asker, folder);
    }
    // Back to the welcome page for the rest of the tour.
    while (main.currentPage() != WizardPage::Welcome && main.action("ActionGoBack")->isEnabled())
        main.wizardGoBack();
}

// Runs the page's scan until it has classified `share` of the disk's blocks (or has ended), then pauses
// it and waits for its worker.
void scanPartWay(DiagnosticsPage& page, uint64_t blocks, double share, QDeadlineTimer& deadline) {
    auto scanned = [&] {
        uint64_t n = 0;
        for (const uint64_t c : page.scanMap().counts()) n += c;
        return n;
    };
    while (page.phase() == DiagnosticsPage::Phase::running &&
           static_cast<double>(scanned()) < static_cast<double>(blocks) * share && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (page.phase() == DiagnosticsPage::Phase::running) page.pauseResumeClicked();
    while (page.workerActive() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    QCoreApplication::processEvents();
}

// From the welcome page to the diagnostics page of the disk chosen on the volume page, as a user gets
// there: the diagnostics tile, the check page, Continue. False when the wizard does not get there.
bool enterDiagnostics(TForm1& main) {
    while (main.currentPage() != WizardPage::Welcome && main.action("ActionGoBack")->isEnabled())
        main.wizardGoBack();
    main.wizardContinue();  // the media page
    main.wizardContinue();  // the volume page, the disk still chosen
    main.wizardContinue();
    if (main.currentPage() == WizardPage::SelectSaveVolume) main.wizardContinue();
    if (main.currentPage() != WizardPage::Scenario) return false;
    TChooser* scenarios = main.scenarioChooser();
    bool offered = false;
    for (int32_t i = 0; i < scenarios->count(); ++i)
        if (scenarios->getItem(i)->Tag == static_cast<int32_t>(TScanType::scanDiskDiags)) {
            scenarios->setSelected(scenarios->getItem(i));
            offered = true;
        }
    if (!offered) return false;
    main.wizardContinue();  // the check page
    main.wizardContinue();
    QCoreApplication::processEvents();
    return main.currentPage() == WizardPage::Diagnostics;
}

// The map of the opened FAT volume part way through a scan: its structures, used and free clusters up to
// where the scan is, not classified beyond, beside the legend.
void diagnosticsFatMapShot(DiagnosticsPage& page, TDisk& disk, const std::string& folder) {
    if (auto* burst = page.findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst")))
        burst->setCurrentIndex(0);
    page.startStopClicked();
    QDeadlineTimer deadline(60000);
    scanPartWay(page, disk.getBlockCount(), 0.6, deadline);
    saveScreenshot(&page, folder, "diagnostics_fat_map");
    if (page.busy()) page.startStopClicked();
    while (page.workerActive() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

// The options dialog as the page's bad-block button opens it, on its bad-block page, after a user added
// a range there; the page's map shows the range at once.
void diagnosticsBadBlocksShot(TForm1& main, DiagnosticsPage& page, TDisk& disk, const std::string& folder) {
    auto* button = page.findChild<QPushButton*>(QStringLiteral("ButtonBadBlocksList"));
    if (!button) return;
    button->click();
    TOptionsForm* form = main.optionsForm();
    if (!form || !form->isVisible()) {
        Logger().Log(TLogLevel::Warning, "screenshots: the bad-block button shows no options dialog");
        return;
    }
    const int64_t from = static_cast<int64_t>(disk.getBlockCount() / 2);
    auto* editFrom = form->findChild<QLineEdit*>(QStringLiteral("EditFrom"));
    auto* editTo = form->findChild<QLineEdit*>(QStringLiteral("EditTo"));
    auto* add = form->findChild<QPushButton*>(QStringLiteral("ButtonAddBadBlk"));
    if (editFrom && editTo && add) {
        editFrom->setText(QString::number(from));
        editTo->setText(QString::number(from + 99));
        add->click();
    }
    QCoreApplication::processEvents();
    saveScreenshot(form, folder, "diagnostics_badblocks_options");
    form->BitBtnCancelClick();
    QCoreApplication::processEvents();
    saveScreenshot(&main, folder, "diagnostics_badblocks_added");
}

// The diagnostics page over the opened image, reached through the wizard, with two ranges on its
// bad-block list: paused part way (one-block reads, so that the scan takes long enough to be caught), then
// at its end; the legend alone, the options dialog its bad-block button opens, and the read-error notice.
void diagnosticsShots(TForm1& main, const std::string& folder) {
    TDisk* disk = main.currentDisk();
    DiagnosticsPage* page = main.diagnosticsPage();
    if (disk == nullptr || page == nullptr || !enterDiagnostics(main) || page->disk() != disk) {
        Logger().Log(TLogLevel::Warning, "screenshots: no diagnostics page over the opened image");
        return;
    }
    diagnosticsFatMapShot(*page, *disk, folder);
    const uint64_t blocks = disk->getBlockCount();
    disk->badBlockMan().add(static_cast<int64_t>(blocks / 3), static_cast<int64_t>(blocks / 3 + 40));
    disk->badBlockMan().add(static_cast<int64_t>(blocks * 3 / 4), static_cast<int64_t>(blocks * 3 / 4 + 8));
    // Back and on again: the page shows the disk's listed blocks anew.
    main.wizardGoBack();
    main.wizardContinue();
    if (main.currentPage() != WizardPage::Diagnostics) {
        Logger().Log(TLogLevel::Warning, "screenshots: the diagnostics page is not shown again");
        return;
    }
    if (auto* burst = page->findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst")))
        burst->setCurrentIndex(0);
    // A small image is scanned in a blink: the scan's worker waits a third of the way through, after its
    // burst, until the picture of the running scan is taken (ten seconds at most).
    struct Hold {
        std::mutex lock;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    TRecoveryDiags& diags = page->diags();
    const uint32_t blockSize = disk->getBlockSize();
    diags.OnBurstDone = [hold, &diags, blockSize, inner = diags.OnBurstDone,
                         started = std::optional<std::chrono::steady_clock::time_point>()](
                            uint64_t current, uint64_t count) mutable {
        if (!started) started = std::chrono::steady_clock::now();
        if (current >= count / 3 && !hold->reached) {
            // The scan reports its rate once a second of reading: this one has not read for so long. Its
            // rate so far, as the page would show it.
            const double seconds = std::max(
                1e-3, std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count());
            if (diags.OnProgress)
                diags.OnProgress(static_cast<double>(current) * blockSize / seconds, current, count);
            std::unique_lock lock(hold->lock);
            hold->reached = true;
            hold->changed.notify_all();
            hold->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold->released; });
        }
        return inner ? inner(current, count) : true;
    };
    auto release = [hold] {
        std::scoped_lock lock(hold->lock);
        hold->released = true;
        hold->changed.notify_all();
    };
    page->startStopClicked();
    QDeadlineTimer deadline(60000);
    auto reached = [&] {
        std::scoped_lock lock(hold->lock);
        return hold->reached;
    };
    while (page->phase() == DiagnosticsPage::Phase::running && !reached() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // What the worker posted before it waits: its progress, the map's caption with its blocks per cell,
    // the log box with the scan's lines.
    QDeadlineTimer posted(300);
    while (!posted.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (page->phase() == DiagnosticsPage::Phase::running)
        saveScreenshot(&main, folder, "diagnostics_running");
    else
        Logger().Log(TLogLevel::Warning, "screenshots: the diagnostics scan ended before its picture");
    release();
    // The listed bad blocks count among the classified ones from the start.
    scanPartWay(*page, blocks, 0.5, deadline);
    saveScreenshot(&main, folder, "diagnostics_paused");
    if (page->phase() == DiagnosticsPage::Phase::paused) page->pauseResumeClicked();
    while ((page->busy() || page->workerActive()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!page->diags().finished())
        Logger().Log(TLogLevel::Warning, "screenshots: the diagnostics scan did not end");
    saveScreenshot(&main, folder, "diagnostics_finished");
    if (auto* legend = page->findChild<TgraphmapLegend*>())
        saveScreenshot(legend, folder, "diagnostics_legend");
    diagnosticsBadBlocksShot(main, *page, *disk, folder);
    if (TBadBlksFrm* notice = main.badBlockNotice(); notice && notice->showForDisk(disk->getID())) {
        saveScreenshot(notice, folder, "bad_block_notice");
        notice->close();
    }
    disk->badBlockMan().clear();
    while (main.currentPage() != WizardPage::Welcome && main.action("ActionGoBack")->isEnabled())
        main.wizardGoBack();
}

// The SMART window over the sectors of a failing drive: reallocated and pending sectors at their
// thresholds.
void smartShot(const std::string& folder) {
    struct Attr {
        uint8_t id, current, worst, threshold;
        uint64_t raw;
    };
    const Attr attrs[] = {{1, 200, 200, 51, 12}, {3, 178, 175, 21, 6083}, {4, 100, 100, 0, 1204},
                          {5, 21, 21, 36, 1790}, {7, 200, 200, 0, 0},     {9, 43, 43, 0, 41876},
                          {10, 100, 100, 0, 0},  {12, 100, 100, 0, 1150}, {194, 114, 97, 0, 36},
                          {196, 1, 1, 0, 1790},  {197, 1, 1, 0, 3321},    {198, 200, 200, 0, 85},
                          {199, 200, 200, 0, 0}, {200, 200, 200, 0, 2}};
    std::array<uint8_t, 512> attributes{}, thresholds{};
    attributes[0] = thresholds[0] = 0x10;
    size_t slot = 0;
    for (const Attr& a : attrs) {
        uint8_t* e = attributes.data() + 2 + slot * 12;
        e[0] = a.id;
        e[3] = a.current;
        e[4] = a.worst;
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(a.raw >> (8 * b));
        thresholds[2 + slot * 12] = a.id;
        thresholds[3 + slot * 12] = a.threshold;
        ++slot;
    }
    TFormSMART smart;
    smart.showSmartData("SALVOR DEMO DISK 2TB", attributes, 512, thresholds, 512);
    smart.show();
    QCoreApplication::processEvents();
    saveScreenshot(&smart, folder, "smart_window");
}

// The remote recovery window: the choice, then each side's steps (no program is started).
void remoteShots(TForm1& main, const std::string& folder) {
    main.createRemoteRecoveryWindow();
    TremoteRecFrm* remote = main.remoteRecForm();
    if (!remote->prepare(false)) return;
    remote->show();
    // The address the viewer's side tells, once the address services answered (or none did).
    const auto addressKnown = [remote] {
        QDeadlineTimer deadline(std::chrono::seconds(90));
        while (remote->lookingUpAddress() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    };
    addressKnown();
    QCoreApplication::processEvents();
    saveScreenshot(remote, folder, "remote_choice");
    remote->Panel2Click();
    QCoreApplication::processEvents();
    saveScreenshot(remote, folder, "remote_viewer");
    remote->prepare(false);
    addressKnown();
    remote->Panel3Click();
    remote->serverIPEdit()->setText(QStringLiteral("helper.example.org"));
    QCoreApplication::processEvents();
    saveScreenshot(remote, folder, "remote_server");
    remote->hide();
}

// The volume page with a RAID set over the members as the source, its details button shown; the button
// opens the dialog again over the set, without Cancel.
void raidDetailsShots(TForm1& main, const std::string& folder, const std::vector<TDisk*>& members) {
    TDiskManager* disks = main.diskManager();
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    std::array<TDisk*, kMaxRAIDDisks> chosen{};
    std::copy(members.begin(), members.end(), chosen.begin());
    raid->setLayout(chosen, TRAIDParameters(TRAIDType::RAID0, 2, 0, 16, TParityRotation::none));
    TDisk* listed = disks->addRAIDDisk(std::move(raid), true);
    if (!listed) return;
    while (main.currentPage() != WizardPage::Welcome && main.action("ActionGoBack")->isEnabled())
        main.wizardGoBack();
    main.wizardContinue();
    TChooser* media = main.mediaChooser();
    for (int32_t i = 0; i < media->count(); ++i)
        if (media->getItem(i)->Tag == kRaidMediaIndex) media->setSelected(media->getItem(i));
    main.wizardContinue();
    main.sourceTree()->selectId(listed->getID());
    QPushButton* details = main.findChild<QPushButton*>(QStringLiteral("WizardSelectVolumeDetails"));
    if (main.currentPage() != WizardPage::SelectVolume || !details || !details->isVisible()) {
        Logger().Log(TLogLevel::Warning, "screenshots: the RAID set's details button is not shown");
        return;
    }
    saveScreenshot(&main, folder, "volume_raid");
    main.raidSets().setRunner([&folder](TRAIDForm& form) {
        form.show();
        QCoreApplication::processEvents();
        saveScreenshot(&form, folder, "raid_details");
        form.hide();
        return false;
    });
    details->click();
    main.raidSets().setRunner(nullptr);
    while (main.currentPage() != WizardPage::Welcome && main.action("ActionGoBack")->isEnabled())
        main.wizardGoBack();
}

// The RAID dialog over two members that the tour splits from the opened image in memory (RAID 0, stripes
// of 16 sectors), with its options shown and the combinations its probe scored, the best one picked.
void raidShot(TForm1& main, const std::string& folder, const std::string& imagePath) {
    TRAIDForm* form = main.raidSets().form();
    TDiskManager* disks = main.diskManager();
    TDisk* image = nullptr;
    for (int32_t i = 0; disks && i < disks->getDiskCount(); ++i)
        if (auto* d = dynamic_cast<TImageDisk*>(disks->getDisk(i)); d && d->imageFileName() == imagePath)
            image = d;
    if (!form || !image || !image->open(false)) return;
    constexpr uint64_t kStripe = 16;
    const uint64_t rows = image->getBlockCount() / (2 * kStripe);
    std::vector<uint8_t> bytes(image->getBlockCount() * 512);
    const bool read = image->readBlocks(std::span<uint8_t>(bytes.data(), rows * 2 * kStripe * 512), 0);
    image->close();
    if (!read) return;
    std::vector<TDisk*> members;
    for (uint64_t m = 0; m < 2; ++m) {
        std::vector<uint8_t> member(rows * kStripe * 512);
        for (uint64_t r = 0; r < rows; ++r)
            std::copy_n(bytes.begin() + static_cast<ptrdiff_t>((r * 2 + m) * kStripe * 512), kStripe * 512,
                        member.begin() + static_cast<ptrdiff_t>(r * kStripe * 512));
        std::unique_ptr<TDisk> disk =
            std::make_unique<TMemoryDisk>(std::move(member), 0, 512, "member " + std::to_string(m + 1));
        members.push_back(disk.get());
        if (!disks->addDisk(disk)) return;
    }
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none));
    form->SetRaidDisk(raid.get());
    form->prepare(true);
    form->chooseMember(0, members[0]);
    form->chooseMember(1, members[1]);
    form->ButtonProbeOptionsClick();
    form->show();
    form->ButtonStartScanClick();
    form->waitForProbe(120);
    form->selectCombination(0);
    QCoreApplication::processEvents();
    saveScreenshot(form, folder, "raid_dialog");
    // As on a screen of 1024 x 768: the main window filling it and the dialog, options shown, centred over
    // it; the Score column and the buttons whole.
    const QRect mainWas = main.geometry();
    main.setGeometry(0, 0, 1024, 768);
    const QRect frame = form->frameGeometry();
    form->move(std::max(0, (1024 - frame.width()) / 2), std::max(0, (768 - frame.height()) / 2));
    QDeadlineTimer drawn(400);
    while (!drawn.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    saveScreenArea(form->screen(), QRect(0, 0, 1024, 768), folder, "raid_dialog_1024x768");
    main.setGeometry(mainWas);
    form->reject();
    form->SetRaidDisk(nullptr);
    raid->teardown();
    raidDetailsShots(main, folder, members);
}

// The options dialog, each page; a page its switch hides is taken on its own.
void optionsShots(TForm1& main, const std::string& folder) {
    // The bad-block page lists a few ranges of the opened image.
    TCachedDisk* disk = main.recovery() ? main.recovery()->getDisk() : nullptr;
    TBadBlockMan* badBlocks = disk ? &disk->getFilteredDisk()->badBlockMan() : nullptr;
    if (badBlocks)
        for (int64_t from : {1200, 1260, 40961, 90000}) badBlocks->add(from, from + (from % 7) * 3);
    main.action("ActionOptions")->trigger();
    TOptionsForm* form = main.optionsForm();
    if (!form) return;
    QCoreApplication::processEvents();
    for (const OptionsPageSpec& spec : kOptionsPages) {
        const std::string name = std::string("options_") + (spec.captionKey + 4);
        if (form->pageListed(spec.page)) {
            form->selectPage(spec.page);
            QCoreApplication::processEvents();
            saveScreenshot(form, folder, name);
        } else {
            QWidget* page = form->page(spec.page);
            page->setEnabled(true);
            page->resize(560, 440);
            saveScreenshot(page, folder, name);
            page->setEnabled(false);
        }
    }
    form->BitBtnCancelClick();
    if (badBlocks) badBlocks->clear();
}

// The welcome page with its picture at the right switched on (and off again afterwards).
void welcomeRightShot(TForm1& main, const std::string& folder) {
    auto* page =
        dynamic_cast<WelcomePage*>(main.findChild<QWidget*>(QStringLiteral("TabSheetWizardWelcome")));
    TConfig* config = Config();
    if (!page || !config) return;
    config->WriteValue("main", "wiz_welcome_right_enabled", true);
    page->setTexts();
    saveScreenshot(&main, folder, "welcome_right");
    config->WriteValue("main", "wiz_welcome_right_enabled", false);
    page->setTexts();
}

}  // namespace

void runScreenshotTour(TForm1& main, TLanguageForm& language, TourAsker& asker, const std::string& folder,
                       const std::string& imagePath) {
    QDir().mkpath(qs(folder));
    saveScreenshot(&main, folder, "main_window");
    welcomeRightShot(main, folder);
    wizardShots(main, asker, folder, imagePath);
    if (!imagePath.empty()) diagnosticsShots(main, folder);
    chooserShot(folder);
    headerShot(folder);
    smartShot(folder);
    remoteShots(main, folder);
    if (!imagePath.empty()) raidShot(main, folder, imagePath);
    optionsShots(main, folder);

    language.show();
    saveScreenshot(&language, folder, "language_window");
    language.hide();

    TProgressForm* progress = main.progressForm();
    TRecovery* engine = main.recovery();
    if (progress && engine) {
        progress->logCheckBox()->setChecked(true);
        // Once the operation has shown its state: the picture, then cancel, which ends the worker.
        gOperationShown = [&] {
            saveScreenshot(progress, folder, "progress_dialog");
            progress->cancelClicked();
        };
        main.runWithProgress("tb_search", tr("core_scantype_scanDeletedFiles"), [engine] {
            return engine->startOperationThread([engine] { return scriptedOperation(engine); });
        });
        waitForOperation(main);
        gOperationShown = nullptr;
    }
    main.close();
}

}  // namespace salvor
