// The viewers as the main window opens them: on the scanned disk and on a found item, and empty again
// once the results they read are cleared.

#include <gtest/gtest.h>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "support/item_lookup.h"
#include "ui/controls/hex_grid.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/window_doubles.h"  // tests/ui
#include "ui/window_wait.h"     // tests/ui

using namespace salvor;

namespace {

using test::NoMachineDisks;

}  // namespace

TEST(ViewersWindow, TheViewersShowTheScannedDiskAndAnItemAndEmptyWhenTheResultsGo) {
    std::string whyNot;
    const std::string image =
        test::fixtureImage("make_viewer_images.sh", test::fixtureFolder("viewer"), "viewer.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Config()->WriteValue("main", "show_scandeletedfiles_finishedmsg", false);
    Language().setliffoldername("lang");
    auto window = std::make_unique<TForm1>(asker, files, std::make_unique<NoMachineDisks>());
    window->setProgressForm(new TProgressForm(window.get()));
    window->show();
    ASSERT_TRUE(window->openImageFile(image));
    ASSERT_NE(window->currentDisk(), nullptr);

    window->showDiskViewer(window->currentDisk());
    ASSERT_NE(window->diskViewer(), nullptr);
    EXPECT_EQ(window->diskViewer()->disk(), window->currentDisk());
    THexEditor* grid = window->diskViewer()->grid();
    grid->goTo(510);
    uint8_t signature = 0;
    EXPECT_TRUE(grid->page().pageByte(510, signature));
    EXPECT_EQ(signature, 0x55);  // the boot sector's signature

    RecoveryStart start;
    start.scenario = TScanType::scanDeletedFiles;
    window->processScenario(start);
    ASSERT_TRUE(test::waitForOperation(*window));
    TVolumeItem* notes = test::findListedItem(window->recovery()->getRootItem(), "notes.txt");
    ASSERT_NE(notes, nullptr);
    window->showFileViewer(notes);
    TViewerForm* viewer = window->fileViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->stream(), nullptr);
    EXPECT_EQ(viewer->hexView()->page().hexText(0, 0), "47");  // "G"

    // The results go (a new scan): the viewer lets go of the item before it is freed.
    window->ClearResults();
    EXPECT_EQ(viewer->stream(), nullptr);
    EXPECT_EQ(viewer->hexView()->page().streamSize(), 0);
    viewer->repaint();
    // The disk viewer still shows the disk, which stays listed.
    EXPECT_EQ(window->diskViewer()->disk(), window->currentDisk());
}
