// The folder report (text and HTML, compared with golden files) over names that hold markup, quotes and
// line breaks, and the item search (exact and approximate) with its edit distance.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "core/settings_sandbox.h"
#include "core/stream.h"
#include "core/text_reader_writer.h"
#include "engine/recovery.h"
#include "engine/volume_item_list.h"
#include "support/fake_volume.h"
#include "support/manual_dispatcher.h"

namespace salvor::test {
namespace {

// Top <&> with three files (one without a date), then a subfolder with one file.
std::unique_ptr<TVolumeItem> hostileTree() {
    auto root = std::make_unique<TDummyVolumeItem>("root", nullptr, true);
    FakeEntry top =
        fakeFolder("Top <&>", {fakeFile("a<b>.txt", "hello", 1700000000, 5),
                               fakeFile("q\"uote's & amp", std::string(2000, 'x'), 0, 6),
                               fakeFile("new\nline</td>.txt", "", 1600000000, 7),
                               fakeFolder("sub<script>", {fakeFile("x.bin", "12", 1500000000, 9)})});
    root->addChild(FakeVolumeItem::fromEntry(top, nullptr));
    return root;
}

std::string golden(const std::string& name) {
    std::ifstream in(std::string(SALVOR_SOURCE_DIR) + "/tests/data/engine/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string report(TRecovery& engine, bool html) {
    TVolumeItemList list;
    list.add(engine.getRootItem()->getChild(0, true));
    TMemoryStream stream;
    TTextReaderWriter writer(stream);
    EXPECT_TRUE(
        engine.doCreateFolderReport(list, &writer, "Report <1> & \"t\"", "end </html>\nforged", html));
    return std::string(stream.bytes().begin(), stream.bytes().end());
}

// The keys as texts, but the folder heading with the place of the folder's name.
class ReportTexts : public ScriptedObserver {
public:
    void RecoveryTranslate(const std::string& key, std::string& text) override {
        text = key == "ContentOfFolder" ? "Content of %s" : key;
    }
};

class FolderReport : public ::testing::Test {
protected:
    void SetUp() override {
        engine.setObserver(&texts);
        engine.setRootItem(hostileTree());
    }
    void TearDown() override { engine.setObserver(nullptr); }
    SettingsSandbox sandbox;
    ReportTexts texts;
    TRecovery engine;
};

TEST_F(FolderReport, TextAndHtmlMatchTheirGoldenFiles) {
    EXPECT_EQ(report(engine, false), golden("folder_report.txt"));
    const std::string html = report(engine, true);
    EXPECT_EQ(html, golden("folder_report.html"));
    // Whatever the names hold, the page has only the markup the report writes.
    for (const char* forged : {"<b>.txt", "<script>", "</td>.txt", "</html>\r\nforged"})
        EXPECT_EQ(html.find(forged), std::string::npos) << forged;
}

// A title of several lines gives the report as many heading lines, each escaped on its own.
TEST_F(FolderReport, EachLineOfTheTitleIsALineOfTheReport) {
    for (const bool html : {false, true}) {
        TVolumeItemList list;
        list.add(engine.getRootItem()->getChild(0, true));
        TMemoryStream stream;
        TTextReaderWriter writer(stream);
        ASSERT_TRUE(engine.doCreateFolderReport(list, &writer, "On <date>\nDisk <b>\r", "end", html));
        const std::string text(stream.bytes().begin(), stream.bytes().end());
        const std::string heading =
            html ? "<h3>On &lt;date&gt;<br>Disk &lt;b&gt;?</h3>" : "On <date>\r\nDisk <b>?\r\n";
        EXPECT_NE(text.find(heading), std::string::npos) << text;
    }
}

// C1 controls (U+009B is a terminal's CSI) go as C0 ones do: a "?" each, in the text and in the page.
TEST_F(FolderReport, C1ControlsOfNamesAreShownAsC0OnesAre) {
    auto root = std::make_unique<TDummyVolumeItem>("root", nullptr, true);
    root->addChild(
        FakeVolumeItem::fromEntry(fakeFolder("in\xC2\x9B"
                                             "box",
                                             {fakeFile("pay\xC2\x92ment\x1B.txt", "x", 1700000000, 5)}),
                                  nullptr));
    engine.setRootItem(std::move(root));
    for (const bool html : {false, true}) {
        SCOPED_TRACE(html ? "html" : "text");
        const std::string text = report(engine, html);
        EXPECT_NE(text.find("in?box"), std::string::npos) << text;
        EXPECT_NE(text.find("pay?ment?.txt"), std::string::npos) << text;
        for (const char* raw : {"\xC2\x92", "\xC2\x9B", "\x1B"}) EXPECT_EQ(text.find(raw), std::string::npos);
    }
}

TEST_F(FolderReport, SearchListsHitsByReferenceAndLeavesThemWhereTheyAre) {
    struct Case {
        std::string pattern;
        bool fuzzy;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"A<B", false, {"a<b>.txt"}},  // ASCII letters in any case
        {".txt", false, {"a<b>.txt", "new\nline</td>.txt"}},
        {"sub<scrpit>", true, {"sub<script>"}},  // two edits for a long pattern
        {"x.bun", true, {"x.bin"}},              // one edit of the two a five-letter pattern allows
        {"zzz", true, {}},
        {"", false, {}},
    };
    TVolumeItem* top = engine.getRootItem()->getChild(0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        engine.setOption(c.fuzzy, roFuzzySearch);
        EXPECT_TRUE(engine.doSearchItems(c.pattern));
        TVolumeItem* results = engine.searchResultsFolder();
        ASSERT_NE(results, nullptr);
        std::vector<std::string> names;
        for (int32_t i = 0; i < results->getChildCount(true); ++i) {
            TVolumeItem* hit = results->getChild(i, true);
            names.push_back(hit->getName());
            EXPECT_NE(hit->getParent(), results);  // still below the folder it was found in
            EXPECT_TRUE(hit->isInParentChain(top) || hit == top);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.hits);
    }
}

TEST(EditDistance, ApproximateSubstringDistanceAndItsBound) {
    struct Case {
        std::string pattern, name;
        int32_t distance;
    };
    const Case cases[] = {
        {"abc", "xxabdxx", 1},       {"abc", "", 999999}, {"", "abc", 0},
        {"a", "xyz", 999999},        {"a", "xay", 0},     {"photo", "my_fotos", 2},
        {"report", "report.pdf", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditDistance(c.pattern, c.name), c.distance) << c.pattern << " / " << c.name;
        // The bounded form agrees up to the bound and stops above it.
        for (int32_t limit : {0, 1, 2})
            EXPECT_EQ(EditDistanceBounded(c.pattern, c.name, limit), std::min(c.distance, limit + 1))
                << c.pattern << " / " << c.name << " limit " << limit;
    }
    EXPECT_EQ(FuzzyLimit(1), 0);
    EXPECT_EQ(FuzzyLimit(2), 1);
    EXPECT_EQ(FuzzyLimit(4), 1);
    EXPECT_EQ(FuzzyLimit(5), 2);
    EXPECT_EQ(FuzzyLimit(300), 2);
    // Long texts are cut to 255 characters before they are compared.
    EXPECT_EQ(EditDistance(std::string(300, 'a'), std::string(255, 'a') + "b"), 0);
}

}  // namespace
}  // namespace salvor::test
