// The volume page's choice in the real window on Qt's offscreen platform, clicked as a user clicks: the
// highlighted row of the source tree is always what the next step reads. A pick refused at the question
// about the results puts the highlight back and the next click asks again; an image opened over results
// is highlighted exactly when it became the source. Each case goes on to the check page and reads what
// it names.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <filesystem>
#include <fstream>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

std::string fatImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_fat_images.sh", test::fixtureFolder("fat"), name, whyNot);
}

struct Session : test::WindowSession {
    Session() {
        window->wizardContinue();
        window->wizardContinue();
    }

    DiskTreeView* tree() const { return window->sourceTree(); }

    // The file dialog gives the path; the volume page's button opens it.
    void openImage(const std::string& path) {
        files.queuePath(path);
        QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenImage")),
                          Qt::LeftButton);
        test::settle();
    }
    // The ID of the row whose name begins with the text.
    std::string rowId(const std::string& namePrefix) const {
        for (const DiskRow& r : tree()->rows())
            if (r.name.rfind(namePrefix, 0) == 0) return r.id;
        return {};
    }
    void click(const std::string& id) { ASSERT_TRUE(test::clickRow(tree(), id)) << id; }
    std::string highlighted() const { return test::highlightedRow(tree()); }
    std::string label(const char* name) const {
        QLabel* l = window->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text().toStdString() : std::string("<none>");
    }
    // From the volume page through the scenario page to the check page: what it names as the source.
    std::string checkPageSource() {
        window->action("ActionContinue")->trigger();
        if (window->currentPage() != WizardPage::Scenario) return "<no scenario page>";
        if (!test::selectTile(window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDeletedFiles)))
            return "<no deleted-file scan>";
        window->action("ActionContinue")->trigger();
        if (window->currentPage() != WizardPage::Check) return "<no check page>";
        return label("LabelWizardCheckVolume");
    }
    void backToVolumePage() {
        for (int i = 0; i < 4 && window->currentPage() != WizardPage::SelectVolume; ++i)
            window->action("ActionGoBack")->trigger();
        ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
    }
    // Browses the chosen volume and comes back to the volume page with its results held.
    void browseAndComeBack() {
        window->action("ActionContinue")->trigger();
        ASSERT_EQ(window->currentPage(), WizardPage::Scenario);
        ASSERT_TRUE(test::selectTile(window->scenarioChooser(), static_cast<int32_t>(TScanType::scanBrowse)));
        window->action("ActionContinue")->trigger();
        ASSERT_TRUE(test::waitForOperation(*window));
        ASSERT_EQ(window->currentPage(), WizardPage::Results);
        ASSERT_NE(window->recovery()->getRootItem(), nullptr);
        backToVolumePage();
    }
    size_t dropQuestions() const {
        size_t n = 0;
        for (const auto& a : asker.asked()) n += a.text == tr("wiz_dropresults");
        return n;
    }
};

}  // namespace

TEST(SourceChoice, ARefusedPickPutsTheHighlightBackAndTheNextClickAsksAgain) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "mbr.img");
    Session s;
    s.openImage(image);
    const std::string part0 = s.rowId("Part00"), part1 = s.rowId("Part01");
    ASSERT_FALSE(part0.empty()) << s.tree()->rows().size();
    ASSERT_FALSE(part1.empty());
    const std::string part0Name = s.tree()->rows()[1].name;
    s.click(part0);
    ASSERT_EQ(s.highlighted(), part0);
    s.browseAndComeBack();
    EXPECT_EQ(s.highlighted(), part0);

    // No keeps the results and the source: the highlight goes back to it.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        s.asker.queueAnswer(kResultNo);
        s.click(part1);
        EXPECT_EQ(s.dropQuestions(), static_cast<size_t>(round));
        EXPECT_EQ(s.highlighted(), part0);
        EXPECT_EQ(s.window->flow().source().id, part0);
        EXPECT_NE(s.window->recovery()->getRootItem(), nullptr);
    }
    EXPECT_NE(s.checkPageSource().find("Part00"), std::string::npos);
    s.backToVolumePage();
    EXPECT_EQ(s.highlighted(), part0);

    // Yes drops them: the clicked row is highlighted and is what the check page names.
    s.asker.queueAnswer(kResultYes);
    s.click(part1);
    EXPECT_EQ(s.dropQuestions(), 3U);
    EXPECT_EQ(s.highlighted(), part1);
    EXPECT_EQ(s.window->recovery()->getRootItem(), nullptr);
    EXPECT_NE(s.checkPageSource().find("Part01"), std::string::npos);
    s.backToVolumePage();
    EXPECT_EQ(s.highlighted(), part1);
}

// The same by the keyboard: Down in the focused tree asks once; after No the highlight is back on the
// source without a second question, and the next Down asks again.
TEST(SourceChoice, ARefusedPickByTheArrowKeysAsksOnce) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "mbr.img");
    Session s;
    s.openImage(image);
    const std::string part0 = s.rowId("Part00"), part1 = s.rowId("Part01");
    ASSERT_FALSE(part0.empty());
    ASSERT_FALSE(part1.empty());
    s.click(part0);
    s.browseAndComeBack();
    ASSERT_EQ(s.highlighted(), part0);
    s.window->activateWindow();
    s.tree()->setFocus(Qt::OtherFocusReason);
    test::settle();
    ASSERT_EQ(QApplication::focusWidget(), s.tree());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        s.asker.queueAnswer(kResultNo);
        QTest::keyClick(s.tree(), Qt::Key_Down);
        test::settle();
        EXPECT_EQ(s.dropQuestions(), static_cast<size_t>(round));
        EXPECT_EQ(s.highlighted(), part0);
        EXPECT_EQ(s.tree()->currentItem() ? s.tree()->currentItem()->toolTip(0).toStdString() : "", part0);
        EXPECT_EQ(s.window->flow().source().id, part0);
        EXPECT_NE(s.window->recovery()->getRootItem(), nullptr);
    }
    s.asker.queueAnswer(kResultYes);
    QTest::keyClick(s.tree(), Qt::Key_Down);
    test::settle();
    EXPECT_EQ(s.dropQuestions(), 3U);
    EXPECT_EQ(s.highlighted(), part1);
    EXPECT_EQ(s.window->flow().source().id, part1);
    EXPECT_EQ(s.window->recovery()->getRootItem(), nullptr);
}

TEST(SourceChoice, AnImageOpenedOverResultsIsHighlightedOnlyWhenItBecameTheSource) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "mbr.img");
    SALVOR_FIXTURE_IMAGE(second, fatImage, "fat12.img");
    Session s;
    s.openImage(image);
    const std::string part0 = s.rowId("Part00");
    s.click(part0);
    s.browseAndComeBack();

    // No: the second image is listed, the highlight and the source stay on the partition.
    s.asker.queueAnswer(kResultNo);
    s.openImage(second);
    const std::string big = s.rowId("Image file (fat12.img)");
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(s.dropQuestions(), 1U);
    EXPECT_EQ(s.highlighted(), part0);
    EXPECT_EQ(s.window->flow().source().id, part0);
    EXPECT_NE(s.window->windowTitle().toStdString().find("Part00"), std::string::npos);

    // Yes: the image is the source, highlighted, in the caption and on the check page.
    s.asker.queueAnswer(kResultYes);
    s.openImage(second);
    EXPECT_EQ(s.dropQuestions(), 2U);
    EXPECT_EQ(s.highlighted(), big);
    EXPECT_NE(s.window->windowTitle().toStdString().find("fat12.img"), std::string::npos)
        << s.window->windowTitle().toStdString();
    EXPECT_NE(s.checkPageSource().find("fat12.img"), std::string::npos);
    s.backToVolumePage();
    EXPECT_EQ(s.highlighted(), big);
}

// The lost-volume scan runs from the check page on the volume page and lists what it found below the
// disk: the disk stays highlighted and chosen, and a new pick of a volume found asks nothing (the scan
// holds no results to drop).
TEST(SourceChoice, VolumesALostVolumeScanAddsKeepTheDiskHighlighted) {
    SALVOR_FIXTURE_IMAGE(partitioned, fatImage, "mbr.img");
    // The same disk with its partition table sector zeroed: the FAT volume is lost.
    test::TempFolder dir;
    const std::string image = dir / "lost.img";
    std::filesystem::copy_file(partitioned, image);
    std::fstream(image, std::ios::in | std::ios::out | std::ios::binary) << std::string(512, '\0');
    Session s;
    s.openImage(image);
    const std::string disk = s.rowId("Image file (lost.img)");
    ASSERT_FALSE(disk.empty());
    s.click(disk);
    ASSERT_EQ(s.highlighted(), disk);
    const size_t rowsBefore = s.tree()->rows().size();
    s.window->action("ActionContinue")->trigger();
    ASSERT_TRUE(
        test::selectTile(s.window->scenarioChooser(), static_cast<int32_t>(TScanType::scanLostVolumes)));
    s.window->action("ActionContinue")->trigger();
    ASSERT_EQ(s.window->currentPage(), WizardPage::Check);
    s.window->action("ActionContinue")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_GT(s.tree()->rows().size(), rowsBefore);
    EXPECT_EQ(s.highlighted(), disk);
    EXPECT_EQ(s.window->flow().source().id, disk);
    EXPECT_NE(s.checkPageSource().find("lost.img"), std::string::npos);
}
