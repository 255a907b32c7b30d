/*
 * A button that turns a panel on and off: a click goes through setDetailsShown() and then calls
 * OnToggled, while a direct call changes panel and picture silently.
 */
#include "ui/controls/details_switch.h"

#include "ui/pictures.h"

namespace salvor {

DetailsSwitch::DetailsSwitch(QWidget* parent, QWidget* panel, std::string shownPicture,
                             std::string hiddenPicture)
    : QToolButton(parent), fPanel(panel), fShownPicture(std::move(shownPicture)),
      fHiddenPicture(std::move(hiddenPicture)) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(24, 24));
    connect(this, &QToolButton::clicked, this, [this] {
        setDetailsShown(!fShown);
        if (OnToggled) OnToggled();
    });
    // isHidden() is asked because isVisible() would also be false for a panel whose window is not
    // up yet. Without a panel the switch starts as hidden.
    setDetailsShown(fPanel && !fPanel->isHidden());
}

void DetailsSwitch::setDetailsShown(bool shown) {
    fShown = shown;
    if (fPanel) fPanel->setVisible(shown);
    setIcon(loadIcon(pictureName(), shown ? "go-up" : "go-down"));
}

}  // namespace salvor
