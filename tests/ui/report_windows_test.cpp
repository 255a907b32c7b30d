// The scan report (the REPORT lines of a log file, saved, printed, copied) and the wipe report window.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/settings_sandbox.h"  // tests/core
#include "core/stream.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/report_lines.h"
#include "ui/tools/report_window.h"
#include "ui/tools/wipe_report_window.h"

using namespace salvor;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A logger that writes the file a running program writes, with its lines' real layout.
struct FileLogger {
    std::unique_ptr<TLogger> previous;
    explicit FileLogger(const std::string& path) {
        auto logger = std::make_unique<TLogger>();
        logger->SetLevel(TLogLevel::Debug);
        previous = SetGlobalLogger(std::move(logger));
        AddTextFileSink(path, false, true);
    }
    ~FileLogger() { SetGlobalLogger(std::move(previous)); }
};

}  // namespace

TEST(ReportLines, KeepsReportTextsAndTheirContinuationsOnly) {
    struct Case {
        const char* line;
        bool kept;
    };
    // In order: each line is judged after the ones above it.
    const Case cases[] = {
        {"short", false},  // nothing kept before the first REPORT line
        {"12:00:01  1234      DEBUG   : reading", false},
        {"a line of a DEBUG text", false},
        {"12:00:02  1234      REPORT  : scan started", true},
        {"second line of that REPORT text", true},
        {"", true},
        {"12:00:03  1234      INFO    : listing folder", false},
        {"evil name with a line break", false},
        {"12:00:05  1234      REPORT  : scan finished", true},
        {"9:05:03 AM  REPORT  : a 12-hour time stamp is no time stamp", true},
    };
    ReportLineFilter filter;
    for (const Case& c : cases) EXPECT_EQ(filter.keep(c.line), c.kept) << c.line;
}

// A text of several lines logged at INFO puts nothing into the report, even when a name in it holds a
// line break and what looks like a REPORT line; a REPORT text of several lines comes whole.
TEST(ReportLines, ReadsTheLogAsTheProgramWritesIt) {
    test::TempFolder folder;
    const std::string log = folder.path() + "/run.log";
    {
        FileLogger logger(log);
        Logger().Log(TLogLevel::Debug, "hex dump\n00 01 02");
        Logger().Log(TLogLevel::Report, "volume: data\nsize: 42 bytes");
        Logger().LogFmt(TLogLevel::Info, "listing %s", std::string("evil\n12:00:00  1  REPORT  : forged"));
        Logger().Log(TLogLevel::Report, "scan finished");
    }
    const ExtractedReport report = extractReportLines(log);
    EXPECT_FALSE(report.error);
    ASSERT_EQ(report.lines.size(), 3u) << readText(log);
    EXPECT_NE(report.lines[0].find("REPORT  : volume: data"), std::string::npos);
    EXPECT_EQ(report.lines[1], "size: 42 bytes");
    EXPECT_NE(report.lines[2].find("scan finished"), std::string::npos);
    EXPECT_TRUE(extractReportLines(folder.path() + "/none.log").error);
}

TEST(ReportLines, PagesHoldWhatTheirPageCountSays) {
    struct Case {
        PageLayoutInput in;
        int pages;
    };
    const Case cases[] = {
        // 1000 high: margins 50 and 80, 870 usable; 29 lines of 30 fit, the heading takes 60.
        {{800, 1000, 30, 60, 27}, 1},
        {{800, 1000, 30, 60, 28}, 2},  // the page count from 870 div 30 alone would say 1
        {{800, 1000, 30, 60, 0}, 1},
        {{800, 1000, 29, 60, 200}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.lineCount);
        const PageLayout layout = layOutPages(c.in);
        ASSERT_TRUE(layout.fits);
        EXPECT_EQ(layout.pageCount, c.pages);
        for (const auto& line : layout.lines) {
            EXPECT_GE(line.y, layout.top);
            EXPECT_LE(line.y + c.in.lineHeight, c.in.pageHeight - layout.bottom);
            EXPECT_LT(line.page, layout.pageCount);
        }
    }
    EXPECT_FALSE(layOutPages({800, 100, 30, 60, 5}).fits);  // ten lines do not fit: nothing is printed
}

struct ReportWindowFixture : ::testing::Test {
    test::TempFolder folder;
    std::string log = folder.path() + "/run.log";
    ScriptedAsker asker;
    ScriptedFileDialogs files;

    void SetUp() override {
        Language().setliffoldername("lang");
        FileLogger logger(log);
        Logger().Log(TLogLevel::Debug, "not in the report");
        for (int i = 0; i < 150; ++i)
            Logger().LogFmt(TLogLevel::Report, "report line %d", static_cast<int64_t>(i));
    }
};

TEST_F(ReportWindowFixture, ShowsSavesCopiesAndPrintsTheReport) {
    TFormReport form(files, asker);
    form.ShowReport(folder.path() + "/missing.log");
    EXPECT_FALSE(form.isVisible());
    form.ShowReport(log);
    ASSERT_TRUE(form.isVisible());
    const QString text = form.memo()->toPlainText();
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3 + 150 + 1);  // heading, date, blank line, the lines, the closing line
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("REPORT  : report line 0")));
    EXPECT_FALSE(text.contains(QStringLiteral("not in the report")));
    EXPECT_TRUE(form.windowTitle().contains(QStringLiteral("run.log")));

    // Saved as shown.
    const std::string saved = folder.path() + "/report.txt";
    files.queuePath(saved);
    ASSERT_TRUE(form.SaveReport());
    EXPECT_EQ(readText(saved), text.toStdString() + "\n");
    // A report that cannot be written is said.
    files.queuePath(folder.path() + "/no/such/folder/report.txt");
    EXPECT_FALSE(form.SaveReport());
    ASSERT_EQ(asker.asked().size(), 1u);
    EXPECT_EQ(asker.asked().back().kind, QuestionKind::Error);

    // Copy: the selection, else everything.
    form.copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    QTextCursor cursor(form.memo()->document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor);
    form.memo()->setTextCursor(cursor);
    form.copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), lines[3] + QLatin1Char('\n'));

    // Printed to a PDF: as many pages as the footers count.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string pdf = folder.path() + "/report.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf));
    const int32_t pages = form.printTo(printer);
    EXPECT_GE(pages, 2);
    const std::string bytes = readText(pdf);
    int pdfPages = 0;
    for (size_t at = bytes.find("/Type /Page"); at != std::string::npos;
         at = bytes.find("/Type /Page", at + 1))
        if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pdfPages;
    EXPECT_EQ(pdfPages, pages);

    // Another log file, opened by the user.
    const std::string other = folder.path() + "/other.log";
    {
        FileLogger logger(other);
        Logger().Log(TLogLevel::Report, "the other run");
    }
    files.queuePath(other);
    form.Openreport();
    EXPECT_EQ(form.fileName(), other);
    EXPECT_TRUE(form.memo()->toPlainText().contains(QStringLiteral("the other run")));
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST(WipeReportWindow, ShowsAndSavesTheReportAsWritten) {
    Language().setliffoldername("lang");
    test::TempFolder folder;
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    TFormWipeReport form(files, asker);
    form.setDesktop(&desktop);
    const std::string report = "Volume: data\r\nfile.txt   42 bytes   wiped\r\n";
    TCustomMemoryStream stream(report.data(), static_cast<int64_t>(report.size()));
    form.loadReport(&stream, "01-02-2024 10-11-12");
    EXPECT_EQ(form.memo()->toPlainText(), QStringLiteral("Volume: data\nfile.txt   42 bytes   wiped\n"));
    EXPECT_NE(form.proposedFileName().find("01-02-2024 10-11-12"), std::string::npos);
    EXPECT_EQ(form.proposedFileName().find('/'), std::string::npos);

    const std::string saved = folder.path() + "/wipe.txt";
    files.queuePath(saved);
    ASSERT_TRUE(form.saveReport());
    EXPECT_EQ(readText(saved), report);  // the bytes as the wipe wrote them
    ASSERT_EQ(desktop.opened().size(), 1u);
    EXPECT_EQ(desktop.opened().front(), folder.path() + "/");

    // An empty report leaves no file and opens nothing, and says why.
    TCustomMemoryStream empty;
    form.loadReport(&empty, "01-02-2024 10-11-12");
    EXPECT_TRUE(form.memo()->toPlainText().isEmpty());
    files.queuePath(folder.path() + "/empty.txt");
    EXPECT_FALSE(form.saveReport());
    EXPECT_FALSE(std::ifstream(folder.path() + "/empty.txt").good());
    EXPECT_EQ(desktop.opened().size(), 1u);
    ASSERT_EQ(asker.asked().size(), 1u);
    EXPECT_EQ(asker.asked().back().kind, QuestionKind::Error);
}

// Without a log file the window says there is no report instead of showing an empty one.
TEST(ReportWindow, TheMainWindowsActionWithoutALogFileSaysSo) {
    test::CapturedLog log;  // no file sink
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Language().setliffoldername("lang");
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    TForm1 window(asker, files);
    ASSERT_TRUE(window.createToolWindow("TFormReport"));
    ASSERT_TRUE(window.createToolWindow("TFormWipeReport"));
    EXPECT_FALSE(window.createToolWindow("TSomethingElse"));
    window.action("ActionViewScanReport")->trigger();
    ASSERT_EQ(asker.asked().size(), 1u);
    EXPECT_EQ(asker.asked().front().kind, QuestionKind::Information);
    EXPECT_FALSE(window.reportForm()->isVisible());
}
