// The main window's wizard pages: thin widgets over the WizardFlow, the disk trees and the hand-over
// of the chosen scenario to the window.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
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
#include "ui/pictures.h"
#include "ui/progress_dialog.h"
#include "ui/settings.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

constexpr QSize kTilePicture{64, 64};

QLabel* pageLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    return l;
}

QPixmap tilePicture(const char* picture, const char* themeIcon) {
    QPixmap p = LoadImageAsBitmap(picture);
    if (!p.isNull()) return p.scaled(kTilePicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return loadIcon("", themeIcon).pixmap(kTilePicture);
}

TChooser* makeChooser(QWidget* parent, const char* name) {
    auto* c = new TChooser(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setFixedHeight(110);
    return c;
}

// The hint of the hovered tile, else of the selected one; a disabled tile says it is not available.
QString tileHint(TChooser* chooser, const std::function<const char*(int32_t)>& hintKey) {
    TChooserItem* item = chooser->hot() ? chooser->hot() : chooser->selected();
    if (!item) return {};
    QString text = trq(hintKey(item->Tag));
    if (!item->Enabled) text += QStringLiteral("\n") + trq("op_not_avail_hint");
    return text;
}

}  // namespace

// --- building ---

QVBoxLayout* TForm1::buildTilePage(QWidget* page, TChooser*& chooser, const char* chooserName,
                                   const char* infoName, const char* (*hintKey)(int32_t),
                                   void (TForm1::*chosen)()) {
    auto* l = new QVBoxLayout(page);
    chooser = makeChooser(page, chooserName);
    l->addWidget(chooser);
    auto* info = pageLabel(page, infoName);
    fLabels[infoName] = info;
    l->addWidget(info);
    TChooser* tiles = chooser;
    connect(tiles, &TChooser::selectedChanged, this, chosen);
    connect(tiles, &TChooser::hotChanged, this,
            [info, tiles, hintKey] { info->setText(tileHint(tiles, hintKey)); });
    connect(tiles, &TChooser::itemDoubleClicked, this, &TForm1::wizardContinue);
    return l;
}

QWidget* TForm1::buildMediaPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardChooseMediaType"));
    buildTilePage(
        page, fMediaChooser, "fMediaChooser", "LabelWizardChooseMediaInfo",
        [](int32_t tag) { return kMediaTiles[tag].hintKey; }, &TForm1::mediaChanged)
        ->addStretch(1);
    return page;
}

QWidget* TForm1::buildVolumePage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardSelectVolume"));
    auto* l = new QVBoxLayout(page);
    auto* header = pageLabel(page, "LabelWizardVolumeHeader");
    fLabels["LabelWizardVolumeHeader"] = header;
    l->addWidget(header);
    fSourceTree = new DiskTreeView(page);
    fSourceTree->setObjectName(QStringLiteral("SelectVolumeTreeListView"));
    l->addWidget(fSourceTree, 1);
    auto* buttons = new QHBoxLayout;
    for (const auto& [name, key] : {std::pair{"ButtonOpenImage", "wiz_volume_openimage"},
                                    std::pair{"ButtonOpenFolder", "wiz_volume_openfolder"}}) {
        auto* b = new QPushButton(page);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty("textKey", QString::fromLatin1(key));
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    l->addLayout(buttons);
    auto* important = pageLabel(page, "LabelWizardSelectVolumeImportant");
    fLabels["LabelWizardSelectVolumeImportant"] = important;
    // The hint arrow swings in a strip of its own beside the note once a disk is chosen.
    auto* noteRow = new QHBoxLayout;
    auto* strip = new QWidget(page);
    strip->setFixedWidth(48);
    fVolumeHintArrow = new QLabel(strip);
    fVolumeHintArrow->setObjectName(QStringLiteral("ImageSelectVolumeHint"));
    QIcon arrow = loadIcon("wiz_important", "go-next");
    if (arrow.isNull()) arrow = style()->standardIcon(QStyle::SP_ArrowRight);
    fVolumeHintArrow->setPixmap(arrow.pixmap(16, 16));
    fVolumeHintArrow->move(5, 0);
    strip->setMinimumHeight(16);
    noteRow->addWidget(strip, 0, Qt::AlignTop);
    noteRow->addWidget(important, 1);
    l->addLayout(noteRow);
    fVolumeHintTimer = new QTimer(this);
    fVolumeHintTimer->setInterval(20);
    connect(fVolumeHintTimer, &QTimer::timeout, this, [this] {
        const std::optional<int> offset = fVolumeHint.step();
        if (!offset) {
            fVolumeHintTimer->stop();
            return;
        }
        fVolumeHintArrow->move(*offset, fVolumeHintArrow->y());
    });
    connect(fSourceTree, &DiskTreeView::selectedIdChanged, this, &TForm1::sourceTreeSelected);
    connect(fSourceTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (fFlow->continueEnabled()) wizardContinue();
    });
    connect(page->findChild<QPushButton*>(QStringLiteral("ButtonOpenImage")), &QPushButton::clicked, this,
            &TForm1::loadImageFileAction);
    connect(page->findChild<QPushButton*>(QStringLiteral("ButtonOpenFolder")), &QPushButton::clicked, this,
            &TForm1::openFolderAction);
    connect(action("ActionLoadImageFile"), &QAction::triggered, this, &TForm1::loadImageFileAction);
    connect(action("ActionrefreshdiskTree"), &QAction::triggered, this, &TForm1::refreshDiskTreeAction);
    return page;
}

QWidget* TForm1::buildSaveVolumePage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardSelectSaveVol"));
    auto* l = new QVBoxLayout(page);
    auto* avail = pageLabel(page, "LabelWizardSaveVolAvailDisk");
    fLabels["LabelWizardSaveVolAvailDisk"] = avail;
    l->addWidget(avail);
    fSaveTree = new DiskTreeView(page);
    fSaveTree->setObjectName(QStringLiteral("SaveVolTreeListView"));
    l->addWidget(fSaveTree, 1);
    auto* row = new QHBoxLayout;
    auto* pathLabel = pageLabel(page, "LabelWizardSaveVolPath");
    pathLabel->setWordWrap(false);
    fLabels["LabelWizardSaveVolPath"] = pathLabel;
    row->addWidget(pathLabel);
    fSaveVolPath = new QLineEdit(page);
    fSaveVolPath->setObjectName(QStringLiteral("EditSaveVolPath"));
    row->addWidget(fSaveVolPath, 1);
    auto* choose = new QPushButton(page);
    choose->setObjectName(QStringLiteral("ButtonUserDefinedSavePath"));
    choose->setProperty("textKey", QStringLiteral("wiz_savevol_btnsavepath"));
    row->addWidget(choose);
    l->addLayout(row);
    connect(fSaveTree, &DiskTreeView::selectedIdChanged, this, &TForm1::saveTreeSelected);
    connect(fSaveTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (fFlow->continueEnabled()) wizardContinue();
    });
    connect(choose, &QPushButton::clicked, this, &TForm1::chooseSaveFolderAction);
    connect(fSaveVolPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        fFlow->setSaveFolder(us(text.trimmed()));
        updateWizardNavControls();
    });
    return page;
}

QWidget* TForm1::buildScenarioPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardScenario"));
    QVBoxLayout* l = buildTilePage(
        page, fScenarioChooser, "fScenarioChooser", "LabelWizardScenarioInfo",
        [](int32_t tag) { return kScenarioTiles[tag].hintKey; }, &TForm1::scenarioChanged);
    auto* details = new QWidget(page);
    details->setObjectName(QStringLiteral("PanelScenarioDetails"));
    auto* grid = new QGridLayout(details);
    auto* detailsText = pageLabel(details, "LabelWizardScenarioDetailsText");
    fLabels["LabelWizardScenarioDetailsText"] = detailsText;
    grid->addWidget(detailsText, 0, 0, 1, 4);
    static const std::pair<TFileSystemType, const char*> kBoxes[] = {
        {TFileSystemType::FAT, "CheckBoxScenarioFAT"},     {TFileSystemType::ExFAT, "CheckBoxScenarioEXFAT"},
        {TFileSystemType::NTFS, "CheckBoxScenarioNTFS"},   {TFileSystemType::HFS, "CheckBoxScenarioHFS"},
        {TFileSystemType::EXT2_3, "CheckBoxScenarioEXT2"}, {TFileSystemType::ISO, "CheckBoxScenarioISO"},
        {TFileSystemType::UDF, "CheckBoxScenarioUDF"},     {TFileSystemType::Raw, "CheckBoxScenarioRAW"}};
    int index = 0;
    for (const auto& [type, name] : kBoxes) {
        auto* box = new QCheckBox(details);
        box->setObjectName(QString::fromLatin1(name));
        box->setText(type == TFileSystemType::Raw ? QString() : qs(FileSystemTypeName(type)));
        fFsBoxes[type] = box;
        grid->addWidget(box, 1 + index / 4, index % 4);
        ++index;
    }
    fQuickScanBox = new QCheckBox(details);
    fQuickScanBox->setObjectName(QStringLiteral("CheckBoxScenarioQuickScan"));
    grid->addWidget(fQuickScanBox, 3, 0, 1, 4);
    l->addWidget(details);
    l->addStretch(1);
    // EXT2/3 is offered only where it is switched on.
    connect(fFsBoxes[TFileSystemType::EXT2_3], &QCheckBox::toggled, this, [this](bool on) {
        if (on && !fFlow->settings().ext2Enabled) {
            fFsBoxes[TFileSystemType::EXT2_3]->setChecked(false);
            showInformation("other_featurenotavailable");
        }
    });
    return page;
}

QWidget* TForm1::buildCheckPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardCheck"));
    auto* grid = new QGridLayout(page);
    static const std::pair<const char*, const char*> kRows[] = {
        {"LabelWizardCheckMediaTypeText", "LabelWizardCheckMediaType"},
        {"LabelWizardCheckVolumeText", "LabelWizardCheckVolume"},
        {"LabelWizardCheckScenarioText", "LabelWizardCheckScenario"},
        {"LabelWizardCheckScenarioFileSystems", "LabelSearchedFileSystems"},
        {"LabelWizardCheckScenarioSavePath", "LabelSavePath"}};
    int row = 0;
    for (const auto& [caption, value] : kRows) {
        QLabel* c = pageLabel(page, caption);
        QFont bold = c->font();
        bold.setBold(true);
        c->setFont(bold);
        c->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        QLabel* v = pageLabel(page, value);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fLabels[caption] = c;
        fLabels[value] = v;
        grid->addWidget(c, row, 0);
        grid->addWidget(v, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* TForm1::buildDiskToolsPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardDiskTools"));
    buildTilePage(
        page, fDiskToolsChooser, "fDiskToolsChooser", "LabelWizardDiskTools",
        [](int32_t tag) { return kDiskToolTiles[tag].hintKey; }, &TForm1::diskToolChanged)
        ->addStretch(1);
    return page;
}

void TForm1::initWizardTiles() {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->property("textKey").isValid()) b->setText(trq(us(b->property("textKey").toString())));
    fLabels["LabelWizardVolumeHeader"]->setText(trq("wiz_volume_header"));
    fLabels["LabelWizardSaveVolAvailDisk"]->setText(trq("wiz_savevol_availdisk"));
    fLabels["LabelWizardSaveVolPath"]->setText(trq("wiz_savevol_path"));
    fLabels["LabelWizardScenarioDetailsText"]->setText(trq("wiz_scenario_details"));
    fFsBoxes[TFileSystemType::Raw]->setText(trq("wiz_scenario_enableraw"));
    fQuickScanBox->setText(trq("wiz_scenario_enablequickscan"));
    fQuickScanBox->setChecked(settingBool("quickscan", "default", false));
    fLabels["LabelWizardCheckMediaTypeText"]->setText(trq("wiz_check_mediatype"));
    fLabels["LabelWizardCheckVolumeText"]->setText(trq("wiz_check_volume"));
    fLabels["LabelWizardCheckScenarioText"]->setText(trq("wiz_check_scenario"));
    fLabels["LabelWizardCheckScenarioFileSystems"]->setText(trq("wiz_check_filesystems"));
    fLabels["LabelWizardCheckScenarioSavePath"]->setText(trq("wiz_check_savepath"));

    fMediaPictures.clear();
    fMediaChooser->clear();
    fMediaChooser->setImages(&fMediaPictures);
    for (const MediaTileSpec& t : kMediaTiles) {
        fMediaPictures.append(tilePicture(t.picture, t.themeIcon));
        TChooserItem* item = fMediaChooser->addItem();
        item->Caption = trq(t.captionKey);
        item->ImageIndex = t.tag;
        item->Tag = t.tag;
    }
    fScenarioPictures.clear();
    fScenarioChooser->setImages(&fScenarioPictures);
    for (const ScenarioTileSpec& t : kScenarioTiles)
        fScenarioPictures.append(tilePicture(t.picture, t.themeIcon));
    fToolPictures.clear();
    fDiskToolsChooser->clear();
    fDiskToolsChooser->setImages(&fToolPictures);
    for (const DiskToolTileSpec& t : kDiskToolTiles)
        fToolPictures.append(tilePicture(t.picture, t.themeIcon));
    for (const TileState& tile : diskToolTiles(fFlow->settings())) {
        TChooserItem* item = fDiskToolsChooser->addItem();
        item->Caption = trq(kDiskToolTiles[tile.tag].captionKey);
        item->ImageIndex = tile.tag;
        item->Tag = tile.tag;
        item->Enabled = tile.enabled;
    }
    fMediaChooser->setSelected(fMediaChooser->getItem(fFlow->media()));
    fMediaChooser->setAccessibleName(trq("wiz_media"));
    fScenarioChooser->setAccessibleName(trq("wiz_scenario"));
    fDiskToolsChooser->setAccessibleName(trq("wiz_disktools_title"));
    fSourceTree->setAccessibleName(trq("wiz_volume"));
    fSaveTree->setAccessibleName(trq("wiz_savevol"));
    fSaveVolPath->setAccessibleName(trq("wiz_savevol_path"));
}

// --- navigation and page contents ---

void TForm1::updateWizardNavControls() {
    QAction* back = action("ActionGoBack");
    QAction* next = action("ActionContinue");
    back->setVisible(fFlow->backVisible());
    back->setEnabled(fFlow->backEnabled() && !diagnosticsBusy());
    next->setVisible(fFlow->continueVisible());
    next->setEnabled(fFlow->continueEnabled());
    fHeader->setVisible(fPage != WizardPage::Welcome);
    fHeaderStep->setText(qs(trFmt("wiz_stepx", static_cast<int32_t>(fFlow->step()))));
}

void TForm1::updateWizardPageContents() {
    Logger().Log(TLogLevel::Info, "TForm1.updateWizardPageContents");
    auto header = [this](const char* title, const char* text) {
        fHeaderTitle->setText(trq(title));
        fHeaderText->setText(trq(text));
    };
    switch (fPage) {
    case WizardPage::Welcome: break;
    case WizardPage::MediaType:
        header("wiz_media", "wiz_media_hint");
        fLabels["LabelWizardChooseMediaInfo"]->setText(
            tileHint(fMediaChooser, [](int32_t tag) { return kMediaTiles[tag].hintKey; }));
        break;
    case WizardPage::SelectVolume: {
        QLabel* important = fLabels["LabelWizardSelectVolumeImportant"];
        if (fFlow->copyDiskSelected() && fCurrDisk) {
            header("wiz_disktools_choosedestVol_title", "wiz_disktools_choosedestVol_subtext");
            important->setText(qs(trFmt("wiz_selDestDisk_Note", FormatSize(fCurrDisk->getSize()))));
        } else {
            header("wiz_volume", "wiz_volume_hint");
            if (fFlow->media() == kRaidMediaIndex)
                fHeaderText->setText(trq("wiz_volume_hint") + QStringLiteral(" ") +
                                     trq("wiz_volume_raid_hint"));
            important->setText(trq("wiz_volume_important"));
        }
        if (fFlow->previousPage() == WizardPage::Check &&
            fFlow->scenario() == static_cast<int32_t>(TScanType::scanLostVolumes)) {
            Logger().Log(TLogLevel::Info, "TForm1.updateWizardPageContents volume scan");
            header("wiz_scanning", "wiz_scanning_hint");
        } else if (!fDiskListFilled || fDiskListStale) {
            refreshDiskList();
        } else {
            updateDiskTreeSelVol();
        }
        break;
    }
    case WizardPage::SelectSaveVolume:
        header("wiz_savevol", "wiz_savevol_hint");
        updateDiskTreeSaveVol();
        break;
    case WizardPage::Scenario: {
        header("wiz_scenario", "wiz_scenario_hint");
        Logger().Log(TLogLevel::Info, "TForm1.updateScenarioChooserItem");
        fFlow->rebuildScenarioTiles();
        const int32_t keep = fFlow->scenario();
        QSignalBlocker block(fScenarioChooser);
        fScenarioChooser->clear();
        TChooserItem* selected = nullptr;
        for (const TileState& tile : fFlow->currentScenarioTiles()) {
            TChooserItem* item = fScenarioChooser->addItem();
            item->Caption = trq(kScenarioTiles[tile.tag].captionKey);
            item->ImageIndex = tile.tag;
            item->Tag = tile.tag;
            item->Enabled = tile.enabled;
            if (tile.tag == keep) selected = item;
        }
        block.unblock();
        if (selected)
            fScenarioChooser->setSelected(selected);
        else
            fScenarioChooser->update();
        break;
    }
    case WizardPage::Check:
        applyScenarioOptionsToRecovery();
        fillCheckPage();
        break;
    case WizardPage::Results: header("wiz_scanning", "wiz_scanning_hint"); break;
    case WizardPage::Diagnostics: header("wiz_diskdiag", "wiz_diskdiag_hint"); break;
    case WizardPage::DiskTools:
        header("wiz_disktools_title", "wiz_disktools_subtext");
        fLabels["LabelWizardDiskTools"]->setText(
            tileHint(fDiskToolsChooser, [](int32_t tag) { return kDiskToolTiles[tag].hintKey; }));
        break;
    }
    updateWizardNavControls();
}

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
    fAsker.ask(salvor::tr("gui_Information"), salvor::tr(key), QuestionKind::Information,
               {{kResultOK, salvor::tr("gui_OK")}});
}

void TForm1::mediaChanged() {
    TChooserItem* item = fMediaChooser->selected();
    if (!item) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.ChooseMediaTypeChange tag=%d", item->Tag);
    if (!fFlow->selectMedia(item->Tag)) {
        // The tile of a feature that is off: the last accepted one comes back.
        fMediaChooser->setSelected(fMediaChooser->getItem(fFlow->media()));
        showInformation("other_featurenotavailable");
        return;
    }
    fLabels["LabelWizardChooseMediaInfo"]->setText(
        tileHint(fMediaChooser, [](int32_t tag) { return kMediaTiles[tag].hintKey; }));
    if (fDiskListFilled) updateDiskTreeSelVol();
    updateWizardNavControls();
    updateToolbar();
}

void TForm1::scenarioChanged() {
    TChooserItem* item = fScenarioChooser->selected();
    fFlow->selectScenario(item ? item->Tag : -1);
    if (item) {
        Logger().LogFmt(TLogLevel::Info, "TForm1.ChooserScenarioSelChange tag=%d", item->Tag);
        fRecovery->setScanType(static_cast<TScanType>(item->Tag));
        applyScenarioDefaults();
    }
    fLabels["LabelWizardScenarioInfo"]->setText(
        tileHint(fScenarioChooser, [](int32_t tag) { return kScenarioTiles[tag].hintKey; }));
    updateWizardNavControls();
    updateToolbar();
}

void TForm1::diskToolChanged() {
    TChooserItem* item = fDiskToolsChooser->selected();
    fFlow->selectTool(item && item->Enabled ? item->Tag : -1);
    fLabels["LabelWizardDiskTools"]->setText(
        tileHint(fDiskToolsChooser, [](int32_t tag) { return kDiskToolTiles[tag].hintKey; }));
    updateWizardNavControls();
}

void TForm1::applyScenarioDefaults() {
    const auto scenario = static_cast<TScanType>(fFlow->scenario());
    // The source is mounted once per source, not at every click on a tile.
    if (scenario < TScanType::scanLostVolumes && fCurrDisk && fRecovery->getDisk() &&
        fMountedSourceId != fFlow->source().id) {
        fMountedSourceId = fFlow->source().id;
        fMountedFs = TFileSystemType::None;
        std::unique_ptr<TVolume> volume;
        TFileSystemType type = TFileSystemType::None;
        try {
            if (fRecovery->getMounter().automount(fRecovery->getDisk(), false, type, volume))
                fMountedFs = type;
        } catch (const std::exception& e) {
            Logger().LogFmt(TLogLevel::Warning, "automount of the source failed: %s", e.what());
        }
    }
    const FileSystemDefaults d =
        defaultFileSystems(fFlow->settings(), fFlow->media(), scenario,
                           fMountedSourceId == fFlow->source().id ? fMountedFs : TFileSystemType::None,
                           fFlow->source().wholeDisk);
    fRecovery->setOption(d.quickScan, roQuickScan);
    if (d.fileSystems == 0) return;
    Logger().Log(TLogLevel::Info, "SetCheckBoxesToFSSet");
    const uint32_t boxes = checkBoxesForSet(d.fileSystems, fFlow->settings().ext2Enabled);
    for (auto& [type, box] : fFsBoxes) {
        QSignalBlocker block(box);
        box->setChecked((boxes & fsBit(type)) != 0);
    }
    fQuickScanBox->setChecked(d.quickScan);
}

uint32_t TForm1::checkedFileSystems() const {
    uint32_t set = 0;
    for (const auto& [type, box] : fFsBoxes)
        if (box->isChecked()) set |= fsBit(type);
    return set;
}

void TForm1::applyScenarioOptionsToRecovery() {
    Logger().Log(TLogLevel::Info, "TForm1.ApplyScenarioOptionsToRecovery");
    fRecovery->setFileSystems(checkedFileSystems());
    fRecovery->setOption(fQuickScanBox->isChecked(), roQuickScan);
    if (fFlow->scenario() >= 0) fRecovery->setScanType(static_cast<TScanType>(fFlow->scenario()));
}

void TForm1::fillCheckPage() {
    const auto scenario = static_cast<TScanType>(fFlow->scenario());
    fHeaderTitle->setText(trq("wiz_check"));
    fHeaderText->setText(trq(scenario == TScanType::scanWipe ? "wiz_checkwipe_hint" : "wiz_check_hint"));
    fLabels["LabelWizardCheckMediaType"]->setText(trq(kMediaTiles[fFlow->media()].captionKey));
    const std::string sourceName =
        fFlow->source().folder ? fFlow->source().id : (fCurrDisk ? fCurrDisk->getName() : std::string());
    if (fFlow->copyDiskSelected()) {
        TDisk* dest = findDiskOrPartition(*fDiskManager, fFlow->destination().id);
        fLabels["LabelWizardCheckVolume"]->setText(
            qs("   " + sourceName + "\n=> " + (dest ? dest->getName() : std::string())));
    } else {
        fLabels["LabelWizardCheckVolume"]->setText(qs(sourceName));
    }
    QString scenarioText;
    if (fFlow->scenario() >= 0) scenarioText = trq(kScenarioTiles[fFlow->scenario()].captionKey);
    if (scenario == TScanType::scanDiskTools && fFlow->tool() >= 0)
        scenarioText += QStringLiteral(": \n") + trq(kDiskToolTiles[fFlow->tool()].captionKey);
    fLabels["LabelWizardCheckScenario"]->setText(scenarioText);
    std::string line;
    if (scenario != TScanType::scanWipe && scenario != TScanType::scanDiskDiags &&
        scenario != TScanType::scanDiskTools)
        line = fileSystemLine(fRecovery->getFileSystems(), fQuickScanBox->isChecked(),
                              salvor::tr("wiz_check_quickscan"));
    fLabels["LabelSearchedFileSystems"]->setText(qs(line));
    fLabels["LabelSearchedFileSystems"]->setVisible(!line.empty());
    fLabels["LabelWizardCheckScenarioFileSystems"]->setVisible(!line.empty());
    const bool savePage = fFlow->settings().disableSaveDialog;
    fLabels["LabelSavePath"]->setText(qs(fRecovery->getSavePath()));
    fLabels["LabelSavePath"]->setVisible(savePage);
    fLabels["LabelWizardCheckScenarioSavePath"]->setVisible(savePage);
}

void TForm1::startRecovery() {
    applyScenarioOptionsToRecovery();
    RecoveryStart start;
    start.scenario = static_cast<TScanType>(fFlow->scenario());
    start.sourceId = fFlow->source().id;
    start.sourceIsFolder = fFlow->source().folder;
    start.sourceName =
        start.sourceIsFolder ? start.sourceId : (fCurrDisk ? fCurrDisk->getName() : std::string());
    start.fileSystems = fRecovery->getFileSystems();
    start.quickScan = fRecovery->isOptionSet(roQuickScan);
    if (start.scenario == TScanType::scanDiskTools) {
        start.diskTool = fFlow->tool();
        if (fFlow->copyDiskSelected()) start.destinationId = fFlow->destination().id;
    }
    if (fFlow->settings().disableSaveDialog) start.savePath = fFlow->saveFolder();
    Logger().LogFmt(TLogLevel::Info, "TForm1.startRecovery scenario=%s source=%s",
                    ScanTypeName(start.scenario), start.sourceId);
    if (OnStartRecovery) OnStartRecovery(start);
    emit startRecoveryRequested(start);
}

// --- disk trees ---

void TForm1::updateDiskTreeSelVol() {
    Logger().Log(TLogLevel::Info, "TForm1.updateDiskTreeSelVol");
    SourceTreeInputs in;
    in.media = fFlow->media();
    in.showFixed = fFlow->settings().showFixed;
    in.folders = fFolders;
    in.machineDisksReadable = fMachineDisksReadable;
    fSourceTree->setRows(sourceRows(*fDiskManager, in));
    if (!fFlow->copyDiskSelected()) fSourceTree->selectId(fFlow->source().id);
}

void TForm1::updateDiskTreeSaveVol() {
    Logger().Log(TLogLevel::Info, "TForm1.updateDiskTreeSaveVol");
    if (fCurrDisk)
        Logger().LogFmt(TLogLevel::Info, "TForm1.updateDiskTreeSaveVol: selectedDisk=%s",
                        fCurrDisk->getName());
    const std::string sourcePath =
        fFlow->source().folder ? fFlow->source().id : (fCurrDisk ? sourcePathOf(*fCurrDisk) : std::string());
    const bool folder = fFlow->source().folder;
    const std::vector<DiskRow> rows = saveRows(
        *fDiskManager, fFlow->source().id, fFlow->settings().showFixed, [&](const std::string& mountPoint) {
            return saveTargetRefusal(mountPoint, sourcePath, folder).empty();
        });
    fSaveTree->setRows(rows);
    // An empty list says why and where to go instead.
    fLabels["LabelWizardSaveVolAvailDisk"]->setText(
        trq(rows.empty() ? "wiz_savevol_novolume" : "wiz_savevol_availdisk"));
}

void TForm1::sourceTreeSelected() {
    Logger().LogFmt(TLogLevel::Info, "TForm1.SelectVolumeTreeListViewClick, fCopyDiskSelected=%d",
                    fFlow->copyDiskSelected() ? 1 : 0);
    const DiskRow* row = fSourceTree->selectedRow();
    QLabel* important = fLabels["LabelWizardSelectVolumeImportant"];
    if (fFlow->copyDiskSelected()) {
        TDisk* dest = row ? findDiskOrPartition(*fDiskManager, row->id) : nullptr;
        fFlow->setDestination(dest
                                  ? SourceChoice{row->id, false, dest->isWholePhysicalDisk(), dest->getSize()}
                                  : SourceChoice{});
        const std::string problem = fFlow->destinationProblem();
        fDestDisk = problem.empty() ? dest : nullptr;
        if (dest) important->setText(trq(problem.empty() ? "wiz_destdisk_suitable" : problem));
        if (fDestDisk) {
            Logger().LogFmt(TLogLevel::Info,
                            "TForm1.SelectVolumeTreeListViewClick: destination disk selected: %s",
                            fDestDisk->getName());
            fRecovery->setDestDisk(fDestDisk);
        }
    } else if (!row) {
        // The chosen row is no longer listed (another media tile, or the disk went): no source. Results
        // found on it stay until a new scan replaces them; the engine keeps its disk for them.
        if (fCurrDisk || !fFlow->source().empty()) {
            fCurrDisk = nullptr;
            fFlow->clearSource();
            if (!resultsHeld()) fRecovery->setDisk(nullptr);
        }
    } else if (row->kind == DiskRowKind::Note) {
        // A note only explains; the source stays as it was.
    } else if (row->id != fFlow->source().id || (row->kind != DiskRowKind::Folder && !fCurrDisk)) {
        // Another source: the results of the last one go, when the user agrees.
        if (resultsHeld() && row->id != fFlow->source().id &&
            fAsker.ask(
                salvor::tr("gui_confirmation"), salvor::tr("wiz_dropresults"), QuestionKind::Confirmation,
                {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}}) != kResultYes) {
            QSignalBlocker block(fSourceTree);
            if (!fSourceTree->selectId(fFlow->source().id)) fSourceTree->clearSelection();
            updateWizardNavControls();
            return;
        }
        if (row->kind == DiskRowKind::Folder) {
            fCurrDisk = nullptr;
            useSourceDisk(nullptr);
            const uint32_t scans = (1u << static_cast<int32_t>(TScanType::scanBrowse));
            fFlow->setSource({row->id, true, false, 0}, scans);
            important->setText(trq("wiz_volume_important"));
            Logger().LogFmt(TLogLevel::Info, "TForm1.SelectVolumeTreeListViewClick: selected folder: %s",
                            row->id);
        } else if (TDisk* disk = findDiskOrPartition(*fDiskManager, row->id)) {
            fCurrDisk = disk;
            if (fDiskInfo && fDiskInfo->isVisible()) fDiskInfo->SetDisk(disk);
            disk->dump();
            Logger().LogFmt(TLogLevel::Info, "TForm1.SelectVolumeTreeListViewClick: selected disk: %s",
                            disk->getName());
            useSourceDisk(disk);
            fFlow->setSource({row->id, false, disk->isWholePhysicalDisk(), disk->getSize(),
                              parentIdOf(*fDiskManager, row->id)},
                             fRecovery->getScanTypes());
            important->setText(
                trq(disk->isWholePhysicalDisk() ? "wiz_volume_hintdisk" : "wiz_volume_important"));
            fVolumeHint.start();
            fVolumeHintTimer->start();
        }
    }
    updateCaption();
    updateWizardNavControls();
    updateToolbar();
}

bool TForm1::resultsHeld() const {
    return fRecovery && fRecovery->getRootItem() != nullptr;
}

void TForm1::useSourceDisk(TDisk* disk) {
    TCachedDisk* current = fRecovery->getDisk();
    if (current && disk && current->filteredDisk() == disk) return;
    if (!current && !disk && !resultsHeld()) return;
    ClearResults();
    fScanExists = false;
    fMountedSourceId.clear();
    fRecovery->setDisk(disk);
    releaseRetiredDisks();
}

void TForm1::releaseRetiredDisks() {
    // A disk is held when it is one of these or one of them lies on it (a partition of it).
    std::vector<const TDisk*> held{fCurrDisk, fDestDisk, fRecovery ? fRecovery->getDestDisk() : nullptr,
                                   diagnosticsDisk()};
    if (fRecovery && fRecovery->getDisk()) held.push_back(fRecovery->getDisk()->filteredDisk());
    // A RAID set, held or still listed, reads its members (and what they lie on).
    for (int32_t i = 0; i < fDiskManager->getDiskCount(); ++i) held.push_back(fDiskManager->getDisk(i));
    for (size_t i = 0; i < held.size() && held.size() < 4096; ++i)
        if (const auto* raid = dynamic_cast<const TRAIDDisk*>(held[i]))
            for (uint32_t m = 0; m < 14; ++m)
                if (const TDisk* member = raid->getMemberDisk(m, false)) held.push_back(member);
    TDisk* viewed = fDiskViewer ? fDiskViewer->disk() : nullptr;
    TDisk* described = fDiskInfo ? fDiskInfo->disk() : nullptr;
    fDiskManager->releaseRetired([&held, viewed, described, this](const TDisk& disk) {
        // Nor does the disk information window: it empties itself.
        int infoDepth = 0;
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
        for (const TDisk* d : held) {
            for (int depth = 0; d != nullptr && depth < 16; ++depth) {
                if (d == &disk) return true;
                uint64_t first = 0;
                d = d->containingDisk(first);
            }
        }
        return false;
    });
}

void TForm1::saveTreeSelected() {
    Logger().Log(TLogLevel::Info, "TForm1.SaveVolTreeListViewClick");
    const DiskRow* row = fSaveTree->selectedRow();
    TDisk* disk = row ? findDiskOrPartition(*fDiskManager, row->id) : nullptr;
    if (!disk) return;
    Logger().LogFmt(TLogLevel::Info,
                    "TForm1.SaveVolumeTreeListViewClick selected: %s, mountpoint=%s, devicePath=%s, whole=%d",
                    disk->getName(), disk->getMountPoint(), disk->getDevicePath(),
                    disk->isWholePhysicalDisk() ? 1 : 0);
    if (excludedFromSaving(*disk) || disk->isWholePhysicalDisk() || disk->getMountPoint().empty() ||
        disk->getDevicePath().empty()) {
        Logger().Log(TLogLevel::Info,
                     "TForm1.SaveVolumeTreeListViewClick wrong disktype selected for saving.");
        fSaveVolPath->clear();
        return;
    }
    std::string folder = disk->getMountPoint();
    if (folder.empty() || folder.back() != '/') folder += '/';
    fSaveVolPath->setText(qs(folder + settingText("save", "defaultSavePath", "recovered")));
}

bool TForm1::setSaveFolder(const std::string& folder) {
    const std::string sourcePath =
        fFlow->source().folder ? fFlow->source().id : (fCurrDisk ? sourcePathOf(*fCurrDisk) : std::string());
    const std::string refusal = saveTargetRefusal(folder, sourcePath, fFlow->source().folder);
    if (!refusal.empty()) {
        fAsker.ask(salvor::tr("gui_Information"), refusal, QuestionKind::Warning,
                   {{kResultOK, salvor::tr("gui_OK")}});
        fSaveVolPath->clear();
        return false;
    }
    fSaveVolPath->setText(qs(folder));
    return !folder.empty();
}

void TForm1::chooseSaveFolderAction() {
    FileDialogRequest request;
    request.caption = salvor::tr("other_choosedestfolder");
    request.folder = us(fSaveVolPath->text());
    const std::string folder = fFileDialogs.chooseFolder(request);
    if (!folder.empty()) setSaveFolder(folder);
}

bool TForm1::diskListMayChange() const {
    if (raidDialogOpen()) return false;
    // While a scan may use the disk (from the check page on), the list waits for the volume page.
    switch (fPage) {
    case WizardPage::Welcome:
    case WizardPage::MediaType:
    case WizardPage::SelectVolume:
    case WizardPage::SelectSaveVolume:
    case WizardPage::Scenario: return !activeWorker() || activeWorker()->isFinished();
    default: return false;
    }
}

void TForm1::refreshDiskList() {
    Logger().Log(TLogLevel::Info, "TForm1.refreshdiskTreeSelVol");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    fMachineDisksReadable = IsAdmin();
    // Disks still there stay the same objects, so the engine's source and the results found on it stay
    // valid; a disk that went is kept aside until nothing holds it.
    fDiskManager->refreshDisks([this] {
        fDiskManager->scanForDisks();
        for (const std::string& image : fOpenedImages) fDiskManager->addImageDisk(image, true);
    });
    fDiskManager->dumpTree();
    QApplication::restoreOverrideCursor();
    fDiskListFilled = true;
    fDiskListStale = false;

    // The user's choice is kept by its ID; the engine changes disks only when it holds no results.
    const SourceChoice source = fFlow->source();
    if (!source.folder && !source.empty()) {
        TDisk* disk = findDiskOrPartition(*fDiskManager, source.id);
        if (!disk) {
            Logger().LogFmt(TLogLevel::Info, "the source %s is no longer listed", source.id);
            fCurrDisk = nullptr;
            fFlow->clearSource();
            if (!resultsHeld()) fRecovery->setDisk(nullptr);
        } else if (disk != fCurrDisk) {
            fCurrDisk = disk;
            if (!resultsHeld()) fRecovery->setDisk(disk);
            fFlow->setSource({source.id, false, disk->isWholePhysicalDisk(), disk->getSize(),
                              parentIdOf(*fDiskManager, source.id)},
                             fRecovery->getScanTypes());
        }
    }
    if (!fFlow->destination().empty()) {
        TDisk* dest = findDiskOrPartition(*fDiskManager, fFlow->destination().id);
        if (!dest) fFlow->setDestination({});
        if (dest != fDestDisk) {
            fDestDisk = dest && fFlow->destinationProblem().empty() ? dest : nullptr;
            fRecovery->setDestDisk(fDestDisk);
        }
    }
    releaseRetiredDisks();
    {
        // A refill that keeps the choice is no choice of the user's.
        QSignalBlocker block(fSourceTree);
        updateDiskTreeSelVol();
    }
    if (fPage == WizardPage::SelectSaveVolume) updateDiskTreeSaveVol();
    updateCaption();
    updateWizardNavControls();
    updateToolbar();
}

void TForm1::devicesChanged() {
    Logger().LogFmt(TLogLevel::Info,
                    "TForm1.DevicePlugInOutEvent: plugin/out event occured. AutoRefreshDevices=%d", 1);
    fFlow->lockNavigation(5);
    if (!fDeviceLockTimer->isActive()) fDeviceLockTimer->start();
    // Each event of a burst moves the refresh on: the burst gives one refresh.
    fDeviceRefreshTimer->start();
    updateWizardNavControls();
}

void TForm1::deviceRefreshDue() {
    fDeviceRefreshTimer->stop();
    if (diskListMayChange()) {
        refreshDiskList();
    } else {
        fDiskListStale = true;
        // The results stay listed; when their disk went, the user learns why its files cannot be read.
        if (!operationRunning()) checkSourcePresent();
    }
    fFlow->unlockNavigation();
    fDeviceLockTimer->stop();
    updateWizardNavControls();
}

void TForm1::setDeviceRefreshDelay(int milliseconds) {
    fDeviceRefreshTimer->setInterval(std::max(0, milliseconds));
}

bool TForm1::deviceRefreshPending() const {
    return fDeviceRefreshTimer->isActive();
}

void TForm1::deviceLockTick() {
    fFlow->tick();
    if (fFlow->deviceLockCount() == 0) fDeviceLockTimer->stop();
    updateWizardNavControls();
}

bool TForm1::openImageFile(const std::string& path) {
    if (path.empty()) return false;
    ImageProblem problem;
    TDisk* disk = fDiskManager->addImageDisk(path, true, &problem);
    if (!disk) {
        refuseImage(path, problem);
        return false;
    }
    if (std::find(fOpenedImages.begin(), fOpenedImages.end(), path) == fOpenedImages.end())
        fOpenedImages.push_back(path);
    const std::string id = disk->getID();
    // The first listing also reads the machine's disks (and lists the image again).
    if (!fDiskListFilled)
        refreshDiskList();
    else
        updateDiskTreeSelVol();
    fSourceTree->selectId(id);
    return true;
}

void TForm1::refuseImage(const std::string& path, const ImageProblem& problem) {
    Logger().LogFmt(TLogLevel::Warning, "the image %s cannot be listed: %s", path,
                    describeImageProblem(problem));
    std::string text;
    QuestionKind kind = QuestionKind::Warning;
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
    if (std::find(fFolders.begin(), fFolders.end(), path) == fFolders.end()) fFolders.push_back(path);
    if (!fDiskListFilled)
        refreshDiskList();
    else
        updateDiskTreeSelVol();
    fSourceTree->selectId(path);
    return true;
}

void TForm1::loadImageFileAction() {
    FileDialogRequest request;
    request.caption = "Choose image file";
    request.filter = "Disk images (*.img *.dd *.iso *.bin *.raw);;All files (*)";
    const std::string path = fFileDialogs.openFile(request);
    if (!path.empty()) openImageFile(path);
}

void TForm1::openFolderAction() {
    FileDialogRequest request;
    request.caption = salvor::tr("wiz_volume_choosefolder");
    const std::string path = fFileDialogs.chooseFolder(request);
    if (!path.empty()) openFolder(path);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // 'h' shows or hides the fixed disks, on the pages that list disks and outside text fields only.
    const bool diskPage = fPage == WizardPage::MediaType || fPage == WizardPage::SelectVolume;
    const bool typing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    if (diskPage && !typing && event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_H) &&
        diskListMayChange()) {
        Logger().LogFmt(TLogLevel::Info, "keypress: %s", us(event->text()));
        const bool show = !settingBool("media", "showFixed", true);
        if (TConfig* cfg = Config()) cfg->WriteValue("media", "showFixed", show);
        fFlow->setShowFixed(show);
        Logger().LogFmt(TLogLevel::Info, "showFixed=%d", show ? 1 : 0);
        refreshDiskTreeAction();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TForm1::refreshDiskTreeAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRefreshDiskTree");
    if (!diskListMayChange()) return;
    bool lost = false;
    for (int32_t i = 0; i < fDiskManager->getDiskCount() && !lost; ++i) {
        const TDisk* d = fDiskManager->getDisk(i);
        if (!d) continue;
        lost = d->isLost();
        for (uint32_t p = 0; p < d->getPartitionCount() && !lost; ++p)
            lost = d->getPartition(p) && d->getPartition(p)->isLost();
    }
    if (lost &&
        fAsker.ask(salvor::tr("other_question"), salvor::tr("other_confirmrefreshdisklist"),
                   QuestionKind::Confirmation,
                   {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}}) != kResultYes)
        return;
    refreshDiskList();
}

}  // namespace salvor
