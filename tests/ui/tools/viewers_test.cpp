// The disk viewer and the file viewer on Qt's offscreen platform, over a FAT image made by mkfs.fat and
// mtools: the search against grep's offsets, stop and continue, go-to, the saved page, the file viewer's
// modes over items of the volume, and windows whose disk or item goes away.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk/image_disk.h"
#include "disk/memory_disk.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"
#include "fs/fat/fat_item.h"
#include "fs/fat/fat_volume.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/fixture_images.h"
#include "support/pattern_stream.h"
#include "support/run_program.h"
#include "ui/controls/hex_grid.h"
#include "ui/dialogs.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"

using namespace salvor;

namespace {

// Fixes the script and the folder, so a test names only the image. On an empty result the reason
// to skip is in whyNot.
std::string viewerImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_viewer_images.sh", test::fixtureFolder("viewer"), name, whyNot);
}

// grep's byte offsets of each pattern in the file, from one run.
std::map<std::string, std::vector<int64_t>> grepOffsets(const std::string& path,
                                                        const std::vector<std::string>& patterns) {
    // With -o and -b, grep prints one "offset:match" line per hit; -U and -a keep it from treating
    // the image as something other than plain lines, and -F takes patterns literally. LC_ALL=C
    // makes it match bytes, without which 55 AA would be an invalid character in a UTF-8 locale.
    std::vector<std::string> argv{"env", "LC_ALL=C", "grep", "-obUaF"};
    for (const std::string& p : patterns) argv.insert(argv.end(), {"-e", p});
    argv.push_back(path);
    std::string out;
    // When nothing matches, the output and so the map stay empty; callers check the sizes before
    // comparing, or two empty lists would agree.
    test::runProgram(argv, &out);
    std::map<std::string, std::vector<int64_t>> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The offset is all digits, so the first colon ends it even if the match has colons of its
        // own: "612:SALVOR-MARK" files 612 under SALVOR-MARK. Hits arrive in file order, which
        // lets the vectors be compared directly with the rows of the list.
        const size_t colon = line.find(':');
        found[line.substr(colon + 1)].push_back(std::stoll(line.substr(0, colon)));
    }
    return found;
}

// The viewer is built on references to asker and files, so both must stay declared before it: they
// are then constructed first and destroyed last.
struct DiskViewerFixture {
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    TFormDiskViewer viewer{asker, files};
    QLineEdit* edit(const char* name) { return viewer.findChild<QLineEdit*>(QString::fromLatin1(name)); }
    QListWidget* list() { return viewer.findChild<QListWidget*>(QStringLiteral("ListBoxOffsets")); }
    std::vector<int64_t> listed() {
        std::vector<int64_t> out;
        for (int i = 0; i < list()->count(); ++i) out.push_back(list()->item(i)->text().toLongLong());
        return out;
    }
    // Runs the event loop by hand, since the worker's progress and hits reach the widgets as
    // posted events. The deadline turns a search that hangs into a failed assertion instead of a
    // test that never ends.
    bool waitForSearch() {
        QDeadlineTimer deadline(60000);
        while (viewer.searching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // One more pass delivers events still queued when searching() turned false, so that
        // listed() sees the last hits.
        QCoreApplication::processEvents();
        return !viewer.searching();
    }
    // Must be called while no search runs, because the same button stops a running one. The ASSERT
    // inside leaves only this helper, not the test that called it.
    void search(const std::string& text, bool hex, const std::string& inBlock = {}) {
        // Emptied here so that listed() holds nothing from an earlier search, even when the new
        // one is refused and never starts.
        list()->clear();
        edit("EditSearch")->setText(QString::fromStdString(text));
        // The radio buttons are picked by their order among the viewer's children: 0 is hex, 1 is
        // text. Reordering them in the form breaks this line.
        viewer.findChildren<QRadioButton*>()[hex ? 0 : 1]->setChecked(true);
        edit("EditSearchAlignment")->setText(QString::fromStdString(inBlock));
        viewer.ButtonSearchClick();
        ASSERT_TRUE(waitForSearch());
    }
};

}  // namespace

TEST(DiskViewer, SearchFindsWhatGrepFindsWithAndWithoutTheOffsetInBlock) {
    SALVOR_FIXTURE_IMAGE(image, viewerImage, "viewer.img");
    const std::string mark = "SALVOR-MARK";
    const std::string bootMark{'\x55', '\xAA'};
    auto grep = grepOffsets(image, {mark, bootMark});
    // Guards the comparisons below: against an empty expectation, a search that finds nothing
    // would pass too.
    ASSERT_GE(grep[mark].size(), 2u);
    ASSERT_FALSE(grep[bootMark].empty());

    TImageDisk disk(image);
    DiskViewerFixture f;
    f.viewer.ShowDisk(&disk);
    ASSERT_EQ(f.viewer.disk(), &disk);

    f.search(mark, false);
    EXPECT_EQ(f.listed(), grep[mark]);
    f.search(mark, false, "100");
    std::vector<int64_t> at100;
    // A hit counts when its remainder within a 512-byte block is 100: offset 1124 is 2 * 512 + 100
    // and stays, 1125 does not.
    for (int64_t o : grep[mark])
        if (o % 512 == 100) at100.push_back(o);
    ASSERT_FALSE(at100.empty());
    EXPECT_EQ(f.listed(), at100);

    f.search("55 aa", true);
    EXPECT_EQ(f.listed(), grep[bootMark]);
    // Here the offset in the block is part of the pattern, after the colon, and the alignment
    // field stays empty. The hex digits also come without a space, unlike in the search before.
    f.search("55AA:510", true);
    std::vector<int64_t> at510;
    for (int64_t o : grep[bootMark])
        if (o % 512 == 510) at510.push_back(o);
    EXPECT_EQ(f.listed(), at510);

    // A wrong hex digit asks nothing but a notice and searches nothing.
    f.search("55 ZZ", true);
    EXPECT_TRUE(f.listed().empty());
    // The asker counts over the whole fixture, so exactly one question also shows that the four
    // searches before this asked nothing.
    ASSERT_EQ(f.asker.asked().size(), 1u);
    EXPECT_EQ(f.asker.asked()[0].kind, QuestionKind::Information);

    // Selecting a hit shows it under the cursor; the edits follow the cursor.
    f.search(mark, false);
    f.list()->setCurrentRow(0);
    EXPECT_EQ(f.viewer.grid()->CursorOffset(), grep[mark][0]);
    EXPECT_EQ(f.edit("EditOffset")->text().toLongLong(), grep[mark][0]);
    EXPECT_EQ(f.edit("EditBlock")->text().toLongLong(), grep[mark][0] / 512);
    EXPECT_EQ(f.edit("EditBlockOffset")->text().toLongLong(), grep[mark][0] % 512);
}

TEST(DiskViewer, GoToClampsAndTheVisiblePageIsSaved) {
    SALVOR_FIXTURE_IMAGE(image, viewerImage, "viewer.img");
    TImageDisk disk(image);
    DiskViewerFixture f;
    f.viewer.resize(1000, 600);
    f.viewer.ShowDisk(&disk);
    const auto size = static_cast<int64_t>(disk.getSize());

    struct Case {
        const char* edit;
        std::string text;
        int64_t cursor;
    };
    // The cases run in order on one viewer, and each starts from the cursor the last one left.
    // Block 3 puts it at 3 * 512 = 1536, offset 510 in that block at 2046, and the two refused
    // inputs must leave it there. The last block number lies far past the image and is clamped
    // like an offset.
    const Case cases[] = {
        {"EditOffset", "1000", 1000},
        {"EditOffset", std::to_string(size + 5000), size - 1},  // past the end: the last byte
        {"EditBlock", "3", 1536},
        {"EditBlockOffset", "510", 1536 + 510},
        {"EditBlockOffset", "512", 1536 + 510},  // not within a block: nothing moves
        {"EditOffset", "-5", 1536 + 510},        // not an offset: nothing moves
        {"EditBlock", "999999999999", size - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + c.text);
        f.edit(c.edit)->setText(QString::fromStdString(c.text));
        // setText alone does not emit editingFinished, so the signal is raised by hand, as Enter
        // or leaving the field would do.
        emit f.edit(c.edit)->editingFinished();
        EXPECT_EQ(f.viewer.grid()->CursorOffset(), c.cursor);
        const int64_t top = f.viewer.grid()->TopOffset();
        // Moving the cursor must also scroll: its byte has to lie in the half-open range from the
        // top offset to the end of the page.
        EXPECT_TRUE(c.cursor >= top && c.cursor < top + f.viewer.grid()->page().pageBytes());
    }

    test::TempFolder folder;
    const std::string target = folder.path() + "/page.txt";
    // The scripted dialog hands out this path when saveVisiblePage asks where to write, so it must
    // be queued before the call.
    f.files.queuePath(target);
    // Brings the boot signature onto the page. Bytes 510 and 511 share the 16-byte row that starts
    // at 496, so the dump shows them side by side as "55 AA".
    f.edit("EditOffset")->setText(QStringLiteral("510"));
    emit f.edit("EditOffset")->editingFinished();
    f.viewer.saveVisiblePage();
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Hexdump of: "), std::string::npos);
    EXPECT_NE(text.str().find("55 AA"), std::string::npos);
}

TEST(DiskViewer, StopEndsASearchThatContinuesLaterAndAGoneDiskEmptiesTheWindow) {
    test::TempFolder folder;
    const std::string big = folder.path() + "/big.img";
    { std::ofstream out(big); }
    std::filesystem::resize_file(big, int64_t{8} << 30);  // sparse: reads of zeros
    TImageDisk disk(big);
    DiskViewerFixture f;
    f.viewer.ShowDisk(&disk);
    // A text that zeros cannot contain, so no hit turns up and the search keeps reading until it
    // is stopped.
    f.edit("EditSearch")->setText(QStringLiteral("not there"));
    f.viewer.ButtonSearchClick();
    ASSERT_TRUE(f.viewer.searching());
    QDeadlineTimer deadline(30000);
    // Waits for the first reported progress; stopped sooner, the search could end at position 0
    // and the checks below would say nothing about continuing.
    while (f.edit("EditSearchPos")->text().toLongLong() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    f.viewer.ButtonSearchClick();  // the same button stops it
    // The click only asks the worker to stop, so the position is read after the search has really
    // ended.
    ASSERT_TRUE(f.waitForSearch());
    const int64_t reached = f.viewer.searchPos();
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, int64_t{8} << 30);
    EXPECT_EQ(f.edit("EditSearchPos")->text().toLongLong(), reached);

    // Continued, then the disk goes in the middle: the window stops and shows nothing.
    f.viewer.ButtonSearchClick();
    ASSERT_TRUE(f.viewer.searching());
    // No events are run between this call and the checks: the search must have ended and the grid
    // must have dropped its stream by the time forgetDisk returns.
    f.viewer.forgetDisk();
    EXPECT_FALSE(f.viewer.searching());
    EXPECT_EQ(f.viewer.disk(), nullptr);
    EXPECT_EQ(f.viewer.grid()->stream(), nullptr);
    EXPECT_EQ(f.viewer.grid()->page().streamSize(), 0);
    QCoreApplication::processEvents();  // what the worker posted is dropped
    EXPECT_EQ(f.list()->count(), 0);
    // Painting with no stream must work too, without reaching for the disk that was let go.
    f.viewer.grid()->repaint();
}

namespace {

// sendEvent delivers the key before it returns, so the event can live on the stack and the caller
// can check the cursor at once.
void key(QWidget* w, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(w, &e);
}

}  // namespace

// A 2 TiB stream has 2^41 / 16 = 2^37 rows, more than the int value of a scroll bar can count. The
// bar therefore works on a fixed scale up to kScrollMaximum, and both ends must still be reached
// exactly.
TEST(HexEditor, TheScrollBarKeysAndGoToReachBothEndsOfA2TiBStream) {
    constexpr int64_t kSize = int64_t{2} << 40;
    test::PatternStream stream(kSize);
    THexEditor grid;
    grid.resize(700, 400);
    grid.show();
    grid.SetStream(&stream);
    const HexPage& page = grid.page();
    ASSERT_GT(page.rowCount(), 2);

    grid.verticalScrollBar()->setValue(THexEditor::kScrollMaximum);
    EXPECT_EQ(grid.TopOffset(), page.maxTopOffset());
    // The size is a multiple of 16, so at the bottom the last row is full: it starts at kSize - 16
    // and its column 15 holds the last byte.
    EXPECT_EQ(page.rowOffset(page.rowCount() - 1), kSize - 16);
    EXPECT_EQ(page.hexText(page.rowCount() - 1, 15),
              QString::asprintf("%02X", test::PatternStream::byteAt(kSize - 1)).toStdString());
    grid.verticalScrollBar()->setValue(THexEditor::kScrollMaximum / 2);
    // A step of the bar covers many rows, so the middle is only met approximately; the tolerance
    // is about 36.7 million bytes of the 2 TiB.
    EXPECT_NEAR(static_cast<double>(grid.TopOffset()), kSize / 2.0, kSize / 60000.0);

    key(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid.CursorOffset(), 0);
    EXPECT_EQ(grid.TopOffset(), 0);
    key(&grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid.CursorOffset(), kSize - 1);
    // Moving by key has to carry the scroll bar along to its exact end, not just near it.
    EXPECT_EQ(grid.verticalScrollBar()->value(), THexEditor::kScrollMaximum);
    key(&grid, Qt::Key_Down);  // nothing below the last byte
    EXPECT_EQ(grid.CursorOffset(), kSize - 1);
    // kSize is the first offset past the end, and INT64_MAX would overflow if anything were added
    // to it before clamping.
    for (int64_t asked : {kSize, kSize + 100, INT64_MAX}) {
        grid.goTo(asked);
        EXPECT_EQ(grid.CursorOffset(), kSize - 1);
    }
    grid.goTo(-3);
    EXPECT_EQ(grid.CursorOffset(), 0);
    grid.repaint();
}

namespace {

// The volume works on a raw pointer to the disk. Members are destroyed in reverse order, so the
// disk must stay declared first to outlive it.
struct MountedViewerImage {
    std::unique_ptr<TImageDisk> disk;
    std::unique_ptr<TFATVolume> volume;
    // Loads the root's children, then compares names exactly; null if none matches. The count and
    // the lookup take the same flag, so that the indices refer to the same set of children.
    TVolumeItem* child(const std::string& name) {
        TVolumeItem* root = volume->getRootItem();
        root->loadChildren();
        for (int32_t i = 0; i < root->getChildCount(true); ++i)
            if (root->getChild(i, true)->getName() == name) return root->getChild(i, true);
        return nullptr;
    }
};

}  // namespace

TEST(FileViewer, TextUnicodeAndHexViewsOfItems) {
    SALVOR_FIXTURE_IMAGE(image, viewerImage, "viewer.img");
    MountedViewerImage m;
    m.disk = std::make_unique<TImageDisk>(image);
    m.volume = std::make_unique<TFATVolume>(m.disk.get(), nullptr);
    ASSERT_TRUE(m.volume->mount(true));
    TVolumeItem* notes = m.child("notes.txt");
    TVolumeItem* wide = m.child("wide.txt");
    TVolumeItem* all = m.child("all.bin");
    ASSERT_TRUE(notes && wide && all);

    TViewerForm viewer;
    viewer.resize(800, 400);
    viewer.show();
    EXPECT_EQ(viewer.mode(), ViewMode::Hex);
    // The stream wrapper is owned by the viewer, but the item is only pointed to. It lives because
    // m is declared before the viewer and so destroyed after it. The callback always agrees, as
    // nothing frees the items during this test.
    auto held = [](TVolumeItem* item) {
        return std::make_unique<HeldStream>(std::make_unique<TVolumeItemStream>(item),
                                            [](bool) { return true; });
    };

    // Hex of the binary item: every byte value in order, the last row full.
    viewer.SetStream(held(all));
    const HexPage& page = viewer.hexView()->page();
    EXPECT_EQ(page.streamSize(), 256);
    EXPECT_EQ(page.hexText(0, 0), "00");
    EXPECT_EQ(page.hexText(1, 0), "10");
    viewer.hexView()->goTo(255);
    // The row is counted from the top of the page, wherever goTo scrolled: with a top offset of 0,
    // byte 255 is in row 255 / 16 = 15, column 15.
    EXPECT_EQ(viewer.hexView()->page().hexText((255 - page.topOffset()) / 16, 15), "FF");

    const std::vector<std::string> expected = {"Grüße aus Köln: SALVOR-MARK", "zweite Zeile",
                                               "日本語のテキスト", "line 001 of the notes"};
    // Takes as many visible lines as are expected, or fewer if the view shows fewer, in which case
    // the comparison fails on length.
    auto firstLines = [&] {
        std::vector<std::string> out;
        for (const TextLine& line : viewer.textView()->visibleLines()) {
            out.push_back(line.text);
            if (out.size() == expected.size()) break;
        }
        return out;
    };
    viewer.setMode(ViewMode::Text);
    viewer.SetStream(held(notes));
    EXPECT_EQ(viewer.mode(), ViewMode::Text);  // the mode stays for the next item
    EXPECT_EQ(firstLines(), expected);
    viewer.setMode(ViewMode::Unicode);
    viewer.SetStream(held(wide));
    std::vector<std::string> wideLines = firstLines();
    ASSERT_FALSE(wideLines.empty());
    EXPECT_EQ(wideLines[0], "\xEF\xBB\xBF" + expected[0]);  // the byte-order mark leads
    // With the mark checked, the first line is replaced so that the remaining lines can be
    // compared in one go.
    wideLines[0] = expected[0];
    EXPECT_EQ(wideLines, expected);

    // Paged: the end of the text is reached without the text loaded whole, a line at a time after it.
    viewer.textView()->goTo(INT64_MAX);
    std::vector<TextLine> last = viewer.textView()->visibleLines();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.front().text, "line 200 of the notes");
    viewer.textView()->lineUp();
    EXPECT_EQ(viewer.textView()->visibleLines().front().text, "line 199 of the notes");

    // The item goes: the window lets go of its stream and shows nothing.
    viewer.forgetStream();
    EXPECT_EQ(viewer.stream(), nullptr);
    EXPECT_TRUE(viewer.textView()->visibleLines().empty());
    EXPECT_EQ(viewer.hexView()->page().streamSize(), 0);
    viewer.repaint();
}

TEST(FileViewer, AStreamWhoseDataWentReadsNothing) {
    std::vector<uint8_t> bytes(100, 'x');
    bool alive = true;
    // The callback refuses only a call with on set once alive is false; a call with on unset
    // always succeeds, so letting go works even after the data went.
    HeldStream stream(std::make_unique<TCustomMemoryStream>(bytes.data(), 100),
                      [&alive](bool on) { return !on || alive; });
    uint8_t buffer[10];
    EXPECT_EQ(stream.Read(buffer, 10), 10);
    alive = false;
    // The refusal shows up as an ordinary end of data, 0 bytes and size 0, so readers need no
    // separate error path.
    EXPECT_EQ(stream.Read(buffer, 10), 0);
    EXPECT_EQ(stream.getSize(), 0);
}

// The disk offset moves where each block starts inside its physical block: the grid (and every reader of
// the disk) reads the shifted bytes; an offset outside a block, text, or a busy disk changes nothing.
TEST(DiskViewer, TheDiskOffsetShiftsTheBlocksOnlyWithinABlock) {
    std::vector<uint8_t> bytes(64 * 512);
    // 251 does not divide 512, so neighbouring blocks start with different bytes (512 % 251 = 10)
    // and a shift by the wrong amount shows up in the value read.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    TMemoryDisk disk(bytes);
    DiskViewerFixture f;
    f.viewer.resize(1000, 600);
    f.viewer.ShowDisk(&disk);
    bool busy = false;
    int told = 0;
    f.viewer.MayChangeDiskOffset = [&](TDisk*) { return !busy; };
    f.viewer.OnDiskOffsetChanged = [&](TDisk*) { ++told; };
    // Reads through the grid's page rather than the disk, which proves that the grid reloaded its
    // bytes after the offset changed.
    auto firstByte = [&] {
        uint8_t value = 0;
        EXPECT_TRUE(f.viewer.grid()->page().pageByte(0, value));
        return int{value};
    };

    struct Case {
        const char* text;
        bool busy;
        bool applied;
        uint32_t offset;  // the disk's offset afterwards
    };
    // Only 100 and 511 are applied; the refused inputs between them must leave the 100 of the
    // first case, including 7, which is valid but comes while the disk is busy.
    const Case cases[] = {
        {"100", false, true, 100},  {"512", false, false, 100}, {"-1", false, false, 100},
        {"abc", false, false, 100}, {"7", true, false, 100},    {"511", false, true, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        busy = c.busy;
        f.edit("EditBlockOffset")->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(f.viewer.setDiskOffset(), c.applied);
        EXPECT_EQ(disk.getPhysicalBlockOfs(), c.offset);
        // At offset 511 the first byte shown is 511 % 251 = 9.
        EXPECT_EQ(firstByte(), static_cast<int>(c.offset % 251));
        EXPECT_EQ(f.viewer.grid()->CursorOffset(), 0);
    }
    // One notice for each applied change and none for a refused one.
    EXPECT_EQ(told, 2);
    // Block 3 as the scan reads it now: its bytes start 511 bytes in.
    std::vector<uint8_t> block(512);
    ReadStatus status;
    ASSERT_TRUE(disk.readBlocks(block, 3, status));
    // Block 3 now starts at 3 * 512 + 511 = 2047, where the pattern holds 2047 % 251 = 39.
    EXPECT_EQ(block[0], bytes[3 * 512 + 511]);
    EXPECT_TRUE(f.viewer.resetDiskOffset());
    EXPECT_EQ(disk.getPhysicalBlockOfs(), 0u);
    EXPECT_EQ(firstByte(), 0);
}

// The arrow buttons step the byte offset and the block by one and stay on the disk; Tab moves between
// the hex and the character cell of the cursor's byte without leaving the grid.
TEST(DiskViewer, ArrowButtonsStepWithinTheDiskAndTabSwitchesColumns) {
    TMemoryDisk disk(std::vector<uint8_t>(8 * 512, 0x41));
    DiskViewerFixture f;
    f.viewer.resize(1000, 600);
    f.viewer.ShowDisk(&disk);
    struct Case {
        bool block;
        const char* start;
        int delta;
        int64_t cursor;
    };
    // The disk has 8 * 512 = 4096 bytes, so byte 4095 and block 7 are the last, and a step beyond
    // either end stays put. Block 2 plus one lands on the start of block 3, offset 1536.
    const Case cases[] = {
        {false, "0", -1, 0}, {false, "0", 1, 1},      {false, "4095", 1, 4095},
        {true, "0", -1, 0},  {true, "2", 1, 3 * 512}, {true, "7", 1, 7 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.block ? "block " : "byte ") + c.start + " " + std::to_string(c.delta));
        // No editingFinished follows, so the cursor has not moved yet when the button is pressed:
        // the step has to start from the number in the field.
        f.edit(c.block ? "EditBlock" : "EditOffset")->setText(QString::fromLatin1(c.start));
        if (c.block)
            f.viewer.UpDownBlkClick(c.delta);
        else
            f.viewer.UpDownOfsClick(c.delta);
        EXPECT_EQ(f.viewer.grid()->CursorOffset(), c.cursor);
    }
    THexEditor* grid = f.viewer.grid();
    grid->setFocus();
    EXPECT_FALSE(grid->cursorOnCharacters());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // Qt normally uses Tab to move the focus to the next widget; the grid has to take the key
    // itself, and a second Tab leads back to the hex column.
    QApplication::sendEvent(grid, &tab);
    EXPECT_TRUE(grid->cursorOnCharacters());
    QApplication::sendEvent(grid, &tab);
    EXPECT_FALSE(grid->cursorOnCharacters());
}
