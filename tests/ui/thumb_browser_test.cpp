// The thumbnail grid as a widget on Qt's offscreen platform: columns that fit beside the scroll bar, the
// wheel, a rubber band dragged over cells, keys that move the selection and the view, a double click,
// and cells without a picture that are made only once.

#include "ui/controls/thumb_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <set>

using namespace salvor;

namespace {

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void wheel(QWidget* target, int delta) {
    QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

std::set<int32_t> selectedCells(const TThumbBrowser& b) {
    std::set<int32_t> cells;
    for (int32_t i = b.getFirstSelected(); i >= 0; i = b.getNextSelected(i)) cells.insert(i);
    return cells;
}

}  // namespace

TEST(ThumbBrowserWidget, WheelRubberBandKeysAndDoubleClick) {
    std::atomic<int> made{0};
    TThumbBrowser b;
    b.setRequestBitmap([&](int32_t index) {
        ++made;
        // Odd cells give no picture: the default is drawn for them, and they are not asked for again.
        if (index % 2 == 1) return QImage();
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        return picture;
    });
    std::vector<int32_t> doubleClicked;
    b.OnThumbDoubleClicked = [&](int32_t i) { doubleClicked.push_back(i); };
    b.setThumbSize(100);
    b.resize(500 + b.verticalScrollBar()->sizeHint().width() + 2 * b.frameWidth(), 400 + 2 * b.frameWidth());
    b.show();
    b.setThumbCount(100);
    QWidget* grid = b.viewport();
    ASSERT_EQ(b.gridLayout().columns, 5);

    // Every cell on screen is made once, whether it gave a picture or not.
    QDeadlineTimer deadline(30000);
    while (made < 20 && !deadline.hasExpired()) {
        grid->repaint();
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    ASSERT_GE(made.load(), 20);
    for (int paint = 0; paint < 5; ++paint) grid->repaint();
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_NE(b.cache()->get(i, false).has, ThumbCache<QImage>::Has::Nothing) << i;
    EXPECT_EQ(b.cache()->get(1, false).has, ThumbCache<QImage>::Has::NoPicture);
    for (int32_t r : b.cache()->requests()) EXPECT_GE(r, 20) << "only the next page is still asked for";

    wheel(grid, -120);
    EXPECT_EQ(b.scrollPosition(), 4);
    wheel(grid, 120);
    wheel(grid, 120);
    EXPECT_EQ(b.scrollPosition(), 0);

    // A band from the middle of cell 0 to the middle of cell 6 touches 0, 1, 5 and 6.
    sendMouse(grid, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
    sendMouse(grid, QEvent::MouseMove, {150, 150}, Qt::LeftButton);
    grid->repaint();
    sendMouse(grid, QEvent::MouseButtonRelease, {150, 150}, Qt::NoButton);
    EXPECT_EQ(selectedCells(b), (std::set<int32_t>{0, 1, 5, 6}));

    // End selects the last cell and shows it; Home goes back.
    QTest::keyClick(&b, Qt::Key_End);
    EXPECT_EQ(selectedCells(b), (std::set<int32_t>{99}));
    EXPECT_EQ(b.scrollPosition(), b.gridLayout().scrollMax);
    QTest::keyClick(&b, Qt::Key_Home);
    EXPECT_EQ(b.scrollPosition(), 0);
    // Shift+Page Down extends by a screen and scrolls until the focus is in view.
    QTest::keyClick(&b, Qt::Key_PageDown, Qt::ShiftModifier);
    std::set<int32_t> firstScreens;
    for (int32_t i = 0; i <= 20; ++i) firstScreens.insert(i);  // 4 rows of 5 after the focus
    EXPECT_EQ(selectedCells(b), firstScreens);
    const ThumbView v = b.currentView();
    EXPECT_GE(b.focusIndex(), v.firstIndex);
    EXPECT_LT(b.focusIndex(), v.firstIndex + v.visibleCount);

    QTest::keyClick(&b, Qt::Key_Home);
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(250, 50));
    EXPECT_EQ(doubleClicked, (std::vector<int32_t>{2}));
}

// At every width and cell size the columns fit beside the scroll bar: each cell of a row lies whole in the
// viewport, the cell beyond the last column is not there to click, and a wider window gives the column.
TEST(ThumbBrowserWidget, ColumnsFitBesideTheScrollBar) {
    TThumbBrowser b;
    b.show();
    b.setThumbCount(400);
    for (int32_t size : {80, 120, 130, 200, 260}) {
        b.setThumbSize(size);
        for (int width = 300; width <= 1400; width += 37) {
            SCOPED_TRACE(testing::Message() << "cells of " << size << " in a width of " << width);
            b.resize(width, 500);
            ASSERT_TRUE(b.verticalScrollBar()->isVisible());
            const QRect viewport = b.viewport()->rect();
            ASSERT_LT(b.viewport()->mapTo(&b, viewport.topRight()).x(),
                      b.verticalScrollBar()->mapTo(&b, QPoint(0, 0)).x());
            const ThumbLayout& l = b.gridLayout();
            ASSERT_EQ(l.cellSize, size);
            for (int32_t i = 0; i < l.columns; ++i) {
                if (size <= viewport.width()) {
                    EXPECT_TRUE(viewport.contains(b.cellRect(i))) << "cell " << i << " of " << l.columns;
                }
                EXPECT_EQ(b.indexAt(b.cellRect(i).topRight() + QPoint(-1, 1)), i);
            }
            EXPECT_GT((l.columns + 1) * size, viewport.width()) << "a column more would fit";
            EXPECT_EQ(b.indexAt({l.columns * size + 1, 5}), -1);
        }
    }
}
