/*
 * Holds constant tables that describe the main window's commands and tool bar, with no code that
 * runs. The action's name ties them together: each of the 47 names in kMainActions occurs once in
 * kActionCategories, and each tool button points to one of them by the same string. The link is
 * plain text that the compiler does not compare, so a new or renamed action has to be changed in
 * both action tables, and in kToolButtons where a button shows it. The tables are in different
 * orders, so rows are matched by name, not by position.
 */
#pragma once
// The main window's actions: name, texts, picture, short cut and the [main] switch that hides each.
// The names are the keys of the switches and of the window's action registry, so they stay as they are.

#include <array>

namespace salvor {

// Rows are filled by position, and the first seven fields share one type, so two texts swapped in
// a row still compile and land in the wrong field. In the row of ActionProperties, for example,
// hint and picture are both nullptr, and "document-properties" is the theme icon only because it
// comes fifth.
struct ActionSpec {
    // Letter case counts: "ActionrefreshdiskTree" and "ActionRefreshDisk" are two different
    // actions, with different captions, pictures and switches.
    const char* name;
    // A key for the text, not the text itself. It cannot be worked out from the name:
    // ActionCreateImageFile has "action_createimage", and ActionOpenItem has "popupmenumain_open".
    // Two actions may share one, as ActionRemoteRecovery and ActionRemoteRecView do.
    const char* captionKey;  // nullptr: the action has no caption of its own
    // Spelled independently of name and caption key: ActionSaveFolderReport has
    // "hint_CreateFolderReport".
    const char* hintKey;     // nullptr: no hint
    // Having a picture does not put an action on the tool bar: ActionHelp and ActionSearch have
    // one but no row in kToolButtons. The actions that do have a button there all name a picture.
    const char* picture;     // tool-bar picture, nullptr for none
    // Independent of the picture: ActionGoBack has only a theme icon, ActionReconstructRAID only a
    // picture and ActionDiskInfo neither, so a reader must allow for nullptr in both.
    const char* themeIcon;   // the desktop theme's icon when the picture is missing
    // The short cuts in the table all differ, and a new one should too: when two enabled actions
    // of one Qt window share a key sequence, Qt treats it as ambiguous and triggers neither.
    const char* shortcut;    // portable text ("Ctrl+S"), nullptr for none
    // Copy the key exactly, since it follows no fixed pattern: "actionAboutVisible" starts small,
    // "ActionSaveVisible" does not, and "actionOpenSavePath" lacks the ending. ActionExportEFS and
    // ActionImportEFS share one key, so a single setting governs both.
    const char* switchKey;   // [main] key that hides it when false; nullptr for none
    // Stands in when the settings do not hold switchKey. It is false for ActionCertMgr,
    // ActionEmailRec, ActionExportEFS and ActionImportEFS; the rows without a switch key all have
    // true.
    bool switchDefault;
};

// Actions that stand for tools this platform does not have are hidden by their switch's default.
inline constexpr std::array<ActionSpec, 47> kMainActions = {{
    {"ActionAbout", "action_about", "hint_about", "tb_about", "help-about", nullptr, "actionAboutVisible",
     true},
    {"ActionCreateImageFile", "action_createimage", "hint_createimagefile", "tb_createimage",
     "document-save-as", nullptr, "actionCreateImageFileVisible", true},
    {"ActionExit", "action_exit", "hint_exit", "tb_exit", "application-exit", "Ctrl+Q", "actionExitVisible",
     true},
    {"ActionHelp", "action_help", "hint_help", "tb_help", "help-browser", "F1", "actionHelpVisible", true},
    {"ActionLoadImageFile", "action_loadimage", "hint_loadimagefile", "tb_loadimage", "document-open",
     nullptr, "ActionLoadImageFileVisible", true},
    {"ActionOptions", "action_options", "hint_options", "tb_options", "preferences-system", "F12",
     "actionOptionsVisible", true},
    {"ActionReconstructRAID", "action_raid", "hint_reconstructraid", "tb_raid", nullptr, nullptr,
     "ActionReconstructRAIDVisible", true},
    {"ActionrefreshdiskTree", "action_refreshdiskTree", "hint_refreshdiskTree", "tb_refresh", "view-refresh",
     nullptr, "ActionrefreshdiskTreeVisible", true},
    {"ActionSave", "action_save", "hint_save", "tb_save", "document-save", "Ctrl+S", "ActionSaveVisible",
     true},
    {"ActionOpenSavePath", "action_opensavepath", "hint_opensavepath", "tb_opensavepath", "folder", nullptr,
     "actionOpenSavePath", true},
    {"ActionWipeItem", "action_wipeitem", "hint_wipe", "tb_wipe", "edit-delete", "Ctrl+W",
     "actionWipeItemVisible", true},
    {"ActionProperties", "action_properties", nullptr, nullptr, "document-properties", "Alt+Return",
     "ActionPropertiesVisible", true},
    {"ActionSaveFolderReport", "action_saveFolderReport", "hint_CreateFolderReport", "tb_saveFolderReport",
     nullptr, nullptr, "ActionSaveFolderReportVisible", true},
    {"ActionSearch", "action_search", "hint_search", "tb_search", "edit-find", nullptr, "ActionSearchVisible",
     true},
    {"ActionSelectAll", "action_selectall", "hint_selectall", nullptr, "edit-select-all", "Ctrl+A",
     "ActionSelectAllVisible", true},
    {"ActionOpenLogFile", "action_openlogfile", "hint_openlogfile", nullptr, nullptr, nullptr,
     "ActionOpenLogFileVisible", true},
    {"ActionRestoreImageFile", "action_restoreimage", nullptr, "tb_restoreimage", nullptr, nullptr,
     "ActionRestoreImageFileVisible", true},
    {"ActionDiskInfo", "action_diskinfo", nullptr, nullptr, nullptr, nullptr, "actionDiskInfoVisible", true},
    {"ActionRemoteRecovery", "action_remoterecovery", "hint_remoterecovery", "tb_remote", nullptr, "F10",
     "ActionRemoteRecoveryVisible", true},
    {"ActionCertMgr", "action_certmgr", "hint_certmgr", nullptr, nullptr, nullptr, "ActionCertMgrVisible",
     false},
    {"ActionOSDiskAdmin", "action_osdiskadmin", "hint_osdiskadmin", nullptr, nullptr, nullptr,
     "ActionOSDiskAdminVisible", true},
    {"ActionResizeItem", "action_resize", "hint_resizeitem", nullptr, nullptr, "F4",
     "ActionResizeItemVisible", true},
    {"ActionRenameItem", "action_rename", "hint_renameitem", nullptr, nullptr, "F2",
     "ActionRenameItemVisible", true},
    {"ActionView", "action_view", "hint_view", nullptr, nullptr, "Ctrl+V", "ActionViewVisible", true},
    {"ActionViewDisk", "action_viewdisk", nullptr, nullptr, nullptr, nullptr, "actionViewDiskVisible", true},
    {"ActionViewScanReport", "action_scanreport", nullptr, nullptr, nullptr, nullptr,
     "actionViewScanReportVisible", true},
    {"ActionWipeDisk", "action_wipedisk", nullptr, nullptr, nullptr, nullptr, "actionWipeDiskVisible", true},
    {"ActionRefreshDisk", "action_Refreshdisk", nullptr, "tb_rescan", nullptr, nullptr,
     "actionRefreshDiskVisible", true},
    {"ActionContinue", "action_continue", nullptr, nullptr, "go-next", "Ctrl+Right", nullptr, true},
    {"ActionGoBack", "action_goback", nullptr, nullptr, "go-previous", "Ctrl+Left", nullptr, true},
    {"ActionEmailRec", "action_emailrecovery", "hint_emailrecovery", "tb_emailrecovery", nullptr, nullptr,
     "actionEmailRecVisible", false},
    {"ActionFuzzySearch", "action_fuzzysearch", "hint_fuzzysearch", nullptr, nullptr, nullptr, nullptr, true},
    {"ActionAddToScanReport", "action_addtoscanreport", "hint_addtoscanreport", nullptr, nullptr, nullptr,
     "actionAddToScanReportVisible", true},
    {"ActionSkipItem", "action_skipitem", "hint_skipitem", nullptr, nullptr, "Ctrl+T",
     "actionSkipItemVisible", true},
    {"ActionCopyDisk", "action_copydisk", nullptr, nullptr, nullptr, nullptr, "actionCopyDiskVisible", true},
    {"ActionCleanupDisk", "action_CleanupDisk", nullptr, nullptr, nullptr, nullptr,
     "actionCleanUpDiskVisible", true},
    // These take their captions from the item menu's entries.
    {"ActionSaveOpenFP", "popupmenumain_saveopenfp", "hint_saveopen", nullptr, nullptr, "Ctrl+O", nullptr,
     true},
    {"ActionOpenItem", "popupmenumain_open", "hint_openitem", nullptr, nullptr, "Return", nullptr, true},
    {"ActionExportEFS", "popupmenumain_exportefs", "hint_exportefs", nullptr, nullptr, nullptr,
     "ActionExportImportEFSVisible", false},
    {"ActionImportEFS", "popupmenumain_importefs", "hint_importefs", nullptr, nullptr, nullptr,
     "ActionExportImportEFSVisible", false},
    {"ActionParentFolder", "popupmenumain_parentfolder", "hint_parentfolder", nullptr, "go-up", "Backspace",
     nullptr, true},
    // The second way into the remote recovery window; in no menu.
    {"ActionRemoteRecView", "action_remoterecovery", "hint_remoterecovery", nullptr, nullptr, nullptr,
     nullptr, true},
    // The debug menu (shown with -debug only).
    {"ActionDebugFull", "action_debugfull", nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {"ActionDebugSimCrash", "action_debugsimcrash", nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {"ActionTestDeletedScan", "action_testdeletedscan", nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {"ActionSimulateCorruptDisk", "action_simulatecorruptdisk", nullptr, nullptr, nullptr, nullptr, nullptr,
     true},
    {"ActionSimulateReadErrors", "action_simulatereaderrors", nullptr, nullptr, nullptr, nullptr, nullptr,
     true},
}};

// Where each action belongs: "global", "recoveryitem", "resultpage", "disktools", or "" for the debug
// switches that belong nowhere.
struct ActionCategory {
    // Has to equal ActionSpec::name letter for letter, or the action is left without a category.
    const char* name;
    // Three actions have the empty text: ActionSimulateCorruptDisk, ActionSimulateReadErrors and
    // also ActionRemoteRecView. The other debug actions count as "global".
    const char* category;
};
// The size is written out, here as in the other tables. A row too many does not compile, but a row
// too few does: the last element is then left with null pointers, which a search by name would run
// into. Change the number together with the rows, and keep it equal to that of kMainActions.
inline constexpr std::array<ActionCategory, 47> kActionCategories = {{
    {"ActionHelp", "global"},
    {"ActionExit", "global"},
    {"ActionAbout", "global"},
    {"ActionOptions", "global"},
    {"ActionRemoteRecovery", "global"},
    {"ActionRemoteRecView", ""},
    {"ActionCertMgr", "global"},
    {"ActionOSDiskAdmin", "global"},
    {"ActionEmailRec", "global"},
    {"ActionOpenLogFile", "global"},
    {"ActionViewScanReport", "global"},
    {"ActionOpenSavePath", "global"},
    {"ActionFuzzySearch", "global"},
    {"ActionContinue", "global"},
    {"ActionGoBack", "global"},
    {"ActionDebugFull", "global"},
    {"ActionDebugSimCrash", "global"},
    {"ActionTestDeletedScan", "global"},
    {"ActionSimulateCorruptDisk", ""},
    {"ActionSimulateReadErrors", ""},
    {"ActionSave", "recoveryitem"},
    {"ActionSaveOpenFP", "recoveryitem"},
    {"ActionOpenItem", "recoveryitem"},
    {"ActionSaveFolderReport", "recoveryitem"},
    {"ActionAddToScanReport", "recoveryitem"},
    {"ActionWipeItem", "recoveryitem"},
    {"ActionRenameItem", "recoveryitem"},
    {"ActionResizeItem", "recoveryitem"},
    {"ActionExportEFS", "recoveryitem"},
    {"ActionImportEFS", "recoveryitem"},
    {"ActionParentFolder", "recoveryitem"},
    {"ActionView", "recoveryitem"},
    {"ActionProperties", "recoveryitem"},
    {"ActionSkipItem", "recoveryitem"},
    {"ActionSearch", "resultpage"},
    {"ActionSelectAll", "resultpage"},
    {"ActionrefreshdiskTree", "disktools"},
    {"ActionLoadImageFile", "disktools"},
    {"ActionCreateImageFile", "disktools"},
    {"ActionRestoreImageFile", "disktools"},
    {"ActionReconstructRAID", "disktools"},
    {"ActionViewDisk", "disktools"},
    {"ActionDiskInfo", "disktools"},
    {"ActionWipeDisk", "disktools"},
    {"ActionCopyDisk", "disktools"},
    {"ActionCleanupDisk", "disktools"},
    {"ActionRefreshDisk", "disktools"},
}};

// The tool buttons, in their order, with the action each shows and the [main] switch of their own.
struct ToolButtonSpec {
    // Not derivable from the action's name: "ToolButtonRefreshDiskList" shows
    // "ActionrefreshdiskTree".
    const char* name;
    // Must be a name from kMainActions; caption, hint and picture are found in that row, as this
    // one does not hold them.
    const char* action;
    // Separate from the action's own switch: the save button has "ToolButtonSaveVisible" while its
    // action has "ActionSaveVisible". Where it is nullptr, as for ToolButtonExit, the button has
    // no setting of its own.
    const char* switchKey;
};
// The order of the rows is the order of the buttons, so moving a row changes the tool bar, unlike
// in the two action tables, which are keyed by name.
inline constexpr std::array<ToolButtonSpec, 10> kToolButtons = {{
    {"ToolButtonLoadImageFile", "ActionLoadImageFile", nullptr},
    {"ToolButtonCreateImageFile", "ActionCreateImageFile", nullptr},
    {"ToolButtonRefreshDiskList", "ActionrefreshdiskTree", "ToolButtonRefreshDiskListVisible"},
    {"ToolButtonSave", "ActionSave", "ToolButtonSaveVisible"},
    {"ToolButtonOpenSavePath", "ActionOpenSavePath", nullptr},
    {"ToolButtonRAID", "ActionReconstructRAID", "ToolButtonRaidVisible"},
    {"ToolButtonOptions", "ActionOptions", "ToolButtonOptionsVisible"},
    {"ToolButtonEmailRec", "ActionEmailRec", nullptr},
    {"ToolButtonAbout", "ActionAbout", "ToolButtonAboutVisible"},
    {"ToolButtonExit", "ActionExit", nullptr},
}};

}  // namespace salvor
