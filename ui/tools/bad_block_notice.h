#pragma once
// TBadBlksFrm: the small notice that the source disk reported read errors, with a link to further help
// whose address comes from the settings ([badblkspopup] "clickHereURL"). Non-modal and on top; made
// once and shown by the main window's status timer once per disk. The link opens only an http or https
// address, through the launcher given (the desktop's browser, as the user who runs the desktop).
// GUI thread.

#include <QDialog>
#include <functional>
#include <optional>
#include <set>
#include <string>

class QLabel;

namespace salvor {

// The address to open for the configured text: an http or https address with a host; none for anything
// else (no setting, another scheme, a text that is no address).
std::optional<std::string> badBlockLinkToOpen(const std::string& configured);

class TBadBlksFrm : public QDialog {
    Q_OBJECT
public:
    // Opens an address; true once started.
    using Launcher = std::function<bool(const std::string& address)>;
    // No launcher: the desktop's (OpenURL).
    explicit TBadBlksFrm(Launcher launcher = {}, QWidget* parent = nullptr);

    const std::string& clickURL() const { return fClickURL; }
    QLabel* linkLabel() const { return fLink; }
    // Shows the notice for the disk unless it was shown for it before; true when shown now.
    bool showForDisk(const std::string& diskId);
    void lblclickhereClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Launcher fLauncher;
    std::string fClickURL;
    QLabel* fLink = nullptr;
    std::set<std::string> fShownFor;
};

}  // namespace salvor
