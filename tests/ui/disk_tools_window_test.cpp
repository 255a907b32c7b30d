// The disk tools in the real main window on Qt's offscreen platform, driven as a user drives them: an
// image file opened as a disk and chosen on the volume page, the tool started from its menu action or
// from the wizard's disk-tools page, every question answered through the scripted asker. What the tools
// wrote is read back byte by byte; what they must refuse is refused in a box before anything is written.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/data_folders.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/faulty_image.h"
#include "support/run_program.h"
#include "support/scratch_mounts.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/menu_mnemonics.h"
#include "ui/progress_dialog.h"
#include "ui/window_doubles.h"  // tests/ui
#include "ui/wizard_flow.h"
#include "window_wait.h"

using namespace salvor;

namespace {

// The images end in a partial block, as an image file may: every tool moves and wipes it with the rest.
constexpr size_t kImageBytes = (4u << 20) + 300;

using test::FaultyDiskImage;
using test::NoMachineDisks;

using test::LoopingAsker;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes no tool writes by chance: a counter in every 8 bytes, seeded.
std::string patternBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) x = x * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = static_cast<char>(x >> (8 * (i % 8)));
    }
    return bytes;
}

struct Session : test::WindowSession {
    // The disk tools' scenario is shown; expert: the Expert menu too.
    explicit Session(bool expert = false)
        : WindowSession({{"main", "visibleScanDiskTools", true}, {"optionsform", "expertMode", expert}}) {
        window->wizardContinue();
        window->wizardContinue();
    }

    // Opens the image through the file dialog and chooses its disk row; its ID.
    std::string openDisk(const std::string& image) {
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
        std::string id;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == 0 && row.kind != DiskRowKind::Note &&
                row.name.find(std::filesystem::path(image).stem().string()) != std::string::npos)
                id = row.id;
        EXPECT_FALSE(id.empty()) << image;
        EXPECT_TRUE(window->sourceTree()->selectId(id));
        return id;
    }

    // Runs the action and waits for its worker; false when no worker ran.
    bool run(const char* actionName) {
        window->action(actionName)->trigger();
        const bool started = window->operationRunning();
        EXPECT_TRUE(test::waitForOperation(*window));
        return started;
    }

    bool askedWith(const std::string& key) const {
        const std::string text = salvor::tr(key);
        const std::string head = text.substr(0, std::min(text.find_first_of("{%"), size_t{20}));
        return std::any_of(asker.asked().begin(), asker.asked().end(),
                           [&](const ScriptedAsker::Asked& a) { return a.text.rfind(head, 0) == 0; });
    }
};

class DiskToolsWindow : public ::testing::Test {
protected:
    test::TempFolder dir;
    std::string source, target;
    // An empty ext2 volume made by mkfs.ext2 in an image file, and the folder to mount it on.
    std::string volume, mnt;
    void makeExt2Volume() {
        volume = dir / "ext2.img";
        writeAll(volume, std::string(kImageBytes, '\0'));
        ASSERT_EQ(test::runProgram({"mkfs.ext2", "-q", "-F", volume}), 0);
        mnt = dir / "mnt";
        std::filesystem::create_directory(mnt);
    }
    void SetUp() override {
        source = dir / "source.img";
        target = dir / "target.img";
        writeAll(source, patternBytes(kImageBytes, 1));
        writeAll(target, patternBytes(kImageBytes, 2));
    }
};

TEST_F(DiskToolsWindow, CreatesAnImageEqualToTheDiskAndRefusesAnExistingFile) {
    Session s;
    s.openDisk(source);
    // Named as a loop device is, after the file behind it: the name offered is one file name.
    TDisk* disk = findDiskOrPartition(*s.window->diskManager(), s.window->sourceTree()->selectedId());
    ASSERT_NE(disk, nullptr);
    disk->setName("loop7 (/srv/disks/old.img)");
    const std::string image = dir / "made.img";
    s.files.queuePath(image);
    EXPECT_TRUE(s.run("ActionCreateImageFile"));
    ASSERT_FALSE(s.files.requests().empty());
    EXPECT_EQ(s.files.requests().back().fileName, "loop7 (_srv_disks_old.img).img");
    EXPECT_TRUE(readAll(image) == readAll(source));

    // A file that exists is never replaced: said, no worker.
    s.files.queuePath(target);
    EXPECT_FALSE(s.run("ActionCreateImageFile"));
    EXPECT_TRUE(s.askedWith("other_imagefileexists"));
    EXPECT_TRUE(readAll(target) == patternBytes(kImageBytes, 2));
}

TEST_F(DiskToolsWindow, RestoresAnImageOntoTheChosenDisk) {
    Session s;
    const std::string targetId = s.openDisk(target);
    s.files.queuePath(source);
    EXPECT_TRUE(s.run("ActionRestoreImageFile"));
    EXPECT_TRUE(s.askedWith("other_confirmRestoreImage"));
    EXPECT_TRUE(s.askedWith("other_closeAllApps"));
    EXPECT_TRUE(readAll(target) == readAll(source));
    // The disk list was read again: the disk written is still the one chosen and highlighted, and the one
    // the engine reads and the caption names.
    EXPECT_EQ(test::highlightedRow(s.window->sourceTree()), targetId);
    EXPECT_EQ(s.window->flow().source().id, targetId);
    ASSERT_NE(s.window->recovery()->getDisk(), nullptr);
    EXPECT_EQ(s.window->recovery()->getDisk()->filteredDisk(), s.window->currentDisk());
    EXPECT_NE(s.window->windowTitle().indexOf(QStringLiteral("target")), -1)
        << s.window->windowTitle().toStdString();

    // What a user does next: a scan of the disk just written, back to the volume page, the tool again.
    s.window->wizardContinue();
    ASSERT_TRUE(test::runScenario(*s.window, TScanType::scanDeletedFiles));
    while (s.window->currentPage() != WizardPage::SelectVolume &&
           s.window->action("ActionGoBack")->isEnabled())
        s.window->wizardGoBack();
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    writeAll(target, patternBytes(kImageBytes, 3));
    s.files.queuePath(source);
    EXPECT_TRUE(s.run("ActionRestoreImageFile"));
    EXPECT_TRUE(readAll(target) == readAll(source));
}

TEST_F(DiskToolsWindow, WipesEveryByteOnlyAfterBothQuestions) {
    Session s;
    s.openDisk(target);
    // No to the second question: nothing is written, nothing more is said.
    s.asker.queueAnswer(kResultYes);
    s.asker.queueAnswer(kResultNo);
    EXPECT_FALSE(s.run("ActionWipeDisk"));
    EXPECT_EQ(s.asker.asked().size(), 2u);
    EXPECT_TRUE(readAll(target) == patternBytes(kImageBytes, 2));

    s.asker.queueAnswer(kResultYes);
    s.asker.queueAnswer(kResultYes);
    EXPECT_TRUE(s.run("ActionWipeDisk"));
    const std::string after = readAll(target);
    ASSERT_EQ(after.size(), kImageBytes);
    EXPECT_EQ(after.find_first_not_of('\0'), std::string::npos)
        << "byte " << after.find_first_not_of('\0') << " not wiped";
    // The finished box counts every byte overwritten, the partial block's too.
    ASSERT_FALSE(s.asker.asked().empty());
    EXPECT_EQ(s.asker.asked().back().text,
              trFmt("other_wipediskThread_finishedmsg", static_cast<int64_t>(kImageBytes)));
}

// The disk wipe writes zeros whatever the item wipe's method (0xAA by default): an 8 MiB image wiped from
// the window holds nothing but zeros.
TEST_F(DiskToolsWindow, DiskWipeWritesZerosWhateverTheItemWipeMethod) {
    constexpr size_t kBytes = 8u << 20;
    const std::string image = dir / "eight.img";
    writeAll(image, patternBytes(kBytes, 4));
    Session s;
    s.openDisk(image);
    ASSERT_EQ(s.window->recovery()->getWipeParams().method, TWipeParams::kMethodToggleBits);
    s.asker.queueAnswer(kResultYes);
    s.asker.queueAnswer(kResultYes);
    EXPECT_TRUE(s.run("ActionWipeDisk"));
    const std::string after = readAll(image);
    ASSERT_EQ(after.size(), kBytes);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\0'), static_cast<std::ptrdiff_t>(kBytes));
}

// Every question a disk tool asks before it writes over a disk is a warning: Return, in the box the program
// shows, answers No there, and the disk stays as it was.
TEST_F(DiskToolsWindow, ReturnInTheQuestionBeforeAWriteWritesNothing) {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    test::ReturnKeyAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window =
        test::showMainWindow(asker, files, desktop, std::make_unique<NoMachineDisks>());
    window->wizardContinue();
    window->wizardContinue();
    files.queuePath(target);
    window->action("ActionLoadImageFile")->trigger();
    std::string id;
    for (const DiskRow& row : window->sourceTree()->rows())
        if (row.depth == 0 && row.kind != DiskRowKind::Note) id = row.id;
    ASSERT_TRUE(window->sourceTree()->selectId(id));
    for (const char* tool : {"ActionWipeDisk", "ActionRestoreImageFile", "ActionRefreshDisk"}) {
        SCOPED_TRACE(tool);
        const size_t asked = asker.asked.size();
        window->action(tool)->trigger();
        EXPECT_FALSE(window->operationRunning());
        ASSERT_TRUE(test::waitForOperation(*window));
        ASSERT_EQ(asker.asked.size(), asked + 1);
        EXPECT_EQ(asker.asked.back().kind, QuestionKind::Warning);
        EXPECT_EQ(asker.asked.back().answer, kResultNo);
        EXPECT_TRUE(readAll(target) == patternBytes(kImageBytes, 2));
    }
    window.reset();
}

// An image onto a target that runs full: the box says how much the partial image kept holds and where it
// is; the next one, which writes nothing, says that no file is left.
TEST_F(DiskToolsWindow, AnImageOnAFullTargetSaysWhatItKept) {
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    const std::string full = dir / "full";
    std::filesystem::create_directory(full);
    test::ScratchMounts mounts;
    ASSERT_TRUE(mounts.tmpfs(full, "1m")) << mounts.lastError();
    Session s;
    // Without the free-space check, as when the space goes while the image is written.
    s.window->recovery()->setOption(false, roCheckDiskFreeImageCreation);
    s.openDisk(source);
    s.files.queuePath(full + "/disk.img");
    EXPECT_TRUE(s.run("ActionCreateImageFile"));
    const std::string kept = readAll(full + "/disk.img");
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(kept == readAll(source).substr(0, kept.size()));
    ASSERT_FALSE(s.asker.asked().empty());
    const auto size = static_cast<int64_t>(kept.size());
    EXPECT_EQ(s.asker.asked().back().kind, QuestionKind::Warning);
    EXPECT_NE(s.asker.asked().back().text.find(trFmt("other_CreateImageThread_partial", full + "/disk.img",
                                                     FormatSize(kept.size()), size, FormatSize(kImageBytes))),
              std::string::npos)
        << s.asker.asked().back().text;

    s.files.queuePath(full + "/again.img");
    EXPECT_TRUE(s.run("ActionCreateImageFile"));
    EXPECT_FALSE(std::filesystem::exists(full + "/again.img"));
    EXPECT_NE(s.asker.asked().back().text.find(salvor::tr("other_CreateImageThread_nofile")),
              std::string::npos)
        << s.asker.asked().back().text;
}

// The copy as the wizard runs it: the disk-tools scenario, the copy tile, the destination chosen on the
// volume page, the check page's continue.
TEST_F(DiskToolsWindow, CopiesADiskOntoAnotherThroughTheWizard) {
    Session s;
    const std::string targetId = s.openDisk(target);
    const std::string sourceId = s.openDisk(source);
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::Scenario);
    ASSERT_TRUE(
        test::selectTile(s.window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskTools)));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::DiskTools);
    ASSERT_TRUE(test::selectTile(s.window->diskToolsChooser(), kToolCopyDisk));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    ASSERT_TRUE(s.window->sourceTree()->selectId(targetId));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::Check);
    s.window->wizardContinue();
    EXPECT_TRUE(test::waitForOperation(*s.window));
    EXPECT_TRUE(s.askedWith("other_copydiskwarning"));
    EXPECT_TRUE(readAll(target) == readAll(source)) << s.log.all();

    // The copy is done and forgotten; the user goes the same way again. The tool page highlights what
    // Continue would use, and a click on the copy tile chooses it.
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    ASSERT_TRUE(test::clickRow(s.window->sourceTree(), sourceId));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::Scenario);
    ASSERT_TRUE(
        test::selectTile(s.window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskTools)));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::DiskTools);
    TChooser* tools = s.window->diskToolsChooser();
    QAction* next = s.window->action("ActionContinue");
    EXPECT_EQ(tools->selected() != nullptr, next->isEnabled());
    int copyIndex = -1;
    for (int i = 0; i < tools->count(); ++i)
        if (tools->getItem(i)->Tag == kToolCopyDisk) copyIndex = i;
    ASSERT_GE(copyIndex, 0);
    const ChooserGeometry g = tools->geometry();
    QTest::mouseClick(tools, Qt::LeftButton, {}, QPoint(g.tileX(copyIndex) + g.height / 2, g.height / 2));
    ASSERT_NE(tools->selected(), nullptr);
    EXPECT_EQ(tools->selected()->Tag, kToolCopyDisk);
    ASSERT_TRUE(next->isEnabled());
    next->trigger();
    EXPECT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_TRUE(s.window->flow().copyDiskSelected());
}

// What is in use is never written: the loop device of a mounted file system, the image file behind it;
// nor is an image of a disk made on that disk. Each is said in a box; the bytes stay.
TEST_F(DiskToolsWindow, RefusesMountedDevicesTheirBackingFilesAndImagesOnTheSource) {
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(makeExt2Volume());
    test::ScratchMounts mounts;
    ASSERT_TRUE(mounts.loopMount(volume, mnt)) << mounts.lastError();
    const std::string before = readAll(volume);
    std::string loop;
    ASSERT_EQ(test::runProgram({"losetup", "-n", "-O", "NAME", "-j", volume}, &loop), 0);
    loop = loop.substr(0, loop.find('\n'));
    ASSERT_FALSE(loop.empty());

    Session s;
    for (const std::string& disk : {volume, loop}) {
        SCOPED_TRACE(disk);
        s.openDisk(disk);
        const size_t asked = s.asker.asked().size();
        s.asker.queueAnswer(kResultYes);
        s.asker.queueAnswer(kResultYes);
        EXPECT_FALSE(s.run("ActionWipeDisk"));
        ASSERT_EQ(s.asker.asked().size(), asked + 3);
        EXPECT_EQ(s.asker.asked().back().kind, QuestionKind::Error);
        EXPECT_EQ(s.asker.asked().back().caption, salvor::tr("gui_Error"));
    }
    // An image of the volume written into the volume itself.
    s.openDisk(volume);
    s.files.queuePath(mnt + "/itself.img");
    EXPECT_FALSE(s.run("ActionCreateImageFile"));
    EXPECT_TRUE(s.askedWith("other_imageondisk"));
    EXPECT_FALSE(std::filesystem::exists(mnt + "/itself.img"));
    EXPECT_TRUE(readAll(volume) == before);
}

// The free space of a mounted ext2 volume is cleaned: afterwards nothing of the deleted files' text is
// on the volume, and the live file is as it was.
TEST_F(DiskToolsWindow, CleansUpTheFreeSpaceOfAMountedVolume) {
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(makeExt2Volume());
    std::string live;
    for (int i = 0; i < 200; ++i) live += "live line " + std::to_string(i) + "\n";
    Session s;
    {
        test::ScratchMounts mounts;
        ASSERT_TRUE(mounts.loopMount(volume, mnt)) << mounts.lastError();
        std::string gone;
        while (gone.size() < 20000) gone += "SALVOR-GONE-MARKER ";
        writeAll(mnt + "/gone.txt", gone);
        writeAll(mnt + "/live.txt", live);
        ::sync();
        std::filesystem::remove(mnt + "/gone.txt");
        ::sync();

        s.openDisk(volume);
        TDisk* disk = findDiskOrPartition(*s.window->diskManager(), s.window->sourceTree()->selectedId());
        ASSERT_NE(disk, nullptr);
        // Without a mount point: refused.
        EXPECT_FALSE(s.run("ActionCleanupDisk"));
        EXPECT_TRUE(s.askedWith("other_cleanupErrorDiskphys"));
        // The disk list gives a mounted volume its mount point; the image's volume is mounted here.
        disk->setMountPoint(mnt);
        EXPECT_TRUE(s.run("ActionCleanupDisk")) << s.log.all();
        EXPECT_TRUE(s.askedWith("other_cleanupdiskwarning"));
        EXPECT_TRUE(readAll(mnt + "/live.txt") == live);
    }
    const std::string after = readAll(volume);
    EXPECT_EQ(after.find("SALVOR-GONE-MARKER"), std::string::npos) << s.log.all();
    EXPECT_NE(after.find(live.substr(0, 200)), std::string::npos);
}

// Picks the entry from its menu as a user at the keyboard does: Alt and the menu's letter, then the
// entry's letter.
void chooseFromMenu(TForm1& window, const char* menuName, const char* actionName) {
    window.activateWindow();
    test::settle();
    QMenu* menu = window.menu(menuName);
    ASSERT_NE(menu, nullptr) << menuName;
    ASSERT_TRUE(menu->menuAction()->isVisible()) << menuName;
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), mnemonicOf(menu->menuAction()->text()).toLatin1(),
                    Qt::AltModifier);
    test::settle();
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    QAction* entry = window.action(actionName);
    ASSERT_TRUE(entry->isEnabled()) << actionName;
    QTest::keyClick(menu, mnemonicOf(entry->text()).toLatin1());
}

void clickContinue(TForm1& window) {
    auto* button = window.findChild<QToolButton*>(QStringLiteral("BitBtnWizardContinue"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    test::settle();
}

// The bytes an image or copy of the failing disk holds: the source, with "UNREADABLE BLOCK" repeated
// in each sector that could not be read.
std::string withFill(std::string bytes, const std::vector<FaultyDiskImage::BadRange>& bad) {
    const size_t n = std::strlen(kUnreadableFill);
    for (const FaultyDiskImage::BadRange& r : bad)
        for (uint64_t i = 0; i < r.count * 512; ++i) bytes[r.first * 512 + i] = kUnreadableFill[i % n];
    return bytes;
}

// A failing disk of 16 MiB whose sectors 4096-4103 and 20000-20099 cannot be read. Create image, a copy
// onto an image file, a restore of the failing disk's image file onto another, and a refresh of a disk
// whose bad-block list holds those sectors, each started from its menu or the wizard: each writes its
// target whole (the unreadable blocks filled as the probe fills them; a refresh leaves them), and its
// box is a warning that counts the 108 blocks, names the two ranges and says what the target holds
// there, never plain success.
TEST_F(DiskToolsWindow, ToolsOverUnreadableBlocksSayHowManyAndWhere) {
    if (const std::string why = FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    constexpr size_t kBytes = 16u << 20;
    const std::vector<FaultyDiskImage::BadRange> bad = {{4096, 8}, {20000, 100}};
    const std::string original = patternBytes(kBytes, 4);
    const std::string kept = dir / "kept.img";
    writeAll(kept, original);
    FaultyDiskImage failing(kept, dir / "fuse", bad);
    ASSERT_TRUE(failing.mounted()) << failing.whyNot();
    const std::string filled = withFill(original, bad);
    // The texts are read once the window has loaded its language.
    auto boxText = [&](const char* tool, const char* holds) {
        const std::string ranges = trFmt("other_disktool_unreadable", int64_t{108}, int64_t{512},
                                         std::string("4096-4103, 20000-20099"));
        return salvor::tr(std::string("other_") + tool + "_finishedmsg_unreadable") + "\n" + ranges + "\n" +
               (std::string(holds) == "kept"
                    ? salvor::tr("other_RefreshDiskThread_unreadablekept")
                    : trFmt(std::string("other_") + tool + "_unreadablefill", std::string(kUnreadableFill)));
    };
    auto expectBox = [&](Session& s, const std::string& text) {
        ASSERT_FALSE(s.asker.asked().empty());
        const ScriptedAsker::Asked& box = s.asker.asked().back();
        EXPECT_EQ(box.kind, QuestionKind::Warning);
        EXPECT_EQ(box.caption, salvor::tr("gui_Warning"));
        EXPECT_EQ(box.text, text);
    };

    Session s(true);
    const std::string sourceId = s.openDisk(failing.disk());
    {
        SCOPED_TRACE("image");
        const std::string image = dir / "made.img";
        s.files.queuePath(image);
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemFile", "ActionCreateImageFile"));
        ASSERT_TRUE(test::waitForOperation(*s.window));
        expectBox(s, boxText("CreateImageThread", "fill"));
        EXPECT_TRUE(readAll(image) == filled);
        EXPECT_TRUE(s.log.has(TLogLevel::Warning, "doCreateImageFile: blocks 20000-20099 could not be read"))
            << s.log.all();
    }
    {
        SCOPED_TRACE("copy onto an image file");
        const std::string copy = dir / "copy.img";
        writeAll(copy, patternBytes(kBytes, 5));
        const std::string copyId = s.openDisk(copy);
        ASSERT_TRUE(test::clickRow(s.window->sourceTree(), sourceId));
        ASSERT_NO_FATAL_FAILURE(clickContinue(*s.window));
        ASSERT_EQ(s.window->currentPage(), WizardPage::Scenario);
        ASSERT_TRUE(
            test::selectTile(s.window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskTools)));
        ASSERT_NO_FATAL_FAILURE(clickContinue(*s.window));
        ASSERT_TRUE(test::selectTile(s.window->diskToolsChooser(), kToolCopyDisk));
        ASSERT_NO_FATAL_FAILURE(clickContinue(*s.window));
        ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
        ASSERT_TRUE(test::clickRow(s.window->sourceTree(), copyId));
        ASSERT_NO_FATAL_FAILURE(clickContinue(*s.window));
        ASSERT_EQ(s.window->currentPage(), WizardPage::Check);
        ASSERT_NO_FATAL_FAILURE(clickContinue(*s.window));
        ASSERT_TRUE(test::waitForOperation(*s.window));
        expectBox(s, boxText("CopyDiskThread", "fill"));
        EXPECT_TRUE(readAll(copy) == filled);
    }
    {
        SCOPED_TRACE("restore of the failing disk's image file");
        const std::string restored = dir / "restored.img";
        writeAll(restored, patternBytes(kBytes, 6));
        const std::string restoredId = s.openDisk(restored);
        ASSERT_TRUE(test::clickRow(s.window->sourceTree(), restoredId));
        s.files.queuePath(failing.disk());
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemExpert", "ActionRestoreImageFile"));
        ASSERT_TRUE(test::waitForOperation(*s.window));
        expectBox(s, boxText("RestoreImageThread", "fill"));
        EXPECT_TRUE(readAll(restored) == filled);
    }
    {
        // The failing disk is read-only: a disk whose bad-block list holds the sectors stands in for it.
        SCOPED_TRACE("refresh");
        const std::string refreshed = dir / "refreshed.img";
        writeAll(refreshed, original);
        const std::string refreshedId = s.openDisk(refreshed);
        TDisk* disk = findDiskOrPartition(*s.window->diskManager(), refreshedId);
        ASSERT_NE(disk, nullptr);
        for (const FaultyDiskImage::BadRange& r : bad)
            disk->badBlockMan().add(static_cast<int64_t>(r.first),
                                    static_cast<int64_t>(r.first + r.count - 1));
        ASSERT_TRUE(test::clickRow(s.window->sourceTree(), refreshedId));
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemExpert", "ActionRefreshDisk"));
        ASSERT_TRUE(test::waitForOperation(*s.window));
        expectBox(s, boxText("RefreshDiskThread", "kept"));
        EXPECT_TRUE(readAll(refreshed) == original);
    }
}

// Create image proposes its file in the user's home while no image was chosen in a dialog yet (never at
// the root of the file system), then in the folder of the last image made or opened, except where that
// folder holds the image being read (which may lie on a read-only or failing mount): there the home.
TEST_F(DiskToolsWindow, CreateImageProposesTheHomeThenTheFolderLastUsed) {
    Session s;
    ASSERT_TRUE(s.window->openImageFile(source));
    ASSERT_TRUE(test::clickRow(s.window->sourceTree(), s.window->sourceTree()->selectedId()));
    std::string home = GetHomeDir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    ASSERT_FALSE(home.empty());
    const std::string images = dir / "images";
    std::filesystem::create_directory(images);
    s.files.queuePath(images + "/first.img");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemFile", "ActionCreateImageFile"));
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_FALSE(s.files.requests().empty());
    EXPECT_EQ(s.files.requests().back().folder, home);
    EXPECT_EQ(s.files.requests().back().fileName, "Image file (source.img).img");
    EXPECT_TRUE(readAll(images + "/first.img") == readAll(source));

    s.files.queuePath(images + "/second.img");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemFile", "ActionCreateImageFile"));
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(s.files.requests().back().folder, images);
    // Opening an image is choosing a folder too: it is proposed for a disk that lies elsewhere, and not
    // for the image opened there, whose own folder it is.
    const std::string elsewhere = dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::string other = elsewhere + "/other.img";
    writeAll(other, patternBytes(kImageBytes, 3));
    const std::string otherId = s.openDisk(other);
    EXPECT_EQ(s.files.requests().back().folder, images);
    const std::string sourceId = "ImageDisk_source.img";
    ASSERT_TRUE(test::clickRow(s.window->sourceTree(), sourceId));
    s.files.queuePath(images + "/third.img");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemFile", "ActionCreateImageFile"));
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(s.files.requests().back().folder, elsewhere);
    s.openDisk(other);
    ASSERT_EQ(s.window->sourceTree()->selectedId(), otherId);
    s.files.queuePath(images + "/fourth.img");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*s.window, "MenuItemFile", "ActionCreateImageFile"));
    ASSERT_TRUE(test::waitForOperation(*s.window));
    EXPECT_EQ(s.files.requests().back().folder, home);
    EXPECT_TRUE(readAll(images + "/fourth.img") == patternBytes(kImageBytes, 3));
}

// The folder Create image proposes: the last one where it can be written and does not hold the image
// being read; else the home. A read-only mount takes no file, not even root's.
TEST(CreateImageFolder, NeverTheSourcesOwnNorOneThatTakesNoFile) {
    test::TempFolder dir;
    std::string home = GetHomeDir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string images = dir / "images";
    std::filesystem::create_directory(images);
    const std::string readOnly = dir / "ro";
    std::filesystem::create_directory(readOnly);
    test::ScratchMounts mounts;
    const bool mounted = test::ScratchMounts::whyNotPossible().empty() && mounts.readOnlyTmpfs(readOnly);
    struct Case {
        const char* what;
        std::string last, source, want;
    };
    const Case cases[] = {
        {"none chosen yet", "", "/dev/sdb", home},
        {"the last folder", images, "/dev/sdb", images},
        {"the last folder, an image elsewhere", images, dir / "source.img", images},
        {"the image's own folder", images, images + "/source.img", home},
        {"the same, written otherwise", images + "/", images + "/./source.img", home},
        {"a folder gone", dir / "gone", "/dev/sdb", home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(imageTargetFolder(c.last, c.source), c.want);
    }
    if (!mounted) GTEST_SKIP() << "no read-only mount here: " << test::ScratchMounts::whyNotPossible();
    EXPECT_EQ(imageTargetFolder(readOnly, "/dev/sdb"), home);
}

}  // namespace
