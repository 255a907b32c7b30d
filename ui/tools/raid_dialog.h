#pragma once
// TRAIDForm: the modal dialog that describes a RAID set assembled in software: its product, 2 to 14
// members (disks or partitions of the disk list), each member's first sector, the stripe size, the parity
// rotation and the member order. A probe of the layout runs on a worker thread of the dialog, with
// progress and cancel, over a set of its own made of the chosen members; its scored combinations are
// listed and picking one fills the fields. The RAID set handed in is changed only by OK, and only with
// fields that make a valid set. Created once, hidden when closed; GUI thread (the probe's worker reads
// the member disks only, and is stopped and joined before the dialog closes or goes).

#include <QDialog>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disk/raid_layout.h"
#include "disk/raid_probe.h"
#include "ui/tools/raid_dialog_logic.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace salvor {

class CompletionSound;
class TDiskManager;
class TRAIDDisk;
class TRAIDProductsFile;

class TRAIDForm : public QDialog {
    Q_OBJECT
public:
    // The products must outlive the dialog.
    explicit TRAIDForm(const TRAIDProductsFile& products, QWidget* parent = nullptr);
    ~TRAIDForm() override;

    // The disk list the members are chosen from (not owned).
    void setDiskManager(TDiskManager* manager) { fDiskManager = manager; }
    // The set the dialog edits (not owned); its values are loaded into the fields. A set whose product the
    // products file does not list is shown with its own level and layout, as the type box's last entry.
    void SetRaidDisk(TRAIDDisk* disk);
    // The set-up of each showing: the member lists read again from the disk list, the set loaded again.
    // With canCancel false there is no Cancel button.
    void prepare(bool canCancel);
    // prepare, then the dialog modally; true when it was closed with OK.
    bool execute(bool canCancel);

    // Asked when OK would change the layout or the members of the set: false leaves the set as it was and
    // closes the dialog.
    std::function<bool()> OnConfirmChange;
    // The last OK changed the set's layout or members.
    bool changedSet() const { return fChanged; }
    // What the Help button runs (the main window's help); without it the button is not shown.
    void setHelpAction(QAction* help);
    // The sound played when a probe has ended ([sounds] "enable"); not owned, may be null.
    void setCompletionSound(CompletionSound* sound) { fSound = sound; }
    // What the probe's worker runs (tests: a probe of their own); probeParameters unless set.
    using ProbeRunner =
        std::function<ProbeResult(const TRAIDDisk& disk, const ProbeRequest& request, const ProbeProgress&)>;
    void setProbeRunner(ProbeRunner run) { fRunProbe = std::move(run); }

    // --- what the controls do (tests call them as the clicks do) ---
    void ComboBoxTypeChange();
    void SpinEditComponentCountChange();
    void ButtonStartScanClick();
    void ButtonCancelScanClick();
    // Takes the fields into the set and closes with OK; a field that makes no valid set is named in the
    // error line and the dialog stays.
    void ButtonOKClick();
    void ButtonProbeOptionsClick();
    // Picks a row of the combinations: its layout goes into the fields.
    void selectCombination(int row);
    void sortByColumn(int column);
    // Picks the disk (nullptr: "<missing>") in a member's list, as the user does.
    void chooseMember(uint32_t index, const TDisk* disk);

    // Waits until the probe's worker has ended and its end was handled (tests).
    bool waitForProbe(int maxSeconds = 240);
    bool scanning() const { return fScanning; }
    const std::vector<RaidCombinationRow>& combinationRows() const { return fRows; }
    // The fields as they stand.
    RaidDialogInput input() const;
    // The text of the error line ("" when hidden).
    QString errorText() const;
    bool expanded() const;

    QComboBox* typeBox() const { return fComboType; }
    QSpinBox* countBox() const { return fSpinCount; }
    QComboBox* memberBox(uint32_t index) const { return fMemberBoxes[index]; }
    QLineEdit* startSectorEdit(uint32_t index) const { return fStartEdits[index]; }
    QLineEdit* stripeEdit() const { return fEditStripe; }
    QComboBox* parityBox() const { return fComboParity; }
    QLineEdit* diskOrderEdit() const { return fEditOrder; }
    QLineEdit* probeStartSectorsEdit() const { return fEditProbeStarts; }
    QLineEdit* probeStripeSizesEdit() const { return fEditProbeStripes; }
    QCheckBox* probeRotationBox(uint32_t rotation) const { return fProbeRotations[rotation]; }
    QCheckBox* probeDiskOrderBox() const { return fCheckProbeOrder; }
    QTreeWidget* combinationList() const { return fList; }
    QPushButton* okButton() const { return fButtonOK; }
    QPushButton* cancelButton() const { return fButtonCancel; }
    QPushButton* helpButton() const { return fButtonHelp; }
    QPushButton* startScanButton() const { return fButtonStartScan; }
    QPushButton* cancelScanButton() const { return fButtonCancelScan; }
    QProgressBar* progressBar() const { return fProgress; }

public slots:
    void reject() override;

private:
    void buildControls();
    void setTexts();
    void updateGUIControls();
    void updateAvailableComponents();
    // Each member box as wide as the disk it shows needs (up to a cap), as far as the screen leaves room
    // beside the rest of the dialog.
    void fitMemberBoxes();
    void memberChanged();
    const TRAIDProduct* selectedProduct() const;
    void showError(const QString& text);
    void stopProbe();
    // scored: the combinations scored since the last report.
    void probeProgress(uint64_t generation, double percent,
                       const std::shared_ptr<std::vector<ProbeCombination>>& scored);
    void probeFinished(uint64_t generation, const std::shared_ptr<ProbeResult>& result);
    void fillCombinationList();

    const TRAIDProductsFile& fProducts;
    // The type box's last entry while the set edited has a product the file does not list.
    std::unique_ptr<TRAIDProduct> fOwnProduct;
    TDiskManager* fDiskManager = nullptr;
    TRAIDDisk* fRaidDisk = nullptr;
    bool fCanCancel = true;
    bool fChanged = false;
    CompletionSound* fSound = nullptr;
    ProbeRunner fRunProbe;
    int32_t fPickedIndex = -1;  // the combination picked in the list (its index), kept over refills
    bool fScanning = false;
    bool fHasResults = false;
    int fLastTypeIndex = -1;
    int fLastCombination = -1;
    RaidSortState fSort;
    std::vector<RaidCombinationRow> fRows;
    QString fError;
    int fExpandedWidth = 0;
    int fCollapsedWidth = 0;

    // The probe: a set of its own over the chosen members, read by the worker only.
    std::unique_ptr<TRAIDDisk> fProbeDisk;
    std::thread fWorker;
    std::atomic<bool> fStop{false};
    uint64_t fGeneration = 0;

    QLabel* fLabelIntro = nullptr;
    QComboBox* fComboType = nullptr;
    QSpinBox* fSpinCount = nullptr;
    std::array<QComboBox*, kMaxRAIDDisks> fMemberBoxes{};
    std::array<QLineEdit*, kMaxRAIDDisks> fStartEdits{};
    QLineEdit* fEditOrder = nullptr;
    QLabel* fLabelStripe = nullptr;
    QLineEdit* fEditStripe = nullptr;
    QLabel* fLabelParity = nullptr;
    QComboBox* fComboParity = nullptr;
    QPushButton* fButtonStartScan = nullptr;
    QPushButton* fButtonCancelScan = nullptr;
    QPushButton* fButtonOptions = nullptr;
    QLabel* fLabelProgress = nullptr;
    QProgressBar* fProgress = nullptr;
    QLabel* fLabelChoose = nullptr;
    QLabel* fLabelProbed = nullptr;
    QTreeWidget* fList = nullptr;
    QLabel* fLabelError = nullptr;
    QLabel* fLabelErrorText = nullptr;
    QLabel* fImageError = nullptr;
    QLabel* fLabelEndInfo = nullptr;
    QPushButton* fButtonOK = nullptr;
    QPushButton* fButtonCancel = nullptr;
    QPushButton* fButtonHelp = nullptr;
    QPointer<QAction> fHelpAction;
    QWidget* fOptionsPane = nullptr;
    QLineEdit* fEditProbeStarts = nullptr;
    QLineEdit* fEditProbeStripes = nullptr;
    std::array<QCheckBox*, kParityRotationNames.size()> fProbeRotations{};
    QCheckBox* fCheckProbeOrder = nullptr;
    std::vector<QLabel*> fTextLabels;  // labels whose text is a language key, in buildControls' order
};

}  // namespace salvor
