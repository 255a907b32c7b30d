// The main window's reports: the scan report of the running log file and the report of an item wipe.

#include "core/logger.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/report_window.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"

namespace salvor {

bool TForm1::createToolWindow(const std::string& name) {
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
    return false;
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
    Logger().FlushFileSinks();
    fReportForm->ShowReport(sink->fileName());
}

}  // namespace salvor
