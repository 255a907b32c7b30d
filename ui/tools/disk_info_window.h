#pragma once
// Everything the program knows about one disk as a two-column table (see disk_info_rows.h): the file
// systems on the disk and its partitions are mounted on a thread of the window's own while the window
// stays live and says how far it got. The table goes to the clipboard (all of it or one row) or into the
// log. Created once, hidden when closed; the main window calls forgetDisk() before the disk goes.

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/tools/disk_info_rows.h"

class QLabel;
class QMenu;
class QTableWidget;

namespace salvor {

class TDisk;
class TRecoveryMounter;

class TFormDiskInfo : public QDialog {
    Q_OBJECT
public:
    explicit TFormDiskInfo(QWidget* parent = nullptr);
    ~TFormDiskInfo() override;

    // Shows the window for the disk and starts reading its file systems; without a disk the window shows
    // an empty table.
    void SetDisk(TDisk* disk);
    // The disk goes: the reading stops, the table empties.
    void forgetDisk();
    // Waits until the reading has ended and its rows are in the table (tests).
    void waitForRows();

    TDisk* disk() const { return fDisk; }
    bool reading() const { return fReading; }
    QTableWidget* grid() const { return fGrid; }
    QLabel* label() const { return fLabel; }
    const std::vector<InfoRow>& rows() const { return fRows; }
    // The table as text (empty without a disk).
    std::string tableText() const;
    void copyAll();
    // Copies "property: value" of a table row (0 is the first row under the titles).
    void copyRow(int row);
    void dumpToLog();

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void stopReading();
    void showProgress(uint64_t readId, int done, int total);
    void showRows(uint64_t readId, std::vector<InfoRow> rows);
    void fillGrid();

    std::unique_ptr<TRecoveryMounter> fMounter;
    TDisk* fDisk = nullptr;
    std::string fDiskName;
    std::vector<InfoRow> fRows;
    QLabel* fLabel = nullptr;
    QTableWidget* fGrid = nullptr;
    QMenu* fPopup = nullptr;
    bool fReading = false;
    std::thread fWorker;
    std::atomic<bool> fStop{false};
    std::atomic<uint64_t> fReadId{0};
};

}  // namespace salvor
