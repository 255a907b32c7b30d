// A RAID set already listed, opened again to correct its values: the volume page's details button shows
// only while the source is a RAID set and opens the dialog without Cancel; OK with the right stripe reads
// the set again and its volumes are listed, and results found on the set go only when the user agrees.
// The list of combinations fills while the probe runs, and the completion sound plays after a probe and
// after every operation when its switch is on.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTreeWidget>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/config.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "disk/memory_disk.h"
#include "disk/raid_disk.h"
#include "engine/recovery.h"
#include "raid_products_text.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/completion_sound.h"
#include "ui/controls/chooser.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/raid_sets.h"
#include "ui/toolbar_state.h"
#include "ui/tools/raid_dialog.h"
#include "ui/ui_text.h"
#include "ui/window_doubles.h"  // tests/ui

using namespace salvor;

namespace {

// Keeps the files it was asked to play.
class CountingPlayer : public ISoundPlayer {
public:
    explicit CountingPlayer(std::vector<std::string>& played) : fPlayed(played) {}
    void play(const std::string& file) override { fPlayed.push_back(file); }

private:
    std::vector<std::string>& fPlayed;
};

// The main window over the member images of a RAID 0 set, the RAID tile on (sets are offered on the
// volume page only there).
struct DetailsSession : test::WindowSession {
    std::vector<std::string> played;
    std::vector<TDisk*> members;

    explicit DetailsSession(const std::vector<std::string>& memberFiles)
        : WindowSession({{"main", "visibleScanDiskTools", true}, {"raid", "enable", true}}, TLogLevel::Info) {
        window->completionSound().setPlayer(std::make_unique<CountingPlayer>(played));
        window->raidSets().createForm(test::raidProductsText());
        window->wizardContinue();
        EXPECT_TRUE(test::selectTile(window->mediaChooser(), kRaidMediaIndex));
        window->wizardContinue();
        EXPECT_EQ(window->currentPage(), WizardPage::SelectVolume);
        for (const std::string& file : memberFiles) {
            EXPECT_TRUE(window->openImageFile(file)) << file;
            members.push_back(window->currentDisk());
        }
    }

    TRAIDForm& form() { return *window->raidSets().form(); }
    QPushButton* detailsButton() {
        return window->findChild<QPushButton*>(QStringLiteral("WizardSelectVolumeDetails"));
    }

    // A RAID 0 set of the members with that stripe, described in the dialog as a user does; it is the
    // source afterwards.
    TRAIDDisk* describeSet(const char* stripe) {
        window->raidSets().setRunner([&](TRAIDForm& f) {
            f.show();
            for (int i = 0; i < f.typeBox()->count(); ++i)
                if (f.typeBox()->itemText(i).startsWith(QStringLiteral("RAID0")))
                    f.typeBox()->setCurrentIndex(i);
            f.countBox()->setValue(2);
            for (uint32_t m = 0; m < 2; ++m) {
                f.chooseMember(m, members[m]);
                f.startSectorEdit(m)->setText(QStringLiteral("0"));
            }
            f.diskOrderEdit()->setText(QStringLiteral("1-2"));
            f.stripeEdit()->setText(QString::fromLatin1(stripe));
            QTest::mouseClick(f.okButton(), Qt::LeftButton);
            return f.result() == QDialog::Accepted;
        });
        window->ActionReconstructRAIDExecute();
        window->raidSets().setRunner(nullptr);
        return dynamic_cast<TRAIDDisk*>(window->currentDisk());
    }

    // The details button clicked; in the dialog the stripe is typed anew and OK clicked. Whether the
    // dialog showed no Cancel and loaded the set is checked on the way.
    void correctStripe(TRAIDDisk& set, const char* stripe) {
        bool shown = false;
        window->raidSets().setRunner([&](TRAIDForm& f) {
            shown = true;
            f.show();
            EXPECT_FALSE(f.findChild<QPushButton*>(QStringLiteral("ButtonCancel"))->isVisible());
            EXPECT_FALSE(f.findChild<QLabel*>(QStringLiteral("LabelEndInfo"))->isVisible());
            EXPECT_TRUE(f.okButton()->isEnabled());
            EXPECT_EQ(f.stripeEdit()->text().toStdString(), std::to_string(set.parameters().stripeSectors()));
            EXPECT_EQ(f.input().members[1], set.getMemberDisk(1, false));
            f.stripeEdit()->setFocus();
            QTest::keyClick(f.stripeEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(f.stripeEdit(), QString::fromLatin1(stripe));
            QTest::mouseClick(f.okButton(), Qt::LeftButton);
            return f.result() == QDialog::Accepted;
        });
        QTest::mouseClick(detailsButton(), Qt::LeftButton);
        window->raidSets().setRunner(nullptr);
        EXPECT_TRUE(shown);
    }

    // Clicks the source tree's row of that disk; false when it is not listed.
    bool clickRow(const std::string& id) {
        QTreeWidget* tree = window->sourceTree();
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->data(0, Qt::UserRole + 1).toString().toStdString() != id) continue;
            tree->scrollToItem(*it);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(*it).center());
            return tree->currentItem() == *it;
        }
        return false;
    }

    // The rows below the set's row in the source tree; -1 when the set is not listed.
    int volumesListed(const TDisk& set) {
        QTreeWidget* tree = window->sourceTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0).toStdString() == set.getName())
                return tree->topLevelItem(i)->childCount();
        return -1;
    }
};

// The members of a RAID 0 set with stripes of 16 blocks over an MBR disk with a primary and a logical
// volume; at other stripes only the primary is found.
std::vector<std::string> ebrMembers(std::string* whyNot) {
    const std::string folder = test::fixtureFolder("raid-ebr");
    const std::string m0 = test::fixtureImage("make_raid_ebr_images.sh", folder, "ebr-r0-s16.m0.img", whyNot);
    if (m0.empty()) return {};
    return {m0, folder + "/ebr-r0-s16.m1.img"};
}

#define SALVOR_EBR_MEMBERS(var)                                                                              \
    std::vector<std::string> var;                                                                            \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = ebrMembers(&whyNot_);                                                                          \
        if (var.empty()) GTEST_SKIP() << whyNot_;                                                            \
    }

}  // namespace

TEST(RaidDetails, TheButtonShowsOnlyWhileTheSourceIsARaidSet) {
    SALVOR_EBR_MEMBERS(files);
    DetailsSession s(files);
    TRAIDDisk* set = s.describeSet("16");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(s.volumesListed(*set), 2);
    struct Case {
        const char* what;
        std::string id;
        bool shown;
    };
    const Case cases[] = {{"a member image", s.members[0]->getID(), false},
                          {"the RAID set", set->getID(), true},
                          {"a volume of the set", set->getPartition(0)->getID(), false},
                          {"the set again", set->getID(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s.clickRow(c.id));
        EXPECT_EQ(s.window->sourceTree()->selectedId(), c.id);
        EXPECT_EQ(s.detailsButton()->isVisible(), c.shown);
        EXPECT_EQ(s.detailsButton()->isEnabled(), c.shown);
    }
    // The set is the source of a disk copy: the page now picks the copy's destination, not the source.
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::Scenario);
    ASSERT_TRUE(
        test::selectTile(s.window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskTools)));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::DiskTools);
    ASSERT_TRUE(test::selectTile(s.window->diskToolsChooser(), 2));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_FALSE(s.detailsButton()->isVisible());
}

// The dialog the details button opens has no Cancel: the keyboard starts on OK, so that Return, pressed
// where the keyboard is, keeps the set as it is shown and opens no help.
TEST(RaidDetails, ReturnInTheDetailsDialogPressesOK) {
    SALVOR_EBR_MEMBERS(files);
    DetailsSession s(files);
    TRAIDDisk* set = s.describeSet("16");
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(s.clickRow(set->getID()));
    int helps = 0;
    QObject::connect(s.window->action("ActionHelp"), &QAction::triggered, [&] { ++helps; });
    std::string focused;
    s.window->raidSets().setRunner([&](TRAIDForm& f) {
        f.show();
        f.activateWindow();
        test::settle();
        QWidget* focus = QApplication::focusWidget();
        focused = focus ? focus->objectName().toStdString() : "none";
        QTest::keyClick(focus ? focus : static_cast<QWidget*>(&f), Qt::Key_Return);
        test::settle();
        const bool accepted = f.result() == QDialog::Accepted;
        f.hide();
        return accepted;
    });
    QTest::mouseClick(s.detailsButton(), Qt::LeftButton);
    s.window->raidSets().setRunner(nullptr);
    EXPECT_EQ(focused, "ButtonOK");
    EXPECT_EQ(helps, 0);
    EXPECT_EQ(set->parameters().stripeSectors(), 16u);
    EXPECT_EQ(s.volumesListed(*set), 2);
}

TEST(RaidDetails, ACorrectedStripeReadsTheSetAgainAndResultsGoOnlyWhenTheUserAgrees) {
    SALVOR_EBR_MEMBERS(files);
    DetailsSession s(files);
    // Described with the stripe the dialog proposes, the set shows its primary volume only: the extended
    // boot record is read from the wrong member.
    TRAIDDisk* set = s.describeSet("128");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(s.volumesListed(*set), 1);
    ASSERT_TRUE(s.detailsButton()->isVisible());

    s.correctStripe(*set, "16");
    EXPECT_EQ(set->parameters().stripeSectors(), 16);
    EXPECT_EQ(s.volumesListed(*set), 2);
    EXPECT_EQ(s.window->currentDisk(), set);
    EXPECT_TRUE(s.detailsButton()->isVisible());
    EXPECT_TRUE(s.asker.asked().empty());  // nothing was found on the set yet: nothing to ask

    // A scan of the set holds what it found there; back on the volume page, another stripe asks first.
    s.window->wizardContinue();
    ASSERT_TRUE(test::runScenario(*s.window, TScanType::scanDeletedFiles));
    ASSERT_NE(s.window->recovery()->getRootItem(), nullptr);
    for (int i = 0; i < 4 && s.window->currentPage() != WizardPage::SelectVolume; ++i)
        s.window->wizardGoBack();
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    const size_t asked = s.asker.asked().size();  // the scan's finished box

    s.asker.queueAnswer(kResultNo);
    s.correctStripe(*set, "128");
    ASSERT_EQ(s.asker.asked().size(), asked + 1);
    EXPECT_EQ(s.asker.asked().back().text, salvor::tr("raid_dropresults"));
    EXPECT_EQ(set->parameters().stripeSectors(), 16);
    EXPECT_NE(s.window->recovery()->getRootItem(), nullptr);
    EXPECT_EQ(s.volumesListed(*set), 2);

    s.asker.queueAnswer(kResultYes);
    s.correctStripe(*set, "128");
    ASSERT_EQ(s.asker.asked().size(), asked + 2);
    EXPECT_EQ(set->parameters().stripeSectors(), 128);
    EXPECT_EQ(s.window->recovery()->getRootItem(), nullptr);
    EXPECT_EQ(s.volumesListed(*set), 1);
    EXPECT_EQ(s.window->currentDisk(), set);
}

// In test mode (SALVORTESTROOT naming the root of make_test_root_images.sh) the RAID 5 sets carry products
// the products file does not list. The details button opens the dialog over each: its type box shows the
// set's own level, the rotation box its rotation and the member boxes the members' names whole; Return, where
// the keyboard starts, is OK and leaves the set as it was, with its partitions.
TEST(RaidDetails, ASetOfAnUnlistedProductShowsItsOwnLevelAndOKLeavesIt) {
    const std::string root = test::fixtureFolder("testroot");
    std::string whyNot;
    for (const char* name : {"images/win_raid5_3.img", "images/sil_raid5_3.img"})
        if (test::fixtureImage("make_test_root_images.sh", root, name, &whyNot).empty())
            GTEST_SKIP() << whyNot;
    test::ScopedEnv env;
    env.set("SALVORTESTROOT", root);
    test::CapturedLog log(TLogLevel::Info);
    test::SettingsSandbox sandbox{"salvor"};
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Config()->WriteValue("raid", "enable", true);
    // The base manager lists the test disks only, none of the machine's.
    std::unique_ptr<TForm1> window =
        test::showMainWindow(asker, files, desktop, std::make_unique<TDiskManager>());
    window->raidSets().createForm(test::raidProductsText());
    const int firstProduct = log.count("TRAIDForm.ComboBoxTypeChange idx=hwraid0");  // made with it chosen
    window->wizardContinue();
    ASSERT_TRUE(test::selectTile(window->mediaChooser(), kRaidMediaIndex));
    window->wizardContinue();
    ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
    auto* details = window->findChild<QPushButton*>(QStringLiteral("WizardSelectVolumeDetails"));
    ASSERT_NE(details, nullptr);

    struct Case {
        const char* firstMember;
        const char* type;
        const char* rotation;
    };
    const Case cases[] = {{"ImageDisk_win_raid5_1.img", "RAID5 - winraid5", "backwarddyn"},
                          {"ImageDisk_sil_raid5_1.img", "RAID5 - sil5", "forward"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstMember);
        TRAIDDisk* set = nullptr;
        for (int32_t i = 0; i < window->diskManager()->getDiskCount(); ++i)
            if (auto* raid = dynamic_cast<TRAIDDisk*>(window->diskManager()->getDisk(i));
                raid && raid->getMemberDisk(0, false)->getID() == c.firstMember)
                set = raid;
        ASSERT_NE(set, nullptr);
        const TRAIDParameters before = set->parameters();
        const std::string product = set->productID();
        std::vector<const TDisk*> partitions;
        for (uint32_t p = 0; p < set->getPartitionCount(); ++p) partitions.push_back(set->getPartition(p));
        ASSERT_TRUE(test::clickRow(window->sourceTree(), set->getID()));
        ASSERT_TRUE(details->isVisible());

        bool shown = false;
        window->raidSets().setRunner([&](TRAIDForm& f) {
            shown = true;
            f.show();
            f.activateWindow();
            test::settle();
            EXPECT_EQ(f.typeBox()->currentText().toStdString(), c.type);
            EXPECT_EQ(f.parityBox()->currentText().toStdString(), c.rotation);
            for (uint32_t m = 0; m < before.diskCount(); ++m) {
                QComboBox* box = f.memberBox(m);
                EXPECT_TRUE(box->currentText().contains(qs(set->getMemberDisk(m, false)->getName())));
                QStyleOptionComboBox option;
                option.initFrom(box);
                option.currentText = box->currentText();
                const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                 QStyle::SC_ComboBoxEditField, box);
                EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->currentText()))
                    << "member " << m << " shows \"" << box->currentText().toStdString() << "\" cut";
            }
            QWidget* focus = QApplication::focusWidget();
            EXPECT_EQ(focus, f.okButton());
            QTest::keyClick(focus ? focus : static_cast<QWidget*>(&f), Qt::Key_Return);
            test::settle();
            const bool accepted = f.result() == QDialog::Accepted;
            f.hide();
            return accepted;
        });
        QTest::mouseClick(details, Qt::LeftButton);
        window->raidSets().setRunner(nullptr);
        ASSERT_TRUE(shown);
        EXPECT_EQ(set->parameters().type(), TRAIDType::RAID5);
        EXPECT_TRUE(set->parameters().sameLayout(before)) << "the set as it was";
        EXPECT_EQ(set->productID(), product);
        std::vector<const TDisk*> after;
        for (uint32_t p = 0; p < set->getPartitionCount(); ++p) after.push_back(set->getPartition(p));
        EXPECT_EQ(after, partitions) << "not read again";
        EXPECT_EQ(window->currentDisk(), set);
    }
    EXPECT_EQ(log.count("TRAIDForm.ComboBoxTypeChange idx=hwraid0"), firstProduct);
    EXPECT_GT(log.count("TRAIDForm.ComboBoxTypeChange idx=winraid5"), 0);
    EXPECT_TRUE(asker.asked().empty());
    window.reset();
}

// The sound after an operation: once for each worker that ended while the switch is on, never while it is
// off.
TEST(CompletionSound, PlaysOncePerFinishedOperationWhileSwitchedOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        test::SettingsSandbox sandbox{"salvor"};
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        Config()->WriteValue("sounds", "enableCompleteSound", on);
        test::LoopingAsker asker;
        ScriptedFileDialogs files;
        ScriptedDesktop desktop;
        auto window = test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
        std::vector<std::string> played;
        window->completionSound().setPlayer(std::make_unique<CountingPlayer>(played));
        TRecovery* engine = window->recovery();
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(window->runWithProgress("tb_search", "working", [engine] {
                return engine->startOperationThread([] { return true; });
            }));
            ASSERT_TRUE(test::waitForOperation(*window));
        }
        EXPECT_EQ(played.size(), on ? 2u : 0u);
        for (const std::string& file : played) EXPECT_TRUE(file.ends_with("/sounds/complete.wav")) << file;
    }
}

namespace {

// A probe of four combinations that scores one more each time the test lets it, and reports after each.
class SteppedProbe {
public:
    static constexpr double kScores[] = {1.0, 3.0, 0.0, 2.0};

    void allow(int steps) {
        std::scoped_lock lock(fLock);
        fAllowed = steps;
        fChanged.notify_all();
    }

    ProbeResult operator()(const TRAIDDisk&, const ProbeRequest&, const ProbeProgress& progress) {
        ProbeResult result;
        for (int32_t i = 0; i < 4; ++i) {
            ProbeCombination c;
            c.index = i;
            c.params = TRAIDParameters(TRAIDType::RAID0, 2, 0, 8 << i, TParityRotation::none);
            result.combinations.push_back(c);
        }
        if (progress(-1.0, {})) return result;
        for (size_t i = 0; i < 4; ++i) {
            {
                std::unique_lock lock(fLock);
                fChanged.wait(lock, [&] { return fAllowed > static_cast<int>(i); });
            }
            result.combinations[i].score = kScores[i];
            result.combinations[i].scored = true;
            if (progress(25.0 * double(i),
                         std::span<const ProbeCombination>(result.combinations.data(), i + 1)))
                break;
        }
        std::stable_sort(
            result.combinations.begin(), result.combinations.end(),
            [](const ProbeCombination& a, const ProbeCombination& b) { return a.score > b.score; });
        return result;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int fAllowed = 0;
};

// Lets the probe run to its end when the test leaves early, so that the dialog's worker can be joined.
struct AllowAll {
    SteppedProbe& probe;
    ~AllowAll() { probe.allow(1000); }
};

// Turns the event loop until done says yes (bounded).
template <typename F> bool turnUntil(F done) {
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

}  // namespace

TEST(RaidDetails, TheCombinationsAreListedWhileTheProbeRuns) {
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Language().setliffoldername("lang");
    TDiskManager disks;
    for (const char* name : {"member a", "member b"}) {
        std::unique_ptr<TDisk> d = std::make_unique<TMemoryDisk>(std::vector<uint8_t>(), 20000, 512, name);
        ASSERT_TRUE(disks.addDisk(d));
    }
    TRAIDProductsFile products(test::raidProductsText());
    std::vector<std::string> played;
    CompletionSound sound;
    sound.setPlayer(std::make_unique<CountingPlayer>(played));
    TRAIDDisk set("hwraid0");
    set.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
    SteppedProbe probe;
    {
        TRAIDForm form(products);
        AllowAll release{probe};
        form.setDiskManager(&disks);
        form.setCompletionSound(&sound);
        form.setProbeRunner(std::ref(probe));
        form.SetRaidDisk(&set);
        form.prepare(true);
        form.show();
        form.chooseMember(0, disks.getDisk(0));
        form.chooseMember(1, disks.getDisk(1));
        // The rows after each step: the positive scores so far, best first (by "#").
        const std::vector<std::vector<std::string>> expected = {
            {"0"}, {"1", "0"}, {"1", "0"}, {"1", "3", "0"}};
        auto listed = [&form] {
            std::vector<std::string> ids;
            for (int r = 0; r < form.combinationList()->topLevelItemCount(); ++r)
                ids.push_back(form.combinationList()->topLevelItem(r)->text(0).toStdString());
            return ids;
        };
        for (const bool soundOn : {false, true}) {
            SCOPED_TRACE(soundOn ? "sound on" : "sound off");
            Config()->WriteValue("sounds", "enable", soundOn);
            probe.allow(0);
            QTest::mouseClick(form.startScanButton(), Qt::LeftButton);
            ASSERT_TRUE(form.scanning());
            for (int step = 1; step <= 4; ++step) {
                SCOPED_TRACE("step " + std::to_string(step));
                probe.allow(step);
                ASSERT_TRUE(turnUntil([&] {
                    return form.progressBar()->maximum() == 100 &&
                           form.progressBar()->value() == 25 * (step - 1) &&
                           listed() == expected[static_cast<size_t>(step - 1)];
                })) << form.progressBar()->value();
                // After the last report the probe may have ended already.
                if (step < 4) {
                    EXPECT_TRUE(form.scanning());
                    EXPECT_FALSE(form.okButton()->isEnabled());
                }
                // A row picked while the probe runs stays picked when more rows come.
                if (step == 2) {
                    QTreeWidgetItem* best = form.combinationList()->topLevelItem(0);
                    QTest::mouseClick(form.combinationList()->viewport(), Qt::LeftButton, {},
                                      form.combinationList()->visualItemRect(best).center());
                    EXPECT_EQ(form.stripeEdit()->text(), QStringLiteral("16"));
                }
                if (step >= 2) {
                    ASSERT_NE(form.combinationList()->currentItem(), nullptr);
                    EXPECT_EQ(form.combinationList()->currentItem()->text(0), QStringLiteral("1"));
                }
            }
            ASSERT_TRUE(form.waitForProbe(30));
            EXPECT_EQ(listed(), (std::vector<std::string>{"1", "3", "0"}));
            EXPECT_EQ(played.size(), soundOn ? 1u : 0u);
        }
        form.reject();
        form.SetRaidDisk(nullptr);
    }
    set.teardown();
}
