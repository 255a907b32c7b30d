// The main window's remote recovery action.

#include "core/logger.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/remote_window.h"

namespace salvor {

bool TForm1::createRemoteRecoveryWindow() {
    // An existing window counts as success, and returning here also keeps the action from being
    // connected twice.
    if (fRemoteRecForm) return true;
    fRemoteRecForm = new TremoteRecFrm(fAsker, this);
    fRemoteRecForm->hide();
    connect(action("ActionRemoteRecovery"), &QAction::triggered, this, &TForm1::remoteRecoveryAction);
    return true;
}

void TForm1::remoteRecoveryAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRemoteRecoveryExecute");
    // Harmless when the window exists, and guarantees the pointer used next.
    createRemoteRecoveryWindow();
    fRemoteRecForm->Execute();
}

}  // namespace salvor
