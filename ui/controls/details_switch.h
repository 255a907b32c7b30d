#pragma once
// DetailsSwitch: a small picture button that shows or hides a panel of details beside it. Its picture
// says which way it goes: one while the panel is shown, another while it is hidden. It takes the keyboard
// (Tab reaches it, Space presses it) like any button. GUI thread only; the panel belongs to the caller.

#include <QToolButton>
#include <functional>
#include <string>

namespace salvor {

class DetailsSwitch : public QToolButton {
public:
    // The pictures by name (shown: while the panel is shown), with theme icons for a missing picture.
    DetailsSwitch(QWidget* parent, QWidget* panel, std::string shownPicture, std::string hiddenPicture);

    // Shows or hides the panel, and the picture follows; nothing is told.
    void setDetailsShown(bool shown);
    bool detailsShown() const { return fShown; }
    // The picture now shown, by name.
    const std::string& pictureName() const { return fShown ? fShownPicture : fHiddenPicture; }

    // A click or a key turned the panel (after it turned).
    std::function<void()> OnToggled;

private:
    QWidget* fPanel;
    std::string fShownPicture;
    std::string fHiddenPicture;
    bool fShown = true;
};

}  // namespace salvor
