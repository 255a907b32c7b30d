/*
 * Shows a wipe report from a stream in a read-only text box and saves it to a file the user picks.
 * loadReport remembers the stream and the date; saveReport later reads the same stream again from
 * its start, so the file gets the original bytes and not the displayed text. The stream therefore
 * has to stay alive as long as the user can save. Failures while loading go to the log only, while
 * those on saving are also told to the user.
 */
#include "ui/tools/wipe_report_window.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <vector>

#include "core/data_folders.h"
#include "core/file_access.h"
#include "core/logger.h"
#include "core/stream.h"
#include "ui/dialogs.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/qt_dialogs.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// The whole stream from its start; the report is text of a few lines per item.
std::string readWhole(TStream& stream) {
    // Rewinds first, because an earlier call leaves the stream at its end. Reading stops at a
    // count of 0 or less: 100000 bytes come as 65536, then 34464, then 0.
    std::string bytes;
    stream.Seek(0, SeekOrigin::Beginning);
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const int64_t n = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (n <= 0) break;
        bytes.append(chunk.data(), static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace

TFormWipeReport::TFormWipeReport(IFileDialogs& fileDialogs, IAsker& asker, QWidget* parent)
    : QDialog(parent), fFileDialogs(fileDialogs), fAsker(asker) {
    setObjectName(QStringLiteral("TFormWipeReport"));
    setHelpTopic(this, help::kWipeReport);
    keepOnScreen(this);
    setWindowTitle(trq("wipe_reportformcaption"));
    resize(640, 420);
    fMemo = new QPlainTextEdit(this);
    fMemo->setObjectName(QStringLiteral("Memo1"));
    fMemo->setReadOnly(true);
    fMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* save = new QPushButton(trq("wipe_savereport"), this);
    save->setObjectName(QStringLiteral("ButtonSaveReport"));
    auto* close = new QPushButton(trq("wipe_close"), this);
    close->setObjectName(QStringLiteral("ButtonClose"));
    // Enter closes the window instead of opening the save dialog.
    close->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this] { saveReport(); });
    connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fMemo, 1);
    layout->addLayout(buttons);
}

TFormWipeReport::~TFormWipeReport() = default;

int TFormWipeReport::ShowModalReport(TStream* stream, const std::string& wipeDate) {
    loadReport(stream, wipeDate);
    return exec();
}

// With no stream the box is emptied, and a later save reports an empty report. If reading throws,
// the box stays empty but fStream is kept, so saving tries the read again.
void TFormWipeReport::loadReport(TStream* stream, const std::string& wipeDate) {
    fStream = stream;
    fWipeDate = wipeDate;
    Logger().LogFmt(TLogLevel::Info, "TFormWipeReport.ShowModalReport: Stream.size=%d; wipeDate=%s",
                    stream ? stream->getSize() : 0, wipeDate);
    fMemo->clear();
    if (!stream) return;
    try {
        QString text = qs(readWhole(*stream));
        // Only the display loses its carriage returns; the saved file keeps them.
        text.remove(QLatin1Char('\r'));
        fMemo->setPlainText(text);
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Warning, "TFormWipeReport: the report cannot be read: %s",
                        std::string(e.what()));
    }
}

std::string TFormWipeReport::proposedFileName() const {
    // The date becomes part of a file name, so the finished text is sanitized as a whole.
    return SanitizeFileName(trFmt("wipe_report_filename", fWipeDate));
}

bool TFormWipeReport::saveReport() {
    FileDialogRequest request;
    request.caption = salvor::tr("other_choosedestfolder");
    request.folder = GetHomeDir();
    request.fileName = proposedFileName();
    request.filter = "Text files (*.txt);;All files (*)";
    // Trailing slashes are cut off below: "/home/u/" becomes "/home/u", while a lone "/" stays.
    std::string path = fFileDialogs.saveFile(request);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    Logger().LogFmt(TLogLevel::Info, "TFormWipeReport.ButtonSaveReportClick: saving wipe report to %s", path);
    std::string bytes;
    QString why;
    try {
        // If this throws, bytes stays empty, the write is skipped and why holds the message for
        // the user.
        if (fStream) bytes = readWhole(*fStream);
    } catch (const std::exception& e) {
        why = qs(e.what());
    }
    bool ok = false;
    if (!bytes.empty()) {
        // Written whole or not at all: an empty or broken report leaves no file behind.
        QSaveFile file(qs(path));
        // Each step runs only if the one before succeeded. Without commit, QSaveFile discards its
        // temporary file and leaves an existing target as it was.
        ok = file.open(QIODevice::WriteOnly) &&
             file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                 static_cast<qint64>(bytes.size()) &&
             file.commit();
        if (!ok) why = file.errorString();
    }
    if (!ok) {
        Logger().LogFmt(TLogLevel::Error,
                        "TFormWipeReport.ButtonSaveReportClick: Error saving files to %s, bytesCopied=%d",
                        path, static_cast<int64_t>(0));
        // An empty why at this point means that the stream was missing or held nothing, which has
        // a text of its own.
        fAsker.ask(salvor::tr("gui_Error"),
                   trFmt("wipe_savefailed", path, why.isEmpty() ? salvor::tr("wipe_reportempty") : us(why)),
                   QuestionKind::Error, {{kResultOK, salvor::tr("gui_OK")}});
        return false;
    }
    giveBackToInvokingUser(path);
    // The system desktop is created on the first save that needs it and then kept for later ones.
    if (!fDesktop) {
        if (!fOwnDesktop) fOwnDesktop = std::make_unique<SystemDesktop>();
        fDesktop = fOwnDesktop.get();
    }
    // Opens the folder: for "/home/u/r.txt" the last slash is at 7, so the first 8 characters,
    // "/home/u/", are passed on.
    openOrSay(*fDesktop, fAsker, path.substr(0, path.rfind('/') + 1));
    return true;
}

}  // namespace salvor
