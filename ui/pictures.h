#pragma once
// The program's pictures ("images/<name>.png" beside the program) into pictures, buttons and picture
// lists, the BGR colours of the settings as Qt colours, and two small drawing aids. GUI thread only
// (QPixmap and QIcon belong to it).

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <string>
#include <string_view>

#include "ui/controls/drawing_helpers.h"

class QAbstractButton;
class QFontMetrics;
class QLabel;
class QPainter;
class QRect;
class QWidget;

namespace salvor {

// The path of the picture, empty when the program has none of that name (a normal case: the caller
// falls back to the desktop's icon theme or shows nothing).
std::string FindImageFile(std::string_view name);
// A null pixmap when missing.
QPixmap LoadImageAsBitmap(std::string_view name);
// The picture, else the desktop theme's icon of that name (when given), else a null icon.
QIcon loadIcon(std::string_view name, const char* themeName = nullptr);
// Each leaves the target as it was when the picture is missing; true when loaded.
bool LoadImageIntoImage(QLabel* image, std::string_view name);
bool LoadImageIntoButton(QAbstractButton* button, std::string_view name);
// Appends the picture, scaled down keeping its aspect when it is larger than size; false when missing.
bool AddImageToImageList(QList<QPixmap>& list, const QSize& size, std::string_view name);

// 0x00BBGGRR to a Qt colour.
QColor bgrToQColor(TColor color);

// The text cut from its end and ended with "..." until it fits into width pixels.
QString TextRectEllipsis(const QFontMetrics& metrics, const QString& text, int width);

// Moves the window's size toward the target in steps of the remaining difference / divisor, one step
// per 40 ms on a timer (the caller does not wait), centred on its screen when asked; ends exact.
void AnimateFormResize(QWidget* window, int width, int height, bool centre, int divisor);

// Moves a top-level window back into its screen's available area when it grew past an edge (a dialog
// that widens to show a result grows to the right and down from where it stood). A window larger than
// the area is made as large as the area (never below its minimum size); one that still does not fit keeps
// its left and top edges (and its title bar) on the screen.
void KeepWindowOnScreen(QWidget* window);
// Keeps a tool window on its screen for good: KeepWindowOnScreen whenever it is shown or resized. A
// window that is no dialog (dialogs centre themselves) is centred on the window it belongs to when it is
// first shown without a place of its own.
void keepOnScreen(QWidget* window);

}  // namespace salvor
