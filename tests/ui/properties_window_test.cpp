// The item properties window over images made by mke2fs and mkfs.fat: the counts of a folder of 10,000
// files against fls, the values a user may correct and the ones refused, the copies and the report.

#include <QApplication>
#include <QClipboard>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/engine_utils.h"
#include "core/language.h"
#include "engine/volume_item.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/ext/ext_volume.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_volume.h"
#include "support/captured_log.h"
#include "support/fake_disk.h"
#include "support/run_program.h"
#include "ui/dialogs.h"
#include "ui/tools/item_properties.h"
#include "ui/tools/properties_window.h"

using namespace salvor;

namespace {

std::unique_ptr<test::FakeDisk> diskOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto disk = std::make_unique<test::FakeDisk>(bytes.size() / 512, 512, "image");
    disk->setBytes(0, bytes);
    disk->open(false);
    return disk;
}

TVolumeItem* childNamed(TVolumeItem* folder, const std::string& name) {
    folder->loadChildren();
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (folder->getChild(i, true)->getName() == name) return folder->getChild(i, true);
    return nullptr;
}

std::string valueOf(const TFormProperties& form, const std::string& key) {
    const int row = form.rowOf(key);
    return row < 0 ? "(no row)" : form.grid()->item(row, 2)->text().toStdString();
}

}  // namespace

// A folder of 10,000 empty files (ext3, 4 KiB blocks): the window's counts equal fls's; the tree is held
// while it counts.
TEST(PropertiesWindow, CountsAFolderOfTenThousandFilesAsFlsDoes) {
    SALVOR_EXT_IMAGE(image, "ext3-4k.img");
    SALVOR_NEED_TOOL("fls");
    Language().setliffoldername("lang");
    auto disk = diskOf(image);
    TEXT2Volume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    TVolumeItem* many = childNamed(volume.getRootItem(), "Many");
    ASSERT_NE(many, nullptr);
    int64_t files = 0, folders = 0, bytes = 0;
    for (const test::TskEntry& e : test::flsListing(image, 0, false)) {
        if (e.deleted || e.path.rfind("Many/", 0) != 0) continue;
        (e.kind == 'd' ? folders : files) += 1;
        bytes += e.size;
    }
    ASSERT_EQ(files, 10000);

    ScriptedAsker asker;
    TFormProperties form(asker);
    int held = 0, most = 0;
    form.setTreeHolder([&](bool hold) {
        held += hold ? 1 : -1;
        most = std::max(most, held);
    });
    form.SetItem(many);
    EXPECT_TRUE(form.isVisible());
    form.waitForCount();
    EXPECT_EQ(valueOf(form, "prop_file_count"), std::to_string(files));
    EXPECT_EQ(valueOf(form, "prop_folder_count"), std::to_string(folders));
    EXPECT_EQ(valueOf(form, "prop_overallsize"), FormatSize(static_cast<uint64_t>(bytes)));
    EXPECT_EQ(valueOf(form, "prop_itemname"), "Many");
    EXPECT_EQ(valueOf(form, "prop_volClusSize"), "4096");
    EXPECT_EQ(held, 0);
    EXPECT_EQ(most, 1);

    // The item goes (a new scan): the table empties and nothing reads it any more.
    form.forgetItem();
    EXPECT_EQ(form.grid()->rowCount(), 0);
    EXPECT_EQ(form.item(), nullptr);
}

TEST(PropertiesWindow, CorrectsOnlyValuesInRange) {
    SALVOR_FAT_IMAGE(image, "fat16.img");
    Language().setliffoldername("lang");
    auto disk = diskOf(image);
    TFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    TVolumeItem* root = volume.getRootItem();
    root->loadChildren();
    TVolumeItem* file = nullptr;
    for (int32_t i = 0; i < root->getChildCount(true) && !file; ++i)
        if (!root->getChild(i, true)->isContainer()) file = root->getChild(i, true);
    ASSERT_NE(file, nullptr);
    const int64_t cluster = file->getFirstDataCluster();
    const int32_t blockSize = volume.getAllocBlockSize();
    const int64_t offset = volume.getDiskOffset();

    struct Case {
        const char* key;
        std::string text;
        bool applied;
    };
    const Case cases[] = {
        {"prop_volClusSize", "abc", false},
        {"prop_volClusSize", "3000", false},  // not a power of two
        {"prop_volClusSize", "256", false},
        {"prop_volClusSize", "67108864", false},
        {"prop_VolDiskOfs", "-1", false},
        {"prop_VolDiskOfs", std::to_string(disk->getSize()), false},
        {"prop_firstdataClusterhigh", "4096", false},  // 28-bit cluster numbers: 12 bits high
        {"prop_firstdataClusterhigh", "1", false},     // a cluster this small volume does not have
        {"prop_itemname", "other", false},             // not editable: nothing happens, nothing is said
        {"prop_firstdataClusterhigh", "0", true},
        {"prop_volClusSize", " 8192 ", true},
        {"prop_VolDiskOfs", "512", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        const PropertyEdit edit = applyPropertyEdit(*file, c.key, c.text);
        EXPECT_EQ(edit.applied, c.applied);
        EXPECT_EQ(edit.refusal.empty(), c.applied || !isEditableProperty(c.key)) << edit.refusal;
        if (!c.applied) {
            EXPECT_EQ(file->getFirstDataCluster(), cluster);
            if (std::string(c.key) != "prop_volClusSize") {
                EXPECT_EQ(volume.getDiskOffset(), offset);
            }
        }
    }
    EXPECT_EQ(volume.getAllocBlockSize(), 8192);
    EXPECT_EQ(volume.getDiskOffset(), 512);
    EXPECT_EQ(file->getFirstDataCluster(), cluster);  // high half 0 keeps the low half
    volume.setAllocBlockSize(blockSize);
    volume.setDiskOffset(offset);

    // Through the table: a refused value is said and the cell shows the value kept.
    ScriptedAsker asker;
    TFormProperties form(asker);
    form.SetItem(file);
    form.waitForCount();
    const int row = form.rowOf("prop_volClusSize");
    ASSERT_GE(row, 0);
    form.grid()->item(row, 2)->setText(QStringLiteral("3000"));
    ASSERT_EQ(asker.asked().size(), 1u);
    EXPECT_EQ(asker.asked().back().kind, QuestionKind::Warning);
    EXPECT_EQ(valueOf(form, "prop_volClusSize"), std::to_string(blockSize));
    form.grid()->item(row, 2)->setText(QStringLiteral("16384"));
    EXPECT_EQ(volume.getAllocBlockSize(), 16384);
    EXPECT_EQ(asker.asked().size(), 1u);
    volume.setAllocBlockSize(blockSize);

    // The copies and the report carry the item's name and the table.
    form.copyAll();
    const std::string all = QApplication::clipboard()->text().toStdString();
    EXPECT_NE(all.find(file->getName()), std::string::npos);
    EXPECT_NE(all.find("\t" + std::to_string(16384) + "\r\n"), std::string::npos);
    test::CapturedLog log(TLogLevel::Report);
    form.addToScanReport();
    EXPECT_TRUE(log.has(TLogLevel::Report, "Item properties of " + file->getName()));
    EXPECT_TRUE(log.has(TLogLevel::Report, "This item is located on volume"));
    form.forgetItem();
}
