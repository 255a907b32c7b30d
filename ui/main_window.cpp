#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/data_folders.h"
#include "core/file_access.h"
#include "core/format.h"
#include "core/recovery_statistic.h"
#include "core/stream.h"
#include "core/text_reader_writer.h"
#include "disk/device_change.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume.h"
#include "ui/action_table.h"
#include "ui/completion_sound.h"
#include "ui/controls/chooser.h"
#include "ui/controls/thumb_browser.h"
#include "ui/diagnostics_page.h"
#include "ui/dialogs.h"
#include "ui/disk_tree_view.h"
#include "ui/item_actions.h"
#include "ui/main_window_logic.h"
#include "ui/menu_mnemonics.h"
#include "ui/observer_questions.h"
#include "ui/pictures.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/results_page.h"
#include "ui/settings.h"
#include "ui/status_panels.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/ui_text.h"
#include "ui/volume_choice.h"
#include "ui/window_keys.h"
#include "ui/wizard_pages.h"

namespace salvor {

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, bool wrap = true) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(wrap);
    return l;
}

}  // namespace

TForm1::TForm1(IAsker& asker, IFileDialogs& fileDialogs, QWidget* parent)
    : TForm1(asker, fileDialogs, nullptr, parent) {}

TForm1::TForm1(IAsker& asker, IFileDialogs& fileDialogs, std::unique_ptr<TDiskManager> diskManager,
               QWidget* parent)
    : QMainWindow(parent), fAsker(asker), fFileDialogs(fileDialogs), fDiskManager(std::move(diskManager)) {
    setObjectName(QStringLiteral("TForm1"));
    FormCreate();
}

void TForm1::FormCreate() {
    Logger().Log(TLogLevel::Info, "TForm1.FormCreate");
    Logger().EnterSection();
    fPump = new QObject(this);
    fFlow = std::make_unique<WizardFlow>(readWizardSettings());

    buildActions();
    buildMenus();
    buildToolBar();
    buildPages();
    applyWizardColours(this);
    buildStatusBar();
    // Return goes on in the wizard's own pages only: the results take it to open an item, the
    // diagnostics page has buttons of its own.
    auto* keys = fKeys =
        new WindowKeys(*this, *findChild<QToolButton*>(QStringLiteral("BitBtnWizardContinue")), *fPages,
                       [this] { return fPage != WizardPage::Results && fPage != WizardPage::Diagnostics; });
    for (TilePage* page : {fMediaPage, static_cast<TilePage*>(fScenarioPage), fDiskToolsPage})
        keys->setFirstControl(page, page->chooser());
    keys->setFirstControl(fVolumePage, fVolumePage->tree());
    keys->setFirstControl(fSaveVolumePage, fSaveVolumePage->tree());
    keys->setFirstControl(fResults, fResults->resultTree());
    // F1 in a dialog or tool window, where the window's help short cut does not reach.
    keys->OnHelp = [this] {
        if (QAction* help = action("ActionHelp"); help->isVisible() && help->isEnabled()) help->trigger();
    };
    showPage(WizardPage::Welcome);

    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const PixelSize size =
            mainWindowSizeForScreen(s->availableGeometry().width(), s->availableGeometry().height());
        resize(size.width, size.height);
    }

    if (!fDiskManager) fDiskManager = CreateDiskManager();
    fDiskManager->allowScanFloppy = settingBool("main", "allowScanFloppy", true);
    fDiskManager->fAssignLogVolToPhysDisk = settingBool("main", "assignLogVolToPhysDisk", true);

    fRecovery = std::make_unique<TRecovery>();
    fQuestions = std::make_unique<ObserverQuestions>(fAsker, fFileDialogs, *fRecovery);
    fResults->setEngine(fRecovery.get());
    fRecovery->setObserver(this);
    buildVolumeChoice();
    // A worker that queues an event wakes the GUI thread with a queued call; the GUI thread then runs
    // what is queued. Never a blocking connection: the worker waits on the queue, not on Qt.
    // fPump outlives the engine and the log sink (both go first in the destructor).
    QObject* pump = fPump;
    fRecovery->events().setWakeHook([this, pump] {
        QMetaObject::invokeMethod(
            pump, [this] { drainEngineEvents(); }, Qt::QueuedConnection);
    });
    applyCacheSettings();
    // An image on which a file system mounts is listed as a volume.
    fDiskManager->setMountProbe([this](TDisk& disk) {
        TFileSystemType type = TFileSystemType::None;
        std::unique_ptr<TVolume> volume;
        return fRecovery->getMounter().automount(&disk, false, type, volume);
    });

    watchDeviceChanges(true);
    fDeviceLockTimer = new QTimer(this);
    fDeviceLockTimer->setInterval(1000);
    connect(fDeviceLockTimer, &QTimer::timeout, this, &TForm1::deviceLockTick);
    fDeviceRefreshTimer = new QTimer(this);
    fDeviceRefreshTimer->setSingleShot(true);
    fDeviceRefreshTimer->setInterval(2000);
    connect(fDeviceRefreshTimer, &QTimer::timeout, this, &TForm1::deviceRefreshDue);
    buildDiagnostics();

    // Every log line of every thread, posted to the GUI thread for the progress dialog's log list.
    auto sink = std::make_unique<TCallbackLogSink>(Logger().level(),
                                                   [pump, this](TLogLevel level, std::string_view text) {
                                                       QMetaObject::invokeMethod(
                                                           pump,
                                                           [this, level, line = std::string(text)] {
                                                               if (fRecovery)
                                                                   fRecovery->fireRecoveryLogMsg(level, line);
                                                           },
                                                           Qt::QueuedConnection);
                                                   });
    fLogSink = sink.get();
    Logger().AddSink(std::move(sink));

    updateCaption();
    Logger().Log(TLogLevel::Info, "Form1.FormCreate done");
    Logger().LeaveSection();
}

TForm1::~TForm1() {
    Logger().Log(TLogLevel::Info, "TForm1.FormDestroy");
    if (fLogSink) fLogSink->setEnabled(false);
    // The viewers read disks and items: they go first.
    fDiskViewer.reset();
    fFileViewer.reset();
    fDiskInfo.reset();
    // The thumbnail collector reads the engine's items: it ends before anything it reads goes.
    if (fResults) fResults->stopThumbnails();
    forgetItemWindows();
    fDeviceChange.reset();
    // The views let go of the models before the item tree they read goes.
    if (fResults) fResults->clear();
    // The diagnostics scan (worker, volume over a listed disk) and the RAID probe end before the disks go.
    delete fDiagnosticsPage;
    fDiagnosticsPage = nullptr;
    fRaidSets.reset();
    // The engine stops its worker and serves the worker's last events while it waits, so it goes
    // while this window can still answer them (its questions cancel); then the disks it refers to.
    fQuestions.reset();
    fRecovery.reset();
    fDiskManager.reset();
}

void TForm1::watchDeviceChanges(bool kernel) {
    // Device changes come through the engine's queue to this thread; the refill runs from the event
    // loop afterwards, never inside the queue's drain (which may be a wait of the engine's).
    fDeviceChange.reset();
    fDeviceChange = std::make_unique<TDeviceChange>(fRecovery->events(), SysRoot{},
                                                    kernel ? TDeviceChange::Source::kernel
                                                           : TDeviceChange::Source::postedOnly);
    if (kernel && !fDeviceChange->listening())
        Logger().LogFmt(TLogLevel::Warning, "device changes are not seen: %s",
                        fDeviceChange->whyNotListening());
    auto onChange = [this](TDeviceChange&) {
        if (!settingBool("main", "autoRefreshDevices", true)) return;
        QMetaObject::invokeMethod(
            this, [this] { devicesChanged(); }, Qt::QueuedConnection);
    };
    fDeviceChange->OnArrival = onChange;
    fDeviceChange->OnRemove = onChange;
}

void TForm1::setProgressForm(TProgressForm* form) {
    fProgressForm = form;
}

QAction* TForm1::action(const std::string& name) const {
    const auto it = fActions.find(name);
    return it == fActions.end() ? nullptr : it->second;
}

QAction* TForm1::toolButton(const std::string& name) const {
    const auto it = fToolButtons.find(name);
    return it == fToolButtons.end() ? nullptr : it->second;
}

QMenu* TForm1::menu(const std::string& name) const {
    const auto it = fMenus.find(name);
    return it == fMenus.end() ? nullptr : it->second;
}

// --- building ---

void TForm1::buildActions() {
    for (const ActionSpec& spec : kMainActions) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(spec.name));
        if (spec.picture || spec.themeIcon)
            a->setIcon(loadIcon(spec.picture ? spec.picture : "", spec.themeIcon));
        if (spec.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(spec.shortcut)));
        fActions[spec.name] = a;
    }
    action("ActionFuzzySearch")->setCheckable(true);
    connect(action("ActionExit"), &QAction::triggered, this, &QWidget::close);
    connect(action("ActionContinue"), &QAction::triggered, this, &TForm1::wizardContinue);
    connect(action("ActionGoBack"), &QAction::triggered, this, &TForm1::wizardGoBack);
    connect(action("ActionViewDisk"), &QAction::triggered, this, [this] { showDiskViewer(currentDisk()); });
    connect(action("ActionDiskInfo"), &QAction::triggered, this, [this] { showDiskInfo(currentDisk()); });
    buildDiskToolActions();
    buildGeneralActions();
}

void TForm1::buildMenus() {
    auto add = [this](const char* name, std::initializer_list<const char*> actions) {
        QMenu* m = menuBar()->addMenu(QString());
        m->setObjectName(QString::fromLatin1(name));
        for (const char* a : actions) {
            if (a)
                m->addAction(action(a));
            else
                m->addSeparator();
        }
        fMenus[name] = m;
        return m;
    };
    add("MenuItemFile",
        {"ActionrefreshdiskTree", "ActionLoadImageFile", "ActionCreateImageFile", nullptr, "ActionSave",
         "ActionOpenSavePath", "ActionSaveFolderReport", nullptr, "ActionExit"});
    add("MenuItemEdit", {"ActionSelectAll"});
    add("MenuItemSearch", {"ActionSearch", "ActionFuzzySearch"});
    add("MenuItemExtras", {"ActionRemoteRecovery", "ActionViewScanReport", "ActionOptions",
                           "ActionOSDiskAdmin", "ActionDiskInfo", "ActionOpenLogFile", "ActionCertMgr"});
    add("MenuItemExpert", {"ActionView", "ActionResizeItem", "ActionRenameItem", "ActionDiskInfo",
                           "ActionViewDisk", "ActionCopyDisk", "ActionRestoreImageFile", "ActionWipeDisk",
                           "ActionRefreshDisk", "ActionCleanupDisk"});
    add("MenuItemDebug", {"ActionDebugFull", "ActionDebugSimCrash", "ActionTestDeletedScan", nullptr,
                          "ActionSimulateCorruptDisk", "ActionSimulateReadErrors"});
    add("MenuItemHelp", {"ActionHelp", nullptr, "ActionAbout"});
}

void TForm1::buildToolBar() {
    fToolBar = addToolBar(QString());
    fToolBar->setObjectName(QStringLiteral("ToolBar1"));
    fToolBar->setMovable(false);
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    fToolBar->setIconSize({32, 32});
    for (const ToolButtonSpec& spec : kToolButtons) {
        if (std::string_view(spec.name) == "ToolButtonOptions") {
            auto* spacer = new QWidget(fToolBar);
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            fToolBar->addWidget(spacer);
        }
        auto* b = new QToolButton(fToolBar);
        b->setObjectName(QString::fromLatin1(spec.name));
        b->setDefaultAction(action(spec.action));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        QAction* place = fToolBar->addWidget(b);
        place->setObjectName(QString::fromLatin1(spec.name));
        fToolButtons[spec.name] = place;
    }
}

void TForm1::buildPages() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fHeader = new QWidget(central);
    fHeader->setObjectName(QStringLiteral("PanelWizardHeader"));
    fHeader->setAutoFillBackground(true);
    fHeader->setBackgroundRole(QPalette::Base);
    auto* headerLayout = new QVBoxLayout(fHeader);
    fHeaderTitle = makeLabel(fHeader, "LabelWizardHeaderTitle");
    QFont titleFont = fHeaderTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    fHeaderTitle->setFont(titleFont);
    fHeaderText = makeLabel(fHeader, "LabelWizardHeaderText");
    fHeaderStep = makeLabel(fHeader, "LabelWizardHeaderStep", false);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(fHeaderTitle, 1);
    titleRow->addWidget(fHeaderStep, 0, Qt::AlignTop | Qt::AlignRight);
    headerLayout->addLayout(titleRow);
    headerLayout->addWidget(fHeaderText);
    layout->addWidget(fHeader);

    fPages = new QStackedWidget(central);
    fPages->setObjectName(QStringLiteral("PageControlWizardContent"));
    layout->addWidget(fPages, 1);

    fWelcomePage = new WelcomePage(fPages);
    fPages->addWidget(fWelcomePage);
    fPageWidgets[WizardPage::Welcome] = fWelcomePage;

    // The wizard's pages; the diagnostics page is filled by its own window's code.
    buildWizardPages();
    const std::pair<WizardPage, QWidget*> others[] = {
        {WizardPage::MediaType, fMediaPage},     {WizardPage::SelectVolume, fVolumePage},
        {WizardPage::Scenario, fScenarioPage},   {WizardPage::Check, fCheckPage},
        {WizardPage::Results, fResults},         {WizardPage::SelectSaveVolume, fSaveVolumePage},
        {WizardPage::DiskTools, fDiskToolsPage}, {WizardPage::Diagnostics, nullptr}};
    for (auto [page, w] : others) {
        if (!w) {
            w = new QWidget(fPages);
            w->setObjectName(QStringLiteral("TabSheetWizardDiags"));
            new QVBoxLayout(w);
        }
        fPages->addWidget(w);
        fPageWidgets[page] = w;
    }

    auto* nav = new QWidget(central);
    nav->setObjectName(QStringLiteral("PanelWizardNav"));
    auto* navLayout = new QHBoxLayout(nav);
    navLayout->addWidget(fResults->makeLegend(nav));
    navLayout->addStretch(1);
    for (const auto& [name, act] : {std::pair{"BitBtnWizardBack", "ActionGoBack"},
                                    std::pair{"BitBtnWizardContinue", "ActionContinue"}}) {
        auto* b = new QToolButton(nav);
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(action(act));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setMinimumWidth(120);
        // The button goes with its action (Back is not offered on the welcome page).
        QAction* a = action(act);
        connect(a, &QAction::changed, b, [a, b] { b->setVisible(a->isVisible()); });
        navLayout->addWidget(b);
    }
    layout->addWidget(nav);
    setCentralWidget(central);
}

void TForm1::buildStatusBar() {
    // The panels share the bar's one line: where they do not all fit, the least important are left out
    // rather than cut (showPage says which those are).
    fStatusPanels = new StatusPanels(statusBar(), 5);
    for (int i = 0; i < 5; ++i) fStatus[i] = fStatusPanels->panel(i);
    statusBar()->addWidget(fStatusPanels, 1);
}

void TForm1::applyCacheSettings() {
    for (uint32_t t = 0; t < kDiskTypeNames.size(); ++t) {
        const std::string type = kDiskTypeNames[t];
        const auto o = cacheOverride(settingInt64("cache", type + "_cachesize", 0),
                                     settingInt64("cache", type + "_readaheadsize", 0));
        if (o) fRecovery->setCacheSize(static_cast<TDiskType>(t), {o->cacheSize, o->readAheadSize});
    }
}

// --- activation, texts, state ---

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormActivate();
}

void TForm1::FormActivate() {
    Logger().Log(TLogLevel::Info, "TForm1.FormActivate");
    if (!fFirstActivation) return;
    fFirstActivation = false;
    initOptions();
    LoadViewSettings();
    initWizardPageContents();
    updateToolbar();
    if (fProgressForm) {
        fProgressForm->OnPause = [this] {
            if (auto w = activeWorker()) w->pause();
            if (fProgressForm) fProgressForm->restartStopWatch();
        };
        fProgressForm->OnResume = [this] {
            if (auto w = activeWorker()) w->resume();
            if (fProgressForm) fProgressForm->restartStopWatch();
        };
        // The worker stops at its next progress point: the progress answer turns to cancel there.
        fProgressForm->OnCancel = [this] {
            if (auto w = activeWorker()) w->requestStop();
        };
    }
}

void TForm1::LoadViewSettings() {
    fExpertMode = settingBool("optionsform", "expertMode", false);
    if (QMenu* m = menu("MenuItemExpert")) m->menuAction()->setVisible(fExpertMode);
    fItemActions->setOpenWithoutAsking(settingBool("openfile", "OpenFileInTempNoQuestion", false));
    fResults->setExpertMode(fExpertMode);
    fResults->setThumbnailSwitches(settingBool("main", "ThumbnailGeneratorEnabled", true),
                                   settingBool("main", "SystemThumbsEnabled", true));
    fBadBlksPopupEnabled = settingBool("main", "badBlksPopupEnabled", false);
}

void TForm1::initWizardPageContents() {
    for (const ActionSpec& spec : kMainActions) {
        QAction* a = action(spec.name);
        if (spec.captionKey) a->setText(trq(spec.captionKey));
        if (spec.hintKey) {
            a->setToolTip(trq(spec.hintKey));
            a->setStatusTip(trq(spec.hintKey));
        }
    }
    static const std::pair<const char*, const char*> kMenuKeys[] = {
        {"MenuItemFile", "menu_file"},     {"MenuItemEdit", "menu_edit"},
        {"MenuItemSearch", "menu_search"}, {"MenuItemExtras", "menu_extras"},
        {"MenuItemExpert", "menu_expert"}, {"MenuItemDebug", "menu_debug"},
        {"MenuItemHelp", "menu_help"}};
    for (const auto& [name, key] : kMenuKeys) menu(name)->setTitle(trq(key));
    menu("MenuItemDebug")->menuAction()->setVisible(HasParam("-debug"));
    action("ActionFuzzySearch")->setChecked(settingBool("fuzzysearch", "actionFuzzySearchChecked", false));
    applyActionSwitches();

    fWelcomePage->setTexts();
    action("ActionGoBack")->setText(trq("wiz_goback"));
    action("ActionContinue")->setText(trq("wiz_continue"));
    // Alt and a letter for every menu and entry, the item list's pop-up menu included.
    std::vector<QMenu*> menus;
    for (QAction* title : menuBar()->actions())
        if (QMenu* m = title->menu()) menus.push_back(m);
    if (QMenu* items = fResults->itemMenu()) menus.push_back(items);
    addMnemonics(menuBar(), menus);
    initWizardTiles();
    fWizardBuilt = true;
    updateCaption();
    showPage(fPage);
}

void TForm1::applyActionSwitches() {
    for (const ActionSpec& spec : kMainActions)
        if (spec.switchKey)
            action(spec.name)->setVisible(settingBool("main", spec.switchKey, spec.switchDefault));
}

void TForm1::updateCaption() {
    const std::string disk =
        (fRecovery && fRecovery->getDisk() && currentDisk()) ? currentDisk()->getName() : std::string();
    setWindowTitle(
        qs(captionText(settingText("appname", "long", branding().productNameLong),
                       settingInt64("version", "major", 0), settingInt64("version", "minor", 0),
                       settingInt64("version", "build", 0), settingInt64("version", "revision", 0), disk)));
}

ToolbarInputs TForm1::toolbarInputs() const {
    ToolbarInputs in;
    in.page = fPage;
    in.mediaIndex = fFlow->media();
    in.scenario = fFlow->scenario() >= 0 ? fFlow->scenario() : static_cast<int32_t>(fRecovery->getScanType());
    in.haveSourceDisk = currentDisk() != nullptr;
    in.haveDestDisk = fRecovery->getDestDisk() != nullptr;
    ToolbarSettings& s = in.settings;
    s.reconstructRaidVisible = settingBool("main", "ActionReconstructRAIDVisible", true);
    s.saveVisible = settingBool("main", "ActionSaveVisible", true);
    s.openSavePath = settingBool("main", "actionOpenSavePath", true);
    s.wipeItemVisible = settingBool("main", "actionWipeItemVisible", true);
    s.disableSaveDialog = settingBool("save", "disableSaveDialog", false);
    s.loadImageVisible = settingBool("main", "ActionLoadImageFileVisible", true);
    s.createImageVisible = settingBool("main", "actionCreateImageFileVisible", true);
    return in;
}

void TForm1::updateToolbar() {
    if (!fWizardBuilt) return;
    Logger().Log(TLogLevel::Debug, "TForm1.updateToolbar");
    const ToolbarState t = computeToolbarState(toolbarInputs());
    action("ActionrefreshdiskTree")->setEnabled(t.refreshDiskTreeEnabled);
    action("ActionReconstructRAID")->setVisible(t.reconstructRaidVisible);
    action("ActionSave")->setVisible(t.saveVisible);
    action("ActionOpenSavePath")->setVisible(t.openSavePathVisible);
    action("ActionWipeItem")->setVisible(t.wipeItemVisible);
    action("ActionLoadImageFile")->setEnabled(t.loadImageEnabled);
    for (const char* a : {"ActionCreateImageFile", "ActionRestoreImageFile", "ActionWipeDisk",
                          "ActionViewDisk", "ActionDiskInfo", "ActionRefreshDisk"})
        action(a)->setEnabled(t.diskActionsEnabled);
    action("ActionCopyDisk")->setEnabled(t.copyDiskEnabled);
    action("ActionSelectAll")->setEnabled(t.selectAllEnabled);

    // A tool button shows while its switch allows it and its action is shown; the load and create
    // image buttons only on the volume page.
    for (const ToolButtonSpec& spec : kToolButtons) {
        bool visible = action(spec.action)->isVisible();
        if (spec.switchKey) visible = visible && settingBool("main", spec.switchKey, true);
        if (std::string_view(spec.name) == "ToolButtonLoadImageFile") visible = t.loadImageButtonVisible;
        if (std::string_view(spec.name) == "ToolButtonCreateImageFile") visible = t.createImageButtonVisible;
        toolButton(spec.name)->setVisible(visible);
    }
    fResults->updateActionStatus();
}

void TForm1::showPage(WizardPage page) {
    Logger().LogFmt(TLogLevel::Info, "TForm1.setWizardContentPage - activepage=%s",
                    us(fPageWidgets[page]->objectName()));
    fPage = page;
    fPages->setCurrentWidget(fPageWidgets[page]);
    updateWizardNavControls();
    updateWizardPageContents();
    updateToolbar();
    // The results' counts belong to the results page, and come before the errors of the search there;
    // elsewhere the second panel tells of the memory, the least of the figures with the swap.
    if (page == WizardPage::Results) {
        fStatusPanels->setImportance({0, 1, 3, 4, 2});
        updateResultActions();
    } else {
        fStatusPanels->setImportance({0, 3, 4, 1, 2});
        fStatusPanels->setText(0, {});
        fStatusPanels->setText(1, {});
    }
    TimerStatusTimer();
}

void TForm1::wizardContinue() {
    Logger().Log(TLogLevel::Info, "TForm1.WizardContinue");
    fVolumePage->closeMenu();
    // The save page's folder is checked before it is left.
    if (fPage == WizardPage::SelectSaveVolume && !setSaveFolder(us(fSaveVolumePage->folderEdit()->text())))
        return;
    const FlowMove move = fFlow->next();
    if (!move.moved) return;
    // The save folder goes to the engine before the next page; a run starts on the page it shows on.
    if (move.effect == FlowEffect::UseSaveFolder) applyFlowEffect(move.effect);
    if (move.page != fPage || move.effect != FlowEffect::RunDiskTool) showPage(move.page);
    if (move.effect != FlowEffect::UseSaveFolder) applyFlowEffect(move.effect);
}

void TForm1::wizardGoBack() {
    Logger().Log(TLogLevel::Info, "TForm1.WizardGoBack");
    fVolumePage->closeMenu();
    const FlowMove move = fFlow->back();
    if (!move.moved) return;
    applyFlowEffect(move.effect);
    showPage(move.page);
}

// --- operations ---

std::shared_ptr<TRecoveryThread> TForm1::activeWorker() const {
    return fRecovery ? fRecovery->getActiveRecoveryThread() : nullptr;
}

void TForm1::setControlsEnabled(bool enabled) {
    centralWidget()->setEnabled(enabled);
    menuBar()->setEnabled(enabled);
    fToolBar->setEnabled(enabled);
}

bool TForm1::runWithProgress(const std::string& imageName, const std::string& text,
                             const std::function<std::shared_ptr<TRecoveryThread>()>& start,
                             std::function<void(bool success)> done) {
    if (!fProgressForm || !fRecovery || fRunningWorker) return false;
    fProgressForm->setWindowTitle(trq("gui_progress"));
    fProgressForm->setImageName(imageName);
    fProgressForm->SetText(text);
    fProgressForm->SetHint(salvor::tr("gui_pleasewait"));
    setControlsEnabled(false);
    fRunningWorker = start();
    if (!fRunningWorker) {
        setControlsEnabled(true);
        return false;
    }
    fOperationDone = std::move(done);
    // The finished event comes through the queue, which only this thread serves: it cannot come before
    // the dialog is shown.
    fProgressForm->open();
    return true;
}

void TForm1::finishOperation() {
    const std::shared_ptr<TRecoveryThread> worker = std::move(fRunningWorker);
    fRunningWorker.reset();
    if (!worker) return;
    Logger().Log(TLogLevel::Info, "TForm1.finishOperation");
    if (fProgressForm) fProgressForm->Close();
    setControlsEnabled(true);
    updateWizardNavControls();
    completionSound().playIf("sounds", "enableCompleteSound");
    std::function<void(bool)> done = std::move(fOperationDone);
    fOperationDone = nullptr;
    if (done) done(worker->getSuccess());
    TimerStatusTimer();  // the figures of what just ended, not those of 5 seconds ago
    // What was done is said once what follows it shows (the results, the opened file).
    showFinishedMessages(*worker);
    fSuppressFinishedMsg = false;
}

void TForm1::drainEngineEvents() {
    if (fRecovery) fRecovery->events().drain();
}

bool TForm1::RecoveryProgress(double percent) {
    if (!fProgressForm) return true;
    fProgressForm->SetProgress(percent);
    showItemCounts();
    return !fProgressForm->cancelled();
}

void TForm1::RecoveryLogMsg(TLogLevel level, const std::string& text) {
    // Without a worker the engine calls from the logging thread itself: post the line over.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            fPump, [this, level, text] { RecoveryLogMsg(level, text); }, Qt::QueuedConnection);
        return;
    }
    // The list shows what the operation found and what went wrong (report, error and warning lines);
    // the program's own information lines stay in the log file.
    if (fProgressForm && level <= TLogLevel::Warning) fProgressForm->AddLogLine(level, text);
}

void TForm1::RecoveryThreadFinished(TRecoveryThread*) {
    Logger().Log(TLogLevel::Info, "TForm1.RecoveryThreadFinished");
    // The worker waits for this call to return: the rest (closing the dialog, what follows the
    // operation, its messages) runs from the event loop afterwards.
    QMetaObject::invokeMethod(
        this, [this] { finishOperation(); }, Qt::QueuedConnection);
}

void TForm1::RecoveryStatusMsg(const std::string& text) {
    if (fProgressForm) fProgressForm->SetHint(ShortenPath(text, 123));
}

TConfirmAnswer TForm1::RecoveryConfirmOverwrite(const std::string& fileName) {
    return fQuestions ? fQuestions->confirmOverwrite(fileName) : kConfirmCancel;
}

void TForm1::diskListChanged() {
    Logger().Log(TLogLevel::Info, "TForm1.diskListChanged");
}

void TForm1::RecoveryTranslate(const std::string& key, std::string& text) {
    // The engine's texts stand in the language file under their own prefix.
    const std::string engineKey = "core_" + key;
    text = salvor::tr(engineKey);
}

void TForm1::RecoveryInfoMsg(const std::string& text, int32_t) {
    if (fProgressForm && !text.empty()) fProgressForm->SetText(text);
}

int32_t TForm1::RecoveryDiskFull(const std::string& path, int64_t requiredBytes) {
    showItemCounts();  // what is written so far, beside the question
    return fQuestions ? fQuestions->diskFull(path, requiredBytes) : kDiskFullCancel;
}

void TForm1::RecoveryCounters(const TRecoveryStatistic& s) {
    if (!fProgressForm) return;
    fProgressForm->SetLine4(foundFilesFoldersText(s));
    fProgressForm->SetLine5(foundVolumesDisksText(s));
}

void TForm1::closeEvent(QCloseEvent* event) {
    Logger().Log(TLogLevel::Info, "FormCloseQuery");
    const std::shared_ptr<TRecoveryThread> worker = activeWorker();
    if (worker && !worker->isFinished()) {
        // Closing ends the running operation: the user decides, and the worker is then told to stop so
        // that the exit waits only until its next progress point.
        const int32_t answer = fAsker.ask(
            salvor::tr("other_question"), salvor::tr("other_closewhilerunning"), QuestionKind::Confirmation,
            {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}});
        if (answer != kResultYes) {
            event->ignore();
            return;
        }
        worker->requestStop();
        if (fProgressForm) fProgressForm->cancelClicked();
    }
    Logger().Log(TLogLevel::Info, "TForm1.FormClose");
    QMainWindow::closeEvent(event);
}

}  // namespace salvor
