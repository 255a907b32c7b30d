/*
 * Tells the user about a disk's bad blocks in a small window that stays on top, with a label
 * acting as a link to a help address from the settings. showForDisk decides whether the notice
 * appears. The event filter turns mouse and key events on the label into lblclickhereClick, which
 * passes the address through badBlockLinkToOpen before the launcher gets it.
 */
#include "ui/tools/bad_block_notice.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "core/logger.h"
#include "platform/shell.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

std::optional<std::string> badBlockLinkToOpen(const std::string& configured) {
    // A setting is text anyone with the settings file can change: only a web address is handed on, and
    // it is handed on whole as one argument.
    for (const char c : configured)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return std::nullopt;
    const QUrl url(qs(configured), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    // Gives back the configured text itself, not QUrl's rewritten form of it.
    return configured;
}

TBadBlksFrm::TBadBlksFrm(Launcher launcher, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), fLauncher(std::move(launcher)) {
    setObjectName(QStringLiteral("TBadBlksFrm"));
    setHelpTopic(this, help::kBadBlocksNotice);
    keepOnScreen(this);
    setModal(false);
    setWindowTitle(trq("gui_Information"));
    // A launcher passed in is used as it is; this default stands in for an empty one. It turns an
    // exception into a log line and false, because the call comes from a Qt event handler, which
    // exceptions must not leave.
    if (!fLauncher)
        fLauncher = [](const std::string& address) {
            try {
                return OpenURL(address, true);
            } catch (const std::exception& e) {
                Logger().LogFmt(TLogLevel::Warning, "the help address could not be opened: %s", e.what());
                return false;
            }
        };
    auto* layout = new QVBoxLayout(this);
    // The window takes the size its layout asks for and cannot be resized by the user, so it
    // follows the length of the translated texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QPixmap picture = LoadImageAsBitmap("badblk_popup");
    // Without a picture of the program's own: the desktop's warning sign.
    if (picture.isNull()) picture = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48);
    if (!picture.isNull()) {
        auto* top = new QLabel(this);
        top->setObjectName(QStringLiteral("ImageTop"));
        top->setPixmap(picture);
        top->setAlignment(Qt::AlignCenter);
        layout->addWidget(top);
    }
    auto* info = new QLabel(trq("badblocks_popup"), this);
    info->setObjectName(QStringLiteral("lblinfotext"));
    info->setAlignment(Qt::AlignCenter);
    info->setWordWrap(true);
    // A word-wrapped label could otherwise settle on a narrow, tall shape, and the window's size
    // depends on it.
    info->setMinimumWidth(320);
    layout->addWidget(info);
    auto bevel = [this, layout] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        layout->addWidget(line);
    };
    bevel();
    // The default text contains blanks, so badBlockLinkToOpen refuses it and a click without a
    // configured address just writes a log line.
    fClickURL = settingText("badblkspopup", "clickHereURL", "no URL in cfg defined!");
    Logger().LogFmt(TLogLevel::Info, "TBadBlksFrm.FormCreate: ClickURL = %s", fClickURL);
    fLink = new QLabel(trq("badblocks_clickhere"), this);
    fLink->setObjectName(QStringLiteral("lblclickhere"));
    fLink->setAlignment(Qt::AlignCenter);
    fLink->setWordWrap(true);
    fLink->setToolTip(qs(fClickURL));
    // A label takes no keyboard focus by default; without this the key handling in eventFilter
    // would not be reached.
    fLink->setFocusPolicy(Qt::StrongFocus);
    fLink->setAccessibleName(trq("badblocks_clickhere"));
    QFont underlined = fLink->font();
    underlined.setUnderline(true);
    fLink->setFont(underlined);
    // QLabel has no clicked signal, so the dialog watches the label's events itself.
    fLink->installEventFilter(this);
    layout->addWidget(fLink);
    bevel();
}

bool TBadBlksFrm::showForDisk(const std::string& diskId) {
    // Once per disk: a notice closed by the user stays closed while the same disk keeps failing.
    if (isVisible() || !fShownFor.insert(diskId).second) return false;
    show();
    raise();
    return true;
}

void TBadBlksFrm::lblclickhereClick() {
    const std::optional<std::string> address = badBlockLinkToOpen(fClickURL);
    if (!address) {
        Logger().LogFmt(TLogLevel::Info, "TBadBlksFrm: no web address to open (%s)", fClickURL);
        return;
    }
    fLauncher(*address);
}

bool TBadBlksFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fLink) {
        switch (event->type()) {
        case QEvent::Enter: {
            QPalette p = fLink->palette();
            // Changes a copy of the label's palette to the highlight colour; the Leave case puts
            // the dialog's own palette back.
            p.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
            fLink->setPalette(p);
            fLink->setCursor(Qt::PointingHandCursor);
            break;
        }
        case QEvent::Leave:
            fLink->setPalette(palette());
            fLink->unsetCursor();
            break;
        // Returning true ends the event here, so the label does not handle it as well.
        case QEvent::MouseButtonRelease: lblclickhereClick(); return true;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                lblclickhereClick();
                return true;
            }
            break;
        }
        default: break;
        }
    }
    // Enter, Leave and other keys also come here, so the label still gets its normal handling of
    // them.
    return QDialog::eventFilter(watched, event);
}

}  // namespace salvor
