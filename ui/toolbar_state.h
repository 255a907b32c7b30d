#pragma once
// Which tool-bar actions the main window shows and enables, as a function of the wizard's page, the
// chosen tiles, the disks and the settings. Plain data in, plain data out: tested as a table.

#include <cstdint>

namespace salvor {

// The wizard's content pages.
enum class WizardPage : int32_t {
    Welcome,
    MediaType,
    SelectVolume,
    Scenario,
    Check,
    Results,
    SelectSaveVolume,
    DiskTools,
    Diagnostics,
};

// The media tile that stands for a RAID set.
inline constexpr int32_t kRaidMediaIndex = 4;

// The settings behind the page-dependent actions.
struct ToolbarSettings {
    bool reconstructRaidVisible = true;  // [main] ActionReconstructRAIDVisible
    bool saveVisible = true;             // [main] ActionSaveVisible
    bool openSavePath = true;            // [main] actionOpenSavePath
    bool wipeItemVisible = true;         // [main] actionWipeItemVisible
    bool disableSaveDialog = false;      // [save] disableSaveDialog
    bool loadImageVisible = true;        // the load-image action itself is shown
    bool createImageVisible = true;      // the create-image action itself is shown
};

struct ToolbarInputs {
    WizardPage page = WizardPage::Welcome;
    int32_t mediaIndex = -1;  // the selected media tile's index, -1 for none
    int32_t scenario = 0;     // the selected TScanType
    bool haveSourceDisk = false;
    bool haveDestDisk = false;
    ToolbarSettings settings;
};

struct ToolbarState {
    bool refreshDiskTreeEnabled = false;
    bool reconstructRaidVisible = false;
    bool saveVisible = false;
    bool openSavePathVisible = false;
    bool wipeItemVisible = false;
    bool loadImageButtonVisible = false;
    bool createImageButtonVisible = false;
    bool loadImageEnabled = false;
    bool diskActionsEnabled = false;  // create/restore image, wipe, view, info and refresh of the disk
    bool copyDiskEnabled = false;
    bool selectAllEnabled = false;
    bool searchPanelVisible = false;
    bool operator==(const ToolbarState&) const = default;
};

ToolbarState computeToolbarState(const ToolbarInputs& in);

}  // namespace salvor
