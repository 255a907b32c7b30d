/*
 * Shows the state of one long operation: texts, a percentage with a time estimate, a log list, and
 * the pause and cancel buttons. Callers set the picture name and texts and then show the dialog;
 * showEvent() copies them into the widgets, empties the log and resets the run state, and
 * hideEvent() resets it again. ProgressFlags decides which buttons work and whether the window may
 * close, while ProgressLog holds the lines, whose indices match the rows of fLogList. The buttons
 * only change flags and fire callbacks; it is Close() that ends the dialog.
 */
#include "ui/progress_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/logger.h"
#include "platform/shell.h"
#include "ui/context_menu.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

// Reset() and showLogList() come last, since both reach into the widgets and the layout made here.
TProgressForm::TProgressForm(QWidget* parent, const SteadyClock* clock)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint),
      fStopWatch(clock) {
    Logger().Log(TLogLevel::Info, "TProgressForm.Create");
    setObjectName(QStringLiteral("TProgressForm"));
    setHelpTopic(this, help::kProgress);
    setModal(true);

    fImage = new QLabel(this);
    fImage->setObjectName(QStringLiteral("Image1"));
    fLabel1 = new QLabel(this);
    fLabel1->setObjectName(QStringLiteral("Label1"));
    fLabel1->setWordWrap(true);
    QFont bold = fLabel1->font();
    bold.setBold(true);
    fLabel1->setFont(bold);
    fLabel2 = new QLabel(this);
    fLabel2->setObjectName(QStringLiteral("Label2"));
    fLabel2->setWordWrap(true);
    fBar = new QProgressBar(this);
    fBar->setObjectName(QStringLiteral("ProgressBar1"));
    fBar->setRange(0, 100);
    fBar->setTextVisible(false);
    fPercent = new QLabel(this);
    fPercent->setObjectName(QStringLiteral("LabelProgress"));
    // Room for the widest percentage, so that the row does not move as the numbers change.
    fPercent->setMinimumWidth(fPercent->fontMetrics().horizontalAdvance(QStringLiteral("100.00 %")) + 8);
    fEstimate = new QLabel(this);
    fEstimate->setObjectName(QStringLiteral("Label3"));
    fLabel4 = new QLabel(this);
    fLabel4->setObjectName(QStringLiteral("Label4"));
    fLabel5 = new QLabel(this);
    fLabel5->setObjectName(QStringLiteral("Label5"));
    fShowLog = new QCheckBox(trq("progressfrm_checkboxlog"), this);
    fShowLog->setObjectName(QStringLiteral("CheckBoxLog"));
    fLogList = new QListWidget(this);
    fLogList->setObjectName(QStringLiteral("ListBoxLog"));
    fLogList->setToolTip(trq("progressfrm_listboxloghint"));
    // Rows of one height spare the list from measuring each line, which matters for a long log.
    fLogList->setUniformItemSizes(true);
    fLogList->installEventFilter(this);
    fLogList->setMinimumHeight(160);
    fPauseButton =
        new QPushButton(loadIcon("pause", "media-playback-pause"), trq("progressfrm_btnpause"), this);
    fPauseButton->setObjectName(QStringLiteral("BitBtnPause"));
    fCancelButton = new QPushButton(loadIcon("cancel", "process-stop"), trq("progressfrm_btncancel"), this);
    fCancelButton->setObjectName(QStringLiteral("BitBtnCancel"));
    // Push buttons in a QDialog are auto-default, so without this the Enter key could pause or
    // cancel the operation.
    fCancelButton->setAutoDefault(false);
    fPauseButton->setAutoDefault(false);

    fPopup = new QMenu(this);
    fPopup->setObjectName(QStringLiteral("PopupMenu1"));
    fPopup->addAction(trq("popupmenuprogress_nexterr"), this, &TProgressForm::nextErrorClicked)
        ->setObjectName(QStringLiteral("MenuItemNextError"));
    fPopup->addAction(trq("popupmenuprogress_copy"), QKeySequence::Copy, this, &TProgressForm::copyClicked)
        ->setObjectName(QStringLiteral("MenuItemCopyToClipboard"));
    fPopup->addAction(trq("popupmenuprogress_scrollstopstart"), this, &TProgressForm::scrollingClicked)
        ->setObjectName(QStringLiteral("MenuItemScrolling"));
    fPopup->addAction(trq("popupmenuprogress_openlogpath"), this, &TProgressForm::openLogPathClicked)
        ->setObjectName(QStringLiteral("MenuItemOpenLogPath"));
    // Mailing the log is not offered by this program: the entry stays, disabled, so it promises nothing.
    QAction* mailLog = fPopup->addAction(trq("popupmenuprogress_maillog"));
    mailLog->setObjectName(QStringLiteral("MenuItemMaillog"));
    mailLog->setEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(fImage, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(fLabel1);
    texts->addWidget(fLabel2);
    top->addLayout(texts, 1);
    auto* percentRow = new QHBoxLayout;
    percentRow->addWidget(fPercent);
    percentRow->addStretch(1);
    percentRow->addWidget(fEstimate);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fShowLog);
    buttons->addStretch(1);
    buttons->addWidget(fPauseButton);
    buttons->addWidget(fCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(fBar);
    layout->addLayout(percentRow);
    layout->addWidget(fLabel4);
    layout->addWidget(fLabel5);
    layout->addWidget(fLogList, 1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(520);

    connect(fPauseButton, &QPushButton::clicked, this, &TProgressForm::pauseClicked);
    connect(fCancelButton, &QPushButton::clicked, this, &TProgressForm::cancelClicked);
    connect(fShowLog, &QCheckBox::toggled, this, &TProgressForm::showLogList);
    new ContextMenu(fLogList, fPopup);
    connect(fLogList, &QListWidget::currentRowChanged, this, [this](int row) {
        // selectLine() raises fSelectingByProgram so that its own choice of row does not replace
        // the kept line. The row is -1 when nothing is current, so it is checked before item() is
        // read.
        if (!fSelectingByProgram && fLog.scrollStopped()) fLog.setKeepIndex(row);
        const bool hasText = row >= 0 && !fLogList->item(row)->text().isEmpty();
        fLogList->setToolTip(hasText ? fLogList->item(row)->text() : trq("progressfrm_listboxloghint"));
    });

    Reset();
    showLogList(false);
    Logger().Log(TLogLevel::Info, "TProgressForm.Create done");
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::SetText(const std::string& text) {
    fText = text;
    fLabel1->setText(qs(text));
}

void TProgressForm::SetHint(const std::string& text) {
    fHint = text;
    fLabel2->setText(qs(text));
}

void TProgressForm::SetLine4(const std::string& text) {
    fLine4 = text;
    fLabel4->setText(qs(text));
}

void TProgressForm::SetLine5(const std::string& text) {
    fLine5 = text;
    fLabel5->setText(qs(text));
}

void TProgressForm::SetProgress(double percent) {
    if (percent == -1) {
        fPercent->clear();
        fEstimate->clear();
        // A range of 0 to 0 makes QProgressBar show a busy indicator; the next real percentage
        // sets 0 to 100 again.
        fBar->setRange(0, 0);
        // The time spent without a percentage says nothing about the pace of what follows, so the
        // estimate counts from here.
        fStopWatch.start();
        return;
    }
    fBar->setRange(0, 100);
    // The bar is held within 0 to 100, while the text beside it shows the percentage as given.
    fBar->setValue(std::clamp(roundHalfEven(percent), 0, 100));
    fPercent->setText(qs(percentText(percent)));
    if (!fShowEstimate) return;
    fStopWatch.stop();
    const RemainingTime left = estimateRemaining(fStopWatch.elapsedSeconds(), percent);
    // With 0 percent or 0 elapsed seconds there is nothing to calculate from. Reset() empties the
    // label this way, through SetProgress(0).
    if (!left.known) {
        fEstimate->clear();
        return;
    }
    // The inner trFmt() makes the amount with its unit, and the outer one puts it into the
    // estimate text.
    fEstimate->setText(qs(trFmt("progressfrm_estimatedtime", trFmt(left.unitKey, left.value))));
}

// Adds the line to fLog and then to fLogList, so that both keep the same indices. Lines that
// arrive while the dialog is hidden or closing are dropped.
void TProgressForm::AddLogLine(TLogLevel level, const std::string& text) {
    if (text.empty() || !isVisible() || fFlags.closing()) return;
    bool added = false;
    // When the log has dropped its oldest line, row 0 has to go too, or the indices from fLog
    // would point one row off. takeItem() hands over ownership, hence the delete.
    if (fLog.add(level, text, &added)) delete fLogList->takeItem(0);
    if (!added) return;
    fLogList->addItem(qs(fLog.at(fLog.size() - 1).text));
    // While the list is hidden and scrolling runs, no row is selected; the first line added after
    // the list appears catches up.
    if (fLog.scrollStopped() || fLogList->isVisible()) selectLine(fLog.lineToShow());
}

// Ignores an index outside the list, so the -1 that lineToShow() and nextError() can return needs
// no check in the callers.
void TProgressForm::selectLine(int32_t index) {
    if (index < 0 || index >= fLogList->count()) return;
    fSelectingByProgram = true;
    fLogList->setCurrentRow(index);
    fLogList->scrollToItem(fLogList->item(index));
    fSelectingByProgram = false;
}

// Hiding the dialog runs hideEvent() and its Reset(), which clears the cancel flag, so a caller
// that needs cancelled() has to read it before this call.
void TProgressForm::Close() {
    fFlags.close();
    Logger().Log(TLogLevel::Info, "TProgressForm.Close");
    if (isVisible()) done(QDialog::Accepted);
}

// Clears the stored strings but not the labels, which keep showing their text until it is set
// again.
void TProgressForm::Reset() {
    fImageName.clear();
    fText.clear();
    fHint.clear();
    fLine4.clear();
    fLine5.clear();
    fFlags.reset();
    SetProgress(0);
    applyButtons();
}

// Call this before showing the dialog: the cancel button's size is chosen in showEvent(), from
// whether the pause button is hidden.
void TProgressForm::setPauseVisible(bool visible) {
    fPauseButton->setVisible(visible);
}

void TProgressForm::applyButtons() {
    fPauseButton->setEnabled(fFlags.pauseEnabled());
    fCancelButton->setEnabled(fFlags.cancelEnabled());
    const bool paused = fFlags.paused();
    // The button names what the next click does, so a paused operation shows the resume text and
    // the play icon.
    fPauseButton->setText(trq(paused ? "progressfrm_btnresume" : "progressfrm_btnpause"));
    fPauseButton->setIcon(paused ? loadIcon("play", "media-playback-start")
                                 : loadIcon("pause", "media-playback-pause"));
}

// The flag and the buttons change before the callback, so OnPause and OnResume already see the new
// state. The estimate's clock is not touched here; restartStopWatch() is there for that.
void TProgressForm::pauseClicked() {
    const bool paused = fFlags.togglePause();
    applyButtons();
    if (paused && OnPause) OnPause();
    if (!paused && OnResume) OnResume();
}

// Only records the request and reports it; the dialog stays open, because the operation may still
// be running.
void TProgressForm::cancelClicked() {
    fFlags.cancel();
    applyButtons();
    if (OnCancel) OnCancel();
}

void TProgressForm::showLogList(bool show) {
    fLogList->setVisible(show);
    // The height follows the list; the width stays as the user made it.
    const int w = width();
    // adjustSize() can change the width as well, so the old one is put back: a dialog 700 wide
    // stays 700. An open list gets 120 pixels beyond the size hint.
    adjustSize();
    resize(std::max(w, minimumWidth()), sizeHint().height() + (show ? 120 : 0));
}

void TProgressForm::nextErrorClicked() {
    if (!isVisible()) return;
    selectLine(fLog.nextError(fLogList->currentRow()));
}

// Copies the whole log, not just the selected line.
void TProgressForm::copyClicked() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(qs(fLog.allText()));
    }
}

void TProgressForm::scrollingClicked() {
    // The current row becomes the kept line when scrolling stops. When it starts again the row is
    // ignored and the newest line is shown.
    fLog.setScrollStopped(!fLog.scrollStopped(), fLogList->currentRow());
}

void TProgressForm::openLogPathClicked() {
    Logger().Log(TLogLevel::Info, "TProgressForm.MenuItemOpenLogPathClick");
    // Buffered lines are written out first, so that the log file is up to date when its folder
    // opens.
    Logger().FlushFileSinks();
    auto* sink = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    if (!sink) return;
    // The folder opens in the desktop's file manager, as the desktop's user.
    try {
        OpenInExplorer(us(QFileInfo(qs(sink->fileName())).absolutePath()) + "/", true);
    } catch (const EProcess& e) {
        Logger().LogFmt(TLogLevel::Error, "TProgressForm.MenuItemOpenLogPathClick: %s", e.message());
    }
}

void TProgressForm::showEvent(QShowEvent* event) {
    Logger().Log(TLogLevel::Info, "TProgressForm.DoShow");
    const QPixmap picture = LoadImageAsBitmap(fImageName);
    fImage->setVisible(!picture.isNull());
    if (!picture.isNull()) fImage->setPixmap(picture);
    fLabel1->setText(qs(fText));
    fLabel2->setText(qs(fHint));
    fLabel4->setText(qs(fLine4));
    fLabel5->setText(qs(fLine5));
    fLog.clear();
    fLogList->clear();
    fStopWatch.start();
    // Clears the strings only after the labels and the picture have taken them, so they must be
    // set anew for each showing. fFlags.shown() follows, to work on flags that are already
    // cleared.
    Reset();
    fFlags.shown();
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr)
        move(main->x() + (main->width() - width()) / 2, main->y() + 30);
    // Without a pause button the cancel button stands alone and larger.
    // QSize() is (-1, -1), which Qt refuses with a warning: no minimum is (0, 0).
    fCancelButton->setMinimumSize(fPauseButton->isVisibleTo(this) ? QSize(0, 0) : QSize(200, 50));
    QDialog::showEvent(event);
    // Comes last, so that whatever the callback starts finds an empty log and a dialog already set
    // up.
    if (OnShowDialog) OnShowDialog();
}

void TProgressForm::hideEvent(QHideEvent* event) {
    Logger().Log(TLogLevel::Info, "TProgressForm.DoHide");
    Reset();
    QDialog::hideEvent(event);
}

void TProgressForm::closeEvent(QCloseEvent* event) {
    Logger().LogFmt(TLogLevel::Info, "TProgressForm.FormCloseQuery - canclose=%d", fFlags.canClose() ? 1 : 0);
    // Open until the operation has ended, also after a cancel: its worker may still use what the
    // caller gave it.
    if (fFlags.canClose())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

// Escape calls reject() without a close event, so the check in closeEvent() alone would not keep
// the dialog open.
void TProgressForm::reject() {
    if (fFlags.canClose()) QDialog::reject();
}

void TProgressForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // The modal dialog blocks the main window, which would otherwise stay on the screen
        // without taking input.
        if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) main->showMinimized();
    }
}

bool TProgressForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fLogList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Left to itself, the list would copy only its current line.
            copyClicked();
            return true;
        }
        // The user takes over the scrolling.
        if (!fLog.scrollStopped()) fLog.setScrollStopped(true, fLogList->currentRow());
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace salvor
