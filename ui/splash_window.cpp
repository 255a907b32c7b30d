/*
 * Shows a centred start-up picture for a limited time. ShowSplash starts both the stop watch and a
 * 100 ms timer; each tick reads the watch and either keeps the window on top or hides it, stops
 * the timer and sets the finished flag.
 */
#include "ui/splash_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "ui/settings.h"

namespace salvor {

TSplashForm::TSplashForm(QWidget* parent, const SteadyClock* clock)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), fStopWatch(clock) {
    setObjectName(QStringLiteral("TSplashForm"));
    // What the desktop's task list shows for it while the program starts.
    setWindowTitle(QString::fromStdString(applicationTitle()));
    fTimer = new QTimer(this);
    fTimer->setInterval(100);
    connect(fTimer, &QTimer::timeout, this, &TSplashForm::tick);
    fImage = new QLabel(this);
    fImage->setObjectName(QStringLiteral("fImage"));
    // Asks the window system for the keys held now, so it works even if the splash has received no
    // key event.
    altHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); };
}

void TSplashForm::ShowSplash() {
    const QSize size = fImage->pixmap().isNull() ? QSize(400, 240) : fImage->pixmap().size();
    resize(size);
    fImage->setGeometry(0, 0, size.width(), size.height());
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect r = s->availableGeometry();
        move(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
    }
    show();
    fFinished = false;
    fStopWatch.start();
    fTimer->start();
}

void TSplashForm::tick() {
    fStopWatch.stop();
    // The comparison is strict: with the default of 3, a reading of exactly 3 keeps the splash up.
    if (fStopWatch.elapsedSeconds() > fShowSeconds || (altHeld && altHeld())) {
        hide();
        fTimer->stop();
        fFinished = true;
    } else {
        raise();
    }
}

}  // namespace salvor
