/*
 * Finds PNG pictures by name, loads them into Qt objects, and keeps windows at a fitting size and
 * place on their screen. The picture helpers go through LoadImageAsBitmap(), which asks
 * FindImageFile() for a path, so a refused, absent or undecodable picture reaches them as one
 * case, a null pixmap. Window placement rests on KeepWindowOnScreen(), which keepOnScreen()
 * repeats on each show and resize through a ScreenKeeper event filter owned by the window. The
 * resize animation runs on a timer that is likewise a child of its window.
 */
#include "ui/pictures.h"

#include <sys/stat.h>

#include <algorithm>

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "core/data_folders.h"
#include "core/logger.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

bool isRegularFile(const std::string& path) {
    // stat() follows symbolic links, so a link to a regular file passes, while a folder of that
    // name does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Picture names are ours ("tb_save"); anything that could leave the folder is refused.
bool isPlainName(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

}  // namespace

std::string FindImageFile(std::string_view name) {
    if (!isPlainName(name)) return {};
    const std::string file = "images/" + std::string(name) + ".png";
    // The parts are joined without a separator, so GetExeDir() has to end with a slash. The folder
    // beside the program wins over the build-time one.
    std::string path = GetExeDir() + file;
    if (isRegularFile(path)) return path;
#ifdef SALVOR_UI_DIR
    path = std::string(SALVOR_UI_DIR) + "/" + file;
    if (isRegularFile(path)) return path;
#endif
    Logger().LogFmt(TLogLevel::Debug, "no picture %s", name);
    return {};
}

QPixmap LoadImageAsBitmap(std::string_view name) {
    const std::string path = FindImageFile(name);
    return path.empty() ? QPixmap() : QPixmap(qs(path));
}

QIcon loadIcon(std::string_view name, const char* themeName) {
    const QPixmap picture = LoadImageAsBitmap(name);
    if (!picture.isNull()) return QIcon(picture);
    if (themeName) return QIcon::fromTheme(QString::fromLatin1(themeName));
    return {};
}

bool LoadImageIntoImage(QLabel* image, std::string_view name) {
    const QPixmap picture = LoadImageAsBitmap(name);
    if (picture.isNull() || !image) return false;
    image->setPixmap(picture);
    return true;
}

bool LoadImageIntoButton(QAbstractButton* button, std::string_view name) {
    const QPixmap picture = LoadImageAsBitmap(name);
    if (picture.isNull() || !button) return false;
    button->setIcon(QIcon(picture));
    return true;
}

bool AddImageToImageList(QList<QPixmap>& list, const QSize& size, std::string_view name) {
    QPixmap picture = LoadImageAsBitmap(name);
    if (picture.isNull()) return false;
    // Only shrinks: with size 16x16 a 64x32 picture becomes 16x8, while an 8x8 one goes in as it
    // is, so the entries can differ in size.
    if (picture.width() > size.width() || picture.height() > size.height())
        picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    list.append(picture);
    return true;
}

QColor bgrToQColor(TColor color) {
    return QColor(colorRed(color), colorGreen(color), colorBlue(color));
}

// Measures the shortened text together with the dots each time. If not even the dots fit, they are
// returned alone.
QString TextRectEllipsis(const QFontMetrics& metrics, const QString& text, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + QStringLiteral("...")) > width) cut.chop(1);
    return cut + QStringLiteral("...");
}

void AnimateFormResize(QWidget* window, int width, int height, bool centre, int divisor) {
    if (!window) return;
    divisor = std::max(divisor, 1);
    // A minimum size above the target would stop the window from shrinking, so it is lowered
    // first; the last step sets it to the target.
    window->setMinimumSize(std::min(width, window->width()), std::min(height, window->height()));
    auto* timer = new QTimer(window);
    timer->setInterval(40);
    QPointer<QWidget> target(window);
    auto step = [timer, target, width, height, centre, divisor] {
        if (!target) return;
        const ResizeStep s = resizeStep({target->width(), target->height()}, {width, height}, divisor);
        const bool last = s.last;
        target->resize(last ? width : target->width() + s.dx, last ? height : target->height() + s.dy);
        if (centre && target->screen()) {
            const QRect screen = target->screen()->availableGeometry();
            target->move(screen.x() + (screen.width() - target->width()) / 2,
                         screen.y() + (screen.height() - target->height()) / 2);
        }
        if (last) {
            target->setMinimumSize(width, height);
            timer->stop();
            timer->deleteLater();
        }
    };
    QObject::connect(timer, &QTimer::timeout, window, step);
    // Started before the first step, so that a step that is already the last one can stop it
    // again.
    timer->start();
    step();
}

void KeepWindowOnScreen(QWidget* window) {
    if (!window || !window->isWindow() || !window->isVisible() || !window->screen()) return;
    const QRect area = window->screen()->availableGeometry();
    // The frame (title bar and borders) is the window manager's: what is left of the area is for the
    // window itself.
    const QSize margins = window->frameGeometry().size() - window->size();
    const QSize room = area.size() - margins;
    // Each side is first cut to the room and then raised to the minimum, so the minimum wins: room
    // 1000 and minimum 1200 give 1200.
    const QSize fitted(std::max(std::min(window->width(), room.width()), window->minimumWidth()),
                       std::max(std::min(window->height(), room.height()), window->minimumHeight()));
    // Resizing inside a Resize event leads back here through ScreenKeeper; the repeat finds the
    // size already fitted and resizes no more.
    if (fitted != window->size()) window->resize(fitted);
    const QRect frame = window->frameGeometry();
    int x = frame.x();
    int y = frame.y();
    // A frame at x 1700 with width 400 ends at 2099; if the area ends at 1919, it moves 180 to the
    // left, to 1520. The left and top limits are applied last, so they win when the window is too
    // large.
    if (frame.right() > area.right()) x -= frame.right() - area.right();
    if (frame.bottom() > area.bottom()) y -= frame.bottom() - area.bottom();
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    if (x != frame.x() || y != frame.y()) window->move(x, y);
}

namespace {

// Watches a tool window for keepOnScreen; a child of the window.
class ScreenKeeper : public QObject {
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window), fWindow(window) {
        setObjectName(QStringLiteral("ScreenKeeper"));
        window->installEventFilter(this);
    }

protected:
    // Runs before the window's own handler and returns false, so the window still gets the event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != fWindow || (event->type() != QEvent::Show && event->type() != QEvent::Resize))
            return false;
        if (event->type() == QEvent::Show && !fShown) {
            fShown = true;
            centreOnOwner();
        }
        KeepWindowOnScreen(fWindow);
        // Once more after the window's own handlers, which may still change its size (a layout).
        QMetaObject::invokeMethod(
            this, [this] { KeepWindowOnScreen(fWindow); }, Qt::QueuedConnection);
        return false;
    }

private:
    void centreOnOwner() {
        QWidget* owner = fWindow->parentWidget() ? fWindow->parentWidget()->window() : nullptr;
        if (!owner || qobject_cast<QDialog*>(fWindow) || fWindow->testAttribute(Qt::WA_Moved)) return;
        const QRect around = owner->frameGeometry();
        fWindow->move(around.x() + (around.width() - fWindow->frameGeometry().width()) / 2,
                      around.y() + (around.height() - fWindow->frameGeometry().height()) / 2);
    }

    QWidget* fWindow;
    bool fShown = false;
};

}  // namespace

void keepOnScreen(QWidget* window) {
    // The object name marks a window that already has a keeper, so a second call adds nothing.
    // Only direct children count, since a child window may have a keeper of its own.
    if (window && !window->findChild<QObject*>(QStringLiteral("ScreenKeeper"), Qt::FindDirectChildrenOnly))
        new ScreenKeeper(window);
}

}  // namespace salvor
