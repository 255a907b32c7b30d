/*
 * Builds the options dialog in code, loads its controls from the configuration and the engine when
 * it is shown, and on OK checks the values, saves them and applies them to the engine. setValues()
 * and values() carry the options between the controls and an OptionsValues, with the loaded set as
 * the base for whatever no control changes. The page tree drives the page stack, and hiding the
 * dialog marks it for reloading at the next show. The bad-block page is the exception: its buttons
 * work on the disk's own list at once, so Cancel does not undo them.
 */
#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <vector>

#include "carving/mime_types.h"
#include "core/config.h"
#include "core/data_folders.h"
#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/logger.h"
#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "engine/recovery.h"
#include "ui/dialogs.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// The check boxes of the bits a control changes, by page, with their caption keys.
struct BitBox {
    // Leads through bitSlot() to the place of the box in fBitBoxes.
    TRecoveryOption bit;
    // Becomes the object name of the check box.
    const char* name;
    const char* captionKey;
    // Each of the two scan-option page builders walks the whole table and takes only the rows of
    // its own page.
    OptionsPage page;
};
// The row order is the order of the boxes on their page. A bit used here must also stand in
// kOptionBitKeys, because the page builders index fBitBoxes with bitSlot() without testing the
// result.
constexpr BitBox kBitBoxes[] = {
    {roAutoRename, "CheckBoxAutoRename", "opt_tabSheetScanOptions_autorename", OptionsPage::ScanOptions},
    {roDetDelInLostFileScan, "CheckBoxDetDel", "opt_tabSheetScanOptions_detdel", OptionsPage::ScanOptions},
    {roOnlyRootItemsLostFileScan, "CheckBoxOnlyRootItems", "opt_tabSheetScanOptions_onlyroot",
     OptionsPage::ScanOptions},
    {roAutoConcatBrokenVideoStreams, "CheckBoxConcatVideoPieces", "opt_tabSheetScanOptions_concatvideo",
     OptionsPage::ScanOptions},
    {roAutoRemoveEmptyFolders, "CheckBoxAutoRemFolders", "opt_tabSheetScanOptions_autoremfolders",
     OptionsPage::ScanOptions},
    {roIgnoreAllErrors, "CheckBoxIgnoreAll", "opt_tabSheetAdvScanOptions_ignoreall",
     OptionsPage::AdvScanOptions},
    {roAutoBlockOffsetDetection, "CheckBoxAutoOffset", "opt_tabSheetAdvScanOptions_autooffset",
     OptionsPage::AdvScanOptions},
    {roAutoAddBadBlocks, "CheckBoxAutoAddBadBlks", "opt_tabSheetAdvScanOptions_autoaddbadblks",
     OptionsPage::AdvScanOptions},
    {roAutoSkipBadBlocks, "CheckBoxAutoSkipBadBlks", "opt_tabSheetAdvScanOptions_autoskipbadblks",
     OptionsPage::AdvScanOptions},
    {roFastSkipBadBlocks, "CheckBoxFastSkipBadBlks", "opt_tabSheetAdvScanOptions_fastskipbadblks",
     OptionsPage::AdvScanOptions},
};

// The position of a bit in kOptionBitKeys is also its index in fBitBoxes. The size of the table
// means "not found", which checkBox() turns into a null pointer.
size_t bitSlot(TRecoveryOption bit) {
    for (size_t i = 0; i < kOptionBitKeys.size(); ++i)
        if (kOptionBitKeys[i].bit == bit) return i;
    return kOptionBitKeys.size();
}

// A 64-bit decimal number, or -1 when the text is none.
int64_t parseBlock(const QString& text) {
    const std::string s = us(text.trimmed());
    int64_t value = 0;
    // from_chars stops at the first character that is no digit, so the end is compared as well: "
    // 12 " gives 12, while "12a" and an empty text give -1.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return (ec == std::errc() && end == s.data() + s.size() && !s.empty()) ? value : -1;
}

int64_t fieldValue(const QLineEdit* field) {
    // An empty field gives -1, and so does a number beyond 9223372036854775807, which 19 digits
    // can still spell. values() passes the -1 on to the check made by OK.
    bool ok = false;
    const qlonglong v = field->text().trimmed().toLongLong(&ok);
    return ok ? static_cast<int64_t>(v) : -1;
}

bool optionsSetting(const char* key, bool def) {
    // Without a configuration the caller's default stands.
    const TConfig* cfg = Config();
    return cfg ? cfg->readBool(kOptionsSection, key, def) : def;
}

// The entries of the size menu without its separator: 0 the user-defined one, then the sizes.
QList<QAction*> sizeMenuActions(const QMenu* menu) {
    QList<QAction*> list;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) list << a;
    return list;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    // A label of 10 points becomes a heading of 12.
    f.setPointSizeF(f.pointSizeF() * 1.2);
    label->setFont(f);
    return label;
}

}  // namespace

// Only the widgets are made here; the option values arrive through FormActivate() or setValues().
TOptionsForm::TOptionsForm(IAsker& asker, IFileDialogs& fileDialogs, QWidget* parent)
    : QDialog(parent), fAsker(asker), fFileDialogs(fileDialogs) {
    Logger().Log(TLogLevel::Info, "TOptionsForm.FormCreate");
    setObjectName(QStringLiteral("TOptionsForm"));
    setWindowTitle(trq("opt_caption"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    fTree = new QTreeWidget(split);
    fTree->setObjectName(QStringLiteral("TreeView1"));
    fTree->setHeaderHidden(true);
    fTree->setMinimumWidth(190);
    fStack = new QStackedWidget(split);
    fStack->setObjectName(QStringLiteral("PageControlOptions"));
    split->addWidget(fTree);
    split->addWidget(fStack);
    // Extra width goes to the pages, while the tree keeps its own.
    split->setStretchFactor(1, 1);
    split->setSizes({190, 570});
    layout->addWidget(split, 1);
    // The pages come first: buildTree() enables or disables them and its handler switches the
    // stack to them.
    buildPages();
    buildTree();

    auto* buttons = new QHBoxLayout;
    auto* help = new QPushButton(loadIcon("opt_helpbtn", "help-contents"), trq("opt_helpbtn"), this);
    help->setObjectName(QStringLiteral("BitBtnHelp"));
    buttons->addWidget(help);
    buttons->addStretch(1);
    auto* ok = new QPushButton(loadIcon("opt_okbtn", "dialog-ok"), trq("opt_okbtn"), this);
    ok->setObjectName(QStringLiteral("BitBtnOk"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(loadIcon("opt_cancelbtn", "dialog-cancel"), trq("opt_cancelbtn"), this);
    cancel->setObjectName(QStringLiteral("BitBtnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The lambda drops the result, which tells a direct caller whether the values were accepted.
    connect(ok, &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
    connect(cancel, &QPushButton::clicked, this, &TOptionsForm::BitBtnCancelClick);
    connect(help, &QPushButton::clicked, this, &TOptionsForm::BitBtnHelpClick);
    resize(780, 520);
    keepOnScreen(this);
    Logger().Log(TLogLevel::Info, "TOptionsForm.FormCreate done");
}

// --- building ---

void TOptionsForm::buildPages() {
    // The order must match both OptionsPage and kOptionsPages: an index into fPages is cast to an
    // OptionsPage and back, and the object name and help topic are looked up with the same index.
    fPages = {buildFileTypesPage(), buildScanRegionPage(), buildScanOptionsPage(), buildAdvScanOptionsPage(),
              buildWipePage(),      buildBadBlockPage(),   buildLoggingPage(),     buildViewPage()};
    for (size_t i = 0; i < fPages.size(); ++i) {
        fPages[i]->setObjectName(QString::fromLatin1(kOptionsPages[i].name));
        fStack->addWidget(fPages[i]);
    }
    // Help and F1, wherever the keyboard is in the dialog, describe the page shown.
    auto pageShown = [this] {
        for (size_t i = 0; i < fPages.size(); ++i)
            if (fPages[i] == fStack->currentWidget()) setHelpTopic(this, kOptionsPages[i].helpTopic);
    };
    connect(fStack, &QStackedWidget::currentChanged, this, pageShown);
    // The first page became current while the stack was being filled, before the signal was
    // connected, so its topic is set by hand.
    pageShown();
}

void TOptionsForm::buildTree() {
    fTree->clear();
    // A page that gets no tree item keeps the null pointer, which selectPage() tests for.
    fTreeItems.fill(nullptr);
    auto* recovery = new QTreeWidgetItem(fTree, {trq("opt_recovery")});
    auto* general = new QTreeWidgetItem(fTree, {trq("opt_general")});
    // The groups open their first page: the file types and the logging.
    recovery->setData(0, Qt::UserRole, static_cast<int>(OptionsPage::FileTypes));
    general->setData(0, Qt::UserRole, static_cast<int>(OptionsPage::Logging));
    for (const OptionsPageSpec& spec : kOptionsPages) {
        const bool visible = optionsPageVisible(spec.page);
        // A hidden page stays in the stack, which keeps the indices in step, but is disabled.
        // currentPage() reads that state to report that no page is open.
        fPages[static_cast<size_t>(spec.page)]->setEnabled(visible);
        if (!visible) continue;
        // The keys are compared by their characters, not by address. A page with any other group
        // key goes under the recovery group.
        QTreeWidgetItem* group = std::string_view(spec.groupKey) == "opt_general" ? general : recovery;
        auto* item = new QTreeWidgetItem(group, {trq(spec.captionKey)});
        item->setData(0, Qt::UserRole, static_cast<int>(spec.page));
        fTreeItems[static_cast<size_t>(spec.page)] = item;
    }
    fTree->expandAll();
    connect(fTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Qt sends a null item when the tree loses its current one, for instance on being cleared.
        if (!item) return;
        // Groups carry a page number too, so both kinds of item are read the same way. The local
        // name hides the member function page(), hence the this-> below.
        const auto page = static_cast<OptionsPage>(item->data(0, Qt::UserRole).toInt());
        // A group whose page is hidden opens nothing.
        if (optionsPageVisible(page)) fStack->setCurrentWidget(this->page(page));
    });
}

QWidget* TOptionsForm::buildFileTypesPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_filetypes"), w));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(trq("opt_tabSheetFileTypes_filter"), w));
    fMimeFilter = new QComboBox(w);
    fMimeFilter->setObjectName(QStringLiteral("ComboBoxMimeFilter"));
    // The row number is what mimeFilterExpression() receives and what is stored as the filter
    // index, so the order of the keys matters.
    for (const char* key : kMimeFilterCaptionKeys) fMimeFilter->addItem(trq(key));
    row->addWidget(fMimeFilter, 1);
    layout->addLayout(row);
    fFileTypes = new QTreeWidget(w);
    fFileTypes->setObjectName(QStringLiteral("ListViewFileTypes"));
    fFileTypes->setRootIsDecorated(false);
    fFileTypes->setHeaderLabels({trq("opt_tabSheetFileTypes_colmime"), trq("opt_tabSheetFileTypes_colext")});
    fFileTypes->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    fFileTypes->setSortingEnabled(true);
    layout->addWidget(fFileTypes, 1);
    fTypesCount = new QLabel(w);
    fTypesCount->setObjectName(QStringLiteral("LabelEnabledFileTypesCount"));
    // Hiding the count is a configuration matter only; its text is kept up to date all the same.
    fTypesCount->setVisible(optionsSetting("LabelEnabledFileTypesCount_visible", true));
    layout->addWidget(fTypesCount);
    // activated comes only from a choice by the user, not from setCurrentIndex(). Code that sets
    // the filter must therefore refresh the list itself, and clickFileTypeRow() can change the
    // filter without having its rows rebuilt.
    connect(fMimeFilter, &QComboBox::activated, this, [this] { UpdateTabSheetMimeTypes(); });
    // A click anywhere on a row toggles it (and makes the filter the user's own).
    connect(fFileTypes, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { clickFileTypeRow(fFileTypes->indexOfTopLevelItem(item)); });
    return w;
}

QWidget* TOptionsForm::buildScanRegionPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_scanregion"), w));
    auto* descr = new QLabel(trq("opt_tabSheetScanRegion_descr"), w);
    descr->setWordWrap(true);
    layout->addWidget(descr);
    auto* form = new QFormLayout;
    // Makes one slider in whole percent with its label and hands both back through the reference
    // parameters, which are the dialog's fields.
    auto slider = [&](const char* name, const char* key, QSlider*& s, QLabel*& label) {
        s = new QSlider(Qt::Horizontal, w);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(0, 100);
        s->setTickPosition(QSlider::TicksBelow);
        s->setTickInterval(10);
        // Matches the slider's initial 0: setting it to 0 later sends no valueChanged that would
        // write the text.
        label = new QLabel(QStringLiteral("0%"), w);
        label->setMinimumWidth(40);
        auto* row = new QHBoxLayout;
        row->addWidget(s, 1);
        row->addWidget(label);
        form->addRow(trq(key), row);
        // The label is captured as a copy of the pointer, since the reference parameter is gone
        // when the signal arrives.
        connect(s, &QSlider::valueChanged, label,
                [label](int v) { label->setText(QStringLiteral("%1%").arg(v)); });
    };
    slider("TrackBarScanRegionStart", "opt_tabSheetScanRegion_start", fRegionStart, fRegionStartLabel);
    slider("TrackBarScanRegionStop", "opt_tabSheetScanRegion_stop", fRegionStop, fRegionStopLabel);
    layout->addLayout(form);
    layout->addStretch(1);
    return w;
}

QWidget* TOptionsForm::buildScanOptionsPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_scanoptions"), w));
    auto* form = new QFormLayout;
    fBurstSize = new QComboBox(w);
    fBurstSize->setObjectName(QStringLiteral("ComboBoxScanBurstSize"));
    // The row number must stay the index that burstSizeIndex() returns, as setValues() selects by
    // it. values() reads the size from the row's data instead.
    for (int32_t i = 0; i < kBurstSizeCount; ++i)
        fBurstSize->addItem(qs(burstSizeLabel(burstSizeAt(i))),
                            QVariant::fromValue<qlonglong>(burstSizeAt(i)));
    form->addRow(trq("opt_tabSheetScanOptions_burst"), fBurstSize);
    fSkipUsed = new QComboBox(w);
    fSkipUsed->setObjectName(QStringLiteral("ComboBoxSkipUsedAllocBlks"));
    // The row number is the stored mode.
    for (const char* mode : kSkipUsedModeNames)
        fSkipUsed->addItem(trq(std::string("tscanSettingName_") + mode));
    form->addRow(trq("opt_tabSheetScanOptions_skipused"), fSkipUsed);

    // Both size fields share this one menu, so its check mark speaks for the field used last and
    // is cleared when either field is entered.
    fSizeMenu = new QMenu(w);
    fSizeMenu->setObjectName(QStringLiteral("PopupMenuSize"));
    QAction* userDef = fSizeMenu->addAction(trq("opt_tabSheetScanOptions_popupsize_userdef"));
    userDef->setCheckable(true);
    fSizeMenu->addSeparator();
    // These follow the user-defined entry in the order of sizeMenuEntries(): with the separator
    // left out, menu entry 1 is sizeMenuEntries()[0].
    for (const SizeMenuEntry& e : sizeMenuEntries())
        fSizeMenu->addAction(QString::fromLatin1(e.caption))->setCheckable(true);
    // Builds one size row. maxField travels with its handlers to tell them which of the two fields
    // they serve.
    auto sizeField = [&](const char* name, QLineEdit*& field, QLabel*& label, bool maxField) {
        field = new QLineEdit(w);
        field->setObjectName(QString::fromLatin1(name));
        // Limits typing to digits; setText() is not held to it. Nineteen digits can still exceed
        // 64 bits, which fieldValue() catches.
        field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,19}")), field));
        field->setAlignment(Qt::AlignRight);
        // A right click then opens the size menu in place of the usual edit menu.
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        // Lets eventFilter() see the focus and the mouse arriving at the field.
        field->installEventFilter(this);
        auto* menuButton = new QToolButton(w);
        menuButton->setText(QStringLiteral("…"));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        label = new QLabel(w);
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(menuButton);
        form->addRow(label, row);
        connect(field, &QLineEdit::textChanged, this, [this, maxField] { sizeFieldChanged(maxField); });
        // Holds a copy of the field pointer, because the reference parameter does not outlive this
        // call. exec() waits for the choice and returns null when the menu is dismissed.
        auto popup = [this, field, maxField](const QPoint& at) {
            // Has to come before the choice is handled: chooseSizeMenuEntry() writes into the
            // field that has the focus.
            field->setFocus();
            if (QAction* a = fSizeMenu->exec(at))
                chooseSizeMenuEntry(static_cast<int>(sizeMenuActions(fSizeMenu).indexOf(a)), maxField);
        };
        // The signal gives the position inside the field, while exec() wants screen coordinates.
        connect(field, &QLineEdit::customContextMenuRequested, this,
                [field, popup](const QPoint& p) { popup(field->mapToGlobal(p)); });
        // The menu opens at the lower left corner of the button.
        connect(menuButton, &QToolButton::clicked, this,
                [menuButton, popup] { popup(menuButton->mapToGlobal(QPoint(0, menuButton->height()))); });
    };
    sizeField("SpinEditMaxLostFileSize", fMaxSize, fMaxSizeLabel, true);
    sizeField("SpinEditMinLostFileSize", fMinSize, fMinSizeLabel, false);
    layout->addLayout(form);
    auto* boxes = new QGroupBox(w);
    auto* boxLayout = new QVBoxLayout(boxes);
    for (const BitBox& b : kBitBoxes) {
        if (b.page != OptionsPage::ScanOptions) continue;
        auto* c = new QCheckBox(trq(b.captionKey), boxes);
        c->setObjectName(QString::fromLatin1(b.name));
        boxLayout->addWidget(c);
        // Filed under the slot of its bit, where checkBox() looks for it whichever page shows the
        // box.
        fBitBoxes[bitSlot(b.bit)] = c;
    }
    layout->addWidget(boxes);
    layout->addStretch(1);
    return w;
}

QWidget* TOptionsForm::buildAdvScanOptionsPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_advscanoptions"), w));
    // Rows of the other page are left to buildScanOptionsPage(); together the two builders fill
    // fBitBoxes.
    for (const BitBox& b : kBitBoxes) {
        if (b.page != OptionsPage::AdvScanOptions) continue;
        auto* c = new QCheckBox(trq(b.captionKey), w);
        c->setObjectName(QString::fromLatin1(b.name));
        layout->addWidget(c);
        fBitBoxes[bitSlot(b.bit)] = c;
    }
    layout->addStretch(1);
    return w;
}

QWidget* TOptionsForm::buildWipePage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_wipeoptions"), w));
    auto* form = new QFormLayout;
    fWipeMethod = new QComboBox(w);
    fWipeMethod->setObjectName(QStringLiteral("ComboBoxWipeMethod"));
    // The row number is the stored wipe method, so the order of the keys must not change on its
    // own.
    for (const char* key : kWipeMethodKeys) fWipeMethod->addItem(trq(key));
    form->addRow(trq("opt_tabSheetWipeOptions_method"), fWipeMethod);
    layout->addLayout(form);
    fCreateWipeReport = new QCheckBox(trq("opt_tabSheetWipeOptions_createreport"), w);
    fCreateWipeReport->setObjectName(QStringLiteral("CheckBoxCreateWipeReport"));
    layout->addWidget(fCreateWipeReport);
    layout->addStretch(1);
    return w;
}

QWidget* TOptionsForm::buildBadBlockPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_badblockmanage"), w));
    fBadBlockList = new QTreeWidget(w);
    fBadBlockList->setObjectName(QStringLiteral("ListViewBadBlocks"));
    fBadBlockList->setRootIsDecorated(false);
    fBadBlockList->setHeaderLabels(
        {trq("opt_tabSheetBadBlockManager_from"), trq("opt_tabSheetBadBlockManager_to")});
    layout->addWidget(fBadBlockList, 1);
    auto* edits = new QHBoxLayout;
    fEditFrom = new QLineEdit(w);
    fEditFrom->setObjectName(QStringLiteral("EditFrom"));
    fEditTo = new QLineEdit(w);
    fEditTo->setObjectName(QStringLiteral("EditTo"));
    edits->addWidget(new QLabel(trq("opt_tabSheetBadBlockManager_from"), w));
    edits->addWidget(fEditFrom, 1);
    edits->addWidget(new QLabel(trq("opt_tabSheetBadBlockManager_to"), w));
    edits->addWidget(fEditTo, 1);
    layout->addLayout(edits);
    auto* buttons = new QHBoxLayout;
    // kButtons, handlers and fBadBlockButtons are read with one index: entry i of each belongs to
    // the same button. The loop runs to the size of fBadBlockButtons, so a new button needs an
    // entry in both tables and room in that array.
    const std::pair<const char*, const char*> kButtons[] = {
        {"ButtonAddBadBlk", "opt_tabSheetBadBlockManager_add"},
        {"ButtonDelBadBlk", "opt_tabSheetBadBlockManager_delete"},
        {"ButtonApplyBadBlk", "opt_tabSheetBadBlockManager_apply"},
        {"ButtonClearList", "opt_tabSheetBadBlockManager_clear"},
        {"ButtonLoadList", "opt_tabSheetBadBlockManager_load"},
        {"ButtonSaveList", "opt_tabSheetBadBlockManager_save"}};
    void (TOptionsForm::*handlers[])() = {
        &TOptionsForm::ButtonAddBadBlkClick,   &TOptionsForm::ButtonDelBadBlkClick,
        &TOptionsForm::ButtonApplyBadBlkClick, &TOptionsForm::ButtonClearListClick,
        &TOptionsForm::ButtonLoadListClick,    &TOptionsForm::ButtonSaveListClick};
    for (size_t i = 0; i < fBadBlockButtons.size(); ++i) {
        auto* b = new QPushButton(trq(kButtons[i].second), w);
        b->setObjectName(QString::fromLatin1(kButtons[i].first));
        connect(b, &QPushButton::clicked, this, handlers[i]);
        buttons->addWidget(b);
        fBadBlockButtons[i] = b;
    }
    layout->addLayout(buttons);
    // Selecting a row copies its range into the edits, where it can be changed; the row keeps the
    // old range, which Apply needs in order to remove it.
    connect(fBadBlockList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        fEditFrom->setText(item->text(0));
        fEditTo->setText(item->text(1));
    });
    return w;
}

QWidget* TOptionsForm::buildLoggingPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_logging"), w));
    auto* form = new QFormLayout;
    fLogLevel = new QComboBox(w);
    fLogLevel->setObjectName(QStringLiteral("ComboBoxLogLevel"));
    // The row number is the numeric log level, as FormActivate() selects the row by the logger's
    // level.
    for (const char* name : kLogLevelNames) fLogLevel->addItem(QString::fromLatin1(name));
    form->addRow(trq("opt_tabSheetLogging_level"), fLogLevel);
    fLogFileName = new QLabel(w);
    fLogFileName->setObjectName(QStringLiteral("LabelLogFilename"));
    // Lets the user mark and copy the path.
    fLogFileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fLogFileName->setWordWrap(true);
    form->addRow(trq("opt_tabSheetLogging_logfile"), fLogFileName);
    layout->addLayout(form);
    layout->addStretch(1);
    return w;
}

QWidget* TOptionsForm::buildViewPage() {
    auto* w = new QWidget(fStack);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(heading(trq("opt_view"), w));
    fExpert = new QCheckBox(trq("opt_tabSheetView_expert"), w);
    fExpert->setObjectName(QStringLiteral("CheckBoxExpert"));
    layout->addWidget(fExpert);
    layout->addStretch(1);
    return w;
}

// --- values ---

QCheckBox* TOptionsForm::checkBox(TRecoveryOption bit) const {
    // Gives null for a bit without a slot; the callers then leave that bit alone.
    const size_t slot = bitSlot(bit);
    return slot < fBitBoxes.size() ? fBitBoxes[slot] : nullptr;
}

OptionsValues TOptionsForm::values() const {
    // Starting from the loaded set keeps the options that no control shows, such as a bit without
    // a check box.
    OptionsValues v = fLoaded;
    v.mimeFilterIndex = fMimeFilter->currentIndex();
    v.customMimeFilter = fCustomMimeFilter;
    v.scanRegionStart = fRegionStart->value();
    v.scanRegionStop = fRegionStop->value();
    for (const OptionBitKey& k : kOptionBitKeys)
        if (QCheckBox* c = checkBox(k.bit)) v.setBit(k.bit, c->isChecked());
    v.expertMode = fExpert->isChecked();
    // A loaded number outside the list leaves no row selected (index -1). The loaded value then
    // stays, here and for the wipe method and the log level.
    if (fSkipUsed->currentIndex() >= 0) v.skipUsedMode = fSkipUsed->currentIndex();
    v.scanBurstSize =
        fBurstSize->currentIndex() >= 0 ? fBurstSize->currentData().toLongLong() : kDefaultBurstSize;
    // An unreadable size becomes -1 here; the checking is left to validateOptionValues().
    v.maxLostFileSize = fieldValue(fMaxSize);
    v.minLostFileSize = fieldValue(fMinSize);
    if (fWipeMethod->currentIndex() >= 0) v.wipeMethod = fWipeMethod->currentIndex();
    v.createWipeReport = fCreateWipeReport->isChecked();
    if (fLogLevel->currentIndex() >= 0) v.logLevel = fLogLevel->currentIndex();
    return v;
}

void TOptionsForm::setValues(const OptionsValues& v) {
    // Kept as the base from which the next values() starts.
    fLoaded = v;
    fCustomMimeFilter = v.customMimeFilter;
    // Sends no activated, so the list still shows the old filter until the refresh at the end.
    fMimeFilter->setCurrentIndex(v.mimeFilterIndex);
    fRegionStart->setValue(v.scanRegionStart);
    fRegionStop->setValue(v.scanRegionStop);
    for (const OptionBitKey& k : kOptionBitKeys)
        if (QCheckBox* c = checkBox(k.bit)) c->setChecked(v.bit(k.bit));
    fExpert->setChecked(v.expertMode);
    fSkipUsed->setCurrentIndex(v.skipUsedMode);
    // A size that is not in the list leaves the selection as it was, and values() then reports the
    // selected size, not the loaded one.
    if (const int32_t i = burstSizeIndex(v.scanBurstSize); i >= 0) fBurstSize->setCurrentIndex(i);
    // A changed text runs sizeFieldChanged(), which updates the label beside the field and marks
    // the user-defined menu entry.
    fMaxSize->setText(QString::number(v.maxLostFileSize));
    fMinSize->setText(QString::number(v.minLostFileSize));
    fWipeMethod->setCurrentIndex(v.wipeMethod);
    fCreateWipeReport->setChecked(v.createWipeReport);
    fLogLevel->setCurrentIndex(v.logLevel);
    // Comes after the filter index and the custom expression are set, since it reads both.
    UpdateTabSheetMimeTypes();
}

void TOptionsForm::loadAndApply() {
    if (!fRecovery || !Config()) {
        Logger().Log(TLogLevel::Error, "TOptionsForm.ApplyOptionsToEngine - recoveryEngine not set!");
        return;
    }
    // Goes from the configuration straight to the engine without touching the controls, so the
    // dialog need not be shown for it.
    applyOptionValues(loadOptionValues(*Config(), engineOptionValues(*fRecovery)), *fRecovery);
}

// --- showing ---

void TOptionsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // hideEvent() sets the flag and FormActivate() clears it, so showing the dialog after it was
    // hidden loads the values anew.
    if (fReloadOnActivate) FormActivate();
}

void TOptionsForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    fReloadOnActivate = true;
}

bool TOptionsForm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == fMaxSize || watched == fMinSize) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::Enter)) {
        // Moving the mouse over a field is enough to give it the focus. The FocusIn this may cause
        // passes through here as well, and unchecking twice changes nothing.
        if (event->type() == QEvent::Enter) static_cast<QWidget*>(watched)->setFocus();
        uncheckSizeMenu();
    }
    // The event goes on to the field in every case; the filter only watches.
    return QDialog::eventFilter(watched, event);
}

void TOptionsForm::FormActivate() {
    Logger().Log(TLogLevel::Info, "TOptionsForm.FormActivate: loading config, updating tabsheets");
    // Without an engine or a configuration the controls keep what they show, but the log file, the
    // bad blocks and the page are still brought up to date.
    if (!fRecovery || !Config()) {
        Logger().Log(TLogLevel::Error, "TOptionsForm.LoadOptionsFromConfig - recoveryEngine not set!");
    } else {
        OptionsValues v = loadOptionValues(*Config(), engineOptionValues(*fRecovery));
        // The size limits the engine works with now.
        v.maxLostFileSize = fRecovery->getScanParams().MaxLostFileSize;
        v.minLostFileSize = fRecovery->getScanParams().MinLostFileSize;
        // Taken from the running logger, which may differ from the level in the configuration.
        v.logLevel = static_cast<int32_t>(Logger().level());
        setValues(v);
    }
    // The cast gives null when there is no such sink or it is of another type; the label is then
    // left empty.
    const auto* sink =
        dynamic_cast<const TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    fLogFileName->setText(sink ? qs(sink->fileName()) : QString());
    fillBadBlockList();
    // A requested page wins when the tree lists it; otherwise the first group is selected. Either
    // way the tree's handler switches the stack.
    if (fPageToOpen && pageListed(*fPageToOpen)) {
        selectPage(*fPageToOpen);
    } else {
        fTree->setCurrentItem(fTree->topLevelItem(0));
    }
    fReloadOnActivate = false;
    Logger().Log(TLogLevel::Info, "TOptionsForm.FormActivate: done");
}

void TOptionsForm::selectPage(OptionsPage page) {
    // A page without a tree item leaves the selection unchanged.
    if (QTreeWidgetItem* item = fTreeItems[static_cast<size_t>(page)]) fTree->setCurrentItem(item);
}

std::optional<OptionsPage> TOptionsForm::currentPage() const {
    // The page on top of the stack may be a hidden one, such as the first page added. Being
    // disabled, it counts as no page.
    for (size_t i = 0; i < fPages.size(); ++i)
        if (fStack->currentWidget() == fPages[i] && fPages[i]->isEnabled())
            return static_cast<OptionsPage>(i);
    return std::nullopt;
}

// --- buttons ---

bool TOptionsForm::BitBtnOkClick() {
    Logger().Log(TLogLevel::Info, "TOptionsForm.BitBtnOkClick");
    // Read once, so that the set that was checked is also the one saved and applied.
    const OptionsValues v = values();
    const std::string why = validateOptionValues(v);
    if (!why.empty()) {
        Logger().LogFmt(TLogLevel::Warning, "TOptionsForm.BitBtnOkClick: refused: %s", why);
        // Inside a QObject class a plain tr() would be Qt's own, hence the namespace.
        fAsker.ask(salvor::tr("gui_Error"), why, QuestionKind::Error, {{kResultOK, salvor::tr("gui_OK")}});
        // The dialog stays open with the user's input, and nothing has been saved or applied yet.
        return false;
    }
    // A missing configuration skips only the saving; the engine still gets the values.
    if (Config()) saveOptionValues(*Config(), v);
    if (fRecovery)
        applyOptionValues(v, *fRecovery);
    else
        Logger().Log(TLogLevel::Error, "TOptionsForm.ApplyOptionsToEngine - recoveryEngine not set!");
    // Hidden before OnApplied runs, so the callback finds the dialog closed.
    hide();
    if (OnApplied) OnApplied();
    Logger().Log(TLogLevel::Info, "TOptionsForm.BitBtnOkClick: Done");
    return true;
}

void TOptionsForm::BitBtnCancelClick() {
    Logger().Log(TLogLevel::Info, "TOptionsForm.BitBtnCancelClick");
    // The edits stay in the controls but are not applied; the next show loads over them.
    hide();
}

void TOptionsForm::BitBtnHelpClick() {
    Logger().Log(TLogLevel::Info, "TOptionsForm.BitBtnHelpClick");
    // The callback is optional: with none set, the button does nothing more than log.
    if (OnHelp) OnHelp();
    Logger().Log(TLogLevel::Info, "TOptionsForm.BitBtnHelpClick: Done");
}

// --- file types ---

void TOptionsForm::chooseMimeFilter(int32_t index) {
    // Setting the index from code does not reach the activated handler, so the list is refreshed
    // explicitly.
    fMimeFilter->setCurrentIndex(index);
    UpdateTabSheetMimeTypes();
}

void TOptionsForm::UpdateTabSheetMimeTypes() {
    Logger().Log(TLogLevel::Debug, "TOptionsForm.UpdateTabSheetMimeTypes");
    // Makes clickFileTypeRow() ignore clicks while the rows are being replaced.
    fFillingTypes = true;
    // With sorting on, each new row would be moved into place as it is added; this way they are
    // sorted once at the end.
    fFileTypes->setSortingEnabled(false);
    fFileTypes->clear();
    if (fMimeTypes) {
        std::vector<uint16_t> matched;
        try {
            fMimeTypes->filterByExpression(
                mimeFilterExpression(fMimeFilter->currentIndex(), fCustomMimeFilter), matched);
        } catch (const std::exception& e) {
            // A stored custom expression that does not parse checks nothing; OK says why.
            Logger().LogFmt(TLogLevel::Warning, "TOptionsForm.UpdateTabSheetMimeTypes: %s", e.what());
            matched.clear();
        }
        for (uint32_t i = 0; i < fMimeTypes->getCount(); ++i) {
            const TMimeType* t = fMimeTypes->getByIndex(i);
            if (!t) continue;
            auto* row = new QTreeWidgetItem(fFileTypes, {qs(t->mimeType), qs(t->extension)});
            // The matches are compared with the type's own index, not with the loop counter.
            const bool on = std::find(matched.begin(), matched.end(), t->index) != matched.end();
            // The row's click toggles it (clickFileTypeRow), not the check box alone.
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // Setting a state is what makes the check box appear, even though the row lacks the
            // flag for checking by the user.
            row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        }
    }
    fFileTypes->setSortingEnabled(true);
    // Each refresh returns to ascending order by type, whatever column the user had sorted by.
    fFileTypes->sortByColumn(0, Qt::AscendingOrder);
    fFillingTypes = false;
    // Needs the finished rows: it counts them and, for the custom filter, builds the expression
    // from them.
    EvalTabSheetMimeTypes();
}

void TOptionsForm::EvalTabSheetMimeTypes() {
    Logger().Log(TLogLevel::Debug, "TOptionsForm.EvalTabSheetMimeTypes");
    int checked = 0;
    std::string custom;
    for (int i = 0; i < fFileTypes->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = fFileTypes->topLevelItem(i);
        if (row->checkState(0) != Qt::Checked) continue;
        ++checked;
        // Joins the checked types in row order: image/jpeg and image/png become
        // "image/jpeg|image/png".
        if (!custom.empty()) custom += '|';
        custom += us(row->text(0));
    }
    fTypesCount->setText(qs(trFmt("opt_tabSheetFileTypes_count", checked, fFileTypes->topLevelItemCount())));
    // Only the custom filter is rewritten from the rows. Under another filter the user's own
    // expression stays as it was, so it can be chosen again.
    if (fMimeFilter->currentIndex() == kMimeFilterCustom && fMimeTypes) fCustomMimeFilter = custom;
}

void TOptionsForm::clickFileTypeRow(int row) {
    QTreeWidgetItem* item = fFileTypes->topLevelItem(row);
    // The item is null when the row number is out of range, including the -1 for an item that is
    // not in the list.
    if (!item || fFillingTypes) return;
    // The rows checked by the previous filter stay and become the start of the custom one: with A
    // and B checked, a click on B leaves "A". The filter must change before the evaluation below,
    // which stores the expression only in custom mode.
    if (fMimeFilter->currentIndex() != kMimeFilterCustom) fMimeFilter->setCurrentIndex(kMimeFilterCustom);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    EvalTabSheetMimeTypes();
}

int TOptionsForm::fileTypeRowCount() const {
    return fFileTypes->topLevelItemCount();
}

bool TOptionsForm::fileTypeRowChecked(int row) const {
    const QTreeWidgetItem* item = fFileTypes->topLevelItem(row);
    // A row out of range counts as unchecked.
    return item && item->checkState(0) == Qt::Checked;
}

std::string TOptionsForm::fileTypeRowMime(int row) const {
    const QTreeWidgetItem* item = fFileTypes->topLevelItem(row);
    return item ? us(item->text(0)) : std::string();
}

// --- lost-file sizes ---

void TOptionsForm::uncheckSizeMenu() {
    for (QAction* a : fSizeMenu->actions()) a->setChecked(false);
}

void TOptionsForm::sizeFieldChanged(bool maxField) {
    // A change that did not come from the menu marks the first entry, the user-defined one. For a
    // menu choice the mark on the chosen size is kept.
    if (!fSizeFromMenu) {
        uncheckSizeMenu();
        fSizeMenu->actions().front()->setChecked(true);
    }
    QLineEdit* field = maxField ? fMaxSize : fMinSize;
    // May be -1, which the label shows as size 0; cast to unsigned without the clamp it would be a
    // huge number.
    const int64_t value = fieldValue(field);
    (maxField ? fMaxSizeLabel : fMinSizeLabel)
        ->setText(
            qs(trFmt(maxField ? "opt_tabSheetScanOptions_lblRawMax" : "opt_tabSheetScanOptions_lblRawMin",
                     FormatSize(static_cast<uint64_t>(std::max<int64_t>(value, 0))))));
    // The flag covers a single change; the next one counts as typed again.
    fSizeFromMenu = false;
}

void TOptionsForm::chooseSizeMenuEntry(int index, bool maxField) {
    uncheckSizeMenu();
    const QList<QAction*> entries = sizeMenuActions(fSizeMenu);
    // This also covers the -1 of an action that is not in the list.
    if (index <= 0 || index >= entries.size()) return;  // the user-defined entry only unchecks
    entries[index]->setChecked(true);
    // Has to be set before setText(), which runs sizeFieldChanged() before it returns.
    fSizeFromMenu = true;
    // The dialog's focus field, also while the dialog is not the active window.
    QLineEdit* field = focusWidget() == fMinSize   ? fMinSize
                       : focusWidget() == fMaxSize ? fMaxSize
                       : maxField                  ? fMaxSize
                                                   : fMinSize;
    // Menu entry 0 is the user-defined one, so entry 3 takes sizeMenuEntries()[2].
    field->setText(QString::number(sizeMenuEntries()[static_cast<size_t>(index - 1)].sizeBytes));
    // Needed when the field already held this size: no textChanged is sent then, and the flag left
    // set would make the next typed change pass for a menu choice.
    fSizeFromMenu = false;
}

// --- bad blocks ---

TBadBlockMan* TOptionsForm::badBlocks() const {
    // Null without an engine or an open disk. The handlers ask again on each use, so the dialog
    // keeps no pointer to the list between calls.
    TCachedDisk* disk = fRecovery ? fRecovery->getDisk() : nullptr;
    return disk ? &disk->getFilteredDisk()->badBlockMan() : nullptr;
}

void TOptionsForm::fillBadBlockList() {
    TBadBlockMan* list = badBlocks();
    // Without a disk all six buttons are disabled, and the lists and edits end up empty.
    for (QPushButton* b : fBadBlockButtons) b->setEnabled(list != nullptr);
    fBadBlockList->clear();
    fEditFrom->clear();
    fEditTo->clear();
    if (!list) return;
    // Sorts the disk's own list in place, not a copy.
    list->sort();
    // Each item adds itself to the tree it is given, and the tree deletes it.
    for (const TBadBlockEntry& e : list->entries())
        new QTreeWidgetItem(fBadBlockList, {QString::number(e.fromBlock), QString::number(e.toBlock)});
}

void TOptionsForm::badBlockListEdited() {
    // Refilling also empties the edits and drops the selection, so it must run after the handler
    // has read them. The callback then finds both the list and its display up to date.
    fillBadBlockList();
    if (OnBadBlocksChanged) OnBadBlocksChanged();
}

void TOptionsForm::ButtonAddBadBlkClick() {
    TBadBlockMan* list = badBlocks();
    const int64_t from = parseBlock(fEditFrom->text()), to = parseBlock(fEditTo->text());
    // Both ends must be readable numbers, otherwise the list stays as it is.
    if (!list || from == -1 || to == -1) return;
    list->add(from, to);
    badBlockListEdited();
}

void TOptionsForm::ButtonDelBadBlkClick() {
    TBadBlockMan* list = badBlocks();
    const QTreeWidgetItem* row = fBadBlockList->currentItem();
    if (!list || !row) return;
    // The range comes from the selected row, not from the edits, which may have been changed
    // since.
    const int64_t from = parseBlock(row->text(0)), to = parseBlock(row->text(1));
    if (from == -1 || to == -1) return;
    list->remove(from, to);
    badBlockListEdited();
}

void TOptionsForm::ButtonApplyBadBlkClick() {
    TBadBlockMan* list = badBlocks();
    const QTreeWidgetItem* row = fBadBlockList->currentItem();
    const int64_t from = parseBlock(fEditFrom->text()), to = parseBlock(fEditTo->text());
    // Everything is checked before the first change, so an unreadable edit cannot cost the old
    // range.
    if (!list || !row || from == -1 || to == -1) return;
    // The row still holds the old range and the edits the new one: with 100 to 200 selected and
    // 100 to 150 typed, the first is removed and the second added.
    list->remove(parseBlock(row->text(0)), parseBlock(row->text(1)));
    list->add(from, to);
    badBlockListEdited();
}

void TOptionsForm::ButtonClearListClick() {
    if (TBadBlockMan* list = badBlocks()) list->clear();
    // Runs without a disk too; the display is then just emptied.
    badBlockListEdited();
}

void TOptionsForm::ButtonLoadListClick() {
    TBadBlockMan* list = badBlocks();
    if (!list) return;
    FileDialogRequest request;
    request.caption = salvor::tr("other_openbadblocklist");
    request.folder = GetHomeDir();
    request.filter = "Text (*.txt);;All files (*)";
    const std::string path = fFileDialogs.openFile(request);
    // An empty path means the user cancelled, and the list is left untouched.
    if (path.empty()) return;
    list->loadFromFile(path);
    // The display is filled from the disk's list, as after every other change, and not from the
    // file.
    badBlockListEdited();
}

void TOptionsForm::ButtonSaveListClick() {
    TBadBlockMan* list = badBlocks();
    // A list also means that there is an engine with a disk, which the file name below relies on.
    if (!list) return;
    FileDialogRequest request;
    request.caption = salvor::tr("other_savebadblocklist");
    request.folder = GetHomeDir();
    // The disk's name may hold characters that don't belong in a file name, so the proposal is
    // passed through SanitizeFileName() with its extension.
    request.fileName =
        SanitizeFileName(trFmt("other_badblocklist", fRecovery->getDisk()->getName()) + ".txt");
    request.filter = "Text (*.txt);;All files (*)";
    const std::string path = fFileDialogs.saveFile(request);
    // Saving is no edit of the list, so neither the refill nor the callback is needed.
    if (!path.empty()) list->saveToFile(path);
}

}  // namespace salvor
