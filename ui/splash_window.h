#pragma once
// TSplashForm: a borderless picture shown while the program starts; it hides itself once more than
// fShowSeconds whole seconds have passed, or at once while Alt is held. GUI thread only.

#include <QWidget>
#include <functional>

#include "core/stop_watch.h"

class QLabel;
class QTimer;

namespace salvor {

class TSplashForm : public QWidget {
    Q_OBJECT
public:
    // clock: tests give a manual one; nullptr for the default clock.
    explicit TSplashForm(QWidget* parent = nullptr, const SteadyClock* clock = nullptr);

    QLabel* image() const { return fImage; }
    void setShowSeconds(int64_t seconds) { fShowSeconds = seconds; }
    // Sizes the window to its picture, centres it, shows it without waiting and starts the clock.
    void ShowSplash();
    bool finished() const { return fFinished; }
    // Whether Alt is held (tests replace it).
    std::function<bool()> altHeld;

public slots:
    // One tick of the 100 ms timer.
    void tick();

private:
    bool fFinished = false;
    TStopWatch fStopWatch;
    QTimer* fTimer;
    QLabel* fImage;
    int64_t fShowSeconds = 3;
};

}  // namespace salvor
