#pragma once
// TFormSMART: the SMART window. Reads the SMART data of the drive behind a disk (a partition's drive)
// and shows it twice: as a table of the attributes with their status, and as a text report that goes to
// the log. While a drive is shown, every log line of the program also appears in its upper pane; lines
// logged on other threads are handed to the GUI thread, never written from there. A drive without SMART
// data (an NVMe drive, a USB bridge, a virtual or loop device, an image, no right to send it commands)
// shows why instead of an empty table.
//
// Not modal; owned by the main window. GUI thread only (its log sink takes lines from any thread).

#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "disk/smart_attr_names.h"
#include "ui/log_line_queue.h"
#include "ui/tools/smart_report.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTableWidget;

namespace salvor {

class TDisk;
class TLinuxSMART;
class TLogSink;

class TFormSMART : public QWidget {
    Q_OBJECT
public:
    using ReaderFactory = std::function<std::unique_ptr<TLinuxSMART>()>;
    // Roles of the table's cells: the attribute id (id column) and whether its status is bad (status
    // column).
    static constexpr int kIdRole = Qt::UserRole + 1;
    static constexpr int kBadRole = Qt::UserRole + 2;
    // Most lines the upper pane keeps, and most lines waiting for it.
    static constexpr int kMaxPaneLines = 2000;
    static constexpr size_t kMaxWaitingLines = 1000;

    // factory: the reader (the system's SG_IO by default); namesFile: the attribute names file (the
    // program's own by default).
    explicit TFormSMART(QWidget* parent = nullptr, ReaderFactory factory = {}, std::string namesFile = {});
    ~TFormSMART() override;

    // Reads the drive behind disk and shows it; nullptr only forgets the disk. The disk is not kept
    // beyond the call. The drive is asked on a thread of its own (a failing drive may take long to
    // answer), and its answer is shown when it comes; a new disk or the window's end drops it.
    void SetDisk(TDisk* disk);
    // True while a drive is being asked.
    bool reading() const { return fReading; }
    // Waits until the drive asked has answered and shows the answer (for the tests).
    void waitForData();
    // Shows the sectors as a drive gave them (512 bytes each; a length of 0: not given).
    void showSmartData(const std::string& driveName, std::span<const uint8_t> attributes,
                       int32_t attributesLength, std::span<const uint8_t> thresholds,
                       int32_t thresholdsLength);

    bool hasData() const { return fHasData; }
    // Why the drive shown gave no data; empty while it did (or nothing was read yet).
    const std::string& noDataReason() const { return fNoDataReason; }
    QTableWidget* table() const { return fTable; }
    QPlainTextEdit* diskInfo() const { return fDiskInfo; }
    QPlainTextEdit* description() const { return fDescription; }
    QLabel* noDataLabel() const { return fNoData; }
    // The table (false: the reason why there is none) is what the attribute pane shows.
    bool tableShown() const;
    // Copies the selected cells, tab-separated, a line per row.
    void copySelection();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void StartSMARTAnalysis(TDisk* disk);
    // Drops what a read under way would still show, and waits for its thread.
    void stopReading();
    void smartRead(uint64_t id, const std::string& path, bool ok, const TLinuxSMART& reader);
    void showNoData(const std::string& reason);
    void fillTable(const SmartReport& report);
    void selectionChanged();
    // From the log sink, on any thread: the line waits, and one queued call takes what waits.
    void showLines(const std::deque<std::string>& lines, size_t leftOut);

    ReaderFactory fFactory;
    std::vector<TSmartAttrType> fNames;
    std::vector<SmartRow> fRows;
    TLogSink* fLogSink = nullptr;  // owned by the logger; switched off when the window goes
    bool fHasData = false;
    std::string fNoDataReason;
    std::thread fWorker;
    std::atomic<uint64_t> fReadId{0};  // a read's answer is shown only while it is the newest
    bool fReading = false;

    LogLineQueue fLogQueue{this, kMaxWaitingLines, [this](std::deque<std::string>& lines, size_t leftOut) {
                               showLines(lines, leftOut);
                           }};

    QPlainTextEdit* fDiskInfo = nullptr;
    QStackedWidget* fAttrPane = nullptr;
    QTableWidget* fTable = nullptr;
    QLabel* fNoData = nullptr;
    QPlainTextEdit* fDescription = nullptr;
};

}  // namespace salvor
