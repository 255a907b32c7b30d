#pragma once
// The help page's sections. Each window and wizard page names the section that describes it (an anchor of
// help/index.html) in a property of its widget; Help and F1 open the page at the section of the window or
// page they were pressed in. GUI thread only.

#include <string>

#include "ui/toolbar_state.h"

class QWidget;

namespace salvor {

class IAsker;
class IDesktop;

namespace help {
inline constexpr char kProgress[] = "progress";
inline constexpr char kRaid[] = "raid";
inline constexpr char kRemoteRecovery[] = "remote-recovery";
inline constexpr char kFileViewer[] = "file-viewer";
inline constexpr char kDiskViewer[] = "disk-viewer";
inline constexpr char kDiskInfo[] = "disk-info";
inline constexpr char kProperties[] = "properties";
inline constexpr char kSmart[] = "smart";
inline constexpr char kScanReport[] = "scan-report";
inline constexpr char kWipeReport[] = "wipe-report";
inline constexpr char kBadBlocksNotice[] = "bad-blocks-notice";
}  // namespace help

// The section of a wizard page.
const char* helpTopicOfPage(WizardPage page);
// Marks the widget (a window, or a part of one) as described by the section.
void setHelpTopic(QWidget* widget, const char* topic);
// The section of the nearest of widget and its ancestors (across windows) that names one; "" when none
// does.
std::string helpTopicOf(const QWidget* widget);
// Opens help/index.html at the section with the desktop, the address logged as "help url=...". When
// nothing could open it, the asker says so. False when the page is missing or was not opened.
bool openHelp(IDesktop& desktop, IAsker& asker, const std::string& topic);

}  // namespace salvor
