// The main window's wizard pages: thin widgets over the WizardFlow, the disk trees and the hand-over
// of the chosen scenario to the window.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/system_info.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume.h"
#include "platform/source_check.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/raid_sets.h"
#include "ui/results_page.h"
#include "ui/settings.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/ui_text.h"
#include "ui/volume_choice.h"
#include "ui/wizard_pages.h"

namespace salvor {

// --- building ---

void TForm1::buildWizardPages() {
    // A tile's tag indexes kMediaTiles directly, so each tag must equal its position in that
    // table; the disk tools page below relies on the same rule.
    fMediaPage =
        new TilePage(fPages, "TabSheetWizardChooseMediaType", "fMediaChooser", "LabelWizardChooseMediaInfo",
                     [](int32_t tag) { return kMediaTiles[tag].hintKey; });
    fMediaPage->OnChosen = [this] { mediaChanged(); };
    fMediaPage->OnContinue = [this] { wizardContinue(); };

    // A double click on a tree's row goes on where a click on Continue would.
    const auto continueIfEnabled = [this] {
        // A double click does not pass through the Continue action, so its enabled state has to be
        // asked for here.
        if (fFlow->continueEnabled()) wizardContinue();
    };
    fVolumePage = new VolumePage(fPages);
    fVolumePage->OnActivated = continueIfEnabled;
    fVolumePage->OnOpenImage = [this] { loadImageFileAction(); };
    fVolumePage->OnOpenFolder = [this] { openFolderAction(); };
    // The page's menu gets the window's own actions, so the state set by updateWizardNavControls
    // and updateToolbar shows there too.
    fVolumePage->setMenuActions(action("ActionContinue"), action("ActionGoBack"), action("ActionDiskInfo"),
                                action("ActionViewDisk"));
    fVolumePage->OnMenu = [this] {
        updateWizardNavControls();
        updateToolbar();
    };
    fVolumePage->OnDetails = [this] { WizardSelectVolumeDetailsClick(); };
    connect(action("ActionLoadImageFile"), &QAction::triggered, this, &TForm1::loadImageFileAction);
    connect(action("ActionrefreshdiskTree"), &QAction::triggered, this, &TForm1::refreshDiskTreeAction);

    fScenarioPage = new ScenarioPage(fPages);
    fScenarioPage->OnChosen = [this] { scenarioChanged(); };
    fScenarioPage->OnContinue = [this] { wizardContinue(); };
    // EXT2/3 is offered only where it is switched on.
    QCheckBox* ext2 = fScenarioPage->fileSystemBox(TFileSystemType::EXT2_3);
    // Unticking the box fires toggled again with on = false, which fails the test below, so the
    // handler does not loop. The box is cleared before the message opens and never stays ticked
    // behind it.
    connect(ext2, &QCheckBox::toggled, this, [this, ext2](bool on) {
        if (on && !fFlow->settings().ext2Enabled) {
            ext2->setChecked(false);
            showInformation("other_featurenotavailable");
        }
    });

    fCheckPage = new CheckPage(fPages);
    buildResultsPage();

    fSaveVolumePage = new SaveVolumePage(fPages);
    fSaveVolumePage->OnSelected = [this] { saveTreeSelected(); };
    fSaveVolumePage->OnActivated = continueIfEnabled;
    fSaveVolumePage->OnChooseFolder = [this] { chooseSaveFolderAction(); };
    // The flow gets the text without surrounding blanks, while the field keeps what was typed.
    // Continue is worked out again after each edit, since the flow has a new folder to judge.
    fSaveVolumePage->OnFolderEdited = [this](const QString& text) {
        fFlow->setSaveFolder(us(text.trimmed()));
        updateWizardNavControls();
    };

    fDiskToolsPage =
        new TilePage(fPages, "TabSheetWizardDiskTools", "fDiskToolsChooser", "LabelWizardDiskTools",
                     [](int32_t tag) { return kDiskToolTiles[tag].hintKey; });
    fDiskToolsPage->OnChosen = [this] { diskToolChanged(); };
    fDiskToolsPage->OnContinue = [this] { wizardContinue(); };
}

// The tree belongs to the page, so this and the accessors below may be called only after
// buildWizardPages has made the pages; none of them checks for null.
DiskTreeView* TForm1::sourceTree() const {
    return fVolumePage->tree();
}

DiskTreeView* TForm1::saveTree() const {
    return fSaveVolumePage->tree();
}

TChooser* TForm1::mediaChooser() const {
    return fMediaPage->chooser();
}

TChooser* TForm1::scenarioChooser() const {
    return fScenarioPage->chooser();
}

TChooser* TForm1::diskToolsChooser() const {
    return fDiskToolsPage->chooser();
}

// A button carries its text's key in the textKey property, not the text, so this can be run again
// to translate it anew. The search goes through the whole window at any depth, and a new button is
// covered as soon as it has that property.
void TForm1::initWizardTiles() {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->property("textKey").isValid()) b->setText(trq(us(b->property("textKey").toString())));
    fVolumePage->setTexts();
    fSaveVolumePage->setTexts();
    fScenarioPage->setTexts();
    fCheckPage->setTexts();

    // Every media tile starts enabled, even one whose feature is off; mediaChanged turns such a
    // choice down when it is made.
    std::vector<TileState> media;
    for (const MediaTileSpec& t : kMediaTiles) media.push_back({t.tag, true});
    fMediaPage->setPictures(kMediaTiles);
    fMediaPage->setTiles(kMediaTiles, media);
    // The scenario page gets only its pictures here. Its tiles depend on the state of the flow and
    // are set each time updateWizardPageContents shows the page.
    fScenarioPage->setPictures(kScenarioTiles);
    fDiskToolsPage->setPictures(kDiskToolTiles);
    fDiskToolsPage->setTiles(kDiskToolTiles, diskToolTiles(fFlow->settings()));
    // The flow's medium can be selected only once setTiles has put the tiles in place.
    fMediaPage->selectTag(fFlow->media());
    mediaChooser()->setAccessibleName(trq("wiz_media"));
    scenarioChooser()->setAccessibleName(trq("wiz_scenario"));
    diskToolsChooser()->setAccessibleName(trq("wiz_disktools_title"));
}

// --- navigation and page contents ---

void TForm1::updateWizardNavControls() {
    // The flow decides what is visible and enabled, and this method only copies its answers to the
    // widgets. It therefore has to run after each change of the flow, which is why most handlers
    // here end with it.
    QAction* back = action("ActionGoBack");
    QAction* next = action("ActionContinue");
    back->setVisible(fFlow->backVisible());
    // Back is also barred while diagnostics are busy, a state the window knows and adds to the
    // flow's answer.
    back->setEnabled(fFlow->backEnabled() && !diagnosticsBusy());
    next->setVisible(fFlow->continueVisible());
    next->setEnabled(fFlow->continueEnabled());
    fHeader->setVisible(fPage != WizardPage::Welcome);
    fHeaderStep->setText(qs(trFmt("wiz_stepx", static_cast<int32_t>(fFlow->step()))));
    // The cast gives null both for a disk that is no RAID set and for no disk, so the details
    // button needs no separate null check.
    fVolumePage->showDetailsButton(dynamic_cast<TRAIDDisk*>(currentDisk()) && !fFlow->copyDiskSelected());
}

// Fills the page that fPage names, so fPage must be set before the call. The navigation controls
// come last because filling a page can change the source or the tiles they depend on.
void TForm1::updateWizardPageContents() {
    Logger().Log(TLogLevel::Info, "TForm1.updateWizardPageContents");
    fResults->showLegend(fPage == WizardPage::Results);
    switch (fPage) {
    case WizardPage::Welcome: break;
    case WizardPage::MediaType:
        showHeader("wiz_media", "wiz_media_hint");
        fMediaPage->updateHint();
        break;
    case WizardPage::SelectVolume: {
        // Copying a disk uses this page a second time, to choose the destination. The note then
        // gives the size of the current disk, and with no current disk the ordinary texts are
        // shown.
        if (fFlow->copyDiskSelected() && currentDisk()) {
            showHeader("wiz_disktools_choosedestVol_title", "wiz_disktools_choosedestVol_subtext");
            fVolumePage->setNote(
                qs(trFmt("wiz_selDestDisk_Note", FormatSize(currentDisk()->getTotalBytes()))));
        } else {
            showHeader("wiz_volume", "wiz_volume_hint");
            if (fFlow->media() == kRaidMediaIndex)
                fHeaderText->setText(trq("wiz_volume_hint") + QStringLiteral(" ") +
                                     trq("wiz_volume_raid_hint"));
            fVolumePage->setNote(trq("wiz_volume_important"));
        }
        // Arriving from the check page with a search for lost volumes means the page shows that
        // scan. The header set above is replaced, and the disk list is neither read again nor
        // rebuilt under the scan.
        if (fFlow->previousPage() == WizardPage::Check &&
            fFlow->scenario() == static_cast<int32_t>(TScanType::scanLostVolumes)) {
            Logger().Log(TLogLevel::Info, "TForm1.updateWizardPageContents volume scan");
            showHeader("wiz_scanning", "wiz_scanning_hint");
        } else if (!fDiskListFilled || fDiskListStale) {
            // refreshDiskList ends by filling this tree itself, so updateDiskTreeSelVol is needed
            // only when the list is already current.
            refreshDiskList();
        } else {
            updateDiskTreeSelVol();
        }
        break;
    }
    case WizardPage::SelectSaveVolume:
        showHeader("wiz_savevol", "wiz_savevol_hint");
        updateDiskTreeSaveVol();
        break;
    case WizardPage::Scenario: {
        showHeader("wiz_scenario", "wiz_scenario_hint");
        Logger().Log(TLogLevel::Info, "TForm1.updateScenarioChooserItem");
        fFlow->rebuildScenarioTiles();
        {
            // Without the blocker, a selection lost while the tiles are replaced could reach
            // scenarioChanged, which stores -1 for an empty selection and would wipe the user's
            // scenario. The inner braces end the block before selectTag runs.
            QSignalBlocker block(scenarioChooser());
            fScenarioPage->setTiles(kScenarioTiles, fFlow->currentScenarioTiles());
        }
        // When no tile was selected for the stored scenario, the chooser is told to repaint, so
        // that it shows the new tiles.
        if (!fScenarioPage->selectTag(fFlow->scenario())) scenarioChooser()->update();
        // The scenario is -1 while none is chosen, so it is tested before the cast to TScanType.
        fScenarioPage->showFileSystemChoice(
            fFlow->scenario() >= 0 && scenarioUsesFileSystems(static_cast<TScanType>(fFlow->scenario())));
        break;
    }
    case WizardPage::Check:
        // The options go to the engine first, because fillCheckPage reads the file systems back
        // from there.
        applyScenarioOptionsToRecovery();
        fillCheckPage();
        break;
    case WizardPage::Results: showHeader("wiz_scanning", "wiz_scanning_hint"); break;
    case WizardPage::Diagnostics: showHeader("wiz_diskdiags", "wiz_diskdiags_hint"); break;
    case WizardPage::DiskTools:
        showHeader("wiz_disktools_title", "wiz_disktools_subtext");
        fDiskToolsPage->updateHint();
        break;
    }
    updateWizardNavControls();
}

void TForm1::showHeader(const char* title, const char* text) {
    fHeaderTitle->setText(trq(title));
    fHeaderText->setText(trq(text));
}

// Carries out what the flow asks for after a step. The effects grouped with None need no action in
// this method; the others hand the save folder to the engine or start the work. With no default
// branch, a compiler can warn when a new effect is not listed.
void TForm1::applyFlowEffect(FlowEffect effect) {
    switch (effect) {
    case FlowEffect::None:
    case FlowEffect::ClearResults:
    case FlowEffect::PauseDiagnostics:
    case FlowEffect::ApplySavePath: break;
    case FlowEffect::UseSaveFolder: fRecovery->setSavePath(fFlow->saveFolder()); break;
    case FlowEffect::RunScenario: startRecovery(); break;
    case FlowEffect::RunDiskTool: runWizardDiskTool(); break;
    }
}

// --- tiles ---

void TForm1::showInformation(const std::string& key) {
    // Takes the key of a text, not the text itself, and translates it here.
    fAsker.ask(salvor::tr("gui_Information"), salvor::tr(key), QuestionKind::Information,
               {{kResultOK, salvor::tr("gui_OK")}});
}

void TForm1::mediaChanged() {
    TChooserItem* item = mediaChooser()->selected();
    if (!item) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.ChooseMediaTypeChange tag=%d", item->Tag);
    if (!fFlow->selectMedia(item->Tag)) {
        // The tile of a feature that is off: the last accepted one comes back.
        fMediaPage->selectTag(fFlow->media());
        showInformation("other_featurenotavailable");
        return;
    }
    fMediaPage->updateHint();
    // Before the first reading of the disks there is nothing to list; the volume page does that
    // reading when it is entered.
    if (fDiskListFilled) updateDiskTreeSelVol();
    updateWizardNavControls();
    updateToolbar();
}

// The flow must learn the scenario first, since applyScenarioDefaults reads it from there and not
// from the tile. With nothing selected the flow gets -1 and the engine keeps its former scan type.
void TForm1::scenarioChanged() {
    TChooserItem* item = scenarioChooser()->selected();
    fFlow->selectScenario(item ? item->Tag : -1);
    fScenarioPage->showFileSystemChoice(item && scenarioUsesFileSystems(static_cast<TScanType>(item->Tag)));
    if (item) {
        Logger().LogFmt(TLogLevel::Info, "TForm1.ChooserScenarioSelChange tag=%d", item->Tag);
        fRecovery->setScanType(static_cast<TScanType>(item->Tag));
        applyScenarioDefaults();
    }
    fScenarioPage->updateHint();
    updateWizardNavControls();
    updateToolbar();
}

void TForm1::diskToolChanged() {
    TChooserItem* item = diskToolsChooser()->selected();
    // A disabled tile can be selected but counts as no tool: the flow gets -1, just as with no
    // selection.
    fFlow->selectTool(item && item->Enabled ? item->Tag : -1);
    fDiskToolsPage->updateHint();
    updateWizardNavControls();
}

// Proposes the file systems and the quick scan for the chosen scenario, based on the medium, the
// settings and the file system found on the source. The user can still change the boxes, and
// applyScenarioOptionsToRecovery reads them again before the start.
void TForm1::applyScenarioDefaults() {
    const auto scenario = static_cast<TScanType>(fFlow->scenario());
    // The source is mounted once per source, not at every click on a tile.
    if (scenario < TScanType::scanLostVolumes && currentDisk() && fRecovery->getDisk() &&
        fMountedSourceId != fFlow->source().id) {
        // The ID is noted before the attempt, so a source that fails to mount is not tried again
        // at the next click. Its file system then stays None until useSourceDisk clears the ID.
        fMountedSourceId = fFlow->source().id;
        fMountedFs = TFileSystemType::None;
        std::unique_ptr<TVolume> volume;
        TFileSystemType type = TFileSystemType::None;
        try {
            if (fRecovery->getMounter().automount(fRecovery->getDisk(), false, type, volume))
                fMountedFs = type;
        } catch (const std::exception& e) {
            // A failed mount only costs the better proposal: the defaults below are worked out
            // with file system None.
            Logger().LogFmt(TLogLevel::Warning, "automount of the source failed: %s", e.what());
        }
    }
    // The mounted file system counts only when it was found on this very source. If disk A was
    // mounted and B is now the source, with no mount tried for B, None is passed and not A's file
    // system.
    const FileSystemDefaults d =
        defaultFileSystems(fFlow->settings(), fFlow->media(), scenario,
                           fMountedSourceId == fFlow->source().id ? fMountedFs : TFileSystemType::None,
                           fFlow->source().wholeDisk);
    fRecovery->setOption(d.quickScan, roQuickScan);
    // An empty set means there is no proposal, so the boxes keep their present ticks. The engine
    // has its quick scan option by now in either case.
    if (d.fileSystems == 0) return;
    Logger().Log(TLogLevel::Info, "SetCheckBoxesToFSSet");
    fScenarioPage->checkFileSystems(checkBoxesForSet(d.fileSystems, fFlow->settings().ext2Enabled),
                                    d.quickScan);
}

// Copies the page's boxes to the engine, so the user's last ticks win over the proposed defaults.
// It runs both when the check page is filled and at the start, and repeating it does no harm.
void TForm1::applyScenarioOptionsToRecovery() {
    Logger().Log(TLogLevel::Info, "TForm1.ApplyScenarioOptionsToRecovery");
    fRecovery->setFileSystems(fScenarioPage->checkedFileSystems());
    fRecovery->setOption(fScenarioPage->quickScan(), roQuickScan);
    if (fFlow->scenario() >= 0) fRecovery->setScanType(static_cast<TScanType>(fFlow->scenario()));
}

void TForm1::fillCheckPage() {
    const auto scenario = static_cast<TScanType>(fFlow->scenario());
    showHeader("wiz_check", scenario == TScanType::scanWipe ? "wiz_checkwipe_hint" : "wiz_check_hint");
    // A folder has no TDisk, so its ID, which is its path, serves as the name. A disk that is not
    // there gives an empty name.
    const std::string sourceName = fFlow->source().folder
                                       ? fFlow->source().id
                                       : (currentDisk() ? currentDisk()->getName() : std::string());
    std::string volume = sourceName;
    if (fFlow->copyDiskSelected()) {
        // The destination is looked up by its ID each time and may have gone from the list; the
        // line after the arrow is then left empty. Copying A to B reads "   A" with "=> B" below
        // it.
        TDisk* dest = findDiskOrPartition(*fDiskManager, fFlow->destination().id);
        volume = "   " + sourceName + "\n=> " + (dest ? dest->getName() : std::string());
    }
    QString scenarioText;
    // The scenario number is also the index into kScenarioTiles, so -1 must not get this far.
    if (fFlow->scenario() >= 0) scenarioText = trq(kScenarioTiles[fFlow->scenario()].captionKey);
    if (scenario == TScanType::scanDiskTools && fFlow->tool() >= 0)
        scenarioText += QStringLiteral(": \n") + trq(kDiskToolTiles[fFlow->tool()].captionKey);
    // Stays empty for a scenario that does not search by file system.
    std::string line;
    if (scenarioUsesFileSystems(scenario))
        line = fileSystemLine(fRecovery->getFileSystems(), fScenarioPage->quickScan(),
                              salvor::tr("wiz_check_quickscan"));
    fCheckPage->showPlan(trq(kMediaTiles[fFlow->media()].captionKey), qs(volume), scenarioText, qs(line),
                         qs(fRecovery->getSavePath()),
                         checkPageShowsSaveFolder(scenario, fFlow->settings().disableSaveDialog));
}

void TForm1::startRecovery() {
    // Must come first: the file systems and the quick scan in the request are read back from the
    // engine below.
    applyScenarioOptionsToRecovery();
    RecoveryStart start;
    start.scenario = static_cast<TScanType>(fFlow->scenario());
    start.sourceId = fFlow->source().id;
    start.sourceIsFolder = fFlow->source().folder;
    start.sourceName =
        start.sourceIsFolder ? start.sourceId : (currentDisk() ? currentDisk()->getName() : std::string());
    start.fileSystems = fRecovery->getFileSystems();
    start.quickScan = fRecovery->isOptionSet(roQuickScan);
    // The tool number is filled in only for the disk tools scenario, and the destination only when
    // that tool copies a disk. Otherwise both keep their defaults in RecoveryStart.
    if (start.scenario == TScanType::scanDiskTools) {
        start.diskTool = fFlow->tool();
        if (fFlow->copyDiskSelected()) start.destinationId = fFlow->destination().id;
    }
    if (fFlow->settings().disableSaveDialog) start.savePath = fFlow->saveFolder();
    Logger().LogFmt(TLogLevel::Info, "TForm1.startRecovery scenario=%s source=%s",
                    ScanTypeName(start.scenario), start.sourceId);
    // The callback may be unset and is then skipped. It runs before the signal, and both get the
    // same request, so a receiver should listen to just one of them.
    if (OnStartRecovery) OnStartRecovery(start);
    emit startRecoveryRequested(start);
}

// --- disk trees ---

void TForm1::updateDiskTreeSelVol() {
    // Builds the rows from the list the manager already holds and does not read the machine's
    // disks again; that is the job of refreshDiskList.
    Logger().Log(TLogLevel::Info, "TForm1.updateDiskTreeSelVol");
    SourceTreeInputs in;
    in.media = fFlow->media();
    in.showFixed = fFlow->settings().showFixed;
    in.folders = fFolders;
    in.machineDisksReadable = fMachineDisksReadable;
    fChoice->showRows(sourceRows(*fDiskManager, in));
}

void TForm1::updateDiskTreeSaveVol() {
    Logger().Log(TLogLevel::Info, "TForm1.updateDiskTreeSaveVol");
    if (currentDisk())
        Logger().LogFmt(TLogLevel::Info, "TForm1.updateDiskTreeSaveVol: selectedDisk=%s",
                        currentDisk()->getName());
    // The source's path is worked out as in setSaveFolder, so the tree and a folder set there are
    // judged against the same source.
    const std::string sourcePath = fFlow->source().folder
                                       ? fFlow->source().id
                                       : (currentDisk() ? sourcePathOf(*currentDisk()) : std::string());
    const bool folder = fFlow->source().folder;
    // A mount point is acceptable when saveTargetRefusal has no reason against it, that is,
    // returns an empty text.
    const std::vector<DiskRow> rows = saveRows(
        *fDiskManager, fFlow->source().id, fFlow->settings().showFixed, [&](const std::string& mountPoint) {
            return saveTargetRefusal(mountPoint, sourcePath, folder).empty();
        });
    fSaveVolumePage->setRows(rows);
}

// Needs buildWizardPages to have run, as it dereferences fVolumePage. The hooks let the choice
// ask, clear and repaint through the window without knowing its widgets.
void TForm1::buildVolumeChoice() {
    VolumeChoice::Hooks hooks;
    // Only a clear Yes drops the results; every other answer keeps them.
    hooks.confirmDropResults = [this] {
        return fAsker.ask(
                   salvor::tr("gui_confirmation"), salvor::tr("wiz_dropresults"), QuestionKind::Confirmation,
                   {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}}) == kResultYes;
    };
    hooks.useSource = [this](TDisk* disk) { useSourceDisk(disk); };
    // An open information window follows the choice, while a hidden one is left as it is.
    hooks.sourceChosen = [this](TDisk* disk) {
        if (fDiskInfo && fDiskInfo->isVisible()) fDiskInfo->SetDisk(disk);
    };
    hooks.changed = [this] {
        updateCaption();
        TimerStatusTimer();
        updateWizardNavControls();
        updateToolbar();
    };
    fChoice =
        std::make_unique<VolumeChoice>(*fFlow, *fDiskManager, *fRecovery, *fVolumePage, std::move(hooks));
    // Set here and not in buildWizardPages, because the handler uses fChoice.
    fVolumePage->OnSelected = [this] { fChoice->picked(); };
}

// Gives null until buildVolumeChoice has run, so early calls while the window is being built work
// like calls with no disk chosen.
TDisk* TForm1::currentDisk() const {
    return fChoice ? fChoice->disk() : nullptr;
}

bool TForm1::resultsHeld() const {
    return fRecovery && fRecovery->getRootItem() != nullptr;
}

void TForm1::useSourceDisk(TDisk* disk) {
    TCachedDisk* current = fRecovery->getDisk();
    // The engine holds the disk inside a cached one, so the comparison is made with the disk
    // beneath. Choosing the same disk again returns here and keeps the results.
    if (current && disk && current->filteredDisk() == disk) return;
    // Going from no disk to no disk changes nothing, unless results are held, as after work on a
    // folder; those still have to be cleared.
    if (!current && !disk && !resultsHeld()) return;
    // The results are cleared while the engine still has the disk they were found on, and only
    // then is the disk changed. Retired disks are released last, since the old source counts as
    // held until setDisk has replaced it.
    ClearResults();
    fScanExists = false;
    fMountedSourceId.clear();
    fRecovery->setDisk(disk);
    releaseRetiredDisks();
}

void TForm1::releaseRetiredDisks() {
    // A disk is held when it is one of these or one of them lies on it (a partition of it).
    std::vector<const TDisk*> held{currentDisk(), fRecovery ? fRecovery->getDestDisk() : nullptr,
                                   diagnosticsDisk()};
    // The engine's cached disk is a wrapper; the disk beneath it is what the manager's list knows.
    if (fRecovery && fRecovery->getDisk()) held.push_back(fRecovery->getDisk()->filteredDisk());
    // A RAID set, held or still listed, reads its members (and what they lie on).
    for (int32_t i = 0; i < fDiskManager->getDiskCount(); ++i) held.push_back(fDiskManager->getDisk(i));
    // The vector grows during the loop, so members that are RAID sets themselves are opened in
    // turn. It is walked by index because push_back can invalidate iterators. Repeats are not
    // filtered out, and the limit of 4096 entries ends the loop should sets refer to each other.
    for (size_t i = 0; i < held.size() && held.size() < 4096; ++i)
        if (const auto* raid = dynamic_cast<const TRAIDDisk*>(held[i]))
            for (uint32_t m = 0; m < kMaxRAIDDisks; ++m)
                if (const TDisk* member = raid->getMemberDisk(m, false)) held.push_back(member);
    TDisk* viewed = fDiskViewer ? fDiskViewer->disk() : nullptr;
    TDisk* described = fDiskInfo ? fDiskInfo->disk() : nullptr;
    // The callback answers whether a retired disk is still held. The two windows are not holders:
    // they are told to let go first, and their disks do not affect the answer.
    fDiskManager->releaseRetired([&held, viewed, described, this](const TDisk& disk) {
        // Nor does the disk information window: it empties itself.
        int infoDepth = 0;
        // Walks from the shown disk to what contains it. If the window shows partition P of disk D
        // and D is retired, the first step compares P and the second finds D. The depth limit ends
        // a chain that never reaches null.
        for (const TDisk* d = described; d != nullptr && infoDepth < 16; ++infoDepth) {
            uint64_t first = 0;
            if (d == &disk) {
                fDiskInfo->forgetDisk();
                break;
            }
            d = d->containingDisk(first);
        }
        // The disk viewer does not hold a disk: it lets go of one that went from the list.
        int depth = 0;
        for (const TDisk* d = viewed; d != nullptr && depth < 16; ++depth) {
            uint64_t first = 0;
            if (d == &disk) {
                fDiskViewer->forgetDisk();
                break;
            }
            d = d->containingDisk(first);
        }
        // The same walk for the real holders: a held partition keeps the whole disk beneath it.
        // Null entries, such as a missing destination, end the inner loop at once.
        for (const TDisk* d : held) {
            for (int depth = 0; d != nullptr && depth < 16; ++depth) {
                if (d == &disk) return true;
                uint64_t first = 0;
                d = d->containingDisk(first);
            }
        }
        // Neither a holder nor anything beneath one matched, so the manager may let this disk go.
        return false;
    });
}

void TForm1::saveTreeSelected() {
    Logger().Log(TLogLevel::Info, "TForm1.SaveVolTreeListViewClick");
    const DiskRow* row = saveTree()->selectedRow();
    // The row carries only an ID, so the disk is looked up at the moment of the click. With no
    // row, or an ID no longer listed, the folder field stays as it is.
    if (TDisk* disk = row ? findDiskOrPartition(*fDiskManager, row->id) : nullptr)
        fSaveVolumePage->proposeFolder(*disk);
}

// Returns true only when a usable folder was set. A refused folder is explained to the user and
// the field is emptied, so the bad path does not stay there.
bool TForm1::setSaveFolder(const std::string& folder) {
    const std::string sourcePath = fFlow->source().folder
                                       ? fFlow->source().id
                                       : (currentDisk() ? sourcePathOf(*currentDisk()) : std::string());
    const std::string refusal = saveTargetRefusal(folder, sourcePath, fFlow->source().folder);
    if (!refusal.empty()) {
        fAsker.ask(salvor::tr("gui_Warning"), refusal, QuestionKind::Warning,
                   {{kResultOK, salvor::tr("gui_OK")}});
        fSaveVolumePage->folderEdit()->clear();
        return false;
    }
    fSaveVolumePage->folderEdit()->setText(qs(folder));
    // An empty folder that drew no refusal clears the field but still counts as not set.
    return !folder.empty();
}

void TForm1::chooseSaveFolderAction() {
    FileDialogRequest request;
    request.caption = salvor::tr("other_choosedestfolder");
    request.folder = us(fSaveVolumePage->folderEdit()->text());
    const std::string folder = fFileDialogs.chooseFolder(request);
    // A cancelled dialog gives an empty path and leaves the present folder alone. The result is
    // not needed, as setSaveFolder reports a refusal itself.
    if (!folder.empty()) setSaveFolder(folder);
}

// Tells whether the disk objects may be replaced now. An open RAID dialog bars it on every page,
// since it works with the listed disks.
bool TForm1::diskListMayChange() const {
    if (fRaidSets && fRaidSets->dialogOpen()) return false;
    // While a scan may use the disk (from the check page on), the list waits for the volume page.
    switch (fPage) {
    case WizardPage::Welcome:
    case WizardPage::MediaType:
    case WizardPage::SelectVolume:
    case WizardPage::SelectSaveVolume:
    // The page alone is not enough: a search for lost volumes is shown on the volume page, so a
    // worker that has not finished also bars the change.
    case WizardPage::Scenario: return !activeWorker() || activeWorker()->isFinished();
    default: return false;
    }
}

void TForm1::refreshDiskList() {
    Logger().Log(TLogLevel::Info, "TForm1.refreshdiskTreeSelVol");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Asked again at each refresh, because sourceRows needs to know whether the machine's disks
    // can be read.
    fMachineDisksReadable = IsAdmin();
    // Disks still there stay the same objects, so the engine's source and the results found on it stay
    // valid; a disk that went is kept aside until nothing holds it.
    fDiskManager->refreshDisks([this] {
        fDiskManager->scanForDisks();
        // Images opened by the user are not among the machine's disks, so each one is added again
        // after the scan.
        for (const std::string& image : fOpenedImages) fDiskManager->addImageDisk(image, true);
    });
    fDiskManager->dumpTree();
    QApplication::restoreOverrideCursor();
    fDiskListFilled = true;
    fDiskListStale = false;

    // The user's choice is kept by its ID; the engine changes disks only when it holds no results.
    fChoice->relink();
    // Comes after relink, which has moved the choice to the new list; otherwise currentDisk could
    // still count a disk that has gone as held.
    releaseRetiredDisks();
    updateDiskTreeSelVol();
    // The save tree is rebuilt only while its page is open; updateWizardPageContents fills it on
    // entry.
    if (fPage == WizardPage::SelectSaveVolume) updateDiskTreeSaveVol();
    updateCaption();
    updateWizardNavControls();
    updateToolbar();
}

void TForm1::devicesChanged() {
    Logger().LogFmt(TLogLevel::Info,
                    "TForm1.DevicePlugInOutEvent: plugin/out event occured. AutoRefreshDevices=%d", 1);
    fFlow->lockNavigation(5);
    // Started only when idle, so a stream of events does not keep putting off the lock's ticks.
    // The refresh timer below is treated the other way and restarted each time.
    if (!fDeviceLockTimer->isActive()) fDeviceLockTimer->start();
    // Each event of a burst moves the refresh on: the burst gives one refresh.
    fDeviceRefreshTimer->start();
    updateWizardNavControls();
}

void TForm1::deviceRefreshDue() {
    // From here on deviceRefreshPending reports false, and a new event starts a new wait.
    fDeviceRefreshTimer->stop();
    if (diskListMayChange()) {
        refreshDiskList();
    } else {
        // The mark makes the volume page read the disks again when it is next filled.
        fDiskListStale = true;
        // The results stay listed; when their disk went, the user learns why its files cannot be read.
        if (!operationRunning()) checkSourcePresent();
    }
    // The refresh was done or put off, so navigation need not wait for the remaining ticks, and
    // their timer stops with it.
    fFlow->unlockNavigation();
    fDeviceLockTimer->stop();
    updateWizardNavControls();
}

void TForm1::setDeviceRefreshDelay(int milliseconds) {
    // A negative delay becomes 0: -5 sets 0, while 300 stays 300.
    fDeviceRefreshTimer->setInterval(std::max(0, milliseconds));
}

bool TForm1::deviceRefreshPending() const {
    return fDeviceRefreshTimer->isActive();
}

// Counts the lock down in case no refresh ends it sooner. The timer stops at zero, and the
// controls are updated at every tick because the flow's answers depend on the lock.
void TForm1::deviceLockTick() {
    fFlow->tick();
    if (fFlow->deviceLockCount() == 0) fDeviceLockTimer->stop();
    updateWizardNavControls();
}

bool TForm1::openImageFile(const std::string& path) {
    if (path.empty()) return false;
    ImageProblem problem;
    // On failure the result is null and problem holds the reason, which refuseImage turns into a
    // message.
    TDisk* disk = fDiskManager->addImageDisk(path, true, &problem);
    if (!disk) {
        refuseImage(path, problem);
        return false;
    }
    // Each path is remembered once, since refreshDiskList adds every remembered image again.
    if (std::find(fOpenedImages.begin(), fOpenedImages.end(), path) == fOpenedImages.end())
        fOpenedImages.push_back(path);
    // The choice is made by ID after the list was rebuilt, so the disk pointer is not used past
    // this point.
    const std::string id = disk->getID();
    // The first listing also reads the machine's disks (and lists the image again).
    if (!fDiskListFilled)
        refreshDiskList();
    else
        updateDiskTreeSelVol();
    // Comes after the listing, so that the image's row is there to be picked.
    fChoice->pick(id);
    return true;
}

void TForm1::refuseImage(const std::string& path, const ImageProblem& problem) {
    Logger().LogFmt(TLogLevel::Warning, "the image %s cannot be listed: %s", path,
                    describeImageProblem(problem));
    std::string text;
    QuestionKind kind = QuestionKind::Warning;
    // Most refusals are warnings; a missing or unreadable image is raised to an error, which also
    // changes the title below. None returns without a message, though the log line above has been
    // written.
    switch (problem.refusal) {
    case ImageRefusal::None: return;
    case ImageRefusal::Folder: text = trFmt("other_imagefolder", path); break;
    case ImageRefusal::SymbolicLink: text = trFmt("other_imagelink", path); break;
    case ImageRefusal::NotFileOrDevice: text = trFmt("other_imagenotfile", path); break;
    case ImageRefusal::TooSmall: text = trFmt("other_imagetoosmall", path, problem.bytes); break;
    case ImageRefusal::NameTaken: text = trFmt("other_imagenametaken", ImageBaseName(path)); break;
    case ImageRefusal::Missing:
        kind = QuestionKind::Error;
        text = trFmt("other_imagemissing", path);
        break;
    case ImageRefusal::Unreadable:
        kind = QuestionKind::Error;
        text = trFmt("other_imageunreadable", path, describeImageProblem(problem));
        break;
    }
    fAsker.ask(salvor::tr(kind == QuestionKind::Error ? "gui_Error" : "gui_Warning"), text, kind,
               {{kResultOK, salvor::tr("gui_OK")}});
}

bool TForm1::openFolder(const std::string& path) {
    if (path.empty()) return false;
    // A folder's path is also its ID, as the pick below shows, so it is listed once even when
    // opened twice.
    if (std::find(fFolders.begin(), fFolders.end(), path) == fFolders.end()) fFolders.push_back(path);
    if (!fDiskListFilled)
        refreshDiskList();
    else
        updateDiskTreeSelVol();
    fChoice->pick(path);
    return true;
}

void TForm1::loadImageFileAction() {
    FileDialogRequest request;
    request.caption = "Choose image file";
    request.filter = "Disk images (*.img *.dd *.iso *.bin *.raw);;All files (*)";
    request.folder = imageDialogFolder(fFlow->imageFolder());
    const std::string path = fFileDialogs.openFile(request);
    // The folder is remembered before the image is tried, so the next dialog opens there even when
    // this image is refused.
    if (!path.empty()) fFlow->setImageFolder(folderOfFile(path));
    // The keyboard goes on in the disk list, on the image just opened.
    if (!path.empty() && openImageFile(path) && fPage == WizardPage::SelectVolume)
        sourceTree()->setFocus(Qt::OtherFocusReason);
}

void TForm1::openFolderAction() {
    FileDialogRequest request;
    request.caption = salvor::tr("wiz_volume_choosefolder");
    const std::string path = fFileDialogs.chooseFolder(request);
    // The focus moves only if the volume page is showing; from another page the tree would take
    // the keyboard out of sight.
    if (!path.empty() && openFolder(path) && fPage == WizardPage::SelectVolume)
        sourceTree()->setFocus(Qt::OtherFocusReason);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // 'h' shows or hides the fixed disks, on the pages that list disks and outside text fields only.
    const bool diskPage = fPage == WizardPage::MediaType || fPage == WizardPage::SelectVolume;
    // A focused line edit keeps its letter, so an h typed into a path does not switch the list.
    const bool typing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    if (diskPage && !typing && event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_H) &&
        diskListMayChange()) {
        Logger().LogFmt(TLogLevel::Info, "keypress: %s", us(event->text()));
        // The stored value is turned round, and an absent one counts as true, so the very first
        // press hides the fixed disks. The flow gets the new value as well, because the trees take
        // it from there.
        const bool show = !settingBool("media", "showFixed", true);
        if (TConfig* cfg = Config()) cfg->WriteValue("media", "showFixed", show);
        fFlow->setShowFixed(show);
        Logger().LogFmt(TLogLevel::Info, "showFixed=%d", show ? 1 : 0);
        refreshDiskTreeAction();
        return;
    }
    // Keys not used above go to the base class, which keeps its ordinary handling.
    QMainWindow::keyPressEvent(event);
}

void TForm1::refreshDiskTreeAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRefreshDiskTree");
    if (!diskListMayChange()) return;
    bool lost = false;
    // Looks for a lost disk or partition and stops at the first one; gaps in the list are skipped.
    for (int32_t i = 0; i < fDiskManager->getDiskCount() && !lost; ++i) {
        const TDisk* d = fDiskManager->getDisk(i);
        if (!d) continue;
        lost = d->isLost();
        for (uint32_t p = 0; p < d->getPartitionCount() && !lost; ++p)
            lost = d->getPartition(p) && d->getPartition(p)->isLost();
    }
    // The question is asked only when something lost is listed, and any answer but Yes leaves the
    // list as it is. Calls that go straight to refreshDiskList, such as the one after a device
    // event, do not ask.
    if (lost &&
        fAsker.ask(salvor::tr("other_question"), salvor::tr("other_confirmrefreshdisklist"),
                   QuestionKind::Confirmation,
                   {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}}) != kResultYes)
        return;
    refreshDiskList();
}

}  // namespace salvor
