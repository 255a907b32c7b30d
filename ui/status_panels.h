#pragma once
// StatusPanels: the main window's status bar panels, side by side in one widget of the status bar. They
// share its width: each keeps the width its text needs, the first at the left and the others at the
// right; a panel that does not fit beside the others goes to a line of its own below, so that no panel is
// cut, and the bar grows by that line. An empty panel takes no room. GUI thread only; the labels are
// children of the widget.

#include <QWidget>
#include <vector>

class QLabel;

namespace salvor {

// Where a panel goes: its line (0 the first) and its left edge and width within the line.
struct PanelPlace {
    int line = 0;
    int x = 0;
    int width = 0;
    bool operator==(const PanelPlace&) const = default;
};

// The places of panels of the widths given (0: an empty panel, which takes no room and stays at line 0,
// x 0) in a bar available pixels wide with spacing between two panels: in their order, each on the line
// of the one before while it fits there; the first panel at the left of its line, the others at the right
// of theirs. A panel wider than the whole bar gets the whole bar.
std::vector<PanelPlace> placeStatusPanels(const std::vector<int>& widths, int available, int spacing);

class StatusPanels : public QWidget {
public:
    StatusPanels(QWidget* parent, int count);

    QLabel* panel(int index) const { return fPanels.at(static_cast<size_t>(index)); }
    // The lines the panels take at the present width.
    int lines() const { return fLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The panels placed anew for the present width and texts; the bar is told when the lines change.
    void placePanels();
    int lineHeight() const;

    std::vector<QLabel*> fPanels;
    int fLines = 1;
};

}  // namespace salvor
