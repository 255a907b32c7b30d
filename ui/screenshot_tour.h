#pragma once
// The screenshot run ("-screenshots FOLDER"): shows the main window, every wizard page (with the disk
// image "-screenshotimage FILE" opened, when given), a tile chooser, the language window and the
// progress dialog over a scripted operation in the real engine, saves each as a PNG in the folder and
// closes the main window. The splash is saved by the start-up when it shows.

#include <string>

class QWidget;

namespace salvor {

class TForm1;
class TLanguageForm;

// Saves the widget as FOLDER/NAME.png; false (and an ERROR line) when it cannot be written.
bool saveScreenshot(QWidget* widget, const std::string& folder, const std::string& name);
// Runs the tour; called from the running event loop.
void runScreenshotTour(TForm1& main, TLanguageForm& language, const std::string& folder,
                       const std::string& imagePath = {});

}  // namespace salvor
