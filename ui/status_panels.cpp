#include "ui/status_panels.h"

#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <algorithm>
#include <utility>

namespace salvor {

std::vector<PanelPlace> placeStatusPanels(const std::vector<int>& widths, int available, int spacing,
                                          const std::vector<int>& importance) {
    std::vector<PanelPlace> places(widths.size());
    available = std::max(available, 0);
    // The panels in the order they are given room.
    std::vector<size_t> order;
    std::vector<bool> ordered(widths.size(), false);
    for (const int i : importance)
        if (i >= 0 && static_cast<size_t>(i) < widths.size() && !ordered[static_cast<size_t>(i)]) {
            order.push_back(static_cast<size_t>(i));
            ordered[static_cast<size_t>(i)] = true;
        }
    for (size_t i = 0; i < widths.size(); ++i)
        if (!ordered[i]) order.push_back(i);
    int used = 0;
    bool any = false;
    for (const size_t i : order) {
        if (widths[i] <= 0 || available == 0) continue;
        const int need = (any ? spacing : 0) + widths[i];
        if (any && used + need > available) continue;  // left out: the others keep their room
        places[i].shown = true;
        places[i].width = std::min(widths[i], available);
        used = std::min(used + need, available);
        any = true;
    }
    // The first panel stays at the left; the others stand at the right, the last at the edge.
    int x = available;
    for (size_t i = places.size(); i-- > 1;) {
        if (!places[i].shown) continue;
        x -= places[i].width;
        places[i].x = x;
        x -= spacing;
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

void StatusPanels::setText(int index, const QString& text) {
    QLabel* label = panel(index);
    if (label->text() == text) return;
    label->setText(text);
    placePanels();
}

void StatusPanels::setImportance(std::vector<int> importance) {
    fImportance = std::move(importance);
    placePanels();
}

int StatusPanels::lineHeight() const {
    return fPanels.empty() ? fontMetrics().height() : fPanels.front()->sizeHint().height();
}

QSize StatusPanels::sizeHint() const {
    int width = 0;
    for (const QLabel* label : fPanels)
        if (!label->text().isEmpty())
            width += label->sizeHint().width() + fontMetrics().averageCharWidth() * 2;
    return {width, lineHeight()};
}

QSize StatusPanels::minimumSizeHint() const {
    // Any width: panels are left out where it is small. One line whatever the texts say.
    return {0, lineHeight()};
}

bool StatusPanels::event(QEvent* event) {
    // A panel's text changed (a label asks its parent for room), or the panels show again after a
    // message of the bar, which may have come with another width.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) placePanels();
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
    const std::vector<PanelPlace> places = placeStatusPanels(widths, width(), spacing, fImportance);
    const int height = lineHeight();
    QStringList leftOut;
    for (size_t i = 0; i < fPanels.size(); ++i) {
        QLabel* label = fPanels[i];
        if (places[i].shown) {
            const QRect place(places[i].x, 0, places[i].width, height);
            if (label->geometry() != place) label->setGeometry(place);
        } else if (widths[i] > 0) {
            leftOut.push_back(label->text());
        }
        if (label->isVisibleTo(this) != places[i].shown) label->setVisible(places[i].shown);
    }
    // What there was no room for is still there to be read, where the pointer rests on the bar.
    const QString tip = leftOut.join(QLatin1Char('\n'));
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace salvor
