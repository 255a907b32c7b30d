#pragma once
// TremoteRecFrm: the remote recovery window. The user picks a side: the supporter's ("I want to remote
// control some machine.") starts a listening VNC viewer and shows the address to tell the user; the
// user's ("This machine shall be remote controlled.") starts the VNC server connecting out to the
// supporter's address and port. The programs are run by a TRemoteRecSession; closing the window ends
// them.
//
// The public address to tell is asked of the address-echo services on a thread of their own (they may take
// a minute where they do not answer): the window shows "..." meanwhile, then the address, or the local
// one when none answered.
//
// Modal; made once by the main window and hidden when closed. GUI thread only.

#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <memory>
#include <string>

#include "ui/tools/remote_recovery.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace salvor {

class WanIPLookup;

// A choice of side: a framed panel in the designed colour that turns white under the mouse and tells
// when it is clicked (its labels let the clicks through).
class RemoteChoicePanel : public QFrame {
    Q_OBJECT
public:
    explicit RemoteChoicePanel(QWidget* parent);
    QColor colour() const;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setColour(const QColor& colour);
    QColor fSaved;
};

class TremoteRecFrm : public QDialog {
    Q_OBJECT
public:
    explicit TremoteRecFrm(IAsker& asker, QWidget* parent = nullptr);
    ~TremoteRecFrm() override;

    // Opens the window modally and returns at once (nothing when remote recovery is switched off or the
    // window shows).
    void Execute();
    // What Execute does before the modal loop: both sides reset (with searchByName, programs found by
    // name are ended after asking), the edits and the address filled, the choice view shown. False when
    // remote recovery is switched off.
    bool prepare(bool searchByName = true);

    // The two choices.
    void Panel2Click();
    void Panel3Click();
    void ButtonStartViewerClick();
    void ButtonConnectClick();
    // Reads what the programs wrote and follows their ends (also on a timer while one runs).
    void pollPrograms();
    // The public address is still being asked for.
    bool lookingUpAddress() const { return fLookingUp; }

    TRemoteRecSession& session() { return *fSession; }
    RemoteChoicePanel* viewerChoice() const { return fPanel2; }
    RemoteChoicePanel* serverChoice() const { return fPanel3; }
    QWidget* viewerSteps() const { return fPanel4; }
    QWidget* serverSteps() const { return fPanel5; }
    QLineEdit* viewerPortEdit() const { return fEditViewerPort; }
    QLineEdit* serverIPEdit() const { return fEditServerIP; }
    QLineEdit* serverPortEdit() const { return fEditServerPort; }
    QPushButton* startViewerButton() const { return fButtonStartViewer; }
    QPushButton* connectButton() const { return fButtonConnect; }
    QLabel* viewerIPLabel() const { return fLabelViewerIP; }
    QLabel* connectStatusLabel() const { return fLabelConnectStatus; }
    QLabel* displayNotice() const { return fLabelDisplay; }

    // Closes the window and ends both programs (not while a connect is under way).
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateViewerControls();
    void UpdateServerControls();
    void endPrograms();
    void followPrograms();
    void waitServingEvents(std::chrono::milliseconds duration);
    // The lookup's answer (empty: none) on the GUI thread.
    void wanAddressFound(uint64_t lookup, const std::string& address);

    IAsker& fAsker;
    std::unique_ptr<TRemoteRecSession> fSession;
    std::string fDisplayProblem;
    QTimer* fPollTimer = nullptr;

    QLabel* fLabelChoose = nullptr;
    QLabel* fLabelDisplay = nullptr;
    RemoteChoicePanel* fPanel2 = nullptr;
    RemoteChoicePanel* fPanel3 = nullptr;
    QWidget* fPanel4 = nullptr;
    QWidget* fPanel5 = nullptr;
    QLineEdit* fEditViewerPort = nullptr;
    QPushButton* fButtonStartViewer = nullptr;
    QLabel* fLabelViewerIP = nullptr;
    QLineEdit* fEditServerIP = nullptr;
    QLineEdit* fEditServerPort = nullptr;
    QPushButton* fButtonConnect = nullptr;
    QLabel* fLabelConnectStatus = nullptr;
    QPushButton* fButtonClose = nullptr;

    std::unique_ptr<WanIPLookup> fWanLookup;
    uint64_t fLookup = 0;  // which lookup's answer the window waits for
    bool fLookingUp = false;
};

}  // namespace salvor
