/*
 * Gives TForm1 a showSmartWindow that ignores its disk and opens nothing.
 */
#include "ui/main_window.h"
#include "ui/progress_dialog.h"

namespace salvor {

void TForm1::showSmartWindow(TDisk*) {}

}  // namespace salvor
