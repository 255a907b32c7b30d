// The help page beside the program, read as a user reads it from the window: F1 in every wizard page and
// every tool window, and the Help buttons of the options dialog and the RAID dialog, open it at the
// section that describes where they were pressed, and that section is there; every menu path the page
// names ("File > Open image") is an entry of the window's menu bar as the menus show it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/options_model.h"
#include "ui/progress_dialog.h"
#include "ui/raid_sets.h"
#include "ui/tools/bad_block_notice.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/tools/properties_window.h"
#include "ui/tools/raid_dialog.h"
#include "ui/tools/remote_window.h"
#include "ui/tools/report_window.h"
#include "ui/tools/smart_window.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

const std::filesystem::path kHelpPage = std::filesystem::path(SALVOR_SOURCE_DIR) / "ui/help/index.html";

std::string pageText() {
    std::ifstream in(kHelpPage);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> sectionsOf(const std::string& page) {
    std::set<std::string> ids;
    static const QRegularExpression id(QStringLiteral(R"re(\sid="([^"]+)")re"));
    for (auto m = id.globalMatch(QString::fromStdString(page)); m.hasNext();)
        ids.insert(m.next().captured(1).toStdString());
    return ids;
}

// The window with the program's help page beside it, and the sections that page has.
struct HelpSession : test::WindowSession {
    std::set<std::string> sections = sectionsOf(pageText());

    HelpSession() : WindowSession({{"optionsform", "expertMode", true}}) {
        const std::filesystem::path help = std::filesystem::path(sandbox.appDir()) / "help";
        std::filesystem::create_directories(help);
        std::filesystem::copy_file(kHelpPage, help / "index.html");
    }

    // The section the last address opened points at; "" when nothing was opened since count.
    std::string openedSection(size_t count) const {
        if (desktop.opened().size() != count + 1)
            return "<" + std::to_string(desktop.opened().size() - count) + " opened>";
        const std::string& address = desktop.opened().back();
        const size_t hash = address.find('#');
        return hash == std::string::npos ? std::string() : address.substr(hash + 1);
    }

    // F1 where the keyboard is in the window; the section opened.
    std::string pressF1(QWidget* window) {
        window->activateWindow();
        test::settle();
        const size_t count = desktop.opened().size();
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_F1);
        test::settle();
        return openedSection(count);
    }

    std::string clickHelp(QPushButton* button) {
        const size_t count = desktop.opened().size();
        QTest::mouseClick(button, Qt::LeftButton);
        test::settle();
        return openedSection(count);
    }
};

// The menu entry's text as the menu shows it: without the '&' of its Alt letter.
QString shown(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

}  // namespace

TEST(HelpPage, EveryPageAndToolWindowOpensItsOwnSection) {
    HelpSession s;
    TForm1& w = *s.window;
    ASSERT_GT(s.sections.size(), 20u);

    // The wizard's pages: F1 where the keyboard is on the page.
    const std::pair<WizardPage, const char*> pages[] = {
        {WizardPage::Welcome, "welcome"},        {WizardPage::MediaType, "media"},
        {WizardPage::SelectVolume, "volume"},    {WizardPage::SelectSaveVolume, "save-folder"},
        {WizardPage::Scenario, "scenario"},      {WizardPage::Check, "check"},
        {WizardPage::Results, "results"},        {WizardPage::DiskTools, "disk-tools"},
        {WizardPage::Diagnostics, "diagnostics"}};
    for (const auto& [page, section] : pages) {
        SCOPED_TRACE(section);
        w.showPage(page);
        EXPECT_EQ(s.pressF1(&w), section);
        EXPECT_TRUE(s.sections.count(section));
    }

    // The tool windows, each shown as the program shows it: F1 in it.
    for (const char* name : {"TFormReport", "TFormWipeReport", "TFormProperties", "TRAIDForm",
                             "TFormDiskViewer", "TFormDiskInfo", "TViewerForm", "TremoteRecFrm"})
        ASSERT_TRUE(w.createToolWindow(name)) << name;
    w.showSmartWindow(nullptr);
    w.smartForm()->hide();
    const std::pair<QWidget*, const char*> windows[] = {{w.reportForm(), "scan-report"},
                                                        {w.wipeReportForm(), "wipe-report"},
                                                        {w.propertiesForm(), "properties"},
                                                        {w.raidSets().form(), "raid"},
                                                        {w.diskViewer(), "disk-viewer"},
                                                        {w.diskInfo(), "disk-info"},
                                                        {w.fileViewer(), "file-viewer"},
                                                        {w.remoteRecForm(), "remote-recovery"},
                                                        {w.smartForm(), "smart"},
                                                        {w.progressForm(), "progress"},
                                                        {w.badBlockNotice(), "bad-blocks-notice"}};
    for (const auto& [window, section] : windows) {
        SCOPED_TRACE(section);
        ASSERT_NE(window, nullptr);
        window->show();
        EXPECT_EQ(s.pressF1(window), section);
        EXPECT_TRUE(s.sections.count(section));
        window->hide();
    }

    // The RAID dialog's Help button.
    TRAIDForm* raid = w.raidSets().form();
    raid->show();
    raid->activateWindow();
    test::settle();
    ASSERT_TRUE(raid->helpButton()->isVisible());
    EXPECT_EQ(s.clickHelp(raid->helpButton()), "raid");
    raid->hide();

    // The options dialog (F12): each page chosen in its tree, then its Help button, or F1.
    w.showPage(WizardPage::Welcome);
    w.activateWindow();
    test::settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    test::settle();
    TOptionsForm* options = w.optionsForm();
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(options->isVisible());
    auto* tree = options->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    auto* help = options->findChild<QPushButton*>(QStringLiteral("BitBtnHelp"));
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(help, nullptr);
    size_t pagesSeen = 0;
    for (const OptionsPageSpec& spec : kOptionsPages) {
        SCOPED_TRACE(spec.name);
        const QList<QTreeWidgetItem*> items = tree->findItems(trq(spec.captionKey), Qt::MatchRecursive);
        if (items.isEmpty()) continue;  // a page its switch hides
        const QRect row = tree->visualItemRect(items.front());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
        test::settle();
        const std::string section = s.clickHelp(help);
        EXPECT_EQ(section.rfind("options-", 0), 0u) << section;
        EXPECT_TRUE(s.sections.count(section)) << section;
        EXPECT_EQ(s.pressF1(options), section);
        ++pagesSeen;
    }
    EXPECT_GE(pagesSeen, 7u);
    options->hide();
}

// Every "Menu > Entry" of the page is marked as one, and is an entry of that menu as the window shows it
// (expert mode on, so that the Expert menu is there); the page has no other "... > ...".
TEST(HelpPage, NamesOnlyMenuEntriesTheWindowHas) {
    HelpSession s;
    QMenuBar* bar = s.window->menuBar();
    std::map<QString, QStringList> entries;  // menu title -> entries, as shown
    for (QAction* title : bar->actions()) {
        if (!title->menu() || !title->isVisible()) continue;
        for (QAction* a : title->menu()->actions())
            if (!a->isSeparator()) entries[shown(title->text())].push_back(shown(a->text()));
    }
    ASSERT_TRUE(entries.count(QStringLiteral("Expert")));

    QString page = QString::fromStdString(pageText());
    static const QRegularExpression path(QStringLiteral(R"re(<kbd class="menu">([^<]*)</kbd>)re"));
    int paths = 0;
    for (auto m = path.globalMatch(page); m.hasNext();) {
        const QStringList steps = m.next().captured(1).split(QStringLiteral(" &gt; "));
        SCOPED_TRACE(steps.join(QStringLiteral(" > ")).toStdString());
        ASSERT_TRUE(entries.count(steps[0]));
        if (steps.size() == 2) {
            EXPECT_TRUE(entries[steps[0]].contains(steps[1]));
        }
        EXPECT_LE(steps.size(), 2);
        ++paths;
    }
    EXPECT_GT(paths, 10);
    page.remove(path);
    const qsizetype unmarked = page.indexOf(QStringLiteral(" &gt; "));
    EXPECT_EQ(unmarked, -1) << "a menu path the test does not see: "
                            << page.mid(unmarked - 40, 80).toStdString();
}
