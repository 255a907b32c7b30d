// Thumbnail requests of the results page: they hold the engine's tree for their whole run, read only the
// folder shown, survive a maker that throws and a folder replaced while they run.

#include "ui/result_thumbnails.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_volume.h"

using namespace salvor;
using salvor::test::fakeFile;
using salvor::test::fakeFolder;
using salvor::test::FakeVolumeItem;

TEST(ResultThumbnails, RequestsHoldTheTreeAndReadOnlyTheShownFolder) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->listing = {fakeFolder("docs", {fakeFile("inner.jpg")}), fakeFile("bad.png"), fakeFile("top.jpg")};
    root->loadChildren();
    root->sortChildren();
    std::atomic<int> uses{0};
    std::vector<std::string> made;
    ResultThumbnails thumbs([&](bool on) { uses += on ? 1 : -1; },
                            [&](TVolumeItem* item) {
                                EXPECT_EQ(uses.load(), 1) << "the tree is held while a picture is made";
                                made.push_back(item->getName());
                                if (item->getName() == "bad.png") throw std::runtime_error("corrupt picture");
                                return QImage(4, 4, QImage::Format_RGB32);
                            });

    // Nothing shown: no picture, no caption, the maker is not asked.
    EXPECT_FALSE(thumbs.picture(0).picture);
    EXPECT_EQ(thumbs.caption(0), "");

    thumbs.setFolder(root.get());
    const std::string names[] = {"docs", "bad.png", "top.jpg"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(thumbs.caption(i), names[i]);
    EXPECT_TRUE(thumbs.picture(2).picture);
    EXPECT_FALSE(thumbs.picture(1).picture);  // the maker threw: logged, no picture
    for (int row : {3, -1, 1 << 30}) {
        EXPECT_FALSE(thumbs.picture(row).picture) << row;
        EXPECT_EQ(thumbs.caption(row), "") << row;
    }
    EXPECT_EQ(made, (std::vector<std::string>{"top.jpg", "bad.png"}));
    EXPECT_EQ(uses.load(), 0);

    // The window shows other folders while the collector asks: every request sees one folder or none.
    made.clear();
    TVolumeItem* docs = root->getChild(0, true);
    docs->loadChildren();
    ResultThumbnails busy([&](bool on) { uses += on ? 1 : -1; }, itemThumbnail);
    std::atomic<bool> done{false};
    std::thread collector([&] {
        while (!done) {
            const std::string caption = busy.caption(0);
            EXPECT_TRUE(caption.empty() || caption == "docs" || caption == "inner.jpg") << caption;
            EXPECT_FALSE(busy.picture(0).picture);
        }
    });
    for (int i = 0; i < 2000; ++i) busy.setFolder(i % 3 == 0 ? nullptr : i % 3 == 1 ? root.get() : docs);
    done = true;
    collector.join();
    EXPECT_EQ(uses.load(), 0);
}

// The engine replaced its tree while the view still names a folder of the old one (no scan cleared it):
// a request finds no folder instead of reading the freed one, as the folder lister drops such a report.
TEST(ResultThumbnails, AFolderOfATreeReplacedSinceIsNotRead) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->listing = {fakeFile("a.jpg")};
    root->loadChildren();
    std::atomic<uint64_t> generation{1};
    std::atomic<int> uses{0}, made{0};
    ResultThumbnails thumbs([&](bool on) { uses += on ? 1 : -1; },
                            [&](TVolumeItem*) {
                                ++made;
                                return QImage(4, 4, QImage::Format_RGB32);
                            },
                            [&] { return generation.load(); });
    thumbs.setFolder(root.get());
    EXPECT_EQ(thumbs.caption(0), "a.jpg");
    EXPECT_TRUE(thumbs.picture(0).picture);
    // The tree goes (a new generation, the old folder freed); the view was not told.
    ++generation;
    root.reset();
    EXPECT_EQ(thumbs.caption(0), "");
    EXPECT_FALSE(thumbs.picture(0).picture);
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(uses.load(), 0);
    // A folder set for the new tree is read again.
    auto next = std::make_unique<FakeVolumeItem>("next", nullptr, true);
    next->listing = {fakeFile("b.jpg")};
    next->loadChildren();
    thumbs.setFolder(next.get());
    EXPECT_EQ(thumbs.caption(0), "b.jpg");
}
