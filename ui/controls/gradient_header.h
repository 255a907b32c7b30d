#pragma once
// TGradientHeaderControl: the column header of the disk and volume trees, each section a two-part
// vertical gradient from base colour 0xC0C9C9 with a grey frame and its text at the left.

#include <QHeaderView>

namespace salvor {

class TGradientHeaderControl : public QHeaderView {
    Q_OBJECT
public:
    explicit TGradientHeaderControl(QWidget* parent = nullptr);

    static constexpr uint32_t kBaseColor = 0xC0C9C9;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // As wide as paintSection needs for the whole text between its margins.
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    static constexpr int kTextLeft = 9;
    static constexpr int kTextRight = 4;
};

}  // namespace salvor
