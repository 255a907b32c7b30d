/*
 * Shows a dialog where the user picks one side of a remote session, then starts and stops the
 * outside program for that side through fSession. prepare() must run before each showing: it
 * reloads the settings, ends programs left from before, fills the fields and starts the public
 * address lookup. Clicks go to the session, and the two Update functions then set the controls
 * from its state rather than from what was clicked. While a program is in use, a timer polls the
 * session for output and ended programs. Closing by any route passes through endPrograms(), and is
 * refused while the session is busy.
 */
#include "ui/tools/remote_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/logger.h"
#include "platform/net_lookup.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// The choice panels' designed colour (0x00BBGGRR) and the one under the mouse.
constexpr uint32_t kChoiceColour = 0xBEF9FC;
const QColor kHoverColour(Qt::white);
// An ended program is noticed at the next tick, so the controls can lag behind it by about a
// quarter of a second.
constexpr std::chrono::milliseconds kPollInterval{250};

QLabel* stepLabel(const char* key, QWidget* parent, const char* name) {
    auto* label = new QLabel(trq(key), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

// The text can be selected with the mouse so that an address or an error message can be copied
// out. Text set later keeps the red and bold, since they belong to the label and not to the text.
QLabel* redLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(p);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The height is held to about six text lines; longer advice scrolls inside the box and does not
// stretch the dialog.
QPlainTextEdit* troubleshootingMemo(const char* key, QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->clear();
    memo->appendPlainText(trq(key));
    memo->setAccessibleName(trq("remote_troubleshooting"));
    memo->setMaximumHeight(memo->fontMetrics().lineSpacing() * 6);
    return memo;
}

// The validator limits typing but does not decide whether a port is usable: it lets "0" through,
// which parseRemotePort refuses (1..65535), so the buttons check again. Text set by code is not
// filtered by the validator either.
QLineEdit* portEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(QStringLiteral("5900"), parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(5);
    edit->setValidator(new QIntValidator(0, 65535, edit));
    edit->setMaximumWidth(edit->fontMetrics().averageCharWidth() * 10);
    edit->setAccessibleName(trq("remote_port"));
    return edit;
}

}  // namespace

// --- the choice panels ---

RemoteChoicePanel::RemoteChoicePanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    // Without this the frame would not paint its Window colour, and neither the designed colour
    // nor the hover colour would show.
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The constant holds blue in its high byte: 0xBEF9FC is blue 0xBE, green 0xF9, red 0xFC, a
    // pale yellow. Read as ordinary RGB it would come out pale blue.
    setColour(bgrToQColor(kChoiceColour));
}

QColor RemoteChoicePanel::colour() const {
    return palette().color(QPalette::Window);
}

void RemoteChoicePanel::setColour(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    // The designed colours are light: dark text on them whatever the desktop's theme.
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

// The position test lets the user back out of a click: pressing on the panel, dragging off it and
// releasing there emits nothing.
void RemoteChoicePanel::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// Makes the panel work from the keyboard like a button. The handled keys are not passed to the
// base class, because an Enter that reached the dialog could also press its default button.
void RemoteChoicePanel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

void RemoteChoicePanel::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    // The colour is read back before it is replaced, so a colour set through setColour() while the
    // mouse was elsewhere returns when the mouse leaves.
    fSaved = colour();
    setColour(kHoverColour);
}

void RemoteChoicePanel::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    if (fSaved.isValid()) setColour(fSaved);
}

// --- the window ---

TremoteRecFrm::TremoteRecFrm(IAsker& asker, QWidget* parent) : QDialog(parent), fAsker(asker) {
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.FormCreate");
    setObjectName(QStringLiteral("remoteRecFrm"));
    setHelpTopic(this, help::kRemoteRecovery);
    keepOnScreen(this);
    setWindowTitle(QStringLiteral("Remote Recovery"));
    setModal(true);
    // The session must exist before the Update functions run, since they read its state. Its waits
    // come back to this window through the callback, so painting and timers go on while a connect
    // is waiting.
    fSession = std::make_unique<TRemoteRecSession>(
        remoteRecSettingsFromConfig(), fAsker, [this](std::chrono::milliseconds d) { waitServingEvents(d); });

    auto* layout = new QVBoxLayout(this);
    fLabelChoose = new QLabel(trq("remote_choosebetween"), this);
    fLabelChoose->setObjectName(QStringLiteral("LabelChoose"));
    layout->addWidget(fLabelChoose);
    fLabelDisplay = redLabel(this, "LabelDisplay");
    fLabelDisplay->setWordWrap(true);
    fLabelDisplay->hide();
    layout->addWidget(fLabelDisplay);

    auto* grid = new QGridLayout;
    // Builds one clickable panel with a picture and bold text. The panel is the parent of both
    // labels, and its own size is set from the dialog's font so that the wrapped text has room.
    auto choice = [this](const char* panelName, const char* labelName, const char* key, const char* picture,
                         const char* theme) {
        auto* panel = new RemoteChoicePanel(this);
        panel->setObjectName(QString::fromLatin1(panelName));
        panel->setAccessibleName(trq(key));
        auto* row = new QHBoxLayout(panel);
        auto* image = new QLabel(panel);
        image->setPixmap(loadIcon(picture, theme).pixmap(48, 48));
        // Mouse events pass through the picture and the text to the panel beneath; otherwise a
        // click on either would land on a label and not on the panel.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* text = new QLabel(trq(key), panel);
        text->setObjectName(QString::fromLatin1(labelName));
        text->setWordWrap(true);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = text->font();
        f.setBold(true);
        text->setFont(f);
        row->addWidget(image);
        row->addWidget(text, 1);
        panel->setMinimumHeight(fontMetrics().lineSpacing() * 5);
        panel->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
        return panel;
    };
    fPanel2 = choice("Panel2", "Label20", "remote_paneltextviewer", "tb_remote", "video-display");
    fPanel3 = choice("Panel3", "Label11", "remote_paneltextserver", "tb_remote", "network-transmit");
    connect(fPanel2, &RemoteChoicePanel::clicked, this, &TremoteRecFrm::Panel2Click);
    connect(fPanel3, &RemoteChoicePanel::clicked, this, &TremoteRecFrm::Panel3Click);
    // Each side keeps its own column: the choice panel in row 0 and its steps in row 1. Hiding one
    // side's widgets leaves the other side's in place.
    grid->addWidget(fPanel2, 0, 0);
    grid->addWidget(fPanel3, 0, 1);

    // The supporter's steps.
    fPanel4 = new QFrame(this);
    fPanel4->setObjectName(QStringLiteral("Panel4"));
    auto* v = new QVBoxLayout(fPanel4);
    v->addWidget(stepLabel("remote_stepsnew", fPanel4, "Label17"));
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(stepLabel("remote_port", fPanel4, "Label4"));
    fEditViewerPort = portEdit(fPanel4, "EditViewerPort");
    portRow->addWidget(fEditViewerPort);
    fButtonStartViewer = new QPushButton(trq("remoteview_startviewer"), fPanel4);
    fButtonStartViewer->setObjectName(QStringLiteral("ButtonStartViewer"));
    portRow->addWidget(fButtonStartViewer);
    portRow->addStretch(1);
    v->addLayout(portRow);
    v->addWidget(stepLabel("remote_tellipandport", fPanel4, "Label6"));
    auto* ipRow = new QHBoxLayout;
    ipRow->addWidget(stepLabel("remote_yourwanip", fPanel4, "Label7"));
    fLabelViewerIP = redLabel(fPanel4, "LabelViewerIP");
    ipRow->addWidget(fLabelViewerIP, 1);
    v->addLayout(ipRow);
    v->addWidget(stepLabel("remote_waitforconnection", fPanel4, "Label10"));
    v->addWidget(stepLabel("remote_troubleshooting", fPanel4, "Label9"));
    v->addWidget(troubleshootingMemo("remote_troubleshootingViewer", fPanel4, "Memo1"));
    v->addStretch(1);
    grid->addWidget(fPanel4, 1, 0);

    // The user's steps.
    fPanel5 = new QFrame(this);
    fPanel5->setObjectName(QStringLiteral("Panel5"));
    auto* s = new QVBoxLayout(fPanel5);
    s->addWidget(stepLabel("remote_stepsnew", fPanel5, "Label2"));
    s->addWidget(stepLabel("remote_serverwait", fPanel5, "Label18"));
    auto* form = new QGridLayout;
    form->addWidget(stepLabel("remote_serverip", fPanel5, "Label15"), 0, 0);
    fEditServerIP = new QLineEdit(fPanel5);
    fEditServerIP->setObjectName(QStringLiteral("EditServerIP"));
    fEditServerIP->setMaxLength(253);
    fEditServerIP->setAccessibleName(trq("remote_serverip"));
    form->addWidget(fEditServerIP, 0, 1);
    form->addWidget(stepLabel("remote_serverport", fPanel5, "Label13"), 1, 0);
    fEditServerPort = portEdit(fPanel5, "EditServerPort");
    form->addWidget(fEditServerPort, 1, 1, Qt::AlignLeft);
    s->addLayout(form);
    s->addWidget(stepLabel("remote_pressconnect", fPanel5, "Label19"));
    fButtonConnect = new QPushButton(trq("remote_connect"), fPanel5);
    fButtonConnect->setObjectName(QStringLiteral("ButtonConnect"));
    s->addWidget(fButtonConnect, 0, Qt::AlignHCenter);
    fLabelConnectStatus = redLabel(fPanel5, "LabelConnectStatus");
    fLabelConnectStatus->setAlignment(Qt::AlignCenter);
    fLabelConnectStatus->setWordWrap(true);
    s->addWidget(fLabelConnectStatus);
    s->addWidget(stepLabel("remote_troubleshooting", fPanel5, "Label16"));
    s->addWidget(troubleshootingMemo("remote_troubleshootingServer", fPanel5, "Memo2"));
    s->addStretch(1);
    grid->addWidget(fPanel5, 1, 1);
    layout->addLayout(grid, 1);

    fButtonClose = new QPushButton(trq("remote_btnclose"), this);
    fButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    layout->addWidget(fButtonClose, 0, Qt::AlignRight);

    connect(fButtonStartViewer, &QPushButton::clicked, this, &TremoteRecFrm::ButtonStartViewerClick);
    connect(fButtonConnect, &QPushButton::clicked, this, &TremoteRecFrm::ButtonConnectClick);
    connect(fButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    // textChanged also fires when code sets the text, so the setText calls in prepare() already
    // run these updates. The update functions must therefore cope with half-filled fields.
    connect(fEditViewerPort, &QLineEdit::textChanged, this, &TremoteRecFrm::UpdateViewerControls);
    connect(fEditServerIP, &QLineEdit::textChanged, this, &TremoteRecFrm::UpdateServerControls);
    connect(fEditServerPort, &QLineEdit::textChanged, this, &TremoteRecFrm::UpdateServerControls);

    fPollTimer = new QTimer(this);
    fPollTimer->setInterval(kPollInterval);
    connect(fPollTimer, &QTimer::timeout, this, &TremoteRecFrm::pollPrograms);

    fPanel4->hide();
    fPanel5->hide();
    // These come last because they touch widgets from all over the window, the close button
    // included, as well as the session.
    UpdateViewerControls();
    UpdateServerControls();
}

TremoteRecFrm::~TremoteRecFrm() {
    // Its thread posts to this window: it ends first.
    fWanLookup.reset();
}

void TremoteRecFrm::Execute() {
    // A second call while the window is open must stop here, because prepare() would end the
    // programs in use.
    if (isVisible()) return;
    if (!prepare()) return;
    // open() returns at once and does not wait for the dialog to close, so the caller gets no
    // result here.
    open();
}

// Resets the window for a new showing; false means remote recovery is disabled and the window must
// not open. searchByName is handed to both terminate calls, where true also looks for programs by
// name and asks before ending them.
bool TremoteRecFrm::prepare(bool searchByName) {
    // The new settings go in first, so the terminate calls below work with the current kill names.
    fSession->setSettings(remoteRecSettingsFromConfig());
    const RemoteRecSettings& s = fSession->settings();
    if (!s.enabled) {
        Logger().Log(TLogLevel::Error, "TFormRemote.Execute: remote recovery is disabled. Exiting.");
        return false;
    }
    fSession->TerminateViewerProcess(searchByName);
    fSession->TerminateServerProcess(searchByName);

    fEditServerIP->setText(qs(s.defaultConnectIP));
    fEditServerPort->setText(QString::number(s.defaultConnectPort));
    // The last host and port replace the defaults only as a pair. A stored host with an empty port
    // leaves both defaults standing, so a host is not combined with a port that belonged to
    // another.
    if (!s.lastConnectIP.empty() && !s.lastConnectPort.empty()) {
        fEditServerIP->setText(qs(s.lastConnectIP));
        fEditServerPort->setText(qs(s.lastConnectPort));
    }
    const std::string viewerIP = s.defaultViewerIP;
    Logger().LogFmt(TLogLevel::Info, "TremoteRecFrm.Execute: using default Viewer IP from cfg=%s", viewerIP);
    // The public address is asked of the address-echo services (built in, or those the settings name), away
    // from this thread; an answer of an earlier opening is dropped.
    const uint64_t lookup = ++fLookup;
    if (fWanLookup) fWanLookup->stop();
    // A viewer address in the settings makes the lookup unnecessary; the services are asked only
    // when it is empty.
    fLookingUp = viewerIP.empty();
    if (fLookingUp) {
        fLabelViewerIP->setText(QStringLiteral("..."));
        if (!fWanLookup) fWanLookup = std::make_unique<WanIPLookup>();
        fWanLookup->start(wanIPProvidersFromSettings(), randomWanIPProvider(),
                          [this, lookup](std::string ip) {
                              // The answer arrives on the lookup's thread, where widgets must not
                              // be touched. The queued call moves it to this window's thread and
                              // carries the lookup number along, so it can be checked on arrival.
                              QMetaObject::invokeMethod(
                                  this, [this, lookup, ip = std::move(ip)] { wanAddressFound(lookup, ip); },
                                  Qt::QueuedConnection);
                          });
    } else {
        wanAddressFound(lookup, viewerIP);
    }
    fEditViewerPort->setText(QString::number(s.defaultViewerPort));

    // getenv gives null for a variable that is not set, and that is passed on as it is. The result
    // is a text key, and any non-empty key shows the message and switches both choice panels off.
    fDisplayProblem = remoteDisplayProblem(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    fLabelDisplay->setText(fDisplayProblem.empty() ? QString() : trq(fDisplayProblem));
    fLabelDisplay->setVisible(!fDisplayProblem.empty());
    fPanel2->setEnabled(fDisplayProblem.empty());
    fPanel3->setEnabled(fDisplayProblem.empty());

    fLabelChoose->show();
    fPanel2->show();
    fPanel3->show();
    fPanel4->hide();
    fPanel5->hide();
    fLabelConnectStatus->clear();
    UpdateViewerControls();
    UpdateServerControls();
    adjustSize();
    return true;
}

void TremoteRecFrm::wanAddressFound(uint64_t lookup, const std::string& address) {
    // Drops answers that belong to an earlier showing. If lookup 1 is still on its way when the
    // window closes, fLookup becomes 2, and reopening makes it 3; the late answer carries 1 and is
    // ignored.
    if (lookup != fLookup) return;
    fLookingUp = false;
    // An empty address means that no public one was found; the local network address is shown
    // instead, which can only help a user on the same network.
    const std::string viewerIP = address.empty() ? GetLANIP() : address;
    Logger().LogFmt(TLogLevel::Info, "TremoteRecFrm.Execute: using IP for viewerform=%s", viewerIP);
    fLabelViewerIP->setText(qs(viewerIP));
}

// Hides the other side and leaves this panel visible above its steps. There is no way back to the
// choice within one showing: prepare() brings both panels back.
void TremoteRecFrm::Panel2Click() {
    if (!fDisplayProblem.empty()) return;
    fLabelChoose->hide();
    fPanel3->hide();
    fPanel5->hide();
    fPanel4->show();
    adjustSize();
}

void TremoteRecFrm::Panel3Click() {
    if (!fDisplayProblem.empty()) return;
    fLabelChoose->hide();
    fPanel2->hide();
    fPanel4->hide();
    fPanel5->show();
    adjustSize();
}

void TremoteRecFrm::UpdateViewerControls() {
    fButtonStartViewer->setEnabled(false);
    if (fSession->viewerRunning()) {
        fButtonStartViewer->setText(trq("remoteview_stopviewer"));
        fButtonStartViewer->setEnabled(true);
    } else {
        fButtonStartViewer->setText(trq("remoteview_startviewer"));
        // An empty field or "0" gives no port and keeps the button off; "5900" turns it on.
        fButtonStartViewer->setEnabled(parseRemotePort(us(fEditViewerPort->text())).has_value());
    }
    fEditViewerPort->setEnabled(fSession->viewerState() == ViewerState::Stopped);
}

// Runs after a state change and also on each edit of the address or port, so the status text and
// the buttons are worked out afresh from the session every time.
void TremoteRecFrm::UpdateServerControls() {
    const ConnectionState state = fSession->connectionState();
    const bool idle = state == ConnectionState::Disconnected;
    fEditServerIP->setEnabled(idle);
    fEditServerPort->setEnabled(idle);
    switch (state) {
    case ConnectionState::Disconnected:
        // After a connect that did not start, its reason stays until the next try.
        fLabelConnectStatus->setText(fSession->connectError().empty() ? trq("remote_disconnected")
                                                                      : qs(fSession->connectError()));
        break;
    case ConnectionState::Connecting: fLabelConnectStatus->setText(trq("remote_connecting")); break;
    case ConnectionState::Connected: fLabelConnectStatus->setText(trq("remote_connected")); break;
    case ConnectionState::Disconnecting: fLabelConnectStatus->setText(trq("remote_disconnecting")); break;
    }
    // One rule for the button: in the states between, it does nothing and so is off.
    if (state == ConnectionState::Connected) {
        fButtonConnect->setText(trq("remote_disconnect"));
        fButtonConnect->setEnabled(true);
    } else {
        fButtonConnect->setText(trq("remote_connect"));
        // Only an empty address is caught here. Whether the host is well formed is not tested at
        // this point, so a malformed one still leaves the button on.
        fButtonConnect->setEnabled(idle && parseRemotePort(us(fEditServerPort->text())) &&
                                   !fEditServerIP->text().trimmed().isEmpty());
    }
    // Matches the busy() tests in closeEvent() and reject(), so the button is not offered while
    // they would refuse.
    fButtonClose->setEnabled(!fSession->busy());
}

void TremoteRecFrm::ButtonStartViewerClick() {
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.ButtonStartViewerClick");
    if (fSession->viewerState() == ViewerState::Stopped) {
        fButtonStartViewer->setEnabled(false);
        // The port is parsed again at the click; without a valid one nothing starts, and the
        // update below restores the button.
        if (const auto port = parseRemotePort(us(fEditViewerPort->text()))) fSession->Startviewer(*port);
    } else {
        fSession->Stopviewer();
    }
    followPrograms();
    UpdateViewerControls();
}

void TremoteRecFrm::ButtonConnectClick() {
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.ButtonConnectClick");
    const ConnectionState state = fSession->connectionState();
    // Connecting and Disconnecting match neither branch, so a click that arrives in between
    // changes nothing in the session.
    if (state == ConnectionState::Disconnected) {
        const auto port = parseRemotePort(us(fEditServerPort->text()));
        if (!port) return;
        const std::string host = us(fEditServerIP->text().trimmed());
        // Started before Connect() because that call can wait in a nested event loop, and the
        // ticks during the wait let poll() read output. If the connect fails, followPrograms()
        // below stops the timer again.
        fPollTimer->start();
        // The session's waits serve events: the controls say "connecting" meanwhile.
        QTimer::singleShot(0, this, &TremoteRecFrm::UpdateServerControls);
        fSession->Connect(host, *port);
    } else if (state == ConnectionState::Connected) {
        fSession->Disconnect();
    }
    followPrograms();
    UpdateServerControls();
}

void TremoteRecFrm::pollPrograms() {
    if (fSession->poll()) {
        UpdateViewerControls();
        UpdateServerControls();
    }
    // Called on every tick, even without a change, so the timer stops itself once both sides are
    // idle.
    followPrograms();
}

// Keeps one rule: the timer runs while the viewer runs or the connection is in any state but
// Disconnected. Calling it repeatedly is harmless, as it acts only when the timer disagrees with
// the rule.
void TremoteRecFrm::followPrograms() {
    const bool running = fSession->viewerState() == ViewerState::Running ||
                         fSession->connectionState() != ConnectionState::Disconnected;
    if (running && !fPollTimer->isActive()) fPollTimer->start();
    if (!running && fPollTimer->isActive()) fPollTimer->stop();
}

// Waits in a nested event loop, so timers, painting and queued calls go on and pollPrograms() can
// run inside the wait. Clicks and keys are held back, not lost: Qt delivers them once a loop
// without this flag runs.
void TremoteRecFrm::waitServingEvents(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Can run twice for one close, since QDialog::closeEvent calls reject() on a visible dialog. Each
// step must therefore stand being repeated.
void TremoteRecFrm::endPrograms() {
    // Closed: the address is not wanted any more.
    if (fWanLookup) fWanLookup->stop();
    // Stopping the lookup cannot take back an answer already queued to this window; the new number
    // makes wanAddressFound() ignore it.
    ++fLookup;
    fLookingUp = false;
    // Passing false ends just the programs this session started, without a search by name and
    // without a question while closing.
    fSession->TerminateViewerProcess(false);
    fSession->TerminateServerProcess(false);
    fPollTimer->stop();
    UpdateViewerControls();
    UpdateServerControls();
}

void TremoteRecFrm::closeEvent(QCloseEvent* event) {
    // A connect in progress waits inside the session; the window closes after it.
    if (fSession->busy()) {
        event->ignore();
        return;
    }
    endPrograms();
    QDialog::closeEvent(event);
}

// Escape and the close button come here directly, so the busy test and the cleanup are needed here
// as well as in closeEvent().
void TremoteRecFrm::reject() {
    if (fSession->busy()) return;
    endPrograms();
    QDialog::reject();
}

}  // namespace salvor
