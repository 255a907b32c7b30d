// What the main window says about itself, on Qt's offscreen platform: the header after the rescan
// question was answered No, and the status bar's panels, each a figure the program knows under the words
// that say what it counts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QTest>
#include <set>

#include "carving/stream_analyser.h"
#include "core/config.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "engine/recovery.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/result_models.h"
#include "ui/settings.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

std::string fatImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_fat_images.sh", test::fixtureFolder("fat"), name, whyNot);
}

std::string labelText(const TForm1& window, const QString& name) {
    const QLabel* l = window.findChild<QLabel*>(name);
    return l ? l->text().toStdString() : std::string("<none>");
}

// The words of a language text before its figure.
std::string labelOf(const char* key) {
    const std::string text = tr(key);
    return text.substr(0, text.find_first_of("{%"));
}

}  // namespace

// While "Search again?" is open the header says that the page shows the results found, not that a search
// runs. No runs nothing: the results stay, the header says they are what the page shows, and Back leads
// on; yes searches again under the searching header. The status bar then names each figure it shows, the
// errors of the search among them.
TEST(WindowTexts, NoToTheRescanKeepsTheResultsHeaderAndTheStatusBarNamesItsFigures) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "fat12.img");
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    auto window = test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
    window->wizardContinue();
    window->wizardContinue();
    files.queuePath(image);
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenImage")), Qt::LeftButton);
    window->wizardContinue();
    ASSERT_TRUE(test::runScenario(*window, TScanType::scanDeletedFiles));
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_save"));
    ResultTreeModel* shown = window->treeModel();
    ASSERT_NE(shown, nullptr);

    window->action("ActionGoBack")->trigger();
    ASSERT_EQ(window->currentPage(), WizardPage::Check);
    const size_t asked = asker.asked().size();
    std::string headerWhileAsked;
    asker.whileAsked = [&](const std::string&, const std::string& text) {
        if (text == tr("wiz_rescan")) headerWhileAsked = labelText(*window, "LabelWizardHeaderTitle");
    };
    asker.queueAnswer(kResultNo);
    window->action("ActionContinue")->trigger();
    test::settle();
    ASSERT_EQ(asker.asked().size(), asked + 1);
    EXPECT_EQ(asker.asked().back().text, tr("wiz_rescan"));
    EXPECT_EQ(headerWhileAsked, tr("wiz_save"));
    EXPECT_FALSE(window->operationRunning());
    EXPECT_EQ(window->currentPage(), WizardPage::Results);
    EXPECT_EQ(window->treeModel(), shown);
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_save"));
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderText"), tr("wiz_save_hint"));
    EXPECT_TRUE(window->action("ActionGoBack")->isVisible());
    EXPECT_TRUE(window->action("ActionGoBack")->isEnabled());

    // Every panel is empty or says what its figure counts; the revision is the About box's.
    window->TimerStatusTimer();
    EXPECT_EQ(labelText(*window, "StatusPanel3"),
              trFmt("other_scanerrors", window->recovery()->getFatalErrorCounter()));
    const std::vector<std::string> labels = {labelOf("other_diskerrors"), labelOf("other_resultcounts"),
                                             labelOf("other_freemem"),    labelOf("other_freeswap"),
                                             tr("other_noswap"),          labelOf("other_scanerrors"),
                                             labelOf("other_loglines")};
    for (int i = 0; i < 5; ++i) {
        const std::string text = labelText(*window, QStringLiteral("StatusPanel%1").arg(i));
        SCOPED_TRACE("panel " + std::to_string(i) + ": " + text);
        EXPECT_TRUE(text.empty() || std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
                        return !l.empty() && text.rfind(l, 0) == 0;
                    }));
    }
    EXPECT_EQ(labelText(*window, "StatusPanel4").rfind(labelOf("other_loglines"), 0), 0U);
    window->action("ActionAbout")->trigger();
    EXPECT_NE(asker.asked().back().text.find(" (r"), std::string::npos) << asker.asked().back().text;

    // Back leads on from the results kept.
    window->action("ActionGoBack")->trigger();
    EXPECT_EQ(window->currentPage(), WizardPage::Check);
    headerWhileAsked.clear();
    asker.queueAnswer(kResultYes);
    window->action("ActionContinue")->trigger();
    EXPECT_EQ(headerWhileAsked, tr("wiz_save"));
    EXPECT_TRUE(window->operationRunning());
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_scanning"));
    ASSERT_TRUE(test::waitForOperation(*window));
    EXPECT_EQ(labelText(*window, "LabelWizardHeaderTitle"), tr("wiz_save"));
    window.reset();
}

// Every major type a carving format can report names its folder of the results in English: none is
// shown as the raw lower-case type ("image (2)").
TEST(WindowTexts, EveryMajorTypeOfTheCarvingFormatsHasAnEnglishFolderName) {
    std::set<std::string> majors;
    for (const std::string& name : registeredStreamAnalyserNames()) {
        const StreamAnalyserMaker make = findStreamAnalyserMaker(name);
        ASSERT_NE(make, nullptr) << name;
        const std::unique_ptr<TStreamAnalyser> analyser = make("");
        for (const TMimeEntry& entry : analyser->mimeEntries()) {
            const size_t slash = entry.mimeType.find('/');
            if (slash != std::string::npos) majors.insert(entry.mimeType.substr(0, slash));
        }
    }
    ASSERT_TRUE(majors.count("image") && majors.count("document") && majors.count("text")) << majors.size();
    TLanguage english;
    english.setliffoldername("lang");
    for (const std::string& major : majors) {
        const std::string key = "core_Category_" + major;
        const std::string name = english.translate("main", key);
        EXPECT_NE(name, key) << major;
        EXPECT_NE(name, major) << major;
    }
}

// The results page's legend names the tree's folder pictures; it shows on that page only, and not at all
// with [main] "wizardNavTabShowLegend" off.
TEST(WindowTexts, TheResultsLegendShowsOnTheResultsPageOnly) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "fat12.img");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        test::WindowSession s({{"main", "wizardNavTabShowLegend", on}});
        auto* legend = s.window->findChild<QWidget*>(QStringLiteral("GroupBoxLegend"));
        ASSERT_NE(legend, nullptr);
        EXPECT_FALSE(legend->isVisible());
        EXPECT_EQ(labelText(*s.window, QStringLiteral("LabelNormalFolder")), tr("wiz_legend_Normal"));
        EXPECT_EQ(labelText(*s.window, QStringLiteral("LabelLostFolder")), tr("wiz_legend_lost"));
        EXPECT_EQ(labelText(*s.window, QStringLiteral("LabelDeletedFolder")), tr("wiz_legend_deleted"));
        for (const char* picture : {"ImageLegendNormal", "ImageLegendLost", "ImageLegendDeleted"}) {
            const QLabel* l = s.window->findChild<QLabel*>(QString::fromLatin1(picture));
            ASSERT_NE(l, nullptr) << picture;
            EXPECT_FALSE(l->pixmap().isNull()) << picture;
        }
        s.window->wizardContinue();
        s.window->wizardContinue();
        s.files.queuePath(image);
        QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("ButtonOpenImage")),
                          Qt::LeftButton);
        EXPECT_FALSE(legend->isVisible());
        s.window->wizardContinue();
        ASSERT_TRUE(test::runScenario(*s.window, TScanType::scanDeletedFiles));
        EXPECT_EQ(legend->isVisible(), on);
        QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("BitBtnWizardBack")),
                          Qt::LeftButton);
        EXPECT_NE(s.window->currentPage(), WizardPage::Results);
        EXPECT_FALSE(legend->isVisible());
    }
}

// The copyright line of the About box and the reports names what the settings give, and is left out
// when they give neither year nor company.
TEST(WindowTexts, TheCopyrightLineNamesOnlyWhatIsKnown) {
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Language().setliffoldername("lang");
    struct Case {
        const char* year;
        const char* company;
        std::string expected;
    };
    const Case cases[] = {{"", "", ""},
                          {"2026", "", trFmt("about_copyright", "2026")},
                          {"", "Harbour Data", trFmt("about_copyright", "Harbour Data")},
                          {"2026", "Harbour Data", trFmt("about_copyright", "2026 Harbour Data")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.year) + "|" + c.company);
        Config()->WriteValue("about", "year", std::string(c.year));
        Config()->WriteValue("about", "company", std::string(c.company));
        EXPECT_EQ(copyrightLine(), c.expected);
    }
}
