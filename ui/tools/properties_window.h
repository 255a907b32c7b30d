#pragma once
// The properties of one found item and of its volume as a table, with the size and the file and folder
// counts of a folder counted on a thread of its own while the window is open. Three values can be
// corrected in the table (see item_properties.h); the table goes to the clipboard or into the scan
// report. Created once, hidden when closed; told when its item goes (forgetItem) before the tree is freed.

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class QMenu;
class QTableWidget;
class QTableWidgetItem;

namespace salvor {

class IAsker;
class TVolumeItem;

class TFormProperties : public QDialog {
    Q_OBJECT
public:
    explicit TFormProperties(IAsker& asker, QWidget* parent = nullptr);
    ~TFormProperties() override;

    // Holds the item's tree while the count reads it (true) and lets it go (false): the engine's root-use
    // count, so that the tree is not freed under the count.
    void setTreeHolder(std::function<void(bool hold)> hold) { fHoldTree = std::move(hold); }

    // Fills the table for the item, shows the window and starts the count. Nothing without an item.
    void SetItem(TVolumeItem* item);
    // The item goes (a new scan, another disk): the count stops, the table empties.
    void forgetItem();
    // Waits until the count has ended (tests, and before the window goes).
    void waitForCount();

    TVolumeItem* item() const { return fItem; }
    QTableWidget* grid() const { return fGrid; }
    // The row of a property key; -1 when the table has none.
    int rowOf(const std::string& key) const;
    // The table as text: each row's three cells joined by a tab, each row ended by CR LF.
    std::string tableText() const;
    void copyAll();
    void copyRow(int row);
    void copyToScanReport();
    void addToScanReport();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void appendRow(const std::string& key, const std::string& value);
    void cellEdited(QTableWidgetItem* cell);
    void startCount();
    void stopCount();
    void showCount(uint64_t countId, int64_t bytes, int64_t files, int64_t folders);

    IAsker& fAsker;
    std::function<void(bool)> fHoldTree;
    TVolumeItem* fItem = nullptr;
    QTableWidget* fGrid = nullptr;
    QMenu* fPopup = nullptr;
    bool fFilling = false;
    std::thread fCount;
    std::atomic<bool> fStop{false};
    std::atomic<uint64_t> fCountId{0};
};

}  // namespace salvor
