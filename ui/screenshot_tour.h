#pragma once
// The screenshot run ("-screenshots FOLDER"): shows the main window, every wizard page (with the disk
// image "-screenshotimage FILE" opened, when given), a tile chooser, the language window and the
// progress dialog over a scripted operation in the real engine, saves each as a PNG in the folder and
// closes the main window. The splash is saved by the start-up when it shows.

#include <deque>
#include <string>
#include <utility>

#include "ui/dialogs.h"

class QWidget;

namespace salvor {

class TForm1;
class TLanguageForm;

// The tour's question interface: answers as the script says (the first button) and, when asked to,
// takes the pictures of the next questions as the program's question box shows them.
class TourAsker : public ScriptedAsker {
public:
    int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                const std::vector<QuestionButton>& buttons) override;
    // The next question not yet given a picture is saved as FOLDER/NAME.png.
    void pictureNext(std::string folder, std::string name);
    // Whether a picture asked for is still to be taken.
    bool picturePending() const { return !fPictures.empty(); }

private:
    std::deque<std::pair<std::string, std::string>> fPictures;  // folder, name
};

// Saves the widget as FOLDER/NAME.png; false (and an ERROR line) when it cannot be written.
bool saveScreenshot(QWidget* widget, const std::string& folder, const std::string& name);
// Runs the tour; called from the running event loop.
void runScreenshotTour(TForm1& main, TLanguageForm& language, TourAsker& asker, const std::string& folder,
                       const std::string& imagePath = {});

}  // namespace salvor
