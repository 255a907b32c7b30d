#pragma once
// Waits as a user does: the event loop turns until the window's operation has ended (its worker's
// finished event came and what follows it ran). Bounded, so that a worker that never ends fails the
// test instead of hanging it.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "ui/main_window.h"
#include "ui/result_models.h"

namespace salvor::test {

inline bool waitForOperation(TForm1& window, int maxSeconds = 240) {
    QDeadlineTimer deadline(maxSeconds * 1000);
    while (window.operationRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return !window.operationRunning();
}

// Turns the event loop until the table shows the folder (it is listed first when it was not).
inline bool waitForTable(TForm1& window, TVolumeItem* folder, int maxSeconds = 60) {
    QDeadlineTimer deadline(maxSeconds * 1000);
    auto shown = [&] { return window.tableModel() != nullptr && window.tableModel()->folder() == folder; };
    while (!shown() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return shown();
}

// Turns the event loop a few times, as it turns between a user's clicks.
inline void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace salvor::test
