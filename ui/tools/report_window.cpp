/*
 * Shows the report lines of a log file in a read-only text and lets the user save, print or copy
 * them. ShowReport and Openreport set fFileName; ExtractReport reads that file and replaces the
 * text. Saving, printing and copying work from the text and not from the file, so they give what
 * was last extracted even when the log has grown since. Printing finds the heading and the date by
 * their position, which ties printTo to the order in which ExtractReport writes them.
 */
#include "ui/tools/report_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "core/file_access.h"
#include "core/logger.h"
#include "ui/context_menu.h"
#include "ui/dialogs.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/tools/report_lines.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// stat follows symbolic links, so a link to a regular file counts; a directory, a device or a path
// that cannot be examined does not.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

QString nowText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

}  // namespace

TFormReport::TFormReport(IFileDialogs& fileDialogs, IAsker& asker, QWidget* parent)
    : QDialog(parent), fFileDialogs(fileDialogs), fAsker(asker) {
    setObjectName(QStringLiteral("TFormReport"));
    setHelpTopic(this, help::kScanReport);
    keepOnScreen(this);
    setWindowTitle(trq("frmreport_caption"));
    setModal(false);
    resize(760, 560);
    fMemo = new QPlainTextEdit(this);
    fMemo->setObjectName(QStringLiteral("RichMemo"));
    fMemo->setReadOnly(true);
    fMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    fMemo->setFont(font);

    auto* save = new QPushButton(trq("frmreport_btnsave"), this);
    save->setObjectName(QStringLiteral("ButtonSave"));
    auto* print = new QPushButton(trq("frmreport_btnprint"), this);
    print->setObjectName(QStringLiteral("ButtonPrint"));
    auto* open = new QPushButton(trq("frmreport_btnopen"), this);
    open->setObjectName(QStringLiteral("ButtonOpen"));
    connect(save, &QPushButton::clicked, this, [this] {
        Logger().Log(TLogLevel::Info, "TFormReport.ButtonSaveClick");
        SaveReport();
    });
    connect(print, &QPushButton::clicked, this, [this] {
        Logger().Log(TLogLevel::Info, "TFormReport.ButtonPrintClick");
        PrintReport();
    });
    connect(open, &QPushButton::clicked, this, [this] {
        Logger().Log(TLogLevel::Info, "TFormReport.ButtonOpenClick");
        Openreport();
    });

    fPopup = new QMenu(this);
    fPopup->setObjectName(QStringLiteral("PopupMenu1"));
    const auto item = [this](const char* name, const char* key, QKeySequence keys, auto slot) {
        QAction* a = fPopup->addAction(trq(key));
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);  // the short cuts work without the menu open
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    item("MenuItemCopy", "frmreport_popup_copy", QKeySequence::Copy, [this] { copyToClipboard(); });
    item("MenuItemSave", "frmreport_popup_save", QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        Logger().Log(TLogLevel::Info, "TFormReport.MenuItemSaveClick:");
        SaveReport();
    });
    item("MenuItemOpen", "frmreport_popup_open", QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        Logger().Log(TLogLevel::Info, "TFormReport.MenuItemImportClick:");
        Openreport();
    });
    item("MenuItemAutoUpdate", "frmreport_popup_autoupdate", QKeySequence(), [] {})->setVisible(false);
    item("MenuItemChangeFont", "frmreport_popup_changefont", QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
        Logger().Log(TLogLevel::Info, "TFormReport.MenuItemChangeFontClick");
        changeFont();
    });
    // The menu opens over the text; from the keyboard at the text cursor.
    auto* menu = new ContextMenu(fMemo, fPopup);
    menu->KeyboardPoint = [this]() -> std::optional<QPoint> {
        // When the text cursor is scrolled out of view the intersection is empty, and no point is
        // given rather than one outside the visible text.
        const QRect cursor = fMemo->cursorRect().intersected(fMemo->viewport()->rect());
        if (cursor.isEmpty()) return std::nullopt;
        return cursor.center();
    };

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(print);
    buttons->addWidget(open);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fMemo, 1);
    layout->addLayout(buttons);
}

void TFormReport::ShowReport(const std::string& fileName) {
    fFileName = fileName;
    Logger().LogFmt(TLogLevel::Info, "TFormReport.ShowReport: showing %s", fileName);
    if (!fileExists(fileName)) {
        Logger().LogFmt(TLogLevel::Error, "TFormReport.ShowReport: %s does not exist!", fileName);
        return;
    }
    // Shown before the reading, because ExtractReport gives the text the focus only when the
    // window is visible.
    show();
    raise();
    ExtractReport();
}

void TFormReport::ExtractReport() {
    Logger().LogFmt(TLogLevel::Info, "TFormReport.ExtractReport: LogFileName=%s", fFileName);
    if (!fileExists(fFileName)) {
        Logger().Log(TLogLevel::Error, "file does not exist!");
        return;
    }
    // Flushed before the read, so that lines the logger still holds back are in the file when the
    // running log is the one shown.
    Logger().FlushFileSinks();
    const ExtractedReport report = extractReportLines(fFileName);
    QString text;
    // The heading (printed large) and the date line, which printing leaves out.
    text += trq("frmreport_header") + QLatin1Char('\n');
    text += nowText() + QLatin1Char('\n');
    text += QLatin1Char('\n');
    for (const std::string& line : report.lines) text += qs(line) + QLatin1Char('\n');
    // After a read error the lines read so far stay in the text, and the error message takes the
    // place of the closing line, so that a partial report does not look complete.
    text += trq(report.error ? "frmreport_error" : "frmreport_footer1");
    fMemo->setPlainText(text);
    setWindowTitle(report.error
                       ? trq("frmreport_caption")
                       : trq("frmreport_caption") + QStringLiteral(" - ") + qs(ShortenPath(fFileName, 40)));
    if (isVisible()) fMemo->setFocus();
    Logger().LogFmt(TLogLevel::Info, "TFormReport.ExtractReport: done. Error=%d", report.error ? 1 : 0);
}

bool TFormReport::SaveReport() {
    if (fMemo->document()->isEmpty()) return false;
    Logger().Log(TLogLevel::Info, "TFormReport.Savereport");
    FileDialogRequest request;
    request.caption = salvor::tr("frmreport_savedlg_title");
    request.fileName =
        trFmt("frmreport_savedlg_filename", SanitizeFileName(us(QDateTime::currentDateTime().toString(
                                                QStringLiteral("yyyy-MM-dd hh-mm-ss"))))) +
        ".txt";
    request.filter = "Text files (*.txt);;All files (*)";
    std::string path = fFileDialogs.saveFile(request);
    if (path.empty()) return false;
    if (QString(qs(path)).endsWith(QLatin1Char('/'))) path.pop_back();
    // The search starts behind the last slash, so a dot in a folder name does not count as an
    // ending: "/tmp/a.d/report" becomes "/tmp/a.d/report.txt", while "/tmp/report.log" stays as it
    // is. Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole name is
    // searched.
    if (path.find('.', path.rfind('/') + 1) == std::string::npos) path += ".txt";
    Logger().LogFmt(TLogLevel::Info, "TFormReport.SaveReport: saving to %s", path);
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit, so a
    // failed save leaves an earlier file of that name untouched.
    QSaveFile file(qs(path));
    const QByteArray bytes = fMemo->toPlainText().toUtf8() + '\n';
    // The order matters: commit is reached only when the file opened and every byte was accepted.
    // A short write skips it, and the destructor then discards the temporary file.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok) {
        // Said, not swallowed: a report that was not written must not look saved.
        Logger().LogFmt(TLogLevel::Error, "TFormReport.SaveReport: %s could not be written: %s", path,
                        us(file.errorString()));
        fAsker.ask(salvor::tr("gui_Error"), trFmt("frmreport_savefailed", path, us(file.errorString())),
                   QuestionKind::Error, {{kResultOK, salvor::tr("gui_OK")}});
    }
    return ok;
}

void TFormReport::Openreport() {
    Logger().Log(TLogLevel::Info, "TFormReport.Openreport");
    FileDialogRequest request;
    request.caption = salvor::tr("frmreport_opendlg_title");
    request.filter = "Text files (*.txt *.log);;All files (*)";
    const std::string path = fFileDialogs.openFile(request);
    // Cancelling, or naming something that is not a regular file, leaves the present file name and
    // text as they were.
    if (path.empty() || !fileExists(path)) return;
    fFileName = path;
    ExtractReport();
}

void TFormReport::PrintReport() {
    if (fMemo->document()->isEmpty()) return;
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    printTo(printer);
}

// Measures the fonts on the printer, has layOutPages place the lines, then draws them in order.
// Returns 0 when the painter cannot start or the page is too small; otherwise at least 1, since
// the heading alone fills a page.
int32_t TFormReport::printTo(QPrinter& printer) {
    const QStringList lines = fMemo->toPlainText().split(QLatin1Char('\n'));
    if (lines.isEmpty()) return 0;
    Logger().LogFmt(TLogLevel::Info, "TFormReport.PrintReport: printing %d lines",
                    static_cast<int64_t>(lines.size()));
    QPainter painter;
    if (!painter.begin(&printer)) {
        Logger().Log(TLogLevel::Error, "TFormReport.PrintReport: the printer cannot be used");
        return 0;
    }
    QFont font = fMemo->font();
    // Print is three points smaller than the screen: 10 becomes 7. The test keeps the size above
    // zero, and leaves alone a font sized in pixels, whose pointSize() is -1.
    if (font.pointSize() > 3) font.setPointSize(font.pointSize() - 3);
    QFont heading = font;
    heading.setPointSize(16);
    heading.setBold(true);
    heading.setUnderline(true);
    painter.setFont(font);
    // Measured through the painter, so that the heights are in the printer's units, and only after
    // setFont, since fontMetrics describes the font set at that moment. The heading's height is
    // doubled to leave space beneath it.
    const int lineHeight = painter.fontMetrics().height();
    painter.setFont(heading);
    const int headingHeight = 2 * painter.fontMetrics().height();
    painter.setFont(font);
    const QRect page = painter.viewport();

    PageLayoutInput in;
    in.pageWidth = page.width();
    in.pageHeight = page.height();
    in.lineHeight = lineHeight;
    in.headingHeight = headingHeight;
    // The heading is the first line; the date line is not printed.
    in.lineCount = std::max<int32_t>(0, static_cast<int32_t>(lines.size()) - 2);
    const PageLayout layout = layOutPages(in);
    if (!layout.fits) {
        painter.end();
        Logger().Log(TLogLevel::Error, "TFormReport.PrintReport: the page cannot hold ten lines");
        return 0;
    }
    // Draws "page/pages" right-aligned in the bottom margin, half a line below the text area. On a
    // page 1000 high with a bottom margin of 80 and lines of 20, the text ends by 920 and the
    // number starts at 930. It uses the painter's current font, so the body font must be set when
    // it is called.
    const auto footer = [&](int32_t pageIndex) {
        const QRect box(0, page.height() - layout.bottom + lineHeight / 2, page.width() - layout.right,
                        lineHeight);
        painter.drawText(box, Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("%1/%2").arg(pageIndex + 1).arg(layout.pageCount));
    };
    footer(0);
    painter.setFont(heading);
    painter.drawText(QRect(layout.left, layout.top, page.width() - layout.left - layout.right, headingHeight),
                     Qt::AlignLeft | Qt::AlignTop, lines.front());
    painter.setFont(font);
    int32_t current = 0;
    for (int32_t i = 0; i < in.lineCount; ++i) {
        const PageLayout::Placed& at = layout.lines[static_cast<size_t>(i)];
        // layOutPages raises the page by at most one from one line to the next, so a single
        // newPage always reaches the page wanted.
        if (at.page != current) {
            printer.newPage();
            current = at.page;
            footer(current);
        }
        // drawText with a point takes the baseline, while at.y is the line's top; the ascent makes
        // up the difference. Without it the first line would reach into the top margin.
        painter.drawText(QPoint(layout.left, at.y + painter.fontMetrics().ascent()), lines[i + 2]);
    }
    painter.end();
    Logger().Log(TLogLevel::Info, "TFormReport.PrintReport: done");
    return layout.pageCount;
}

void TFormReport::copyToClipboard() {
    Logger().Log(TLogLevel::Info, "TFormReport.MenuItemCopyClick: copying to clipboard");
    // With nothing selected the whole text is copied, heading and date included.
    const QString selected = fMemo->textCursor().selectedText();
    // A selection across lines holds paragraph separators in place of the line ends.
    QString text = selected.isEmpty() ? fMemo->toPlainText() : selected;
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QApplication::clipboard()->setText(text);
}

void TFormReport::changeFont() {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, fMemo->font(), this);
    // A cancelled dialog leaves the font alone. The chosen font also affects printing, because
    // printTo derives the body font from the one set here.
    if (ok) fMemo->setFont(font);
}

void TFormReport::closeEvent(QCloseEvent* event) {
    // The window is hidden and the close event refused, so the object keeps its text and font for
    // the next ShowReport.
    hide();
    event->ignore();
}

void TFormReport::contextMenuEvent(QContextMenuEvent* event) {
    // Serves the window's area around the text; over the text, the ContextMenu made in the
    // constructor handles the same menu.
    fPopup->popup(event->globalPos());
}

}  // namespace salvor
