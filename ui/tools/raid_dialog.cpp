/*
 * Runs the dialog that edits a RAID set and can probe for its parameters. prepare() and
 * SetRaidDisk() copy a set into the fields, input() reads them back, and ButtonOKClick() turns
 * them into parameters stored in the set. After a change of state updateGUIControls() derives what
 * is shown and enabled from the fields and flags. A probe runs on a worker thread against a set of
 * its own and reaches the widgets through queued calls stamped with a generation number, so that
 * reports of an ended probe are dropped. Rows it scores collect in fRows, and picking one fills
 * the fields.
 */
#include "ui/tools/raid_dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/logger.h"
#include "disk/disk.h"
#include "disk/raid_disk.h"
#include "disk/raid_probe.h"
#include "ui/completion_sound.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

constexpr int kDiskRole = Qt::UserRole;  // where addItem puts its data
// The widest a member box grows to show the disk it shows, in average characters.
constexpr int kMemberBoxMaxChars = 60;

// Creates a label without text: the key goes into a property and the label into the list, and
// setTexts() later looks the text up by that key. A label made here therefore stays blank until
// setTexts() has run.
QLabel* keyLabel(QWidget* parent, std::vector<QLabel*>& labels, const char* key) {
    auto* label = new QLabel(parent);
    label->setProperty("key", QString::fromLatin1(key));
    labels.push_back(label);
    return label;
}

// A box narrower than its longest entry opens its list wide enough to read every entry whole.
void widenPopupToItems(QComboBox* box) {
    // The scroll bar's width is added to that of the widest entry, as the bar would otherwise
    // cover the end of that entry once the list is long enough to scroll.
    QAbstractItemView* view = box->view();
    view->setMinimumWidth(view->sizeHintForColumn(0) + view->verticalScrollBar()->sizeHint().width());
}

// The width a member box needs to show its text whole, up to the cap; a longer name shows whole in the
// list only.
int widthForCurrentText(const QComboBox* box) {
    // The style adds its frame and arrow to the bare text size, so the option has to describe this
    // very box.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.currentText = box->currentText();
    const QFontMetrics metrics = box->fontMetrics();
    // The cap is measured in average characters of the box's font. At 7 pixels a character it is
    // 60 * 7 = 420: a text of 300 pixels keeps its 300, one of 500 is counted as 420.
    const int text = std::min(metrics.horizontalAdvance(box->currentText()),
                              metrics.averageCharWidth() * kMemberBoxMaxChars);
    return box->style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, metrics.height()), box)
        .width();
}

// The entry of a set whose product is not listed (one the test mode assembles, or a list changed since):
// its own level, layout and product ID, and the probe's ranges of the first listed product of its level,
// so that OK without a change leaves the set as it is.
std::unique_ptr<TRAIDProduct> ownProductOf(const TRAIDDisk& set, const TRAIDProductsFile& products) {
    const TRAIDParameters& p = set.parameters();
    // The caller owns the result. SetRaidDisk() keeps it in fOwnProduct for as long as this set is
    // being edited.
    auto own = std::make_unique<TRAIDProduct>();
    own->productID = set.productID();
    own->type = p.type();
    own->name = set.productID();
    // One start sector has to stand for the whole set here, and it is that of position 0. Members
    // that start elsewhere lose nothing, because SetRaidDisk() writes each member's own start
    // after these defaults.
    own->defaultFirstSector = static_cast<int32_t>(p.getFirstSector(0));
    own->defaultStripeSize = p.stripeSectors();
    own->defaultParityRotation = p.parityRotation();
    // The first product of the same level lends its ranges and the search ends there. When no
    // listed product has this level, the probe fields keep the values a new TRAIDProduct starts
    // with.
    for (int32_t i = 0; i < products.getCount(); ++i) {
        const TRAIDProduct* listed = products.getProduct(i);
        if (listed->type != p.type()) continue;
        own->allowProbe = listed->allowProbe;
        own->probeFirstSectors = listed->probeFirstSectors;
        own->probeStripeSizes = listed->probeStripeSizes;
        own->probeDiskOrder = listed->probeDiskOrder;
        own->probeParityRotations = listed->probeParityRotations;
        break;
    }
    return own;
}

// The disk behind the box's current entry, or null when the box has no entry selected or the entry
// stands for a missing member. The pointer was stored as void* made from a TDisk*, so it must be
// cast back to exactly that type.
TDisk* diskOf(const QComboBox* box) {
    return box->currentIndex() < 0 ? nullptr
                                   : static_cast<TDisk*>(box->currentData(kDiskRole).value<void*>());
}

}  // namespace

// Builds the controls first, then their texts, then the entries of the combo boxes, as each step
// writes to widgets the one before created. The fields start with the first listed product and two
// members; a set to edit comes later through SetRaidDisk().
TRAIDForm::TRAIDForm(const TRAIDProductsFile& products, QWidget* parent)
    : QDialog(parent), fProducts(products) {
    Logger().Log(TLogLevel::Info, "TRaidForm.FormCreate");
    setObjectName(QStringLiteral("TRAIDForm"));
    setHelpTopic(this, help::kRaid);
    // The dialog grows to the right when the list of combinations or the options pane shows: it moves
    // back so that its buttons stay on the screen.
    keepOnScreen(this);
    setModal(true);
    buildControls();
    setTexts();
    for (const char* name : kParityRotationNames) fComboParity->addItem(QString::fromLatin1(name));
    // The index of this box is the numeric value of TParityRotation throughout the dialog, so the
    // names must stand in the order of the enum. This choice lasts only when there is no product,
    // since ComboBoxTypeChange() below sets the product's default.
    fComboParity->setCurrentIndex(static_cast<int>(TParityRotation::backwarddyn));
    {
        // Filling an empty combo box selects its first entry and would run ComboBoxTypeChange()
        // halfway through the list. With the signals blocked it runs once, by the direct call
        // below.
        const QSignalBlocker block(fComboType);
        for (int32_t i = 0; i < fProducts.getCount(); ++i)
            fComboType->addItem(qs(fProducts.getProduct(i)->getDisplayName()));
        fComboType->setCurrentIndex(fProducts.getCount() > 0 ? 0 : -1);
        widenPopupToItems(fComboType);
    }
    ComboBoxTypeChange();
    fSpinCount->setValue(2);
    // Called directly because the spin box already stands at 2, the lower end of its range:
    // setting 2 again sends no signal, and the disk order would stay empty.
    SpinEditComponentCountChange();
    updateAvailableComponents();
    fOptionsPane->hide();
    updateGUIControls();
    Logger().Log(TLogLevel::Info, "TRaidForm.FormCreate done");
}

TRAIDForm::~TRAIDForm() {
    // The worker uses this dialog and the probe's set, and destroying a std::thread that is still
    // joinable ends the program. It must be stopped and joined before the members go.
    stopProbe();
}

// Creates the widgets and their layout without translated texts or products. The left pane holds
// the set, the middle one the probe and its results, and the right one the probe options.
void TRAIDForm::buildControls() {
    fLabelIntro = keyLabel(this, fTextLabels, "raid_about");
    fLabelIntro->setWordWrap(true);
    auto* raidPicture = new QLabel(this);
    raidPicture->setPixmap(loadIcon("media_raid").pixmap(48, 48));

    // The type on a line of its own above both panes: a product's name is long ("RAID0 - RAID controller
    // or firmware RAID of the mainboard") and is shown whole.
    auto* typeRow = new QHBoxLayout;
    auto* typeLabel = new QLabel(QStringLiteral("Type:"), this);
    fComboType = new QComboBox(this);
    fComboType->setObjectName(QStringLiteral("ComboBoxType"));
    fComboType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    typeLabel->setBuddy(fComboType);
    typeRow->addWidget(typeLabel);
    typeRow->addWidget(fComboType);
    typeRow->addStretch(1);

    auto* left = new QGridLayout;
    fSpinCount = new QSpinBox(this);
    fSpinCount->setObjectName(QStringLiteral("SpinEditComponentCount"));
    fSpinCount->setRange(2, static_cast<int>(kMaxRAIDDisks));
    // Label and field as in the rows below the members, so that the numbers' column stays narrow.
    left->addWidget(keyLabel(this, fTextLabels, "raid_disks"), 0, 0, 1, 2);
    left->addWidget(fSpinCount, 0, 2);
    left->addWidget(keyLabel(this, fTextLabels, "raid_choosedisks"), 1, 1);
    left->addWidget(keyLabel(this, fTextLabels, "raid_startsectors"), 1, 2);
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) {
        auto* number = new QLabel(QString::number(i + 1), this);
        fMemberBoxes[i] = new QComboBox(this);
        fMemberBoxes[i]->setObjectName(QStringLiteral("ComboBoxDisk%1").arg(i + 1));
        fMemberBoxes[i]->setMaxVisibleItems(30);
        // As wide as the longest disk it offers: a name cut after its first words names no disk.
        fMemberBoxes[i]->setMinimumContentsLength(13);
        fMemberBoxes[i]->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        fStartEdits[i] = new QLineEdit(QStringLiteral("0"), this);
        fStartEdits[i]->setObjectName(QStringLiteral("EditStartSec%1").arg(i + 1));
        fStartEdits[i]->setAlignment(Qt::AlignRight);
        fStartEdits[i]->setMaxLength(20);
        left->addWidget(number, static_cast<int>(2 + i), 0, Qt::AlignRight);
        left->addWidget(fMemberBoxes[i], static_cast<int>(2 + i), 1);
        left->addWidget(fStartEdits[i], static_cast<int>(2 + i), 2);
        // Runs when the user picks another disk. The code that fills or sets these boxes blocks
        // their signals and calls fitMemberBoxes() itself, so that a refill of the boxes does not
        // lay the dialog out once per box.
        connect(fMemberBoxes[i], &QComboBox::currentIndexChanged, this, [this] {
            fitMemberBoxes();
            memberChanged();
        });
    }
    // Row 0 holds the count, row 1 the headings, and the members follow from row 2. With 8 member
    // boxes they would take rows 2 to 9, and the order, stripe and parity rows would start at 10.
    const int below = 2 + static_cast<int>(kMaxRAIDDisks);
    fEditOrder = new QLineEdit(this);
    fEditOrder->setObjectName(QStringLiteral("EditDiskOrder"));
    left->addWidget(keyLabel(this, fTextLabels, "raid_diskorder1"), below, 0, 1, 2);
    left->addWidget(fEditOrder, below, 2);
    fLabelStripe = keyLabel(this, fTextLabels, "raid_stripesize");
    fEditStripe = new QLineEdit(this);
    fEditStripe->setObjectName(QStringLiteral("EditStripeSize"));
    fEditStripe->setAlignment(Qt::AlignRight);
    left->addWidget(fLabelStripe, below + 1, 0, 1, 2);
    left->addWidget(fEditStripe, below + 1, 2);
    fLabelParity = keyLabel(this, fTextLabels, "raid_parityrotation");
    fComboParity = new QComboBox(this);
    fComboParity->setObjectName(QStringLiteral("ComboBoxParity"));
    left->addWidget(fLabelParity, below + 2, 0, 1, 2);
    left->addWidget(fComboParity, below + 2, 2);
    left->setColumnStretch(1, 1);

    auto* probe = new QVBoxLayout;
    QLabel* findParams = keyLabel(this, fTextLabels, "raid_findparams");
    QFont bold = findParams->font();
    bold.setBold(true);
    findParams->setFont(bold);
    probe->addWidget(findParams);
    QLabel* scanIntro = keyLabel(this, fTextLabels, "raid_findabout");
    scanIntro->setWordWrap(true);
    probe->addWidget(scanIntro);
    auto* buttons = new QHBoxLayout;
    fButtonStartScan = new QPushButton(this);
    fButtonStartScan->setObjectName(QStringLiteral("ButtonStartScan"));
    fButtonCancelScan = new QPushButton(this);
    fButtonCancelScan->setObjectName(QStringLiteral("ButtonCancelScan"));
    fButtonOptions = new QPushButton(this);
    fButtonOptions->setObjectName(QStringLiteral("ButtonProbeOptions"));
    buttons->addWidget(fButtonStartScan);
    buttons->addWidget(fButtonCancelScan);
    buttons->addStretch(1);
    buttons->addWidget(fButtonOptions);
    probe->addLayout(buttons);
    fLabelProgress = keyLabel(this, fTextLabels, "raid_scanning");
    fProgress = new QProgressBar(this);
    fProgress->setRange(0, 100);
    probe->addWidget(fLabelProgress);
    probe->addWidget(fProgress);
    fLabelChoose = keyLabel(this, fTextLabels, "raid_choosecombination");
    fLabelChoose->setWordWrap(true);
    fLabelProbed = keyLabel(this, fTextLabels, "raid_probedcombinations");
    probe->addWidget(fLabelChoose);
    probe->addWidget(fLabelProbed);
    fList = new QTreeWidget(this);
    fList->setObjectName(QStringLiteral("ListViewCombinations"));
    fList->setRootIsDecorated(false);
    fList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows of one height spare the view from measuring each of them, which counts because the list
    // is rebuilt again and again while a probe runs.
    fList->setUniformRowHeights(true);
    // The header reports a click on a section only when its sections are clickable, and sorting
    // depends on that signal.
    fList->header()->setSectionsClickable(true);
    // Room for every column of a row: the score is the column that decides.
    fList->setMinimumWidth(fontMetrics().averageCharWidth() * 72);
    probe->addWidget(fList, 1);
    // Without the list (no probe yet) the rest stays at the top.
    probe->addStretch(0);

    fOptionsPane = new QWidget(this);
    auto* options = new QVBoxLayout(fOptionsPane);
    fOptionsPane->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
    options->setContentsMargins(0, 0, 0, 0);
    QLabel* best = keyLabel(fOptionsPane, fTextLabels, "raid_bestresults");
    best->setWordWrap(true);
    options->addWidget(best);
    options->addWidget(keyLabel(fOptionsPane, fTextLabels, "raid_paramsprobe"));
    // The key is kept as a property as with the labels, but the boxes are not listed anywhere:
    // setTexts() finds them as children of fOptionsPane. A group box placed outside that pane
    // would stay without a title.
    auto group = [this, options](const char* key, QLayout* inner) {
        auto* box = new QGroupBox(fOptionsPane);
        box->setProperty("key", QString::fromLatin1(key));
        box->setLayout(inner);
        options->addWidget(box);
        return box;
    };
    // These ranges, like the stripe sizes and rotations below, are start values;
    // ComboBoxTypeChange() replaces them with those of the selected product.
    fEditProbeStarts = new QLineEdit(QStringLiteral("0 10 63 1024 1088"), fOptionsPane);
    fEditProbeStarts->setObjectName(QStringLiteral("EditProbeStartSectors"));
    auto* startsLayout = new QVBoxLayout;
    startsLayout->addWidget(fEditProbeStarts);
    group("raid_startsectors", startsLayout);
    fEditProbeStripes = new QLineEdit(QStringLiteral("16 32 64 128 256 512"), fOptionsPane);
    fEditProbeStripes->setObjectName(QStringLiteral("EditProbeStripeSizes"));
    auto* stripesLayout = new QVBoxLayout;
    stripesLayout->addWidget(fEditProbeStripes);
    group("raid_stripesizes", stripesLayout);
    auto* rotationsLayout = new QVBoxLayout;
    for (size_t r = 0; r < kParityRotationNames.size(); ++r) {
        fProbeRotations[r] = new QCheckBox(QString::fromLatin1(kParityRotationNames[r]), fOptionsPane);
        fProbeRotations[r]->setChecked(r != 0);
        rotationsLayout->addWidget(fProbeRotations[r]);
    }
    group("raid_parityrotations", rotationsLayout);
    fCheckProbeOrder = new QCheckBox(fOptionsPane);
    fCheckProbeOrder->setObjectName(QStringLiteral("CheckBoxProbeDiskOrder"));
    fCheckProbeOrder->setProperty("key", QStringLiteral("raid_diskorder"));
    options->addWidget(fCheckProbeOrder);
    options->addStretch(1);

    auto* body = new QHBoxLayout;
    body->addLayout(left, 2);
    body->addSpacing(10);
    body->addLayout(probe, 3);
    body->addWidget(fOptionsPane, 0);

    auto* errorRow = new QHBoxLayout;
    fImageError = new QLabel(this);
    fImageError->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    fLabelError = keyLabel(this, fTextLabels, "gui_Error");
    QFont errorFont = fLabelError->font();
    errorFont.setBold(true);
    fLabelError->setFont(errorFont);
    fLabelError->setStyleSheet(QStringLiteral("color: #c01c28"));
    fLabelErrorText = new QLabel(this);
    fLabelErrorText->setObjectName(QStringLiteral("LabelErrorText"));
    fLabelErrorText->setWordWrap(true);
    fLabelErrorText->setStyleSheet(QStringLiteral("color: #c01c28"));
    errorRow->addWidget(fImageError);
    errorRow->addWidget(fLabelError);
    errorRow->addWidget(fLabelErrorText, 1);

    fLabelEndInfo = keyLabel(this, fTextLabels, "raid_okinfo");
    fLabelEndInfo->setObjectName(QStringLiteral("LabelEndInfo"));
    fLabelEndInfo->setWordWrap(true);
    fButtonOK = new QPushButton(this);
    fButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    fButtonOK->setDefault(true);
    fButtonCancel = new QPushButton(this);
    fButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    fButtonHelp = new QPushButton(this);
    fButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    // Stays hidden until setHelpAction() supplies an action to trigger.
    fButtonHelp->hide();
    auto* end = new QHBoxLayout;
    end->addWidget(fLabelEndInfo, 1);
    // Without the information (a listed set edited again) the buttons stay at the right.
    end->addStretch(0);
    end->addWidget(fButtonOK);
    end->addWidget(fButtonCancel);
    end->addWidget(fButtonHelp);

    auto* top = new QHBoxLayout;
    top->addWidget(raidPicture, 0, Qt::AlignTop);
    top->addWidget(fLabelIntro, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(typeRow);
    all->addLayout(body, 1);
    all->addLayout(errorRow);
    all->addLayout(end);

    // Connected after the controls exist, because the handlers reach nearly all of them. The
    // setRange() above has already raised the spin box from 0 to 2; a handler attached by then
    // would have written to fEditOrder before it was created.
    connect(fComboType, &QComboBox::currentIndexChanged, this, [this] { ComboBoxTypeChange(); });
    connect(fSpinCount, &QSpinBox::valueChanged, this, [this] { SpinEditComponentCountChange(); });
    connect(fButtonStartScan, &QPushButton::clicked, this, [this] { ButtonStartScanClick(); });
    connect(fButtonCancelScan, &QPushButton::clicked, this, [this] { ButtonCancelScanClick(); });
    connect(fButtonOptions, &QPushButton::clicked, this, [this] { ButtonProbeOptionsClick(); });
    connect(fButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(fButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(fButtonHelp, &QPushButton::clicked, this, [this] {
        Logger().Log(TLogLevel::Info, "TRAIDForm.ButtonHelpClick");
        if (fHelpAction) fHelpAction->trigger();
    });
    // Clearing the selection sends this signal too, with nothing picked, and must leave the fields
    // alone. fillCombinationList() blocks the signal while it rebuilds the list, so only a pick
    // from outside a rebuild reaches the fields.
    connect(fList, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> picked = fList->selectedItems();
        if (!picked.isEmpty()) selectCombination(fList->indexOfTopLevelItem(picked.front()));
    });
    connect(fList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { sortByColumn(column); });
}

// Looks the texts up by the keys that buildControls() stored on the widgets, so it has to run
// after it. Widgets without a stored key that is read here get their text by name below.
void TRAIDForm::setTexts() {
    setWindowTitle(trq("raid_caption"));
    for (QLabel* label : fTextLabels) label->setText(trq(label->property("key").toString().toStdString()));
    for (QGroupBox* box : fOptionsPane->findChildren<QGroupBox*>())
        box->setTitle(trq(box->property("key").toString().toStdString()));
    fCheckProbeOrder->setText(trq("raid_diskorder"));
    fButtonStartScan->setText(trq("raid_startscan"));
    fButtonCancelScan->setText(trq("raid_cancelscan"));
    fButtonOptions->setText(trq("raid_options") + QStringLiteral(" >>"));
    fButtonOK->setText(trq("gui_OK"));
    fButtonCancel->setText(trq("gui_Cancel"));
    fButtonHelp->setText(trq("action_help"));
    fList->setHeaderLabels({QStringLiteral("#"), trq("raid_order"), trq("raid_startsector"),
                            trq("raid_stripesize2"), trq("raid_parityrotation2"), trq("raid_score")});
}

// A null action hides the Help button again. The action is only referenced, not taken over, so it
// has to outlive its use here.
void TRAIDForm::setHelpAction(QAction* help) {
    fHelpAction = help;
    fButtonHelp->setVisible(help != nullptr);
}

const TRAIDProduct* TRAIDForm::selectedProduct() const {
    const int index = fComboType->currentIndex();
    // The set's own product is not in fProducts; its entry stands right behind the listed ones.
    // With 12 products listed these have the indexes 0 to 11, and index 12 means fOwnProduct.
    // Callers must still expect null when nothing is selected.
    if (fOwnProduct && index == fProducts.getCount()) return fOwnProduct.get();
    return fProducts.getProduct(index);
}

// --- the set and the member lists ---

void TRAIDForm::updateAvailableComponents() {
    // Refills the member boxes from the disks known now and puts each back to its first entry and
    // each start sector back to 0. Choices made before are lost, which is why prepare() calls
    // SetRaidDisk() right after it.
    const bool showFixed = settingBool("media", "showFixed", true);
    std::vector<RaidMemberChoice> choices;
    if (fDiskManager)
        choices = raidMemberChoices(*fDiskManager, showFixed);
    else
        choices.push_back({kMissingMemberText, nullptr});
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) {
        // Clearing and filling would otherwise run memberChanged(), and with it a relayout,
        // several times for each box.
        const QSignalBlocker block(fMemberBoxes[i]);
        fMemberBoxes[i]->clear();
        for (const RaidMemberChoice& c : choices)
            fMemberBoxes[i]->addItem(qs(c.text), QVariant::fromValue(static_cast<void*>(c.disk)));
        fMemberBoxes[i]->setCurrentIndex(0);
        widenPopupToItems(fMemberBoxes[i]);
        fStartEdits[i]->setText(QStringLiteral("0"));
    }
    fitMemberBoxes();
}

void TRAIDForm::fitMemberBoxes() {
    // The layout alone shrinks the boxes to a few characters when the dialog was narrower before (it keeps
    // its size between showings), and a name cut after its first words names no disk. Widening them past
    // the screen would put OK and Cancel out of reach: the room the screen leaves beside the rest of the
    // dialog as it shows now goes to them (again when the list of combinations or the options show).
    for (QComboBox* box : fMemberBoxes) box->setMinimumWidth(0);
    // The minimum widths were just set to 0 and the layout must take that in first. Otherwise the
    // size hint below would still contain the widening of the last call and leave too little room.
    if (layout()) layout()->activate();
    const int rest = minimumSizeHint().width();
    // The window frame takes screen width too, but its size is known only once the window is
    // shown; before that it counts as 0.
    const int frame = isWindow() && isVisible() ? frameGeometry().width() - width() : 0;
    const QScreen* on = screen();
    // Cut off at 0 because a dialog wider than the screen would give a negative upper limit, which
    // std::clamp below does not allow. Without a screen nothing is widened.
    const int room = on ? std::max(0, on->availableGeometry().width() - frame - rest) : 0;
    for (QComboBox* box : fMemberBoxes) {
        const int least = box->minimumSizeHint().width();
        // The boxes stand in one column, so each may use the whole room instead of a share of it.
        // With a least width of 120 and 100 pixels of room, a text needing 300 gets 120 + 100 =
        // 220, and one needing 150 gets 150.
        box->setMinimumWidth(least + std::clamp(widthForCurrentText(box) - least, 0, room));
    }
}

// Selects the entry that holds this very disk object. A disk that is not offered, perhaps because
// the list has changed, falls back to entry 0, and an index past the last box is ignored.
void TRAIDForm::chooseMember(uint32_t index, const TDisk* disk) {
    if (index >= kMaxRAIDDisks) return;
    QComboBox* box = fMemberBoxes[index];
    int found = -1;
    for (int i = 0; i < box->count() && found < 0; ++i)
        if (static_cast<const TDisk*>(box->itemData(i, kDiskRole).value<void*>()) == disk) found = i;
    Logger().LogFmt(TLogLevel::Debug, "cp2_idx=%d", found);
    {
        // Keeps memberChanged() from running, which would clear the error on show; the two calls
        // below do the rest of its work.
        const QSignalBlocker block(box);
        box->setCurrentIndex(found < 0 ? 0 : found);
    }
    fitMemberBoxes();
    updateGUIControls();
}

// Loads a set into the fields, or only detaches the dialog from the last one when the set is null.
// The order matters: the product's defaults come first, then the member count, and the set's own
// values last, because each of the earlier steps overwrites fields the later ones fill. The set is
// not owned and must stay alive while it is edited here.
void TRAIDForm::SetRaidDisk(TRAIDDisk* disk) {
    Logger().Log(TLogLevel::Info, "TRAIDForm.SetRaidDisk");
    // Probe results belong to the set they were found for. The same set given again, as prepare()
    // does, keeps its list.
    if (disk != fRaidDisk) {
        fList->clear();
        fRows.clear();
        fPickedIndex = -1;
        fHasResults = false;
    }
    fRaidDisk = disk;
    {
        // The entry of the set edited before goes with it.
        const QSignalBlocker block(fComboType);
        while (fComboType->count() > fProducts.getCount()) fComboType->removeItem(fComboType->count() - 1);
        fOwnProduct.reset();
    }
    if (!disk) return;
    const TRAIDParameters& p = disk->parameters();
    int32_t index = fProducts.indexOf(disk->productID());
    if (index < 0) {
        // Taking the first product instead would store its level over the set's at OK.
        fOwnProduct = ownProductOf(*disk, fProducts);
        index = fProducts.getCount();
    }
    {
        const QSignalBlocker block(fComboType);
        if (fOwnProduct) fComboType->addItem(qs(fOwnProduct->getDisplayName()));
        fComboType->setCurrentIndex(index);
        widenPopupToItems(fComboType);
    }
    // Makes ComboBoxTypeChange() load the defaults even when the index is the one it handled last;
    // otherwise it would return early and leave the probe ranges of the set before.
    fLastTypeIndex = -1;
    ComboBoxTypeChange();
    fEditStripe->setText(QString::number(p.stripeSectors()));
    {
        const QSignalBlocker block(fSpinCount);
        fSpinCount->setValue(static_cast<int>(std::clamp<uint32_t>(p.diskCount(), 2, kMaxRAIDDisks)));
    }
    // Writes the plain order for this count into the order field, so it must come before the set's
    // real order is filled in below.
    SpinEditComponentCountChange();
    // The parameters keep start sectors by position in the set, while the fields go by member. If
    // position 0 holds member 1 and position 1 holds member 0, the start of position 0 goes into
    // the second field and that of position 1 into the first.
    for (uint32_t m = 0; m < p.diskCount(); ++m) {
        for (uint32_t pos = 0; pos < p.diskCount(); ++pos)
            if (p.diskAt(pos) == static_cast<int32_t>(m))
                fStartEdits[m]->setText(QString::number(p.getFirstSector(pos)));
        chooseMember(m, disk->getMemberDisk(m, false));
    }
    fComboParity->setCurrentIndex(static_cast<int>(p.parityRotation()));
    fEditOrder->setText(qs(p.diskOrderToString()));
    updateGUIControls();
}

// Brings the dialog to a fresh state for a showing without opening it; execute() adds the modal
// loop. Whatever was typed and not accepted last time is replaced by the values of the set.
void TRAIDForm::prepare(bool canCancel) {
    Logger().LogFmt(TLogLevel::Info, "TRAIDForm.execute canCancel=%d", canCancel ? 1 : 0);
    fCanCancel = canCancel;
    fChanged = false;
    fButtonCancel->setVisible(canCancel);
    fLabelEndInfo->setVisible(canCancel);
    fError.clear();
    updateAvailableComponents();
    // Has to follow updateAvailableComponents(), which reset members and start sectors, and finds
    // the member disks among the entries just filled in.
    SetRaidDisk(fRaidDisk);
    fList->clearSelection();
    // Forgets the row picked last time, since selectCombination() ignores a row equal to this one.
    // Without it, picking the same row again would not bring its values back into the fields.
    fLastCombination = -1;
    fPickedIndex = -1;
    setResult(QDialog::Rejected);
    updateGUIControls();
    // Return accepts what the dialog shows: the keyboard starts on OK (when it can be pressed), never on
    // Help, which a dialog without Cancel would otherwise reach first.
    fButtonOK->setFocus(Qt::OtherFocusReason);
}

bool TRAIDForm::execute(bool canCancel) {
    prepare(canCancel);
    return exec() == QDialog::Accepted;
}

// --- the fields ---

void TRAIDForm::ComboBoxTypeChange() {
    // Loads the defaults and probe ranges of the selected product into the fields, overwriting
    // what was typed there. That happens once per change of index: a repeated call for the same
    // entry only refreshes the controls.
    const int index = fComboType->currentIndex();
    const TRAIDProduct* product = selectedProduct();
    if (!product || index == fLastTypeIndex) {
        updateGUIControls();
        return;
    }
    fLastTypeIndex = index;
    Logger().LogFmt(TLogLevel::Info, "TRAIDForm.ComboBoxTypeChange idx=%s", product->productID);
    for (QLineEdit* edit : fStartEdits) edit->setText(QString::number(product->defaultFirstSector));
    fEditStripe->setText(QString::number(product->defaultStripeSize));
    fComboParity->setCurrentIndex(static_cast<int>(product->defaultParityRotation));
    fEditProbeStarts->setText(qs(product->probeFirstSectors));
    fEditProbeStripes->setText(qs(product->probeStripeSizes));
    // Bit r of the mask stands for the rotation with the value r. A mask of 18, that is 2 + 16,
    // checks boxes 1 and 4. ButtonStartScanClick() builds its mask in the same way.
    for (size_t r = 0; r < fProbeRotations.size(); ++r)
        fProbeRotations[r]->setChecked((product->probeParityRotations >> r) & 1u);
    fCheckProbeOrder->setChecked(product->probeDiskOrder);
    updateGUIControls();
}

void TRAIDForm::SpinEditComponentCountChange() {
    // An order names each position of the set, so one written for another count no longer fits. It
    // goes back to the plain order, and one typed by hand is lost.
    fEditOrder->setText(qs(identityOrderText(static_cast<uint32_t>(fSpinCount->value()))));
    updateGUIControls();
}

void TRAIDForm::memberChanged() {
    // An error left from an earlier attempt spoke of the members as they were. Differing block
    // sizes are checked anew in updateGUIControls() and show again if they still apply.
    fError.clear();
    updateGUIControls();
}

// A snapshot of the fields, with the numbers still as text: they are checked later, when
// parameters are made from them. OK, the probe and updateGUIControls() all start from it.
RaidDialogInput TRAIDForm::input() const {
    RaidDialogInput in;
    const TRAIDProduct* product = selectedProduct();
    in.type = product ? product->type : TRAIDType::RAID0;
    in.diskCount = static_cast<uint32_t>(fSpinCount->value());
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) {
        // Boxes beyond the count may still hold a disk from before the count was lowered. It must
        // not count as a member, so those places are null.
        in.members[i] = i < in.diskCount ? diskOf(fMemberBoxes[i]) : nullptr;
        in.firstSectors[i] = us(fStartEdits[i]->text().trimmed());
    }
    in.stripeSectors = us(fEditStripe->text().trimmed());
    in.parityIndex = fComboParity->currentIndex();
    in.diskOrder = us(fEditOrder->text().trimmed());
    return in;
}

QString TRAIDForm::errorText() const {
    // Asks whether the label would show if the dialog did, so the answer is also right while the
    // dialog itself is hidden; isVisible() would then be false in either case.
    return fLabelErrorText->isVisibleTo(this) ? fLabelErrorText->text() : QString();
}

bool TRAIDForm::expanded() const {
    return fOptionsPane->isVisibleTo(this);
}

void TRAIDForm::showError(const QString& text) {
    // Kept in a field rather than written to the label, because updateGUIControls() sets the label
    // anew at each call and would wipe the text.
    fError = text;
    updateGUIControls();
}

// The one place that shows, hides and enables controls by state. It collects the state, lets
// raidControls() decide and applies the result, so it can be called at any time and as often as
// needed. Code that changes fScanning, fHasResults, fStop or fError has to see that it runs
// afterwards.
void TRAIDForm::updateGUIControls() {
    Logger().Log(TLogLevel::Debug, "TRAIDForm.updateGUIControls");
    const RaidDialogInput in = input();
    const TRAIDProduct* product = selectedProduct();
    RaidDialogState s;
    s.scanning = fScanning;
    s.hasResults = fHasResults;
    s.haveProduct = product != nullptr;
    s.type = in.type;
    s.allowProbe = product ? product->allowProbe : true;
    s.diskCount = in.diskCount;
    // Counts places with a disk, not places in the set: with a count of 4 and one member missing,
    // diskCount is 4 and chosenMembers is 3.
    s.chosenMembers = static_cast<uint32_t>(
        std::count_if(in.members.begin(), in.members.end(), [](TDisk* d) { return d != nullptr; }));
    const RaidControls c = raidControls(s);
    fLabelProgress->setVisible(c.progressVisible);
    fProgress->setVisible(c.progressVisible);
    fLabelChoose->setVisible(c.chooseCombinationVisible);
    // Read before the list is switched. The list has a large minimum width, so when it appears or
    // goes, the room left for the member boxes changes and they are fitted again.
    const bool listShown = fList->isVisibleTo(this);
    fList->setVisible(c.combinationsVisible);
    fLabelProbed->setVisible(c.combinationsVisible);
    if (listShown != c.combinationsVisible) fitMemberBoxes();
    for (QWidget* w : std::initializer_list<QWidget*>{fSpinCount, fComboParity, fEditStripe, fComboType})
        w->setEnabled(c.settingsEnabled);
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) {
        fMemberBoxes[i]->setEnabled(c.memberEnabled[i]);
        fStartEdits[i]->setEnabled(c.memberEnabled[i]);
    }
    // A message stored by showError() or a probe goes before the check of block sizes. That check
    // is not stored, so its text disappears by itself once the members agree.
    QString error = fError;
    if (error.isEmpty() && raidMembersDifferInBlockSize(in)) error = trq("raid_error_sameblocksize");
    fLabelError->setVisible(!error.isEmpty());
    fLabelErrorText->setVisible(!error.isEmpty());
    fImageError->setVisible(!error.isEmpty());
    fLabelErrorText->setText(error);
    fButtonOK->setEnabled(c.okEnabled);
    fButtonCancel->setEnabled(c.cancelEnabled);
    fButtonStartScan->setEnabled(c.startScanEnabled);
    // After a request to stop, the probe counts as running until its worker ends. The button is
    // greyed meanwhile, as a second press would add nothing.
    fButtonCancelScan->setEnabled(c.cancelScanEnabled && !fStop);
    fEditOrder->setEnabled(c.diskOrderEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{fLabelStripe, fEditStripe, fLabelParity, fComboParity})
        w->setVisible(c.stripeAndParityVisible);
    fEditProbeStarts->setEnabled(c.probeRangesEnabled);
    fEditProbeStripes->setEnabled(c.probeRangesEnabled);
    fCheckProbeOrder->setEnabled(c.probeDiskOrderEnabled);
    // Index 0 has a rule of its own, apart from the other rotations. A disabled box may stay
    // checked; ButtonStartScanClick() skips it.
    fProbeRotations[0]->setEnabled(c.probeNoneEnabled);
    for (size_t r = 1; r < fProbeRotations.size(); ++r)
        fProbeRotations[r]->setEnabled(c.probeRotationsEnabled);
}

void TRAIDForm::ButtonProbeOptionsClick() {
    fOptionsPane->setVisible(!fOptionsPane->isVisible() && !fOptionsPane->isVisibleTo(this));
    // Comes after the pane was switched, since its width decides the room for the member boxes,
    // and before adjustSize(), which then takes their new widths into account.
    fitMemberBoxes();
    adjustSize();
}

// --- OK ---

void TRAIDForm::ButtonOKClick() {
    // Checks the fields, asks for confirmation if the set would change, and only then stores the
    // layout. A refusal leaves the dialog open with the reason on show and the set untouched.
    Logger().Log(TLogLevel::Info, "TRAIDForm.ButtonOKClick");
    if (fScanning || !fRaidDisk) return;
    RaidRefusal why;
    const RaidDialogInput in = input();
    const std::optional<TRAIDParameters> params = raidParametersFromInput(in, &why);
    if (!params) {
        Logger().LogFmt(TLogLevel::Info, "TRAIDForm.ButtonOKClick: refused (%s %s)", why.key, why.value);
        showError(qs(trFmt(why.key, why.value)));
        return;
    }
    // Compared before setLayout(), after which the new layout would match in any case. An
    // unchanged set needs no confirmation but still goes through the steps below, so a different
    // product with the same layout is stored too.
    fChanged = !fRaidDisk->hasLayout(in.members, *params);
    if (fChanged && OnConfirmChange && !OnConfirmChange()) {
        Logger().Log(TLogLevel::Info, "TRAIDForm.ButtonOKClick: the set stays as it was");
        fChanged = false;
        // Declining the change closes the dialog as if cancelled; the set has not been touched up
        // to here.
        reject();
        return;
    }
    if (!fRaidDisk->setLayout(in.members, *params)) {
        fChanged = false;
        showError(trq("raid_error_diskcount"));
        return;
    }
    // Stored only once the layout has been accepted, so that a failed attempt does not leave a new
    // product ID on the old layout.
    if (const TRAIDProduct* product = selectedProduct()) fRaidDisk->setProductID(product->productID);
    fRaidDisk->parameters().dump();
    accept();
}

void TRAIDForm::reject() {
    // Escape and the window's close button end here as well as Cancel, so a probe does not go on
    // behind a closed dialog.
    stopProbe();
    QDialog::reject();
}

// --- the probe ---

void TRAIDForm::ButtonStartScanClick() {
    Logger().Log(TLogLevel::Info, "TRAIDForm.ButtonStartScanClick");
    if (fScanning) return;
    const RaidDialogInput in = input();
    const TRAIDProduct* product = selectedProduct();
    ProbeRequest request;
    request.type = in.type;
    request.firstSectors = us(fEditProbeStarts->text().simplified());
    request.stripeSizes = us(fEditProbeStripes->text().simplified());
    request.rotations = 0;
    // Only boxes both checked and enabled count, as a disabled one does not suit the present type.
    // With boxes 1 and 3 ticked the mask is 2 + 8 = 10; a mask of 0 would leave nothing to try and
    // is refused below.
    for (size_t r = 0; r < fProbeRotations.size(); ++r)
        if (fProbeRotations[r]->isChecked() && fProbeRotations[r]->isEnabled())
            request.rotations |= TParityRotationSet{1} << r;
    request.probeDiskOrder = fCheckProbeOrder->isChecked();
    if (request.rotations == 0) {
        showError(trq("raid_error_norotation"));
        return;
    }
    if (product && !product->allowProbe) return;

    // The probe reads through a set of its own, so the edited one keeps its members and parameters
    // until OK.
    fProbeDisk = std::make_unique<TRAIDDisk>("probe");
    for (uint32_t i = 0; i < in.diskCount; ++i) fProbeDisk->setMemberDisk(i, in.members[i]);
    fProbeDisk->setParameters(TRAIDParameters(in.type, in.diskCount, 0, 1, TParityRotation::none));
    fError.clear();
    // Cleared before the thread starts: a request left standing would end the new probe at its
    // first report.
    fStop = false;
    fScanning = true;
    fHasResults = false;
    fLastCombination = -1;
    fRows.clear();
    fPickedIndex = -1;
    fList->clear();
    fProgress->setRange(0, 0);  // busy until the members are read
    updateGUIControls();

    // Each queued call carries this number and is ignored once fGeneration has moved on. If probe
    // 3 is ended by stopProbe(), the counter becomes 4 and the reports of 3 still in the queue do
    // nothing.
    const uint64_t generation = ++fGeneration;
    // A plain pointer is enough for the worker because fProbeDisk is released only after the
    // thread has been joined, in probeFinished() and in stopProbe().
    const TRAIDDisk* disk = fProbeDisk.get();
    ProbeRunner run = fRunProbe ? fRunProbe : ProbeRunner(probeParameters);
    fWorker = std::thread([this, disk, request, generation, run] {
        auto result = std::make_shared<ProbeResult>();
        // A negative percentage is turned into -1, so -2 matches no report and the first one is
        // passed on whatever its value.
        int lastPercent = -2;
        size_t posted = 0;
        // At each whole percent the combinations scored since the last report go over to the dialog, as
        // copies: the probe's list is the worker's.
        const ProbeProgress progress = [&](double percent, std::span<const ProbeCombination> scored) {
            const int now = percent < 0 ? -1 : static_cast<int>(std::lround(percent));
            // Reports are thinned to one per whole percent so that the dialog's event queue is not
            // flooded. 41.6 becomes 42 and is sent; 42.3 is 42 again and is not. What was scored
            // in between waits for the next report sent.
            if (now != lastPercent) {
                lastPercent = now;
                // Copying starts where the last report ended: with 10 sent and 14 scored, items 10
                // to 13 go over. The limit keeps the start inside the list should it be shorter
                // than before.
                posted = std::min(posted, scored.size());
                auto fresh = std::make_shared<std::vector<ProbeCombination>>(
                    scored.begin() + static_cast<ptrdiff_t>(posted), scored.end());
                posted = scored.size();
                // Widgets may be touched on the GUI thread only, so the call is queued there. The
                // shared pointer keeps the copies alive until it runs.
                QMetaObject::invokeMethod(
                    this, [this, generation, percent, fresh] { probeProgress(generation, percent, fresh); },
                    Qt::QueuedConnection);
            }
            // True asks the probe to stop, so a request takes effect at its next report.
            return fStop.load();
        };
        // An exception leaving a thread's function would end the program. It becomes the error
        // text of the result instead, and the dialog is told of the end in either case.
        try {
            *result = run(*disk, request, progress);
        } catch (const std::exception& e) {
            result->error = e.what();
            logException(e, "TRAIDForm: the probe failed: %s at %p");
        } catch (...) {
            result->error = "the probe failed";
        }
        // Queued behind the progress reports of the same thread, so these are handled first. It is
        // the worker's last act, which keeps the join in probeFinished() short.
        QMetaObject::invokeMethod(
            this, [this, generation, result] { probeFinished(generation, result); }, Qt::QueuedConnection);
    });
}

void TRAIDForm::ButtonCancelScanClick() {
    Logger().Log(TLogLevel::Info, "TRAIDForm.ButtonCancelScanClick");
    if (!fScanning) return;
    // fGeneration stays as it is, unlike in stopProbe(), so that the worker's final result is
    // still accepted. fScanning also stays true until then.
    fStop = true;  // the worker stops at its next progress point; its end shows what was scored
    updateGUIControls();
}

void TRAIDForm::probeProgress(uint64_t generation, double percent,
                              const std::shared_ptr<std::vector<ProbeCombination>>& scored) {
    // Drops reports of an earlier probe and those that arrive after the probe was ended.
    if (generation != fGeneration || !fScanning) return;
    Logger().LogFmt(TLogLevel::Debug, "progress %.2f", percent);
    // A negative value means there is no percentage yet, and the bar stays in its busy state. The
    // first real one gives it the range 0 to 100.
    if (percent < 0) return;
    fProgress->setRange(0, 100);
    fProgress->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
    if (!scored || scored->empty()) return;
    // Merged in the current sort order, so the list grows in place and a column clicked during the
    // probe keeps its effect.
    mergeProbedRows(fRows, *scored, fSort);
    fillCombinationList();
}

void TRAIDForm::probeFinished(uint64_t generation, const std::shared_ptr<ProbeResult>& result) {
    // A stale end must not touch the thread or the set, which may by now belong to a newer probe.
    if (generation != fGeneration) return;
    // The thread has to be joined before the set it read from is taken down.
    if (fWorker.joinable()) fWorker.join();
    if (fProbeDisk) fProbeDisk->teardown();
    fProbeDisk.reset();
    // Must be cleared before the list is filled, as fillCombinationList() shortens it while a
    // probe is running.
    fScanning = false;
    fHasResults = true;
    fStop = false;
    fProgress->setRange(0, 100);
    // Built anew from the complete result instead of adding to the merged rows, since combinations
    // scored after the last report sent are found only here.
    fRows = raidCombinationRows(result->combinations);
    sortRaidRows(fRows, fSort);
    fillCombinationList();
    QString note = qs(result->error);
    // Error and notes share one line: the error "x" with the notes "a" and "b" reads "x; a; b".
    // Without an error the first note starts the line.
    for (const std::string& n : result->notes)
        note += (note.isEmpty() ? QString() : QStringLiteral("; ")) + qs(n);
    fError = note;
    if (fSound) fSound->playIf("sounds", "enable");
    updateGUIControls();
}

// Ends a probe at once and blocks until the worker has returned, which it does after its next
// progress point. This cannot deadlock on the queued calls, as the worker does not wait for them.
// It does nothing harmful when no probe runs. The controls are not refreshed here: its callers are
// closing the dialog, and prepare() does it before the next showing.
void TRAIDForm::stopProbe() {
    fStop = true;
    if (fWorker.joinable()) fWorker.join();
    ++fGeneration;  // what the worker posted is stale now
    if (fProbeDisk) fProbeDisk->teardown();
    fProbeDisk.reset();
    // Rows merged up to now stay in the list as the result, since probeFinished() will no longer
    // be accepted.
    if (fScanning) {
        fScanning = false;
        fHasResults = true;
    }
    fStop = false;
}

bool TRAIDForm::waitForProbe(int maxSeconds) {
    // fScanning is cleared by a queued call to this thread, so the loop must handle events; plain
    // sleeping would run into the time limit each time. True means no probe is running any more,
    // false that the time ran out first.
    QDeadlineTimer deadline(maxSeconds * 1000);
    while (fScanning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return !fScanning;
}

void TRAIDForm::fillCombinationList() {
    // Clearing the list and selecting the picked row again would otherwise run selectCombination()
    // and overwrite what the user has typed into the fields since picking it.
    const QSignalBlocker block(fList);
    fList->clear();
    fLastCombination = -1;
    QList<QTreeWidgetItem*> items;
    // While the probe runs the list is rebuilt at every report: only the best rows, so that this stays
    // quick whatever the number of combinations.
    const size_t shown = fScanning ? std::min(fRows.size(), kRowsListedWhileProbing) : fRows.size();
    // Item r of the list is row r of fRows, also when the list is shortened. selectCombination()
    // relies on it, so the widget must not sort its items by itself.
    for (size_t r = 0; r < shown; ++r) {
        QStringList cells;
        for (const std::string& cell : fRows[r].cells) cells << qs(cell);
        auto* item = new QTreeWidgetItem(cells);
        // The columns with numbers (position, start sector, stripe size and score) are aligned to
        // the right; disk order and rotation remain on the left.
        for (int c : {0, 2, 3, 5}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
        // The combination picked stays picked wherever it moved to.
        if (fRows[r].index == fPickedIndex) fLastCombination = static_cast<int>(r);
    }
    fList->addTopLevelItems(items);
    // A picked row outside the shortened list is not selected for now. fPickedIndex still
    // remembers it, and it is selected again when a later rebuild includes it.
    if (fLastCombination >= 0) fList->setCurrentItem(fList->topLevelItem(fLastCombination));
    for (int c = 0; c < fList->columnCount(); ++c) fList->resizeColumnToContents(c);
}

void TRAIDForm::selectCombination(int row) {
    // Fills the fields from a row of the list; the set itself changes only at OK. A row already
    // picked is ignored, so that values adjusted by hand afterwards are kept.
    if (row < 0 || row >= static_cast<int>(fRows.size()) || row == fLastCombination) return;
    fLastCombination = row;
    fPickedIndex = fRows[static_cast<size_t>(row)].index;
    const TRAIDParameters& p = fRows[static_cast<size_t>(row)].params;
    // The start sector of position 0 goes into each member's field, beyond the present count too,
    // replacing starts that differed between members.
    for (QLineEdit* edit : fStartEdits) edit->setText(QString::number(p.getFirstSector(0)));
    fEditStripe->setText(QString::number(p.stripeSectors()));
    fComboParity->setCurrentIndex(static_cast<int>(p.parityRotation()));
    fEditOrder->setText(qs(p.diskOrderToString()));
    // When the call did not come from a click in the list, the row is marked there as well, with
    // the signal blocked so that it does not lead back here.
    if (fList->currentItem() != fList->topLevelItem(row)) {
        const QSignalBlocker block(fList);
        fList->setCurrentItem(fList->topLevelItem(row));
    }
}

void TRAIDForm::sortByColumn(int column) {
    // fSort is shared with probeProgress() and probeFinished(), so a click during a probe also
    // decides where later rows go. The list is rebuilt from fRows because its items follow the
    // order of the rows.
    fSort.click(column);
    sortRaidRows(fRows, fSort);
    fillCombinationList();
}

}  // namespace salvor
