#pragma once
// StatusPanels: the main window's status bar panels, side by side in one widget of the status bar, on one
// line. They share its width: each keeps the width its text needs, the first at the left and the others
// at the right; where they do not all fit, the least important are left out (their texts are in the
// widget's tool tip) rather than cut or moved to a line below: the bar keeps one line's height, so that
// the window keeps its size and the bar's temporary messages take the place of one line. An empty panel
// takes no room. GUI thread only; the labels are children of the widget.

#include <QWidget>
#include <vector>

class QLabel;

namespace salvor {

// Where a panel goes: whether it is shown, and its left edge and width within the bar.
struct PanelPlace {
    bool shown = false;
    int x = 0;
    int width = 0;
    bool operator==(const PanelPlace&) const = default;
};

// The places of panels of the widths given (0: an empty panel, which is not shown) in a bar available
// pixels wide with spacing between two panels, on one line: panels are taken in the order of importance
// (indices, the most important first; those it does not name come after, in their order) while they fit
// beside those taken before; the first panel stands at the left, the others at the right, in their order.
// The most important panel that says something is shown also when it alone is wider than the bar (it
// gets the bar).
std::vector<PanelPlace> placeStatusPanels(const std::vector<int>& widths, int available, int spacing,
                                          const std::vector<int>& importance = {});

class StatusPanels : public QWidget {
public:
    StatusPanels(QWidget* parent, int count);

    QLabel* panel(int index) const { return fPanels.at(static_cast<size_t>(index)); }
    // Sets a panel's text (empty: the panel takes no room) and places the panels anew: a label that is
    // hidden (left out, or while a message hides the bar's panels) does not ask for room itself.
    void setText(int index, const QString& text);
    // The panels by importance, the most important first (placeStatusPanels).
    void setImportance(std::vector<int> importance);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The panels placed anew for the present width and texts.
    void placePanels();
    int lineHeight() const;

    std::vector<QLabel*> fPanels;
    std::vector<int> fImportance;
};

}  // namespace salvor
