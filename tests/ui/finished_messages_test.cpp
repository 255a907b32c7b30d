// What the window says and does when a worker has ended, decided without a window: the box of each
// worker kind by success, its switch, the suppression by save-and-open, the counts in the texts, the
// scan's header and the error box of a scan that counted fatal errors.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/config.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "engine/recovery.h"
#include "ui/finished_messages.h"

using namespace salvor;

namespace {

struct EnglishTexts {
    test::SettingsSandbox sandbox{"salvor"};
    EnglishTexts() {
        InitConfig();
        Language().setliffoldername("lang");
    }
};

// Every switch on but those named.
std::function<bool(const std::string&)> switchesOffFor(std::set<std::string> off) {
    return [off = std::move(off)](const std::string& key) { return !off.count(key); };
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(FinishedMessages, EachWorkerKindTellsItsEndByItsSwitchAndWhatFollows) {
    EnglishTexts english;
    struct Case {
        const char* threadClass;
        const char* switchKey;  // "": the worker shows no box
        const char* textKey;    // the box's text after success; "_success" becomes "_error" after a failure
        bool volumePage;        // back to the volume page, the disk list read again
        bool copyModeOff;
    };
    const Case cases[] = {
        {"TSaveRecoveryThread", "show_SaveThread_FinishedMsg", "other_savethread_finishedmsg", false, false},
        {"TCreateFolderReportRecoveryThread", "show_CreateFolderReportThread_FinishedMsg",
         "other_CreateFolderReportThread_finishedmsg", false, false},
        {"TWipeRecoveryThread", "show_WipeThread_FinishedMsg", "other_wipeThread_finishedmsg", false, false},
        {"TWipeDiskRecoveryThread", "show_WipeDiskThread_FinishedMsg", "other_wipediskThread_finishedmsg",
         true, false},
        {"TScanRecoveryThread", "show_scandeletedfiles_finishedmsg", "other_scandeletedfiles_finishedmsg",
         false, false},
        {"TCreateImageFileRecoveryThread", "show_CreateImageThread_FinishedMsg",
         "other_CreateImageThread_finishedmsg_success", false, false},
        {"TRestoreImageFileRecoveryThread", "show_RestoreImageThread_FinishedMsg",
         "other_RestoreImageThread_finishedmsg_success", true, false},
        {"TCopyDiskRecoveryThread", "show_CopyDiskThread_FinishedMsg",
         "other_CopyDiskThread_finishedmsg_success", true, true},
        {"TCleanupDiskRecoveryThread", "show_CleanupDiskThread_FinishedMsg",
         "other_CleanupDiskThread_finishedmsg_success", false, false},
        {"TRefreshDiskRecoveryThread", "show_RefreshDiskThread_FinishedMsg",
         "other_RefreshDiskThread_finishedmsg_success", false, false},
        {"TSearchItemsThread", "", "", false, false},
        {"OperationThread", "", "", false, false},
    };
    for (const Case& c : cases) {
        for (const bool success : {true, false}) {
            SCOPED_TRACE(std::string(c.threadClass) + (success ? " succeeded" : " failed"));
            FinishedInput in;
            in.threadClass = c.threadClass;
            in.success = success;
            in.resultCount = 12;
            EXPECT_EQ(finishedSwitchKey(c.threadClass, in.scanType), c.switchKey);

            const FinishedOutcome all = finishedMessages(in, switchesOffFor({}));
            EXPECT_EQ(all.toVolumePage, c.volumePage);
            EXPECT_EQ(all.refreshDiskList, c.volumePage);
            EXPECT_EQ(all.copyModeOff, c.copyModeOff);
            EXPECT_EQ(all.scanExists, std::string(c.threadClass) == "TScanRecoveryThread");
            if (*c.switchKey == '\0') {
                EXPECT_TRUE(all.boxes.empty());
                continue;
            }
            ASSERT_EQ(all.boxes.size(), 1U);
            const FinishedBox& box = all.boxes[0];
            std::string key = c.textKey;
            if (!success && key.size() > 8 && key.compare(key.size() - 8, 8, "_success") == 0)
                key.replace(key.size() - 8, 8, "_error");
            EXPECT_EQ(box.textKey, key);
            EXPECT_NE(tr(key), key) << "no English text";
            EXPECT_EQ(box.captionKey, success ? "gui_Information" : "gui_Warning");
            EXPECT_EQ(box.kind, success ? QuestionKind::Information : QuestionKind::Warning);
            const bool counted = key == "other_savethread_finishedmsg" ||
                                 key == "other_wipeThread_finishedmsg" ||
                                 key == "other_wipediskThread_finishedmsg";
            EXPECT_EQ(box.text.rfind(counted ? trFmt(key, int64_t{12}) : tr(key), 0), 0U) << box.text;
            // A failure says so: by its own text, or that not everything could be done.
            if (!success) {
                EXPECT_TRUE(contains(key, "_error") || contains(box.text, tr("other_finishedmsg_incomplete")))
                    << box.text;
            }

            // Its switch off: no box, and the page changes all the same.
            const FinishedOutcome quiet = finishedMessages(in, switchesOffFor({c.switchKey}));
            EXPECT_TRUE(quiet.boxes.empty());
            EXPECT_EQ(quiet.toVolumePage, c.volumePage);
            EXPECT_EQ(quiet.copyModeOff, c.copyModeOff);

            // Save-and-open shows the saved file instead: no box, no page change.
            in.suppressed = true;
            const FinishedOutcome suppressed = finishedMessages(in, switchesOffFor({}));
            EXPECT_TRUE(suppressed.boxes.empty());
            EXPECT_FALSE(suppressed.toVolumePage || suppressed.refreshDiskList || suppressed.copyModeOff);
        }
    }
}

TEST(FinishedMessages, TextsSayHowMuchWhereAndWhatWentWrong) {
    EnglishTexts english;
    FinishedInput save;
    save.threadClass = "TSaveRecoveryThread";
    save.success = false;
    save.resultCount = 12;
    save.errorCount = 1;
    save.failures = {{"/media/usb/100%d done/a.txt", "cannot be made (Read-only file system)"}};
    save.destination = "/media/usb/100%d done";  // a folder name is never a format
    save.logFile = "/home/ann/.local/state/salvor/salvor_log.txt";
    FinishedOutcome out = finishedMessages(save, {});
    ASSERT_EQ(out.boxes.size(), 1U);
    std::string text = out.boxes[0].text;
    EXPECT_EQ(out.boxes[0].kind, QuestionKind::Warning);
    EXPECT_EQ(
        text.rfind("Saving has ended. Files saved: 12\nThey are in the folder /media/usb/100%d done\n", 0),
        0U)
        << text;
    // A file in the folder named above is named by its path below it.
    EXPECT_TRUE(contains(
        text, trFmt("other_savethread_notsaved", int64_t{1}) + "\n" +
                  trFmt("other_savethread_failure", "a.txt", "cannot be made (Read-only file system)")))
        << text;
    EXPECT_TRUE(contains(text, trFmt("other_finishedmsg_logfile", save.logFile, save.errorCount))) << text;

    // Nothing saved: the folder is named with the failures. The first are named, the rest counted; one
    // outside the folder (saved into another after a full disk) by its whole path.
    save.resultCount = 0;
    save.errorCount = 8;
    save.failures.clear();
    for (int i = 0; i < 7; ++i)
        save.failures.push_back({"/t/f" + std::to_string(i), "why " + std::to_string(i)});
    text = finishedMessages(save, {}).boxes.at(0).text;
    EXPECT_EQ(text.rfind(trFmt("other_savethread_finishedmsg", int64_t{0}) + "\n" +
                             trFmt("other_savethread_notsavedinto", save.destination, int64_t{8}) + "\n",
                         0),
              0U)
        << text;
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(contains(text, trFmt("other_savethread_failure", "/t/f" + std::to_string(i),
                                       "why " + std::to_string(i))),
                  i < kFailuresShown)
            << i << " in " << text;
    EXPECT_TRUE(contains(text, trFmt("other_savethread_morefailures", int64_t{8 - kFailuresShown}))) << text;

    // A folder that could not be made kept its files out: those named with it are not counted again.
    save.errorCount = 30;
    save.failures = {{"/t/Deleted", "cannot be made; 25 files", 25}, {"/t/x", "why", 1}, {"/t/y", "why", 4}};
    text = finishedMessages(save, {}).boxes.at(0).text;
    EXPECT_TRUE(contains(text, trFmt("other_savethread_notsavedinto", save.destination, int64_t{30})))
        << text;
    EXPECT_FALSE(contains(text, trFmt("other_savethread_morefailures", int64_t{0}))) << text;
    save.errorCount = 32;
    text = finishedMessages(save, {}).boxes.at(0).text;
    EXPECT_TRUE(contains(text, trFmt("other_savethread_morefailures", int64_t{2}))) << text;

    // Without a log file the box names none.
    save.logFile.clear();
    text = finishedMessages(save, {}).boxes.at(0).text;
    EXPECT_FALSE(contains(text, "salvor_log.txt")) << text;

    // Encrypted files saved only as their backup are not among the files saved, and said apart.
    FinishedInput backups;
    backups.threadClass = "TSaveRecoveryThread";
    backups.success = true;
    backups.resultCount = 3;
    backups.efsBackups = 2;
    backups.destination = "/saved";
    EXPECT_TRUE(contains(finishedMessages(backups, {}).boxes.at(0).text,
                         trFmt("other_savethread_efsbackups", int64_t{2})));

    // Files written with zeros where the disk could not be read are in the folder, damaged: counted
    // apart from those not saved, and named with the others.
    FinishedInput damaged;
    damaged.threadClass = "TSaveRecoveryThread";
    damaged.errorCount = 3;
    damaged.damaged = 2;
    damaged.destination = "/saved";
    damaged.failures = {{"/saved/a.txt", "saved damaged: bytes 1024-2047", 1},
                        {"/saved/b.txt", "cannot be made", 1},
                        {"/saved/c.txt", "saved damaged: bytes 0-511", 1}};
    text = finishedMessages(damaged, {}).boxes.at(0).text;
    EXPECT_EQ(text, trFmt("other_savethread_finishedmsg", int64_t{0}) + "\n" +
                        trFmt("other_savethread_damaged", int64_t{2}) + "\n" +
                        trFmt("other_savethread_finishedmsg_folder", damaged.destination) + "\n" +
                        trFmt("other_savethread_notsaved", int64_t{1}) + "\n" +
                        trFmt("other_savethread_failure", "a.txt", "saved damaged: bytes 1024-2047") + "\n" +
                        trFmt("other_savethread_failure", "b.txt", "cannot be made") + "\n" +
                        trFmt("other_savethread_failure", "c.txt", "saved damaged: bytes 0-511"))
        << text;
    damaged.errorCount = 2;
    damaged.failures.erase(damaged.failures.begin() + 1);
    text = finishedMessages(damaged, {}).boxes.at(0).text;
    EXPECT_FALSE(contains(text, trFmt("other_savethread_notsaved", int64_t{0}))) << text;
    EXPECT_TRUE(contains(text, trFmt("other_savethread_damaged", int64_t{2}))) << text;

    // Stopped by the user: said so, as information.
    save.errorCount = 0;
    save.failures.clear();
    save.cancelled = true;
    out = finishedMessages(save, {});
    ASSERT_EQ(out.boxes.size(), 1U);
    EXPECT_TRUE(contains(out.boxes[0].text, tr("other_finishedmsg_cancelled"))) << out.boxes[0].text;
    EXPECT_EQ(out.boxes[0].kind, QuestionKind::Information);

    // A wipe's errors: counted, with the log file that names them.
    FinishedInput wipe;
    wipe.threadClass = "TWipeRecoveryThread";
    wipe.resultCount = 4;
    wipe.errorCount = 2;
    wipe.logFile = "/var/log/salvor_log.txt";
    text = finishedMessages(wipe, {}).boxes.at(0).text;
    EXPECT_TRUE(contains(text, trFmt("other_finishedmsg_errors", int64_t{2}) + "\n" +
                                   trFmt("other_finishedmsg_logfile", wipe.logFile, wipe.errorCount)))
        << text;

    // A disk wipe counts bytes.
    FinishedInput wipeDisk;
    wipeDisk.threadClass = "TWipeDiskRecoveryThread";
    wipeDisk.success = true;
    wipeDisk.resultCount = int64_t{1} << 40;
    out = finishedMessages(wipeDisk, {});
    ASSERT_EQ(out.boxes.size(), 1U);
    EXPECT_TRUE(contains(out.boxes[0].text, "1099511627776")) << out.boxes[0].text;
}

// Where a save's files are: the sentence fits what was written (a damaged file or an EFS backup is in the
// folder too; one file is "it"), is left out when nothing was written, and names every folder with its
// count when the disk-full question sent the rest of the save into another one. Failures are named below
// the one folder, or by their whole paths when there are several.
TEST(FinishedMessages, ASavesFolderSentenceFitsWhatWasWrittenWhere) {
    EnglishTexts english;
    using Folders = std::vector<FinishedInput::WrittenFolder>;
    using Failures = std::vector<FinishedInput::Failure>;
    struct Case {
        const char* what;
        int64_t resultCount, damaged, efsBackups, errorCount;
        Folders folders;
        Failures failures;
        bool cancelled;
        std::vector<std::string> lines;  // the box's text, line by line
    };
    const std::string cancelled = tr("other_finishedmsg_cancelled");
    const Case cases[] = {
        {"one file saved",
         1,
         0,
         0,
         0,
         {{"/s", 1}},
         {},
         false,
         {trFmt("other_savethread_finishedmsg", int64_t{1}),
          trFmt("other_savethread_finishedmsg_folder1", "/s")}},
        {"none saved, one saved damaged",
         0,
         1,
         0,
         1,
         {{"/s", 1}},
         {{"/s/a.bin", "saved damaged: bytes 0-511"}},
         false,
         {trFmt("other_savethread_finishedmsg", int64_t{0}), trFmt("other_savethread_damaged", int64_t{1}),
          trFmt("other_savethread_finishedmsg_folder1", "/s"),
          trFmt("other_savethread_failure", "a.bin", "saved damaged: bytes 0-511")}},
        {"one saved and an EFS backup",
         1,
         0,
         1,
         0,
         {{"/s", 2}},
         {},
         false,
         {trFmt("other_savethread_finishedmsg", int64_t{1}), trFmt("other_savethread_efsbackups", int64_t{1}),
          trFmt("other_savethread_finishedmsg_folder", "/s")}},
        {"cancelled before anything was written",
         0,
         0,
         0,
         1,
         {},
         {{"/s/Logo.png", "stopped"}},
         true,
         {trFmt("other_savethread_finishedmsg", int64_t{0}),
          trFmt("other_savethread_notsavedinto", "/s", int64_t{1}),
          trFmt("other_savethread_failure", "Logo.png", "stopped"), cancelled}},
        {"two folders after a full disk",
         29,
         0,
         0,
         0,
         {{"/full", 9}, {"/alt", 20}},
         {},
         false,
         {trFmt("other_savethread_finishedmsg", int64_t{29}), tr("other_savethread_finishedmsg_folders"),
          trFmt("other_savethread_folderfiles", "/full", int64_t{9}),
          trFmt("other_savethread_folderfiles", "/alt", int64_t{20})}},
        {"two folders and a file cancelled in the second",
         3,
         0,
         0,
         1,
         {{"/full", 1}, {"/alt", 2}},
         {{"/alt/pics/Logo.png", "stopped"}},
         true,
         {trFmt("other_savethread_finishedmsg", int64_t{3}), tr("other_savethread_finishedmsg_folders"),
          trFmt("other_savethread_folderfiles", "/full", int64_t{1}),
          trFmt("other_savethread_folderfiles", "/alt", int64_t{2}),
          trFmt("other_savethread_notsaved", int64_t{1}),
          trFmt("other_savethread_failure", "/alt/pics/Logo.png", "stopped"), cancelled}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FinishedInput in;
        in.threadClass = "TSaveRecoveryThread";
        in.success = c.errorCount == 0 && !c.cancelled;
        in.cancelled = c.cancelled;
        in.resultCount = c.resultCount;
        in.damaged = c.damaged;
        in.efsBackups = c.efsBackups;
        in.errorCount = c.errorCount;
        in.folders = c.folders;
        in.failures = c.failures;
        in.destination = c.folders.empty() ? "/s" : c.folders.back().path;
        std::string want;
        for (const std::string& line : c.lines) want += (want.empty() ? "" : "\n") + line;
        EXPECT_EQ(finishedMessages(in, {}).boxes.at(0).text, want);
    }
}

// An image that failed or was cancelled says what it left: the partial image with how much of the disk it
// holds, or that nothing is left. One that succeeded says neither.
TEST(FinishedMessages, AFailedImageSaysWhatItLeft) {
    EnglishTexts english;
    FinishedInput in;
    in.threadClass = "TCreateImageFileRecoveryThread";
    in.resultCount = 1048576;
    in.diskBytes = 4194304;
    in.partialImage = "/media/full/disk.img";
    const std::string partial = trFmt("other_CreateImageThread_partial", in.partialImage, FormatSize(1048576),
                                      int64_t{1048576}, FormatSize(4194304));
    for (const bool cancelled : {false, true}) {
        in.cancelled = cancelled;
        const std::string text = finishedMessages(in, switchesOffFor({})).boxes.at(0).text;
        EXPECT_TRUE(contains(text, partial)) << text;
        EXPECT_TRUE(contains(text, "1048576")) << text;
        EXPECT_FALSE(contains(text, tr("other_CreateImageThread_nofile"))) << text;
    }
    in.cancelled = false;
    in.partialImage.clear();
    in.resultCount = 0;
    std::string text = finishedMessages(in, switchesOffFor({})).boxes.at(0).text;
    EXPECT_TRUE(contains(text, tr("other_CreateImageThread_nofile"))) << text;
    in.success = true;
    in.resultCount = 4194304;
    text = finishedMessages(in, switchesOffFor({})).boxes.at(0).text;
    EXPECT_EQ(text, tr("other_CreateImageThread_finishedmsg_success"));
}

// A whole-disk tool that went through over unreadable blocks wrote its target whole but could not read
// all of the source: a warning of its own (never the plain success, never "could not be written"), the
// blocks counted, the first ranges named ("..." for the rest, which the log file names) and what the
// target holds there. One that stopped says so and names the blocks too; blocks a restore could not
// write are named as such.
TEST(FinishedMessages, ADiskToolSaysWhichBlocksItCouldNotRead) {
    EnglishTexts english;
    const std::string fill = kUnreadableFill;
    struct Tool {
        const char* threadClass;
        const char* key;
        std::string holds;  // the sentence of what the target holds at those blocks
    };
    const Tool tools[] = {
        {"TCreateImageFileRecoveryThread", "other_CreateImageThread",
         trFmt("other_CreateImageThread_unreadablefill", fill)},
        {"TRestoreImageFileRecoveryThread", "other_RestoreImageThread",
         trFmt("other_RestoreImageThread_unreadablefill", fill)},
        {"TCopyDiskRecoveryThread", "other_CopyDiskThread",
         trFmt("other_CopyDiskThread_unreadablefill", fill)},
        {"TRefreshDiskRecoveryThread", "other_RefreshDiskThread",
         tr("other_RefreshDiskThread_unreadablekept")},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.threadClass);
        FinishedInput in;
        in.threadClass = t.threadClass;
        in.success = false;
        in.toolCompleted = true;
        in.unreadableRanges = {{4096, 4103}, {20000, 20099}};
        in.toolBlockSize = 512;
        in.resultCount = 16777216;
        in.diskBytes = 16777216;
        in.logFile = "/home/u/salvor_log.txt";
        FinishedBox box = finishedMessages(in, {}).boxes.at(0);
        EXPECT_EQ(box.kind, QuestionKind::Warning);
        EXPECT_EQ(box.captionKey, "gui_Warning");
        EXPECT_EQ(box.textKey, std::string(t.key) + "_finishedmsg_unreadable");
        EXPECT_NE(tr(box.textKey), box.textKey) << "no English text";
        // The two ranges are named whole: the log file is not needed for them.
        EXPECT_EQ(box.text, tr(box.textKey) + "\n" +
                                trFmt("other_disktool_unreadable", int64_t{108}, int64_t{512},
                                      std::string("4096-4103, 20000-20099")) +
                                "\n" + t.holds);

        // Many ranges: the first are named, "..." stands for the rest, which the log file names.
        in.unreadableRanges.clear();
        for (uint64_t b = 0; b < 10; ++b) in.unreadableRanges.push_back({100 * b, 100 * b + b});
        box = finishedMessages(in, {}).boxes.at(0);
        EXPECT_TRUE(contains(box.text, trFmt("other_disktool_unreadable", int64_t{55}, int64_t{512},
                                             std::string("0, 100-101, 200-202, 300-303, 400-404, 500-505, "
                                                         "600-606, 700-707, ...")) +
                                           "\n" + t.holds + "\n" +
                                           trFmt("other_finishedmsg_logfile", in.logFile, uint64_t{10})))
            << box.text;

        // Stopped before its end: the tool's failure, and still the blocks it could not read, but not
        // what the target holds there (it may not have been written).
        in.toolCompleted = false;
        in.unreadableRanges = {{7, 7}};
        in.cancelled = true;
        box = finishedMessages(in, {}).boxes.at(0);
        EXPECT_EQ(box.textKey, std::string(t.key) + "_finishedmsg_error");
        EXPECT_TRUE(contains(box.text,
                             trFmt("other_disktool_unreadable", int64_t{1}, int64_t{512}, std::string("7"))))
            << box.text;
        EXPECT_FALSE(contains(box.text, t.holds)) << box.text;
        EXPECT_TRUE(contains(box.text, tr("other_finishedmsg_cancelled"))) << box.text;

        // Read whole: the plain success, nothing more.
        in = FinishedInput{};
        in.threadClass = t.threadClass;
        in.success = true;
        in.toolCompleted = true;
        in.toolBlockSize = 512;
        box = finishedMessages(in, {}).boxes.at(0);
        EXPECT_EQ(box.text, tr(std::string(t.key) + "_finishedmsg_success"));
        EXPECT_EQ(box.kind, QuestionKind::Information);
    }

    // A completed image is whole: no partial image is named.
    FinishedInput image;
    image.threadClass = "TCreateImageFileRecoveryThread";
    image.toolCompleted = true;
    image.unreadableRanges = {{9, 9}};
    image.toolBlockSize = 4096;
    image.partialImage = "/srv/disk.img";
    image.resultCount = image.diskBytes = 1 << 20;
    const std::string text = finishedMessages(image, {}).boxes.at(0).text;
    EXPECT_FALSE(contains(text, "/srv/disk.img")) << text;
    EXPECT_TRUE(
        contains(text, trFmt("other_disktool_unreadable", int64_t{1}, int64_t{4096}, std::string("9"))))
        << text;

    // Blocks a restore could not write: its failure, with those blocks named as unwritten.
    FinishedInput restore;
    restore.threadClass = "TRestoreImageFileRecoveryThread";
    restore.unwritableRanges = {{7, 7}, {300, 301}};
    restore.toolBlockSize = 512;
    const FinishedBox box = finishedMessages(restore, {}).boxes.at(0);
    EXPECT_EQ(box.text,
              tr("other_RestoreImageThread_finishedmsg_error") + "\n" +
                  trFmt("other_disktool_unwritable", int64_t{3}, int64_t{512}, std::string("7, 300-301")));
}

TEST(FinishedMessages, ScansByTypeWithTheirHeaderAndTheErrorBox) {
    EnglishTexts english;
    struct Case {
        TScanType type;
        const char* key;
        FinishedHeader header;
        std::string found;  // the sentence with what the scan found
    };
    const Case cases[] = {
        {TScanType::scanDeletedFiles, "scandeletedfiles", FinishedHeader::FoundFiles,
         "Found: 40 files and 3 folders."},
        {TScanType::scanLostFiles, "scanlostfiles", FinishedHeader::FoundFiles,
         "Found: 40 files and 3 folders."},
        {TScanType::scanLostVolumes, "scanlostvolumes", FinishedHeader::Volumes, "Volumes found: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        FinishedInput in;
        in.threadClass = "TScanRecoveryThread";
        in.success = true;
        in.scanType = c.type;
        in.filesFound = 40;
        in.foldersFound = 3;
        in.volumesFound = 2;
        const std::string switchKey = std::string("show_") + c.key + "_finishedmsg";
        EXPECT_EQ(finishedSwitchKey(in.threadClass, c.type), switchKey);

        FinishedOutcome out = finishedMessages(in, {});
        ASSERT_EQ(out.boxes.size(), 1U);
        EXPECT_EQ(out.boxes[0].textKey, std::string("other_") + c.key + "_finishedmsg");
        EXPECT_TRUE(contains(out.boxes[0].text, c.found)) << out.boxes[0].text;
        EXPECT_EQ(out.header, c.header);
        EXPECT_TRUE(out.scanExists);

        // Blocks the scan could not read: a warning that counts them and names the log file with them.
        in.unreadableBlocks = 18;
        in.logFile = "/home/u/salvor_log.txt";
        out = finishedMessages(in, {});
        ASSERT_EQ(out.boxes.size(), 1U);
        EXPECT_EQ(out.boxes[0].kind, QuestionKind::Warning);
        EXPECT_EQ(out.boxes[0].captionKey, "gui_Warning");
        EXPECT_TRUE(contains(out.boxes[0].text,
                             c.found + "\n18 blocks of the disk could not be read, so what they hold was not "
                                       "searched.\nThe log file names each of them: /home/u/salvor_log.txt"))
            << out.boxes[0].text;
        in.unreadableBlocks = 0;
        in.logFile.clear();

        // Records the scan found that fit no volume, or that it could not list: a warning that counts them.
        in.unplacedRecords = 11;
        in.unlistedRecords = 1;
        out = finishedMessages(in, {});
        ASSERT_EQ(out.boxes.size(), 1U);
        EXPECT_EQ(out.boxes[0].kind, QuestionKind::Warning);
        EXPECT_TRUE(
            contains(out.boxes[0].text,
                     "\n11 records found fit no volume found: they are listed in a volume of their own "
                     "at the disk's start"))
            << out.boxes[0].text;
        EXPECT_TRUE(contains(out.boxes[0].text, "\n1 record found keeps its name in records that no volume "
                                                "found reads: it is not listed"))
            << out.boxes[0].text;
        in.unplacedRecords = 0;
        in.unlistedRecords = 0;

        // The switch hides the box; the header follows the scan all the same.
        out = finishedMessages(in, switchesOffFor({switchKey}));
        EXPECT_TRUE(out.boxes.empty());
        EXPECT_EQ(out.header, c.header);

        // Fatal errors: the finished box, then the error box.
        in.fatalErrors = 2;
        out = finishedMessages(in, {});
        ASSERT_EQ(out.boxes.size(), 2U);
        EXPECT_EQ(out.boxes[0].textKey, std::string("other_") + c.key + "_finishedmsg");
        EXPECT_EQ(out.boxes[1].captionKey, "gui_Error");
        EXPECT_EQ(out.boxes[1].text, tr("other_errorduringscan"));
        EXPECT_EQ(out.boxes[1].kind, QuestionKind::Error);

        // A source that could not be opened was not searched: said as an error alone, not as an end
        // with nothing found, also with the finished box switched off.
        in.success = false;
        in.fatalErrors = 0;
        in.filesFound = in.foldersFound = in.volumesFound = 0;
        in.unopenedSource = "vda";
        for (const bool boxOn : {true, false}) {
            out = finishedMessages(in, boxOn ? switchesOffFor({}) : switchesOffFor({switchKey}));
            ASSERT_EQ(out.boxes.size(), 1U);
            EXPECT_EQ(out.boxes[0].kind, QuestionKind::Error);
            EXPECT_EQ(
                out.boxes[0].text,
                "The disk \"vda\" could not be opened, so nothing of it was searched. The log says why.");
            EXPECT_EQ(out.header, c.header);
        }
    }

    // The counter starts again only with a scan: after a save it still holds the last scan's errors,
    // which are not the save's.
    FinishedInput save;
    save.threadClass = "TSaveRecoveryThread";
    save.success = true;
    save.fatalErrors = 3;
    const FinishedOutcome out = finishedMessages(save, {});
    ASSERT_EQ(out.boxes.size(), 1U);
    EXPECT_EQ(out.boxes[0].textKey, "other_savethread_finishedmsg");
    EXPECT_EQ(out.header, FinishedHeader::Unchanged);
}
