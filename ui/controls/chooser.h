#pragma once
// TChooser: a row of square picture tiles between a back and a forward button (the wizard's media,
// scenario and disk-tool choices). Draws itself; reports the selected tile, the tile under the mouse
// and a double click on the selected tile as signals. GUI thread only.

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/controls/chooser_geometry.h"

class QToolButton;

namespace salvor {

struct TChooserItem {
    QString Caption;
    int32_t ImageIndex = -1;  // into the chooser's picture list; -1: none
    int32_t Tag = -1;         // the caller's id of the tile
    bool Enabled = true;      // a disabled tile is faded and cannot be picked with the mouse
};

class TChooser : public QWidget {
    Q_OBJECT
public:
    explicit TChooser(QWidget* parent = nullptr);
    ~TChooser() override;

    TChooserItem* addItem();
    // nullptr for an index outside the list.
    TChooserItem* getItem(int32_t index) const;
    int32_t count() const { return static_cast<int32_t>(fItems.size()); }
    void clear();
    // Selects the tile (also a disabled one) and reports it, even when it was selected already.
    void setSelected(TChooserItem* item);
    TChooserItem* selected() const { return fSelected; }
    TChooserItem* hot() const { return fHot; }
    int32_t getSelectedIndex() const;
    int32_t firstVisible() const { return fFirstVisible; }

    // Not owned: the picture list lives with the window.
    void setImages(const QList<QPixmap>* images);
    ChooserGeometry geometry() const;
    QToolButton* backButton() const { return fBack; }
    QToolButton* forwardButton() const { return fForward; }

    QSize sizeHint() const override { return {600, 110}; }
    // The caption's distance from a tile's sides and bottom: inside the keyboard's ring.
    static constexpr int kCaptionInset = 9;
    // Where a tile's picture starts.
    static constexpr int kPictureTop = 10;
    // The tile edge (the control's height) that holds a picture of that height and two lines of caption
    // below it, inside the ring.
    int tileEdgeFor(int pictureHeight) const;

signals:
    void selectedChanged();
    void hotChanged();
    void itemDoubleClicked();

public slots:
    void scrollBack();
    void scrollForward();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Left and Right select the next enabled tile (scrolling it into view), Return acts as a double
    // click on the selected tile.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void recalc();
    void updateButtons();
    TChooserItem* itemAt(int x) const;
    int32_t indexOf(const TChooserItem* item) const;

    std::vector<std::unique_ptr<TChooserItem>> fItems;
    const QList<QPixmap>* fImages = nullptr;
    TChooserItem* fSelected = nullptr;
    TChooserItem* fHot = nullptr;
    QToolButton* fBack;
    QToolButton* fForward;
    int32_t fFirstVisible = 0;
    QPoint fLastMouse;
};

}  // namespace salvor
