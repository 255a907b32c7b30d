#pragma once
// TFormDiskViewer: the raw bytes of one disk, partition or image in the hex view, with go-to by byte,
// block and offset within the block, a search for hex bytes or text (optionally only at one offset
// within each block) on a worker thread with progress and stop, a list of offsets, and the visible page
// written to the log or to a file, and a Close button. Created once, hidden on close; the disk is not owned,
// and the owner calls forgetDisk() before the disk goes. GUI thread; the search's worker reads through its
// own stream.

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "ui/dialogs.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace salvor {

class TDisk;
class TDiskStream;
class THexEditor;

class TFormDiskViewer : public QWidget {
    Q_OBJECT
public:
    TFormDiskViewer(IAsker& asker, IFileDialogs& fileDialogs, QWidget* parent = nullptr);
    ~TFormDiskViewer() override;

    // Shows the disk (a second disk replaces the first).
    void ShowDisk(TDisk* disk);
    // Stops a search and drops the disk and its stream: the window shows nothing until the next disk.
    void forgetDisk();
    TDisk* disk() const { return fDisk; }
    THexEditor* grid() const { return fHex; }

    // The buttons' work, also reachable from the context menu.
    void ButtonSearchClick();
    void ButtonAddToListClick();
    void ButtonDumpToLogClick();
    void saveVisiblePage();
    // The arrow buttons: the byte offset or the block one up (delta 1) or down (-1), kept on the disk.
    void UpDownOfsClick(int delta);
    void UpDownBlkClick(int delta);
    bool searching() const { return fWorker.joinable(); }

    // Where each logical block of the viewed disk starts inside its physical block: the offset in the
    // block-offset field (below the block size), or 0. Logged and refused otherwise, or while
    // MayChangeDiskOffset says no (another reader of the disk is busy). The cursor goes to byte 0 and the
    // page is read anew; OnDiskOffsetChanged tells the disk's other readers.
    bool setDiskOffset();
    bool resetDiskOffset();
    std::function<bool(TDisk*)> MayChangeDiskOffset;
    std::function<void(TDisk*)> OnDiskOffsetChanged;
    int64_t searchPos() const { return fSearchPos; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void setTexts();
    void cursorMoved(int64_t offset);
    void editOffsetDone();
    void editBlockDone();
    void editBlockOffsetDone();
    void editSearchPosDone();
    void listSelectionChanged();
    void addOffset(int64_t offset, int64_t length);
    bool applyDiskOffset(uint32_t offset);
    void startSearch();
    void stopSearch();
    void searchProgress(uint64_t generation, int64_t position);
    void searchFinished(uint64_t generation, int64_t position, bool finished);
    uint64_t blockSize() const;
    std::string panelText() const;

    IAsker& fAsker;
    IFileDialogs& fFileDialogs;
    TDisk* fDisk = nullptr;
    std::unique_ptr<TDiskStream> fStream;
    THexEditor* fHex = nullptr;
    int64_t fSearchPos = 0;
    std::thread fWorker;
    std::atomic<bool> fStop{true};
    uint64_t fGeneration = 0;

    QLabel* fPanel3 = nullptr;
    QLineEdit* fEditSearch = nullptr;
    QRadioButton* fRadioHex = nullptr;
    QRadioButton* fRadioString = nullptr;
    QLineEdit* fEditAlign = nullptr;
    QPushButton* fButtonSearch = nullptr;
    QLineEdit* fEditSearchPos = nullptr;
    QProgressBar* fProgress = nullptr;
    QLineEdit* fEditOffset = nullptr;
    QLineEdit* fEditBlockOffset = nullptr;
    QLineEdit* fEditBlock = nullptr;
    QListWidget* fListOffsets = nullptr;
    QLabel* fLabels[7] = {};
    QPushButton* fButtons[5] = {};
    QPushButton* fButtonClose = nullptr;  // a window manager's close box may be all there is otherwise
};

}  // namespace salvor
