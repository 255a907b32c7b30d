// The tool windows on a small screen (Qt's offscreen screen is 800 x 600 pixels): each, shown as the
// program shows it, lies wholly on the screen, however large it makes itself and wherever the main window
// stands; and the RAID dialog's type box shows each type's name whole.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/raid_sets.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/tools/properties_window.h"
#include "ui/tools/raid_dialog.h"
#include "ui/tools/raid_products_text.h"  // tests/ui
#include "ui/tools/remote_window.h"
#include "ui/tools/report_window.h"
#include "ui/tools/smart_window.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

TEST(ToolWindows, StayOnTheScreen) {
    test::WindowSession s;
    TForm1& w = *s.window;
    const QRect area = w.screen()->availableGeometry();
    ASSERT_LT(area.width(), 1024);
    // The main window in the screen's lower right corner, as a user may have put it.
    w.move(area.right() - 250, area.bottom() - 200);
    test::settle();
    for (const char* name : {"TFormReport", "TFormWipeReport", "TFormProperties", "TRAIDForm",
                             "TFormDiskViewer", "TFormDiskInfo", "TViewerForm", "TremoteRecFrm"})
        ASSERT_TRUE(w.createToolWindow(name)) << name;
    w.showSmartWindow(nullptr);
    const std::pair<QWidget*, const char*> windows[] = {
        {w.fileViewer(), "file viewer"},        {w.diskViewer(), "disk viewer"},
        {w.diskInfo(), "disk information"},     {w.propertiesForm(), "properties"},
        {w.reportForm(), "scan report"},        {w.wipeReportForm(), "wipe report"},
        {w.remoteRecForm(), "remote recovery"}, {w.smartForm(), "SMART values"},
        {w.optionsForm(), "options"},           {w.raidSets().form(), "RAID dialog"}};
    for (const auto& [window, what] : windows) {
        SCOPED_TRACE(what);
        ASSERT_NE(window, nullptr);
        window->show();
        test::settle();
        const QRect at = window->frameGeometry();
        EXPECT_TRUE(area.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
        window->hide();
        test::settle();
    }
}

TEST(ToolWindows, TheRaidTypeBoxShowsEveryTypeWhole) {
    test::WindowSession s;
    s.window->raidSets().createForm(test::raidProductsText());
    TRAIDForm* form = s.window->raidSets().form();
    form->show();
    test::settle();
    QComboBox* box = form->typeBox();
    ASSERT_GT(box->count(), 1);
    for (int i = 0; i < box->count(); ++i) {
        SCOPED_TRACE(box->itemText(i).toStdString());
        box->setCurrentIndex(i);
        test::settle();
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.currentText = box->currentText();
        const QRect field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->currentText()));
    }
    form->hide();
}
