// The main window's options: the dialog made at the first activation, the options applied to the
// engine then, and the options action.

#include <QAction>

#include "carving/raw_analyser.h"
#include "core/logger.h"
#include "engine/recovery.h"
#include "ui/diagnostics_page.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/progress_dialog.h"

namespace salvor {

void TForm1::initOptions() {
    if (fOptionsForm) return;
    fOptionsForm = new TOptionsForm(fAsker, fFileDialogs, this);
    fOptionsForm->hide();
    fOptionsForm->setRecovery(fRecovery.get());
    fOptionsForm->loadAndApply();
    // The diagnostics map shows the list's edits at once, wherever the dialog was opened from.
    fOptionsForm->OnBadBlocksChanged = [this] {
        if (fDiagnosticsPage) fDiagnosticsPage->badBlocksChanged();
    };
    connect(action("ActionOptions"), &QAction::triggered, this, &TForm1::ActionOptionsExecute);
}

void TForm1::ActionOptionsExecute() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionOptionsExecute");
    initOptions();
    fOptionsForm->setRecovery(fRecovery.get());
    if (auto* raw = dynamic_cast<TRawAnalyser*>(fRecovery ? fRecovery->getRawAnalyser() : nullptr))
        fOptionsForm->setMimeTypes(&raw->getMimeTypes());
    fOptionsForm->OnHelp = [this] { action("ActionHelp")->trigger(); };
    fOptionsForm->OnApplied = [this] { LoadViewSettings(); };
    fOptionsForm->show();
    fOptionsForm->raise();
    fOptionsForm->activateWindow();
}

}  // namespace salvor
