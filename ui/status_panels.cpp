#include "ui/status_panels.h"

#include <QEvent>
#include <QLabel>
#include <QStyle>
#include <algorithm>

namespace salvor {

std::vector<PanelPlace> placeStatusPanels(const std::vector<int>& widths, int available, int spacing) {
    std::vector<PanelPlace> places(widths.size());
    available = std::max(available, 0);
    // The panels of each line, in order.
    std::vector<std::vector<size_t>> lines(1);
    int used = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (widths[i] <= 0) continue;
        const int width = std::min(widths[i], available);
        std::vector<size_t>& line = lines.back();
        if (!line.empty() && used + spacing + width > available) {
            lines.emplace_back();
            used = 0;
        }
        used += (lines.back().empty() ? 0 : spacing) + width;
        lines.back().push_back(i);
        places[i].line = static_cast<int>(lines.size()) - 1;
        places[i].width = width;
    }
    for (const std::vector<size_t>& line : lines) {
        // The first panel stays at the left; the others stand at the right, the last at the edge.
        int x = available;
        for (auto it = line.rbegin(); it != line.rend(); ++it) {
            if (*it == 0) break;
            x -= places[*it].width;
            places[*it].x = x;
            x -= spacing;
        }
    }
    return places;
}

StatusPanels::StatusPanels(QWidget* parent, int count) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusPanels"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (int i = 0; i < count; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        fPanels.push_back(label);
    }
}

int StatusPanels::lineHeight() const {
    return fPanels.empty() ? fontMetrics().height() : fPanels.front()->sizeHint().height();
}

QSize StatusPanels::sizeHint() const {
    int width = 0;
    for (const QLabel* label : fPanels)
        if (!label->text().isEmpty())
            width += label->sizeHint().width() + fontMetrics().averageCharWidth() * 2;
    return {width, fLines * lineHeight()};
}

QSize StatusPanels::minimumSizeHint() const {
    // Any width: the panels go onto more lines where it is small.
    return {0, fLines * lineHeight()};
}

bool StatusPanels::event(QEvent* event) {
    // A panel's text changed (a label asks its parent for room).
    if (event->type() == QEvent::LayoutRequest) placePanels();
    return QWidget::event(event);
}

void StatusPanels::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePanels();
}

void StatusPanels::placePanels() {
    std::vector<int> widths;
    for (const QLabel* label : fPanels)
        widths.push_back(label->text().isEmpty() ? 0 : label->sizeHint().width());
    // As wide as the status bar's own gap between panels, which is about two letters.
    const int spacing = fontMetrics().averageCharWidth() * 2;
    const std::vector<PanelPlace> places = placeStatusPanels(widths, width(), spacing);
    const int height = lineHeight();
    int lines = 1;
    for (size_t i = 0; i < fPanels.size(); ++i) {
        QLabel* label = fPanels[i];
        const bool shown = widths[i] > 0;
        if (shown) {
            const QRect place(places[i].x, places[i].line * height, places[i].width, height);
            if (label->geometry() != place) label->setGeometry(place);
            lines = std::max(lines, places[i].line + 1);
        }
        if (label->isVisibleTo(this) != shown) label->setVisible(shown);
    }
    if (lines != fLines) {
        fLines = lines;
        updateGeometry();
    }
}

}  // namespace salvor
