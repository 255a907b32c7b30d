#pragma once
// TProgressForm: the one progress dialog of every long operation. The main window fills its texts,
// starts a worker and shows it modally; the engine's events bring percent, counters and log lines; the
// main window's thread-finished handling closes it. Pause, resume, cancel and "shown" go out through
// four callbacks; the cancel request is read back by the main window's progress handler.
// GUI thread only.

#include <QDialog>
#include <functional>
#include <string>

#include "core/stop_watch.h"
#include "ui/progress_state.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;

namespace salvor {

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    // clock: the estimate's time source (tests); nullptr for the default clock.
    explicit TProgressForm(QWidget* parent = nullptr, const SteadyClock* clock = nullptr);
    ~TProgressForm() override;

    void setImageName(std::string name) { fImageName = std::move(name); }
    void SetText(const std::string& text);
    void SetHint(const std::string& text);
    void SetLine4(const std::string& text);
    void SetLine5(const std::string& text);
    // 0 to 100, or -1 when no percentage can be given (a moving bar, and the estimate starts afresh).
    void SetProgress(double percent);
    void AddLogLine(TLogLevel level, const std::string& text);
    // The operation has ended: the dialog may close, and closes.
    void Close();
    void Reset();
    // The pause button was hidden by the caller: the cancel button takes its place.
    void setPauseVisible(bool visible);
    // Restarts the estimate's clock (after a pause or a resume).
    void restartStopWatch() { fStopWatch.start(); }

    bool cancelled() const { return fFlags.cancelled(); }
    bool paused() const { return fFlags.paused(); }
    const ProgressFlags& flags() const { return fFlags; }
    const ProgressLog& log() const { return fLog; }

    std::function<void()> OnPause, OnResume, OnCancel, OnShowDialog;

    // The controls, for the window's own tests.
    QPushButton* pauseButton() const { return fPauseButton; }
    QPushButton* cancelButton() const { return fCancelButton; }
    QProgressBar* progressBar() const { return fBar; }
    QLabel* percentLabel() const { return fPercent; }
    QLabel* estimateLabel() const { return fEstimate; }
    QListWidget* logList() const { return fLogList; }
    QCheckBox* logCheckBox() const { return fShowLog; }

public slots:
    void pauseClicked();
    void cancelClicked();
    void nextErrorClicked();
    void copyClicked();
    void scrollingClicked();
    void openLogPathClicked();
    // Escape: only once the dialog may close.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyButtons();
    void showLogList(bool show);
    void selectLine(int32_t index);

    ProgressFlags fFlags;
    ProgressLog fLog;
    TStopWatch fStopWatch;
    std::string fImageName, fText, fHint, fLine4, fLine5;
    bool fShowEstimate = true;

    QLabel* fImage;
    QLabel* fLabel1;
    QLabel* fLabel2;
    QProgressBar* fBar;
    QLabel* fPercent;
    QLabel* fEstimate;
    QLabel* fLabel4;
    QLabel* fLabel5;
    QCheckBox* fShowLog;
    QListWidget* fLogList;
    QPushButton* fPauseButton;
    QPushButton* fCancelButton;
    QMenu* fPopup;
    bool fSelectingByProgram = false;
};

}  // namespace salvor
