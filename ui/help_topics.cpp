/*
 * Ties widgets to the sections of the HTML help page and opens the page at one of them. A section
 * name sits on a widget as a dynamic property; the lookup climbs the parents to the first name
 * that is not empty, and the opener appends that name to the page's address.
 */
#include "ui/help_topics.h"

#include <QVariant>
#include <QWidget>

#include "core/data_folders.h"
#include "core/logger.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace salvor {

namespace {

constexpr char kTopicProperty[] = "helpTopic";

}  // namespace

const char* helpTopicOfPage(WizardPage page) {
    switch (page) {
    case WizardPage::Welcome: return "welcome";
    case WizardPage::MediaType: return "media";
    case WizardPage::SelectVolume: return "volume";
    case WizardPage::Scenario: return "scenario";
    case WizardPage::Check: return "check";
    case WizardPage::Results: return "results";
    case WizardPage::SelectSaveVolume: return "save-folder";
    case WizardPage::DiskTools: return "disk-tools";
    case WizardPage::Diagnostics: return "diagnostics";
    }
    // With no default label in the switch, a compiler can warn about a page without a case; such a
    // value ends here.
    return "contents";
}

void setHelpTopic(QWidget* widget, const char* topic) {
    if (widget) widget->setProperty(kTopicProperty, QString::fromLatin1(topic));
}

std::string helpTopicOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant topic = w->property(kTopicProperty);
        if (topic.isValid() && !topic.toString().isEmpty()) return topic.toString().toStdString();
    }
    return {};
}

bool openHelp(IDesktop& desktop, IAsker& asker, const std::string& topic) {
    const std::string page = FindResourceFile("index", "html", "help");
    if (page.empty()) {
        Logger().Log(TLogLevel::Error, "the help page help/index.html is missing");
        return false;
    }
    // An address, not a path: the section travels as its fragment.
    std::string address = fileUri(page);
    // Topic "raid" gives an address ending in #raid; an empty topic adds nothing, so the page
    // opens at its top.
    if (!topic.empty()) address += "#" + topic;
    Logger().Log(TLogLevel::Info, "help url=" + address);
    if (openOrSay(desktop, asker, address)) return true;
    Logger().LogFmt(TLogLevel::Warning, "nothing opened %s", address);
    return false;
}

}  // namespace salvor
