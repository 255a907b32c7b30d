#pragma once
// TOptionsForm: the options dialog. Its pages (chosen from a tree, each hidden by its [optionsform]
// switch) show the values of options_model.h; every show reloads them from the settings and the engine,
// OK checks them (a refused value is said in an error box and nothing is written), writes them and
// applies them to the engine, Cancel leaves everything as it was. The bad-block page edits the list of
// the engine's source disk at once. Created once by the main window and hidden between uses; modal to
// the application without a nested event loop. GUI thread.

#include <QDialog>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "ui/options_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace salvor {

class IAsker;
class IFileDialogs;
class TBadBlockMan;
class TMimeTypes;
class TRecovery;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    TOptionsForm(IAsker& asker, IFileDialogs& fileDialogs, QWidget* parent = nullptr);

    // The engine, set before each show; without one nothing is loaded nor applied.
    void setRecovery(TRecovery* recovery) { fRecovery = recovery; }
    // The carving's MIME registry, which the file-types page lists (none: the list stays empty).
    void setMimeTypes(const TMimeTypes* mimeTypes) { fMimeTypes = mimeTypes; }
    // The page selected at every show from now on.
    void setPageToOpen(OptionsPage page) { fPageToOpen = page; }
    std::function<void()> OnHelp;
    std::function<void()> OnApplied;
    // The source disk's bad-block list was edited (the edit holds at once, whatever OK or Cancel).
    std::function<void()> OnBadBlocksChanged;

    // Reads the settings and applies them to the engine without showing the dialog (the main window's
    // first activation).
    void loadAndApply();
    // The values the controls hold, and the controls set from values.
    OptionsValues values() const;
    void setValues(const OptionsValues& values);

    // OK: false (an error box says why; nothing written nor applied, the dialog stays) when a value is
    // refused.
    bool BitBtnOkClick();
    void BitBtnCancelClick();
    void BitBtnHelpClick();

    // The page's widget; whether its tree entry is there; the page shown.
    QWidget* page(OptionsPage page) const { return fPages[static_cast<size_t>(page)]; }
    bool pageListed(OptionsPage page) const { return fTreeItems[static_cast<size_t>(page)] != nullptr; }
    void selectPage(OptionsPage page);
    std::optional<OptionsPage> currentPage() const;

    // The file-types page: the filter entry chosen, the rows (MIME type, extension, checked), a click on
    // a row (switches to the custom filter, toggles the row).
    void chooseMimeFilter(int32_t index);
    void clickFileTypeRow(int row);
    int fileTypeRowCount() const;
    bool fileTypeRowChecked(int row) const;
    std::string fileTypeRowMime(int row) const;
    QLabel* enabledTypesLabel() const { return fTypesCount; }

    // The size menu: the entry at index (0 the user-defined one, then "1MB" ... "64GB") into the size
    // field that has the focus; maxField picks the field when none has it.
    void chooseSizeMenuEntry(int index, bool maxField);
    QMenu* sizeMenu() const { return fSizeMenu; }

    // The bad-block page's buttons.
    void ButtonAddBadBlkClick();
    void ButtonDelBadBlkClick();
    void ButtonApplyBadBlkClick();
    void ButtonClearListClick();
    void ButtonLoadListClick();
    void ButtonSaveListClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Entering a size field, or the mouse over it (which gives it the focus), unchecks the size menu.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPages();
    QWidget* buildFileTypesPage();
    QWidget* buildScanRegionPage();
    QWidget* buildScanOptionsPage();
    QWidget* buildAdvScanOptionsPage();
    QWidget* buildWipePage();
    QWidget* buildBadBlockPage();
    QWidget* buildLoggingPage();
    QWidget* buildViewPage();
    void buildTree();
    void FormActivate();
    void UpdateTabSheetMimeTypes();
    void EvalTabSheetMimeTypes();
    void sizeFieldChanged(bool maxField);
    void uncheckSizeMenu();
    TBadBlockMan* badBlocks() const;
    void fillBadBlockList();
    void badBlockListEdited();
    QCheckBox* checkBox(TRecoveryOption bit) const;

    IAsker& fAsker;
    IFileDialogs& fFileDialogs;
    TRecovery* fRecovery = nullptr;
    const TMimeTypes* fMimeTypes = nullptr;
    std::string fCustomMimeFilter;
    std::optional<OptionsPage> fPageToOpen;
    bool fReloadOnActivate = true;
    bool fSizeFromMenu = false;
    bool fFillingTypes = false;
    // Values the controls do not show (the read-only bits, the region when not touched).
    OptionsValues fLoaded;

    QTreeWidget* fTree = nullptr;
    QStackedWidget* fStack = nullptr;
    std::array<QWidget*, kOptionsPageCount> fPages{};
    std::array<QTreeWidgetItem*, kOptionsPageCount> fTreeItems{};

    QComboBox* fMimeFilter = nullptr;
    QTreeWidget* fFileTypes = nullptr;
    QLabel* fTypesCount = nullptr;
    QSlider* fRegionStart = nullptr;
    QSlider* fRegionStop = nullptr;
    QLabel* fRegionStartLabel = nullptr;
    QLabel* fRegionStopLabel = nullptr;
    QComboBox* fBurstSize = nullptr;
    QLineEdit* fMaxSize = nullptr;
    QLineEdit* fMinSize = nullptr;
    QLabel* fMaxSizeLabel = nullptr;
    QLabel* fMinSizeLabel = nullptr;
    QMenu* fSizeMenu = nullptr;
    QComboBox* fSkipUsed = nullptr;
    std::array<QCheckBox*, kOptionBitKeys.size()> fBitBoxes{};
    QCheckBox* fExpert = nullptr;
    QComboBox* fWipeMethod = nullptr;
    QCheckBox* fCreateWipeReport = nullptr;
    QTreeWidget* fBadBlockList = nullptr;
    QLineEdit* fEditFrom = nullptr;
    QLineEdit* fEditTo = nullptr;
    std::array<QPushButton*, 6> fBadBlockButtons{};
    QComboBox* fLogLevel = nullptr;
    QLabel* fLogFileName = nullptr;
};

}  // namespace salvor
