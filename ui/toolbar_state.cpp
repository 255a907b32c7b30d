/*
 * Works out the tool bar's state from the wizard page, the chosen tile and scenario, the disks and
 * the settings. It keeps nothing between calls, so the same inputs give the same state.
 */
#include "ui/toolbar_state.h"

#include "engine/recovery_types.h"

namespace salvor {

ToolbarState computeToolbarState(const ToolbarInputs& in) {
    const bool volumePage = in.page == WizardPage::SelectVolume;
    const bool resultsPage = in.page == WizardPage::Results;
    const ToolbarSettings& s = in.settings;
    ToolbarState t;
    t.refreshDiskTreeEnabled = volumePage || in.page == WizardPage::SelectSaveVolume;
    t.reconstructRaidVisible = volumePage && in.mediaIndex == kRaidMediaIndex && s.reconstructRaidVisible;
    t.saveVisible = resultsPage && in.scenario != static_cast<int32_t>(TScanType::scanWipe) && s.saveVisible;
    // Built on saveVisible, so it must come after it: a wipe scenario hides this action too,
    // whatever its own settings say.
    t.openSavePathVisible = t.saveVisible && s.disableSaveDialog && s.openSavePath;
    t.wipeItemVisible = resultsPage && s.wipeItemVisible;
    t.loadImageButtonVisible = volumePage && s.loadImageVisible;
    t.createImageButtonVisible = volumePage && s.createImageVisible;
    t.loadImageEnabled = volumePage;
    t.diskActionsEnabled = in.haveSourceDisk;
    t.copyDiskEnabled = in.haveSourceDisk && in.haveDestDisk;
    t.selectAllEnabled = resultsPage;
    t.searchPanelVisible = resultsPage;
    return t;
}

}  // namespace salvor
