// The main window's reports and item windows: the scan report of the running log file, the report of an
// item wipe, and the properties of the item selected.

#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>

#include "core/logger.h"
#include "engine/recovery.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/raid_sets.h"
#include "ui/result_models.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/tools/properties_window.h"
#include "ui/tools/report_window.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"

namespace salvor {

bool TForm1::createToolWindow(const std::string& name) {
    // Windows are asked for by class name, and an unknown name gives false. Apart from the remote
    // window, which checks for itself, the forms made here with new are made afresh at each call,
    // so callers test the pointer first; a second report window would also connect its action
    // twice.
    if (name == "TremoteRecFrm") return createRemoteRecoveryWindow();
    if (name == "TFormReport") {
        fReportForm = new TFormReport(fFileDialogs, fAsker, this);
        fReportForm->hide();
        connect(action("ActionViewScanReport"), &QAction::triggered, this, &TForm1::viewScanReportAction);
        return true;
    }
    if (name == "TFormWipeReport") {
        fWipeReportForm = new TFormWipeReport(fFileDialogs, fAsker, this);
        fWipeReportForm->setDesktop(fDesktop);
        fWipeReportForm->hide();
        return true;
    }
    if (name == "TFormProperties") {
        fPropertiesForm = new TFormProperties(fAsker, this);
        // The window reports when it takes and when it lets go of an item, and the engine is told
        // that its root item is in use for that time. The engine may be absent, hence the test.
        fPropertiesForm->setTreeHolder([this](bool hold) {
            if (fRecovery) fRecovery->setRootItemInUse(hold);
        });
        return true;
    }
    if (name == "TRAIDForm") {
        raidSets().createForm();
        return true;
    }
    if (name == "TFormDiskViewer") {
        makeDiskViewer();
        fDiskViewer->hide();
        return true;
    }
    if (name == "TFormDiskInfo") {
        fDiskInfo = std::make_unique<TFormDiskInfo>(this);
        fDiskInfo->hide();
        return true;
    }
    if (name == "TViewerForm") {
        fFileViewer = std::make_unique<TViewerForm>(this);
        fFileViewer->hide();
        return true;
    }
    return false;
}

void TForm1::forgetItemWindows() {
    // Called by ClearResults before the item tree is deleted, so that neither window keeps a
    // pointer into it. Windows not made yet are skipped.
    if (fPropertiesForm) fPropertiesForm->forgetItem();
    if (fFileViewer) fFileViewer->forgetStream();
}

void TForm1::viewScanReportAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionViewScanReportExecute");
    if (!fReportForm) createToolWindow("TFormReport");
    // Without a log file (-nologfile) there is nothing to draw the report from: said, not shown empty.
    const auto* sink =
        dynamic_cast<const TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    if (!sink || sink->fileName().empty()) {
        fAsker.ask(salvor::tr("gui_Information"), salvor::tr("frmreport_nologfile"),
                   QuestionKind::Information, {{kResultOK, salvor::tr("gui_OK")}});
        return;
    }
    // The report window reads the log by its file name, so lines still buffered in the sinks must
    // reach the file first.
    Logger().FlushFileSinks();
    fReportForm->ShowReport(sink->fileName());
}

}  // namespace salvor
