// The main window's wizard pages: their controls, texts and the hint arrow's swing.

#include "ui/wizard_pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <optional>

#include "core/data_folders.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "platform/shell.h"
#include "ui/context_menu.h"
#include "ui/controls/chooser.h"
#include "ui/controls/details_switch.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/pictures.h"
#include "ui/result_logic.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// Edge of the square that tile pictures are fitted into; makeChooser derives the chooser's height
// from it, so pictures and row height change together.
constexpr QSize kTilePicture{64, 64};

// The object name matters beyond debugging: applyWizardColours finds its panels by such names, and
// the label maps of the welcome and check pages use the same strings as keys. Wrapping is on
// unless the caller turns it off.
QLabel* pageLabel(QWidget* parent, const char* name, bool wrap = true) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(wrap);
    return l;
}

// The program's own picture wins and is fitted into 64 by 64 with its proportions kept, so one of
// 128 by 64 becomes 64 by 32. A null pixmap means there is no such picture, and the desktop
// theme's icon takes its place.
QPixmap tilePicture(const char* picture, const char* themeIcon) {
    QPixmap p = LoadImageAsBitmap(picture);
    if (!p.isNull()) return p.scaled(kTilePicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return loadIcon("", themeIcon).pixmap(kTilePicture);
}

TChooser* makeChooser(QWidget* parent, const char* name) {
    auto* c = new TChooser(parent);
    c->setObjectName(QString::fromLatin1(name));
    // Fixing the height keeps the page layout from stretching the tile row. 110 is the lower
    // bound; a larger tile edge, as the chooser works it out for 64-pixel pictures, raises it.
    c->setFixedHeight(std::max(110, c->tileEdgeFor(kTilePicture.height())));
    return c;
}

// Reads a colour from the [main] settings. A missing key yields the default -1 and so no colour,
// while 0 is a real value and stays distinct from "not set". Values above 0xFFFFFF do not fit
// three bytes and count as not set.
std::optional<QColor> settingColour(const char* key) {
    const int64_t value = settingInt64("main", key, -1);
    if (value < 0 || value > 0xFFFFFF) return std::nullopt;
    return bgrToQColor(static_cast<TColor>(value));
}

// Gives a panel its background and a text colour that stays readable on it. A null panel is
// ignored, so callers may pass the result of a failed lookup directly.
void paintPanel(QWidget* panel, const QColor& colour) {
    if (!panel) return;
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    // Weighted brightness from 0 to 255: the weights add up to 1000, so the division brings the
    // sum back to one byte. Pure blue gives 114 * 255 / 1000 = 29 and gets white text; pure yellow
    // gives 886 * 255 / 1000 = 225 and gets black.
    const int luma = (299 * colour.red() + 587 * colour.green() + 114 * colour.blue()) / 1000;
    palette.setColor(QPalette::WindowText, luma < 128 ? QColor(Qt::white) : QColor(Qt::black));
    panel->setPalette(palette);
    panel->setBackgroundRole(QPalette::Window);
    // A plain child widget lets its parent show through; without this the background colour set in
    // the palette would not be painted.
    panel->setAutoFillBackground(true);
}

}  // namespace

// Paints the header, the wizard pages and the welcome image panel from the settings. Panels are
// looked up by object name below the window, so the pages have to exist before this runs, and
// renaming a panel in its constructor silently leaves it uncoloured.
void applyWizardColours(QWidget* window) {
    const auto panel = [window](const char* name) {
        return window->findChild<QWidget*>(QString::fromLatin1(name));
    };
    if (const auto header = settingColour("wizardHeaderBGColor"))
        paintPanel(panel("PanelWizardHeader"), *header);
    // Kept outside the condition because the welcome image panel falls back on it further down.
    const std::optional<QColor> welcome = settingColour("wizardBGColor");
    if (welcome)
        for (const char* name : {"TabSheetWizardWelcome", "TabSheetWizardChooseMediaType",
                                 "TabSheetWizardSelectVolume", "TabSheetWizardSelectSaveVol",
                                 "TabSheetWizardScenario", "PanelScenarioDetails", "TabSheetWizardCheck"})
            paintPanel(panel(name), *welcome);
    // The image panel takes its own colour, else the pages' colour. With neither set the default
    // QColor is invalid and the panel keeps the desktop's look.
    if (const auto image = settingColour("wizardWelcomeImageBGColor").value_or(welcome.value_or(QColor()));
        image.isValid())
        paintPanel(panel("PanelWizardWelcomeImagePanel"), image);
}

// --- welcome ---

WizardPicture::WizardPicture(QWidget* parent) : QWidget(parent) {
    // Starts with no picture through the same path as later changes, so the size limits and the
    // size policy are set from the beginning and the empty widget takes no room.
    setPicture(QPixmap(), false, false);
}

// Switches between three ways of showing a picture: fixed at its own size, stretched over the
// width, or at its own size but cut off on a narrow page. It can be called again with other
// settings, since the limits of the previous mode are lifted first.
void WizardPicture::setPicture(const QPixmap& picture, bool autoSize, bool stretch) {
    fPicture = picture;
    // Automatic size wins when both switches are on.
    fStretch = stretch && !autoSize;
    // Undoes an earlier setFixedSize or maximum width; otherwise a new picture would stay confined
    // to the old one's size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (autoSize && !picture.isNull()) {
        setFixedSize(picture.size());
    } else if (fStretch) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Makes the layout ask heightForWidth, so the height follows the page's width as the
        // window is resized.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    } else {
        // Its own size at most: a narrower page cuts its right part off.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMaximumWidth(picture.isNull() ? 0 : picture.width());
    }
    // The layout caches size hints; it has to be told that they changed, while update only asks
    // for a repaint.
    updateGeometry();
    update();
}

QSize WizardPicture::sizeHint() const {
    return fPicture.isNull() ? QSize(0, 0) : fPicture.size();
}

// A stretched picture may shrink to nothing, so a large one does not force a minimum width on the
// window. In the other modes its own size is reported, though the Ignored policy lets the width go
// below that.
QSize WizardPicture::minimumSizeHint() const {
    return fStretch ? QSize(0, 0) : sizeHint();
}

// Keeps the aspect: a picture of 600 by 200 at width 300 gives 300 * 200 / 600 = 100. The product
// is formed in 64 bits so that large sizes cannot overflow int, and a null picture returns before
// the division.
int WizardPicture::heightForWidth(int width) const {
    if (fPicture.isNull() || fPicture.width() == 0) return 0;
    return static_cast<int>(static_cast<int64_t>(width) * fPicture.height() / fPicture.width());
}

void WizardPicture::paintEvent(QPaintEvent*) {
    if (fPicture.isNull()) return;
    QPainter p(this);
    if (fStretch) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The whole width; the height the aspect gives it is what the layout gave (to a rounding).
        QSize scaled(width(), heightForWidth(width()));
        // When the layout gave clearly less height than the aspect needs, the picture is fitted
        // into both dimensions instead of being cut off below. For 600 by 200 in a widget of 300
        // by 60, the 100 needed exceed 61, so it is drawn at 180 by 60 from the left edge. The one
        // pixel of slack absorbs rounding.
        if (scaled.height() > height() + 1) scaled = fPicture.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRect(QPoint(0, 0), scaled), fPicture);
    } else {
        p.drawPixmap(0, 0, fPicture);
    }
}

// Builds the page with the logo panel on the left and the texts on the right. The labels stay
// empty until setTexts, which also decides whether the right-hand picture replaces the first two
// of them.
WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetWizardWelcome"));
    auto* welcomeLayout = new QHBoxLayout(this);
    auto* imagePanel = new QWidget(this);
    imagePanel->setObjectName(QStringLiteral("PanelWizardWelcomeImagePanel"));
    auto* imageLayout = new QVBoxLayout(imagePanel);
    auto* logo = pageLabel(imagePanel, "ImageWizardWelcome", false);
    const QPixmap logoPicture = LoadImageAsBitmap("wiz_logo");
    if (!logoPicture.isNull())
        logo->setPixmap(logoPicture.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    imageLayout->addWidget(logo, 0, Qt::AlignTop | Qt::AlignHCenter);
    imageLayout->addStretch(1);
    welcomeLayout->addWidget(imagePanel);
    auto* texts = new QVBoxLayout;
    fRightPicture = new WizardPicture(this);
    fRightPicture->setObjectName(QStringLiteral("ImageWizardWelcomeRight"));
    // Hidden until setTexts has looked for the picture and knows whether there is one to show.
    fRightPicture->hide();
    texts->addWidget(fRightPicture);
    for (const char* name : {"LabelWizardWelcome1", "LabelWizardWelcome2", "LabelWizardWelcome3",
                             "LabelWizardWelcome4", "LabelWizardWelcome5", "LabelWizardWelcomeURL"}) {
        QLabel* l = pageLabel(this, name);
        // The object name doubles as the key under which setTexts finds the label again.
        fLabels[name] = l;
        texts->addWidget(l);
        // Sets the name and maker apart from the description that follows. The comparison goes
        // through string_view because comparing two char pointers would compare addresses, not
        // text.
        if (std::string_view(name) == "LabelWizardWelcome2") texts->addSpacing(18);
    }
    QFont big = fLabels["LabelWizardWelcome1"]->font();
    // The title is scaled from the label's current font rather than set to a fixed size, so it
    // follows the desktop's font: 10 points become 18.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    fLabels["LabelWizardWelcome1"]->setFont(big);
    // The product page opens in the desktop's browser, as the desktop's user (never through Qt's opener,
    // which would start it as whoever runs this program).
    fLabels["LabelWizardWelcomeURL"]->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(fLabels["LabelWizardWelcomeURL"], &QLabel::linkActivated, this, [](const QString& link) {
        Logger().Log(TLogLevel::Info, "TForm1.LabelWelcomeURLClick");
        // An exception must not leave a slot and travel through Qt's signal delivery, so a browser
        // that cannot be started ends as a line in the log.
        try {
            OpenURL(us(link), true);
        } catch (const EProcess& e) {
            Logger().LogFmt(TLogLevel::Error, "TForm1.LabelWelcomeURLClick: %s", e.message());
        }
    });
    texts->addStretch(1);
    welcomeLayout->addLayout(texts, 1);
}

// Fills the labels from the language and the branding settings, then chooses between the
// right-hand picture and the title labels. It can be called again, because every text and
// visibility it touches is set anew.
void WelcomePage::setTexts() {
    const std::string longName = settingText("appname", "long", branding().productNameLong);
    fLabels["LabelWizardWelcome1"]->setText(qs(trFmt("wiz_welcome_top1", longName)));
    fLabels["LabelWizardWelcome2"]->setText(
        qs(trFmt("wiz_welcome_top2", settingText("about", "company", ""))));
    fLabels["LabelWizardWelcome3"]->setText(qs(trFmt("wiz_welcome_descr1", longName)));
    fLabels["LabelWizardWelcome4"]->setText(trq("wiz_welcome_bottom"));
    fLabels["LabelWizardWelcome5"]->setText(trq("wiz_welcome_clickcontinue"));
    const std::string url = settingText("web", "producturl", "");
    // The address appears both inside the href attribute and as the visible text, so it is
    // escaped: a quote or an ampersand in it would otherwise break the markup. With no address the
    // label stays empty.
    fLabels["LabelWizardWelcomeURL"]->setText(
        url.empty() ? QString() : QStringLiteral("<a href=\"%1\">%1</a>").arg(qs(url).toHtmlEscaped()));
    // The picture stands for the program's name and maker; without its file the texts stay.
    const QPixmap right = settingBool("main", "wiz_welcome_right_enabled", false)
                              ? LoadImageAsBitmap("wiz_welcome_right")
                              : QPixmap();
    // A switched-off or missing picture arrives here as a null pixmap, which shrinks the widget to
    // nothing; the visibility lines below test the same pixmap, so picture and title labels are
    // not shown together.
    fRightPicture->setPicture(right, settingBool("main", "wiz_welcome_right_autosize", false),
                              settingBool("main", "wiz_welcome_right_stretch", false));
    fRightPicture->setVisible(!right.isNull());
    fLabels["LabelWizardWelcome1"]->setVisible(right.isNull());
    // The maker's line is built around the company name, so it is also hidden when no company is
    // set.
    fLabels["LabelWizardWelcome2"]->setVisible(right.isNull() &&
                                               !settingText("about", "company", "").empty());
}

// --- tiles ---

TilePage::TilePage(QWidget* parent, const char* pageName, const char* chooserName, const char* infoName,
                   HintKey hintKey, bool moreBelow)
    : QWidget(parent), fLayout(new QVBoxLayout(this)), fHintKey(hintKey) {
    setObjectName(QString::fromLatin1(pageName));
    fChooser = makeChooser(this, chooserName);
    fLayout->addWidget(fChooser);
    fInfo = pageLabel(this, infoName);
    fLayout->addWidget(fInfo);
    if (!moreBelow) fLayout->addStretch(1);
    connect(fChooser, &TChooser::selectedChanged, this, [this] {
        if (OnChosen) OnChosen();
    });
    connect(fChooser, &TChooser::hotChanged, this, &TilePage::updateHint);
    connect(fChooser, &TChooser::itemDoubleClicked, this, [this] {
        if (OnContinue) OnContinue();
    });
}

// The hint of the hovered tile, else of the selected one; a disabled tile says it is not available.
void TilePage::updateHint() {
    // Hovering takes precedence so that a tile can be read about before it is chosen; when the
    // mouse leaves, the hint falls back to the selection. With neither, the text is cleared.
    TChooserItem* item = fChooser->hot() ? fChooser->hot() : fChooser->selected();
    QString text;
    if (item) {
        text = trq(fHintKey(item->Tag));
        if (!item->Enabled) text += QStringLiteral("\n") + trq("op_not_avail_hint");
    }
    fInfo->setText(text);
}

// The position in the list is the picture's index, and setTiles uses a tile's tag as that index,
// so names have to be passed in tag order, including those of tiles that are not shown.
void TilePage::setPictures(const std::vector<std::pair<const char*, const char*>>& names) {
    fPictures.clear();
    // The chooser is given the address of the page's own list, which is filled right after; the
    // list has to remain a member and not become a local.
    fChooser->setImages(&fPictures);
    for (const auto& [picture, themeIcon] : names) fPictures.append(tilePicture(picture, themeIcon));
}

// Replaces the tiles shown. The old items are gone after clear, so item pointers from before must
// not be kept, and a caller that wants a certain tile chosen calls selectTag afterwards.
void TilePage::setTiles(const std::vector<std::pair<TileState, const char*>>& tiles) {
    fChooser->clear();
    for (const auto& [tile, captionKey] : tiles) {
        TChooserItem* item = fChooser->addItem();
        item->Caption = trq(captionKey);
        // Taking the tag rather than the position keeps pictures right when tiles are left out:
        // without tool 1, the tile of tool 2 stands second but still shows picture 2.
        item->ImageIndex = tile.tag;
        item->Tag = tile.tag;
        item->Enabled = tile.enabled;
    }
}

// Selects the first tile with this tag. When none has it, for instance because the settings hide
// that tile, the selection is left as it was and the result is false.
bool TilePage::selectTag(int32_t tag) {
    for (int32_t i = 0; i < fChooser->count(); ++i) {
        TChooserItem* item = fChooser->getItem(i);
        if (!item || item->Tag != tag) continue;
        fChooser->setSelected(item);
        return true;
    }
    return false;
}

// --- the scenario ---

ScenarioPage::ScenarioPage(QWidget* parent)
    : TilePage(
          parent, "TabSheetWizardScenario", "fScenarioChooser", "LabelWizardScenarioInfo",
          [](int32_t tag) { return kScenarioTiles[tag].hintKey; }, true) {
    auto* details = new QWidget(this);
    fDetailsPanel = details;
    details->setObjectName(QStringLiteral("PanelScenarioDetails"));
    auto* grid = new QGridLayout(details);
    // The file systems are a detail most scans need not change: they stay folded until the switch opens
    // them.
    auto* detailsRow = new QHBoxLayout;
    details->hide();
    fDetailsSwitch = new DetailsSwitch(this, details, "details2", "details1");
    fDetailsSwitch->setObjectName(QStringLiteral("ImageScenarioDetails"));
    fDetailsSwitch->OnToggled = [] { Logger().Log(TLogLevel::Info, "TForm1.ImageScenarioDetailsClick"); };
    fDetailsText = pageLabel(this, "LabelWizardScenarioDetailsText");
    fDetailsText->setBuddy(fDetailsSwitch);
    detailsRow->addWidget(fDetailsSwitch);
    detailsRow->addWidget(fDetailsText, 1);
    pageLayout()->addLayout(detailsRow);
    static const std::pair<TFileSystemType, const char*> kBoxes[] = {
        {TFileSystemType::FAT, "CheckBoxScenarioFAT"},     {TFileSystemType::ExFAT, "CheckBoxScenarioEXFAT"},
        {TFileSystemType::NTFS, "CheckBoxScenarioNTFS"},   {TFileSystemType::HFS, "CheckBoxScenarioHFS"},
        {TFileSystemType::EXT2_3, "CheckBoxScenarioEXT2"}, {TFileSystemType::ISO, "CheckBoxScenarioISO"},
        {TFileSystemType::UDF, "CheckBoxScenarioUDF"},     {TFileSystemType::Raw, "CheckBoxScenarioRAW"}};
    int index = 0;
    for (const auto& [type, name] : kBoxes) {
        auto* box = new QCheckBox(details);
        box->setObjectName(QString::fromLatin1(name));
        // File system names are the same in every language and can be set here; Raw has a
        // translated text, which setTexts supplies.
        box->setText(type == TFileSystemType::Raw ? QString() : qs(FileSystemTypeName(type)));
        fFsBoxes[type] = box;
        // Four boxes to a row: index 5 lands in row 1, column 1. The eight boxes fill rows 0 and
        // 1, and quick scan takes row 2 across the four columns, so a ninth box would need quick
        // scan moved down.
        grid->addWidget(box, index / 4, index % 4);
        ++index;
    }
    fQuickScanBox = new QCheckBox(details);
    fQuickScanBox->setObjectName(QStringLiteral("CheckBoxScenarioQuickScan"));
    grid->addWidget(fQuickScanBox, 2, 0, 1, 4);
    pageLayout()->addWidget(details);
    pageLayout()->addStretch(1);
}

void ScenarioPage::setTexts() {
    fDetailsText->setText(trq("wiz_scenario_details"));
    fDetailsSwitch->setAccessibleName(trq("wiz_scenario_details"));
    fDetailsSwitch->setToolTip(trq("wiz_scenario_details"));
    fFsBoxes[TFileSystemType::Raw]->setText(trq("wiz_scenario_enableraw"));
    fQuickScanBox->setText(trq("wiz_scenario_enablequickscan"));
    // Besides the captions, this puts quick scan back to its configured default, so a proposal
    // made with checkFileSystems has to come after it to hold.
    fQuickScanBox->setChecked(settingBool("quickscan", "default", false));
}

// Returns the checked boxes as a bit set, the counterpart of checkFileSystems. Visibility plays no
// part: boxes folded away or hidden still count.
uint32_t ScenarioPage::checkedFileSystems() const {
    uint32_t set = 0;
    for (const auto& [type, box] : fFsBoxes)
        if (box->isChecked()) set |= fsBit(type);
    return set;
}

void ScenarioPage::checkFileSystems(uint32_t boxes, bool quickScan) {
    for (auto& [type, box] : fFsBoxes) {
        // Without the blocker, a listener would be called in the middle of the loop and read a
        // mixture of the old and new sets. Quick scan is set unblocked afterwards, when the boxes
        // already hold the new set.
        QSignalBlocker block(box);
        box->setChecked((boxes & fsBit(type)) != 0);
    }
    fQuickScanBox->setChecked(quickScan);
}

void ScenarioPage::showFileSystemChoice(bool shown) {
    fDetailsSwitch->setVisible(shown);
    fDetailsText->setVisible(shown);
    // The panel appears only when the choice applies and the switch stands open, so bringing the
    // choice back does not unfold details that were folded.
    fDetailsPanel->setVisible(shown && fDetailsSwitch->detailsShown());
}

bool ScenarioPage::quickScan() const {
    return fQuickScanBox->isChecked();
}

// --- the source ---

VolumePage::VolumePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetWizardSelectVolume"));
    auto* l = new QVBoxLayout(this);
    fHeader = pageLabel(this, "LabelWizardVolumeHeader");
    l->addWidget(fHeader);
    fTree = new DiskTreeView(this);
    fTree->setObjectName(QStringLiteral("SelectVolumeTreeListView"));
    l->addWidget(fTree, 1);
    auto* buttons = new QHBoxLayout;
    // Filled in the order of the list below, so open[0] is the image button and open[1] the folder
    // button; the connections further down depend on that order.
    QPushButton* open[2] = {};
    int index = 0;
    for (const auto& [name, key] : {std::pair{"ButtonOpenImage", "wiz_volume_openimage"},
                                    std::pair{"ButtonOpenFolder", "wiz_volume_openfolder"}}) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        // The button stores its language key as a property and gets no text here; setTexts of this
        // page does not set it either.
        b->setProperty("textKey", QString::fromLatin1(key));
        buttons->addWidget(b);
        open[index++] = b;
    }
    buttons->addStretch(1);
    fDetails = new QPushButton(this);
    fDetails->setObjectName(QStringLiteral("WizardSelectVolumeDetails"));
    fDetails->setProperty("textKey", QStringLiteral("wiz_volume_raiddetails"));
    fDetails->setIcon(loadIcon("tb_raid", "drive-multidisk"));
    fDetails->hide();
    buttons->addWidget(fDetails);
    l->addLayout(buttons);
    fNote = pageLabel(this, "LabelWizardSelectVolumeImportant");
    // The hint arrow swings in a strip of its own beside the note once a disk is chosen.
    auto* noteRow = new QHBoxLayout;
    // The strip has no layout, because a layout would put the arrow back in place and undo each
    // move. Its size is therefore given by hand: 48 wide for a 16-pixel arrow leaves offsets up to
    // 32 before the arrow is cut off.
    auto* strip = new QWidget(this);
    strip->setFixedWidth(48);
    fHintArrow = new QLabel(strip);
    fHintArrow->setObjectName(QStringLiteral("ImageSelectVolumeHint"));
    QIcon arrow = loadIcon("wiz_important", "go-next");
    if (arrow.isNull()) arrow = style()->standardIcon(QStyle::SP_ArrowRight);
    fHintArrow->setPixmap(arrow.pixmap(16, 16));
    fHintArrow->move(5, 0);
    strip->setMinimumHeight(16);
    noteRow->addWidget(strip, 0, Qt::AlignTop);
    noteRow->addWidget(fNote, 1);
    l->addLayout(noteRow);
    fHintTimer = new QTimer(this);
    fHintTimer->setInterval(20);
    // Each tick, 20 ms apart, takes the next offset of the swing. No offset means the swing is
    // over, and the timer stops so that an idle page causes no wakeups. Only the horizontal
    // position changes.
    connect(fHintTimer, &QTimer::timeout, this, [this] {
        const std::optional<int> offset = fHint.step();
        if (!offset) {
            fHintTimer->stop();
            return;
        }
        fHintArrow->move(*offset, fHintArrow->y());
    });
    connect(fTree, &DiskTreeView::selectedIdChanged, this, [this] {
        if (OnSelected) OnSelected();
    });
    connect(fTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (OnActivated) OnActivated();
    });
    connect(open[0], &QPushButton::clicked, this, [this] {
        if (OnOpenImage) OnOpenImage();
    });
    connect(open[1], &QPushButton::clicked, this, [this] {
        if (OnOpenFolder) OnOpenFolder();
    });
    connect(fDetails, &QPushButton::clicked, this, [this] {
        if (OnDetails) OnDetails();
    });
}

void VolumePage::setTexts() {
    fHeader->setText(trq("wiz_volume_header"));
    fTree->setAccessibleName(trq("wiz_volume"));
}

// The actions belong to the caller and are shared with it, so their enabled state also shows in
// this menu. Meant to be called once, as each call builds another menu and handler on the tree.
void VolumePage::setMenuActions(QAction* next, QAction* back, QAction* diskInfo, QAction* viewDisk) {
    fMenu = new QMenu(this);
    fMenu->setObjectName(QStringLiteral("PopupMenuDiskSel"));
    fMenu->addAction(next);
    fMenu->addAction(back);
    fMenu->addSeparator();
    fMenu->addAction(diskInfo);
    fMenu->addAction(viewDisk);
    fMenu->setDefaultAction(next);
    auto* popup = new ContextMenu(fTree, fMenu);
    // Gives the window the chance to bring the actions up to date for the current selection.
    popup->OnAboutToShow = [this] {
        if (OnMenu) OnMenu();
    };
}

void VolumePage::closeMenu() {
    // The menu does not exist before setMenuActions, hence the test.
    if (fMenu) fMenu->hide();
}

void VolumePage::setNote(const QString& text) {
    fNote->setText(text);
}

// Starts the swing from its beginning. Calling it during a swing is fine: a running QTimer is
// restarted, not doubled.
void VolumePage::swingHint() {
    fHint.start();
    fHintTimer->start();
}

void VolumePage::showDetailsButton(bool shown) {
    fDetails->setVisible(shown);
    fDetails->setEnabled(shown);
}

// --- the save target ---

SaveVolumePage::SaveVolumePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetWizardSelectSaveVol"));
    auto* l = new QVBoxLayout(this);
    fAvailable = pageLabel(this, "LabelWizardSaveVolAvailDisk");
    l->addWidget(fAvailable);
    fTree = new DiskTreeView(this);
    fTree->setObjectName(QStringLiteral("SaveVolTreeListView"));
    l->addWidget(fTree, 1);
    auto* row = new QHBoxLayout;
    fFolderLabel = pageLabel(this, "LabelWizardSaveVolPath");
    fFolderLabel->setWordWrap(false);
    row->addWidget(fFolderLabel);
    fFolder = new QLineEdit(this);
    fFolder->setObjectName(QStringLiteral("EditSaveVolPath"));
    row->addWidget(fFolder, 1);
    auto* choose = new QPushButton(this);
    choose->setObjectName(QStringLiteral("ButtonUserDefinedSavePath"));
    choose->setProperty("textKey", QStringLiteral("wiz_savevol_btnsavepath"));
    row->addWidget(choose);
    l->addLayout(row);
    connect(fTree, &DiskTreeView::selectedIdChanged, this, [this] {
        if (OnSelected) OnSelected();
    });
    connect(fTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (OnActivated) OnActivated();
    });
    connect(choose, &QPushButton::clicked, this, [this] {
        if (OnChooseFolder) OnChooseFolder();
    });
    // textChanged, unlike textEdited, also fires when the program sets the text, so a folder
    // proposed or cleared by proposeFolder reaches the window the same way as a typed one.
    connect(fFolder, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (OnFolderEdited) OnFolderEdited(text);
    });
}

void SaveVolumePage::setTexts() {
    fAvailable->setText(trq("wiz_savevol_availdisk"));
    fFolderLabel->setText(trq("wiz_savevol_path"));
    fTree->setAccessibleName(trq("wiz_savevol"));
    fFolder->setAccessibleName(trq("wiz_savevol_path"));
}

// Turns the selected volume into a proposed save folder: a base folder on the volume, the
// configured folder name and, if switched on, the date and time. The result goes to the edit
// field, whose change signal passes it on.
void SaveVolumePage::proposeFolder(const TDisk& disk) {
    Logger().LogFmt(TLogLevel::Info,
                    "TForm1.SaveVolumeTreeListViewClick selected: %s, mountpoint=%s, devicePath=%s, whole=%d",
                    disk.getName(), disk.getMountPoint(), disk.getDevicePath(),
                    disk.isWholePhysicalDisk() ? 1 : 0);
    // A folder needs a mounted volume, so a whole disk or one without a mount point cannot be
    // used. Clearing the field matters: the proposal for the volume selected before would
    // otherwise stay and still be taken as the target.
    if (excludedFromSaving(disk) || disk.isWholePhysicalDisk() || disk.getMountPoint().empty() ||
        disk.getDevicePath().empty()) {
        Logger().Log(TLogLevel::Info,
                     "TForm1.SaveVolumeTreeListViewClick wrong disktype selected for saving.");
        fFolder->clear();
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    // The reentrant form writes into a local structure, so other threads calling localtime cannot
    // change the time while the path is built.
    localtime_r(&now, &when);
    const std::string base = saveBaseOnVolume(disk.getMountPoint(), GetHomeDir(),
                                              settingBool("save", "preferUserPathOnSaveVol", true));
    std::string folder =
        defaultSavePath(base, settingText("save", "defaultSavePath", "recovered"),
                        settingBool("save", "addDateTimeToSavePath", false),
                        settingText("save", "dateTimeStringFormat", "MM-DD-YYYY hh-nn-ss"), when);
    // Cuts the last character off the built path before it is shown. The path must not be empty
    // here, since pop_back on an empty string is undefined.
    folder.pop_back();
    fFolder->setText(qs(folder));
}

void SaveVolumePage::setRows(const std::vector<DiskRow>& rows) {
    fTree->setRows(rows);
    // The heading also serves as the message for an empty list. setTexts writes the normal heading
    // without looking at the rows, so the rows have to be set after it.
    fAvailable->setText(trq(rows.empty() ? "wiz_savevol_novolume" : "wiz_savevol_availdisk"));
}

// --- the check before the start ---

CheckPage::CheckPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetWizardCheck"));
    auto* grid = new QGridLayout(this);
    // Pairs of caption label and value label, one pair per grid row. setTexts fills the first of
    // each pair and showPlan the second; both look labels up by these names, so a renamed entry
    // has to be changed there too.
    static const std::pair<const char*, const char*> kRows[] = {
        {"LabelWizardCheckMediaTypeText", "LabelWizardCheckMediaType"},
        {"LabelWizardCheckVolumeText", "LabelWizardCheckVolume"},
        {"LabelWizardCheckScenarioText", "LabelWizardCheckScenario"},
        {"LabelWizardCheckScenarioFileSystems", "LabelSearchedFileSystems"},
        {"LabelWizardCheckScenarioSavePath", "LabelSavePath"}};
    int row = 0;
    for (const auto& [caption, value] : kRows) {
        QLabel* c = pageLabel(this, caption);
        QFont bold = c->font();
        bold.setBold(true);
        c->setFont(bold);
        c->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        QLabel* v = pageLabel(this, value);
        // Lets the user copy a value such as a disk name or a path.
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fLabels[caption] = c;
        fLabels[value] = v;
        grid->addWidget(c, row, 0);
        grid->addWidget(v, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    // After the loop, row is the index of the first unused row; giving it the stretch keeps the
    // rows above together at the top.
    grid->setRowStretch(row, 1);
}

void CheckPage::setTexts() {
    fLabels["LabelWizardCheckMediaTypeText"]->setText(trq("wiz_check_mediatype"));
    fLabels["LabelWizardCheckVolumeText"]->setText(trq("wiz_check_volume"));
    fLabels["LabelWizardCheckScenarioText"]->setText(trq("wiz_check_scenario"));
    fLabels["LabelWizardCheckScenarioFileSystems"]->setText(trq("wiz_check_filesystems"));
    fLabels["LabelWizardCheckScenarioSavePath"]->setText(trq("wiz_check_savepath"));
}

// Shows the choices before the start. The two optional rows are hidden by different rules: the
// file systems when their text is empty, the save folder by the flag alone, so an empty folder can
// still be shown as a row. Caption and value are switched together, or a caption would stand
// without its value.
void CheckPage::showPlan(const QString& media, const QString& volume, const QString& scenario,
                         const QString& fileSystems, const QString& saveFolder, bool saveFolderShown) {
    fLabels["LabelWizardCheckMediaType"]->setText(media);
    fLabels["LabelWizardCheckVolume"]->setText(volume);
    fLabels["LabelWizardCheckScenario"]->setText(scenario);
    fLabels["LabelSearchedFileSystems"]->setText(fileSystems);
    fLabels["LabelSearchedFileSystems"]->setVisible(!fileSystems.isEmpty());
    fLabels["LabelWizardCheckScenarioFileSystems"]->setVisible(!fileSystems.isEmpty());
    fLabels["LabelSavePath"]->setText(saveFolder);
    fLabels["LabelSavePath"]->setVisible(saveFolderShown);
    fLabels["LabelWizardCheckScenarioSavePath"]->setVisible(saveFolderShown);
}

}  // namespace salvor
