// The main window's diagnostics page, its status timer and the bad-block notice.

#include <QLabel>
#include <QLayout>
#include <QTimer>

#include "core/engine_utils.h"
#include "core/logger.h"
#include "disk/cached_disk.h"
#include "engine/recovery.h"
#include "ui/diagnostics_page.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/status_panels.h"
#include "ui/tools/bad_block_notice.h"
#include "ui/ui_text.h"
#include "ui/window_keys.h"

namespace salvor {

void TForm1::buildDiagnostics() {
    QWidget* page = fPageWidgets[WizardPage::Diagnostics];
    fDiagnosticsPage = new DiagnosticsPage(*fRecovery, page);
    page->layout()->setContentsMargins(0, 0, 0, 0);
    page->layout()->addWidget(fDiagnosticsPage);
    // The page has no Continue: the keyboard goes to its first button, where Return starts the scan.
    fKeys->setFirstControl(page, fDiagnosticsPage->firstControl());
    // Back stays disabled while a scan runs or is paused.
    fDiagnosticsPage->OnBusyChanged = [this] { updateWizardNavControls(); };
    fDiagnosticsPage->OnShowSmart = [this](TDisk* disk) { showSmartWindow(disk); };
    // The bad-block list is edited in the options dialog, on its own page.
    fDiagnosticsPage->OnShowBadBlocks = [this] {
        initOptions();
        fOptionsForm->setPageToOpen(OptionsPage::BadBlockManager);
        ActionOptionsExecute();
    };
    fBadBlksFrm = new TBadBlksFrm({}, this);
    fStatusTimer = new QTimer(this);
    fStatusTimer->setObjectName(QStringLiteral("TimerStatus"));
    fStatusTimer->setInterval(5000);
    connect(fStatusTimer, &QTimer::timeout, this, &TForm1::TimerStatusTimer);
    fStatusTimer->start();
}

void TForm1::prepareDiagnostics(TDisk* disk) {
    if (fDiagnosticsPage) fDiagnosticsPage->setDisk(disk);
}

bool TForm1::diagnosticsBusy() const {
    return fDiagnosticsPage && fDiagnosticsPage->busy();
}

TDisk* TForm1::diagnosticsDisk() const {
    return fDiagnosticsPage ? fDiagnosticsPage->disk() : nullptr;
}

void TForm1::TimerStatusTimer() {
    if (!fRecovery) return;
    // The disk being diagnosed is the source while its page shows; otherwise the engine's source.
    TDisk* source = fPage == WizardPage::Diagnostics ? diagnosticsDisk() : nullptr;
    if (!source && fRecovery->getDisk()) source = fRecovery->getDisk()->filteredDisk();
    if (source) {
        const uint64_t errors = source->getErrorCounter();
        if (errors != 0 && fBadBlksPopupEnabled) fBadBlksFrm->showForDisk(source->getID());
        // The disk's counter counts failed transfers, not blocks: the panel says which, and why it is
        // larger than the count of unreadable blocks an operation's box gives.
        fStatusPanels->setText(0, qs(trFmt("other_diskerrors", errors)));
        fStatus[0]->setToolTip(trq("other_diskerrors_hint"));
    } else {
        fStatusPanels->setText(0, {});  // no disk is read: no read errors to count
        fStatus[0]->setToolTip({});
    }
    uint64_t totalPhysical = 0, freePhysical = 0, totalSwap = 0, freeSwap = 0;
    if (GetMemoryStatus(totalPhysical, freePhysical, totalSwap, freeSwap)) {
        // On the results page the second panel holds the counts of what was found.
        if (fPage != WizardPage::Results)
            fStatusPanels->setText(
                1, qs(trFmt("other_freemem", FormatSizeOfTotal(static_cast<int64_t>(freePhysical),
                                                               static_cast<int64_t>(totalPhysical)))));
        // A machine without swap says so, not "0 B of 1 B".
        fStatusPanels->setText(
            2, totalSwap == 0
                   ? trq("other_noswap")
                   : qs(trFmt("other_freeswap", FormatSizeOfTotal(static_cast<int64_t>(freeSwap),
                                                                  static_cast<int64_t>(totalSwap)))));
    }
    // Each figure says what it counts; the errors of a search only once one ran.
    fStatusPanels->setText(3, fScanExists ? qs(trFmt("other_scanerrors", fRecovery->getFatalErrorCounter()))
                                          : QString());
    fStatusPanels->setText(4, qs(trFmt("other_loglines", Logger().messageCount())));
}

}  // namespace salvor
