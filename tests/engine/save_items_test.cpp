#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "core/file_access.h"
#include "core/language.h"
#include "core/md5.h"
#include "engine/os_volume.h"
#include "engine/recovery_test_fixture.h"
#include "engine/recovery_thread.h"
#include "engine/save_items.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "platform/target_folder.h"

namespace salvor::test {
namespace {

// An item with data in memory and scripted hooks; children are added by the test.
class SaveTestItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(SaveTestItem)
    SaveTestItem(std::string name, bool folder, std::string bytes = {}, uint32_t mtime = 0)
        : TVolumeItem(std::move(name), nullptr, folder), data(std::move(bytes)), modified(mtime) {}

    int64_t getFileSize() override { return size >= 0 ? size : static_cast<int64_t>(data.size()); }
    uint32_t getDateModified() override { return modified; }
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override {
        if (onRead) onRead();
        if (failRead) throw std::runtime_error("unreadable");
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(data.size()), readableUpTo);
        if (out.empty() || end <= 0 || offset >= static_cast<uint64_t>(end)) return 0;
        const auto n =
            static_cast<size_t>(std::min<uint64_t>(out.size(), static_cast<uint64_t>(end) - offset));
        std::memcpy(out.data(), data.data() + offset, n);
        return n;
    }
    // The children are the test's, or onListing's: the listing says how it went.
    bool addChildren(int32_t) override {
        // As a reader refuses a folder linked into its own subtree (here: any folder with a parent).
        if (insideItself && getParent()) {
            markFoundInsideItself();
            return false;
        }
        if (onListing) onListing(*this);
        if (listingDamaged) markListingDamaged();
        if (listingUnreadable) markUnreadable();
        return listingResult;
    }
    bool isDamaged() override { return damaged || declared >= 0; }
    // A size claim beyond the data: the data is what its structures hold.
    bool isDataCut() override { return declared >= 0; }
    int64_t getDeclaredSize() override { return declared >= 0 ? declared : getFileSize(); }
    bool isEntryUnreadable() override { return entryUnreadable; }
    bool PreSave(const std::string& path, SaveTarget* save) override {
        preSaves.push_back(path);
        if (onPreSave) onPreSave(save);
        return preSaveResult;
    }
    void PostSave(const std::string& path, SaveTarget* save) override {
        postSaves.push_back(path);
        if (onPostSave) onPostSave(save);
        if (modified) SetFileDateUnix(path, modified, 0, 0);
    }

    std::string data;
    uint32_t modified;
    int64_t size = -1;
    int64_t declared = -1;
    int64_t readableUpTo = INT64_MAX;
    bool failRead = false;
    bool listingResult = true;
    bool insideItself = false;
    bool listingDamaged = false;
    bool listingUnreadable = false;
    bool damaged = false;
    bool entryUnreadable = false;
    bool preSaveResult = true;
    std::function<void()> onRead;
    std::function<void(SaveTestItem&)> onListing;
    // Called in the hooks with the file being saved (nullptr outside a save).
    std::function<void(SaveTarget*)> onPreSave, onPostSave;
    std::vector<std::string> preSaves, postSaves;
};

SaveTestItem* add(TVolumeItem* parent, std::string name, bool folder, std::string data = {},
                  uint32_t mtime = 0) {
    return parent->addNewChild<SaveTestItem>(std::move(name), folder, std::move(data), mtime);
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Regular files below root, by path relative to it; symlinks are listed as "->".
std::map<std::string, std::string> filesBelow(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* d = ::opendir((root + rel).c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel + "/" + name;
        struct stat st;
        ::lstat((root + path).c_str(), &st);
        if (S_ISDIR(st.st_mode))
            out.merge(filesBelow(root, path));
        else
            out[path] = S_ISLNK(st.st_mode) ? "->" : readFile(root + path);
    }
    ::closedir(d);
    return out;
}

class SaveItems : public EngineFixture {
protected:
    void SetUp() override {
        target = sandbox.path("target");
        TRecovery& e = makeEngine(0);
        e.setSavePath(target);
        e.setObserver(&observer);
        tree = makeObject<SaveTestItem>("root", true);
    }
    bool save(std::initializer_list<TVolumeItem*> items) {
        TVolumeItemList list;
        for (TVolumeItem* i : items) list.add(i);
        return engine->doSave(list);
    }

    std::string target;
    ScriptedObserver observer;
    std::unique_ptr<SaveTestItem> tree;
};

// Through the save worker: the tree arrives whole, under names that cannot leave the target folder,
// with the modification times its reader restores.
TEST_F(SaveItems, ATreeArrivesWholeInsideTheTargetUnderSafeNames) {
    SaveTestItem* docs = add(tree.get(), "docs", true);
    const std::string big = randomBytes(TRecovery::kWorkingBufSize * 2 + 12345, 1);
    add(docs, "a.txt", false, "alpha", 1500000000);
    SaveTestItem* sub = add(docs, "sub", true);
    add(sub, "big.bin", false, big, 1600000000);
    add(sub, "empty", false, "");
    SaveTestItem* dotdot = add(docs, "..", true);
    add(dotdot, "escape.txt", false, "out?");
    add(docs, ".", false, "dot");
    add(docs, "/etc/passwd", false, "root::0:0");
    add(docs, "a\nb", false, "newline");
    add(docs, std::string(300, 'x'), false, "long");
    add(docs, "a:b", false, "colon");

    ManualDispatcher dispatcher(*engine);
    TVolumeItemList list;
    list.add(docs);
    auto worker = engine->startSaveThread(list);
    dispatcher.runUntilFinished(worker);
    EXPECT_TRUE(worker->getSuccess());
    EXPECT_EQ(observer.offThreadCalls, 0);

    const std::map<std::string, std::string> expected = {
        {"/docs/a.txt", "alpha"}, {"/docs/sub/big.bin", big},
        {"/docs/sub/empty", ""},  {"/docs/__/escape.txt", "out?"},
        {"/docs/_", "dot"},       {"/docs/_etc_passwd", "root::0:0"},
        {"/docs/a_b", "newline"}, {"/docs/" + std::string(255, 'x'), "long"},
        {"/docs/a_b0", "colon"},  // the clash with "a\nb" is renamed
    };
    EXPECT_EQ(filesBelow(target), expected);
    // Nothing beside the target.
    EXPECT_EQ(filesBelow(sandbox.path("")).size(), expected.size());
    struct stat st;
    ASSERT_EQ(::stat((target + "/docs/sub/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    ASSERT_EQ(::stat((target + "/docs/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    EXPECT_EQ(engine->getItemsDone(), 9);
    EXPECT_EQ(engine->getBytesDone(), static_cast<int64_t>(big.size() + 5 + 4 + 3 + 9 + 7 + 4 + 5));
    EXPECT_EQ(engine->getSaveParams().filesSaved, 9);
    EXPECT_EQ(engine->getSaveParams().bytesSaved, engine->getBytesDone());
}

// A real folder read through the operating-system volume and saved again: every file has the same
// content (MD5) and modification time, folders and empty files included; a link is skipped, not followed.
TEST_F(SaveItems, AFolderTreeOfTheSystemIsReproduced) {
    const std::string source = sandbox.path("source");
    std::map<std::string, std::pair<std::string, time_t>> files = {
        {"/notes.txt", {"some notes\n", 1400000000}},
        {"/photos/2019/img.jpg", {randomBytes(3 * 1024 * 1024 + 17, 7), 1560000000}},
        {"/photos/2019/empty.dat", {"", 1570000000}},
        {"/photos/readme", {randomBytes(4096, 8), 1580000000}},
        {"/deep/a/b/c/d/e/f.bin", {randomBytes(TRecovery::kWorkingBufSize, 9), 1590000000}},
    };
    for (const auto& [rel, content] : files) {
        std::filesystem::create_directories(std::filesystem::path(source + rel).parent_path());
        writeFile(source + rel, content.first);
        const timespec times[2] = {{content.second, 0}, {content.second, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (source + rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    writeFile(sandbox.path("secret.txt"), "not to be copied");
    ASSERT_EQ(::symlink(sandbox.path("secret.txt").c_str(), (source + "/photos/link").c_str()), 0);

    TOSVolume volume(source, &engine->getScanParams());
    ASSERT_TRUE(volume.mount(true));
    TVolumeItem* root = volume.getRootItem();
    root->loadChildren();
    TVolumeItemList list;
    for (int32_t i = 0; i < root->getChildCount(true); ++i) list.add(root->getChild(i, true));
    ManualDispatcher dispatcher(*engine);
    auto worker = engine->startSaveThread(list);
    dispatcher.runUntilFinished(worker);
    EXPECT_TRUE(worker->getSuccess());

    std::map<std::string, std::string> saved = filesBelow(target);
    // The link is listed as one and skipped: neither followed nor saved as an empty file.
    EXPECT_EQ(saved.count("/photos/link"), 0u);
    EXPECT_EQ(engine->getSaveParams().skippedCount, 1);
    ASSERT_EQ(saved.size(), files.size());
    for (const auto& [rel, content] : files) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(Md5::hexOf(saved[rel]), Md5::hexOf(content.first));
        struct stat st;
        ASSERT_EQ(::stat((target + rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, content.second);
    }
}

TEST_F(SaveItems, ExistingFilesFollowTheOverwriteAnswers) {
    struct Case {
        const char* what;
        TRecoveryOptions options;
        std::deque<TConfirmAnswer> answers;
        std::map<std::string, std::string> after;
        size_t questions;
        bool success;
        int64_t saved;  // files written: a skipped one is not saved, nor is it an error
    };
    const std::map<std::string, std::string> allOld = {
        {"/a.txt", "old"}, {"/b.txt", "old"}, {"/c.txt", "old"}};
    const std::map<std::string, std::string> allNew = {
        {"/a.txt", "new"}, {"/b.txt", "new"}, {"/c.txt", "new"}};
    const Case cases[] = {
        {"yes each time", 0, {kConfirmYes, kConfirmYes, kConfirmYes}, allNew, 3, true, 3},
        {"no each time", 0, {kConfirmNo, kConfirmNo, kConfirmNo}, allOld, 3, true, 0},
        {"yes, then no, then yes",
         0,
         {kConfirmYes, kConfirmNo, kConfirmYes},
         {{"/a.txt", "new"}, {"/b.txt", "old"}, {"/c.txt", "new"}},
         3,
         true,
         2},
        {"cancel", 0, {kConfirmCancel}, allOld, 1, false, 0},
        {"yes to all", 0, {kConfirmYesToAll}, allNew, 1, true, 3},
        {"no to all", 0, {kConfirmNoToAll}, allOld, 1, true, 0},
        {"no, then no to all", 0, {kConfirmNo, kConfirmNoToAll}, allOld, 2, true, 0},
        {"yes, then cancel",
         0,
         {kConfirmYes, kConfirmCancel},
         {{"/a.txt", "new"}, {"/b.txt", "old"}, {"/c.txt", "old"}},
         2,
         false,
         1},
        {"overwrite without asking", roAutoOverwrite, {}, allNew, 0, true, 3},
        {"rename",
         roAutoRename,
         {},
         {{"/a.txt", "old"},
          {"/b.txt", "old"},
          {"/c.txt", "old"},
          {"/a0.txt", "new"},
          {"/b0.txt", "new"},
          {"/c0.txt", "new"}},
         0,
         true,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = makeObject<SaveTestItem>("root", true);
        std::vector<TVolumeItem*> files;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            files.push_back(add(root.get(), name, false, "new"));
            ::mkdir(target.c_str(), 0700);
            writeFile(target + "/" + name, "old");
        }
        engine->setOption(false, roAutoRename | roAutoOverwrite);
        engine->setOption(true, c.options);
        observer.overwriteQuestions.clear();
        observer.overwriteAnswers = c.answers;
        EXPECT_EQ(save({files[0], files[1], files[2]}), c.success);
        EXPECT_EQ(filesBelow(target), c.after);
        EXPECT_EQ(observer.overwriteQuestions.size(), c.questions);
        EXPECT_EQ(engine->getSaveParams().filesSaved, c.saved);
        EXPECT_EQ(engine->getSaveParams().errorCount, 0);
        std::filesystem::remove_all(target);
    }
    // A second clash under renaming takes the next number.
    engine->setOption(true, roAutoRename);
    SaveTestItem* report = add(tree.get(), "report.txt", false, "r");
    ASSERT_TRUE(save({report}));
    ASSERT_TRUE(save({report}));
    ASSERT_TRUE(save({report}));
    EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{
                                      {"/report.txt", "r"}, {"/report0.txt", "r"}, {"/report1.txt", "r"}}));
}

TEST_F(SaveItems, APlantedSymlinkIsReplacedNeverWrittenThrough) {
    const std::string outside = sandbox.path("outside.txt");
    writeFile(outside, "precious");
    ::mkdir(target.c_str(), 0700);
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/a.txt").c_str()), 0);
    engine->setOption(false, roAutoRename);
    observer.overwriteAnswers = {kConfirmYes};
    ASSERT_TRUE(save({add(tree.get(), "a.txt", false, "saved")}));
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"/a.txt", "saved"}}));
}

TEST_F(SaveItems, IncompleteFilesAreErrorsAndGetNoPostSave) {
    SaveTestItem* shortRead = add(tree.get(), "short.bin", false, randomBytes(10000, 2));
    shortRead->readableUpTo = 4096;
    SaveTestItem* failing = add(tree.get(), "failing.bin", false, "x");
    failing->failRead = true;
    SaveTestItem* byReader = add(tree.get(), "efs.bin", false, "written by the reader");
    byReader->preSaveResult = false;
    SaveTestItem* empty = add(tree.get(), "empty.txt", false, "");
    SaveTestItem* fine = add(tree.get(), "fine.txt", false, "fine");
    CapturedLog log;
    EXPECT_FALSE(save({shortRead, failing, byReader, empty, fine}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.errorCount, 2);
    // Only the files written whole count as saved; each failure is named with why.
    EXPECT_EQ(p.filesSaved, 3);
    EXPECT_EQ(p.bytesSaved, 21 + 0 + 4);
    ASSERT_EQ(p.failures.size(), 2u);
    EXPECT_EQ(p.failures[0].path, target + "/short.bin");
    EXPECT_EQ(p.failures[0].reason, trFmt("save_failRead", int64_t{4096}, int64_t{10000}));
    EXPECT_EQ(p.failures[1].path, target + "/failing.bin");
    EXPECT_EQ(p.failures[1].reason, trFmt("save_failError", "unreadable"));
    EXPECT_EQ(readFile(target + "/short.bin"), shortRead->data.substr(0, 4096));
    EXPECT_TRUE(shortRead->postSaves.empty());
    EXPECT_EQ(log.count("Read error saving file"), 1);
    EXPECT_TRUE(failing->postSaves.empty());
    // A reader that writes the file itself: nothing written here, its size counted, PostSave called.
    EXPECT_FALSE(FileExistsUNC(target + "/efs.bin"));
    EXPECT_EQ(byReader->postSaves, std::vector<std::string>{target + "/efs.bin"});
    EXPECT_EQ(byReader->preSaves, std::vector<std::string>{target + "/efs.bin"});
    EXPECT_TRUE(FileExistsUNC(target + "/empty.txt"));
    EXPECT_EQ(readFile(target + "/empty.txt"), "");
    EXPECT_EQ(empty->postSaves.size(), 1u);
    EXPECT_EQ(readFile(target + "/fine.txt"), "fine");
    EXPECT_GE(engine->getBytesDone(), 4096 + 21 + 4);
}

// What a reader could not read whole is never saved in silence: a folder of which nothing could be read
// (a deleted one aside), one whose sectors could not all be read, one with damaged entries, one whose own
// entry failed its check and one that points at one of its own parents are made with what could be listed
// and each named once; a file whose record could not be read is named and not written at all (an empty
// file would pass for it); a file whose structure failed its check is written and named as damaged.
TEST_F(SaveItems, WhatCouldNotBeReadWholeIsNamedAndCounted) {
    struct Folder {
        const char* name;
        void (*spoil)(SaveTestItem&);
        const char* reason;
    };
    const Folder folders[] = {
        {"gone", [](SaveTestItem& f) { f.listingResult = false; }, "save_failFolderUnread"},
        {"short", [](SaveTestItem& f) { f.listingUnreadable = true; }, "save_failFolderUnreadable"},
        {"torn", [](SaveTestItem& f) { f.listingDamaged = true; }, "save_failFolderDamaged"},
        {"entry", [](SaveTestItem& f) { f.damaged = true; }, "save_failFolderEntryDamaged"},
        // Both: named once, by the sectors that could not be read.
        {"both",
         [](SaveTestItem& f) {
             f.listingDamaged = true;
             f.listingUnreadable = true;
         },
         "save_failFolderUnreadable"},
    };
    TVolumeItemList list;
    for (const Folder& f : folders) {
        SaveTestItem* folder = add(tree.get(), f.name, true);
        f.spoil(*folder);
        // What a listing could read of the folder.
        if (std::string(f.name) != "gone")
            folder->onListing = [name = std::string(f.name)](SaveTestItem& self) {
                add(&self, "kept.txt", false, name);
            };
        list.add(folder);
    }
    // A deleted folder whose clusters hold other data now lists nothing: no failure. Nor is a deleted
    // folder that points at one of its parents; a live one lost what it held.
    SaveTestItem* reused = add(tree.get(), "reused", true);
    reused->listingResult = false;
    reused->setFlag(TVolumeItem::DELETED, true);
    list.add(reused);
    SaveTestItem* loop = add(tree.get(), "loop", true);
    loop->insideItself = true;
    list.add(loop);
    SaveTestItem* deletedLoop = add(tree.get(), "deleted loop", true);
    deletedLoop->insideItself = true;
    deletedLoop->setFlag(TVolumeItem::DELETED, true);
    list.add(deletedLoop);
    SaveTestItem* noRecord = add(tree.get(), "photo.jpg", false);
    noRecord->size = 76938;  // what an item without its record may claim: never written as zeros
    noRecord->entryUnreadable = true;
    SaveTestItem* broken = add(tree.get(), "broken.txt", false, "what the entry gives");
    broken->damaged = true;
    SaveTestItem* fine = add(tree.get(), "fine.txt", false, "fine");
    for (TVolumeItem* i : {static_cast<TVolumeItem*>(noRecord), static_cast<TVolumeItem*>(broken),
                           static_cast<TVolumeItem*>(fine)})
        list.add(i);

    EXPECT_FALSE(engine->doSave(list));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.errorCount, 8);
    EXPECT_EQ(p.damagedCount, 1);
    EXPECT_EQ(p.filesSaved, 5);  // the four kept.txt and fine.txt
    std::map<std::string, std::string> reasons;
    for (const TSaveParams::Failure& f : p.failures) {
        EXPECT_EQ(f.files, 1) << f.path;
        EXPECT_TRUE(reasons.emplace(f.path, f.reason).second) << f.path << " named twice";
    }
    for (const Folder& f : folders) EXPECT_EQ(reasons[target + "/" + f.name], tr(f.reason)) << f.name;
    EXPECT_EQ(reasons[target + "/photo.jpg"], tr("save_failEntryUnreadable"));
    EXPECT_EQ(reasons[target + "/loop"], tr("save_failFolderInsideItself"));
    EXPECT_FALSE(reasons.count(target + "/deleted loop"));
    EXPECT_EQ(reasons[target + "/broken.txt"], tr("save_failDamagedEntry"));
    EXPECT_EQ(reasons.size(), 8u);
    EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"/both/kept.txt", "both"},
                                                                      {"/entry/kept.txt", "entry"},
                                                                      {"/short/kept.txt", "short"},
                                                                      {"/torn/kept.txt", "torn"},
                                                                      {"/broken.txt", "what the entry gives"},
                                                                      {"/fine.txt", "fine"}}));
    EXPECT_TRUE(std::filesystem::is_directory(target + "/gone"));
    EXPECT_TRUE(std::filesystem::is_directory(target + "/reused"));
    EXPECT_TRUE(std::filesystem::is_directory(target + "/loop"));
    EXPECT_TRUE(noRecord->preSaves.empty());
}

// A deleted item flagged Damaged (a size beyond what its clusters hold, an entry that failed its check, a
// file inside a deleted folder) is written as found. Where the caller asks (a save of a live volume's whole
// tree) its damage is a note: counted and named apart, neither saved nor an error, the rest as before.
// Otherwise it is an error as any other, the cut file named with the size it declares and what was
// written.
TEST_F(SaveItems, DeletedItemsDamageIsANoteOnlyWhereAsked) {
    SaveTestItem* gone = add(tree.get(), "gone.txt", false, "");
    gone->setFlag(TVolumeItem::DELETED, true);
    gone->declared = 2;
    SaveTestItem* goneFolder = add(tree.get(), "gone dir", true);
    goneFolder->setFlag(TVolumeItem::DELETED, true);
    goneFolder->damaged = true;
    goneFolder->onListing = [](SaveTestItem& self) { add(&self, "inside.txt", false, "in")->damaged = true; };
    SaveTestItem* broken = add(tree.get(), "broken.txt", false, "b");
    broken->damaged = true;
    SaveTestItem* fine = add(tree.get(), "fine.txt", false, "fine");
    const std::string incomplete = trFmt("save_failDamaged", int64_t{2}, int64_t{0});

    engine->getSaveParams().deletedDamageIsNote = true;
    EXPECT_FALSE(save({gone, goneFolder, broken, fine}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.errorCount, 1);
    EXPECT_EQ(p.damagedCount, 1);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].path, target + "/broken.txt");
    EXPECT_EQ(p.filesSaved, 1);
    EXPECT_EQ(p.bytesSaved, 4);
    EXPECT_EQ(p.deletedDamagedCount, 3);
    std::map<std::string, std::string> notes;
    for (const TSaveParams::Failure& f : p.deletedDamaged) notes[f.path] = f.reason;
    EXPECT_EQ(notes, (std::map<std::string, std::string>{
                         {target + "/gone.txt", incomplete},
                         {target + "/gone dir", tr("save_failFolderEntryDamaged")},
                         {target + "/gone dir/inside.txt", tr("save_failDamagedEntry")}}));
    EXPECT_EQ(
        filesBelow(target),
        (std::map<std::string, std::string>{
            {"/gone.txt", ""}, {"/gone dir/inside.txt", "in"}, {"/broken.txt", "b"}, {"/fine.txt", "fine"}}));
    ASSERT_EQ(p.writtenFolders.size(), 1u);
    EXPECT_EQ(p.writtenFolders[0].files, 4);

    // Kept over the save's reset until the caller changes it.
    engine->getSaveParams().deletedDamageIsNote = false;
    engine->setSavePath(target + "2");
    EXPECT_FALSE(save({gone, goneFolder, broken, fine}));
    EXPECT_EQ(p.errorCount, 4);
    EXPECT_EQ(p.deletedDamagedCount, 0);
    EXPECT_TRUE(p.deletedDamaged.empty());
    EXPECT_EQ(p.filesSaved, 1);
    std::map<std::string, std::string> reasons;
    for (const TSaveParams::Failure& f : p.failures) reasons[f.path] = f.reason;
    EXPECT_EQ(reasons[target + "2/gone.txt"], incomplete);
    EXPECT_EQ(reasons[target + "2/gone dir"], tr("save_failFolderEntryDamaged"));
    EXPECT_EQ(reasons[target + "2/gone dir/inside.txt"], tr("save_failDamagedEntry"));
}

// What the hooks say of a file beyond "saved" reaches the counts, the log and the status line; only a
// failure is an error.
TEST_F(SaveItems, HooksReportBackupsFailuresAndStreamsNotSaved) {
    SaveTestItem* backup = add(tree.get(), "secret.bin", false, "raw");
    backup->preSaveResult = false;
    std::string hookPath;
    backup->onPreSave = [&](SaveTarget* t) {
        ASSERT_NE(t, nullptr);
        hookPath = t->path();
        EXPECT_TRUE(t->folder().fileExists("other.txt"));  // the folder the file is made in
        t->setSavedAsEfsBackup("secret.bin.$efs");
    };
    SaveTestItem* failed = add(tree.get(), "failed.bin", false, "x");
    failed->preSaveResult = false;
    failed->onPreSave = [](SaveTarget* t) { t->setFailed(); };
    SaveTestItem* streams = add(tree.get(), "streams.txt", false, "main");
    streams->onPostSave = [](SaveTarget* t) { t->addStreamNotSaved("Zone.Identifier"); };
    SaveTestItem* plain = add(tree.get(), "plain.txt", false, "plain");
    plain->onPostSave = [](SaveTarget* t) { EXPECT_EQ(t->outcome(), SaveTarget::Outcome::Saved); };
    ASSERT_TRUE(save({add(tree.get(), "other.txt", false, "o")}));

    CapturedLog log;
    EXPECT_FALSE(save({backup, failed, streams, plain}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.errorCount, 1);
    EXPECT_EQ(p.efsBackupCount, 1);
    EXPECT_EQ(p.streamsNotSaved, 1);
    EXPECT_EQ(hookPath, target + "/secret.bin");
    EXPECT_EQ(log.count("secret.bin saved as EFS backup"), 1);
    EXPECT_EQ(log.count("could not be saved"), 1);
    EXPECT_EQ(log.count("stream Zone.Identifier of"), 1);
    for (const std::string& status :
         {trFmt("save_savedAsEfsBackup", target + "/secret.bin"),
          trFmt("save_notSaved", target + "/failed.bin"),
          trFmt("save_streamNotSaved", "Zone.Identifier", target + "/streams.txt")})
        EXPECT_NE(std::find(observer.statuses.begin(), observer.statuses.end(), status),
                  observer.statuses.end())
            << status;
    EXPECT_EQ(readFile(target + "/streams.txt"), "main");
}

TEST_F(SaveItems, TheSpaceCheckRefusesUpFrontOnlyWhenAsked) {
    SaveTestItem* huge = add(tree.get(), "huge.bin", false, "abc");
    huge->size = int64_t{1} << 60;
    CapturedLog log;
    engine->setOption(true, roUseOverallSize | roCheckDiskFullOnSave);
    EXPECT_FALSE(save({huge}));
    EXPECT_EQ(log.count("no enough disk space for saving files"), 1);
    EXPECT_FALSE(FileExistsUNC(target + "/huge.bin"));
    engine->setOption(false, roUseOverallSize);
    save({huge});
    EXPECT_TRUE(FileExistsUNC(target + "/huge.bin"));
}

TEST_F(SaveItems, ProgressHasAPercentOnlyWithTheSizeSum) {
    SaveTestItem* a = add(tree.get(), "a", false, randomBytes(TRecovery::kWorkingBufSize + 10, 3));
    a->onRead = [this] { clock.advanceSeconds(3); };
    engine->setOption(false, roUseOverallSize);
    ASSERT_TRUE(save({a}));
    ASSERT_GE(observer.progress.size(), 2u);
    for (double p : observer.progress) EXPECT_EQ(p, -1);
    observer.progress.clear();
    engine->setOption(true, roUseOverallSize);
    std::filesystem::remove_all(target);
    ASSERT_TRUE(save({a}));
    ASSERT_FALSE(observer.progress.empty());
    for (double p : observer.progress) EXPECT_TRUE(p == -1 || (p >= 0 && p <= 100)) << p;
    // With the totals known the percentage starts at once, at 0, before any file is read.
    const auto first =
        std::find_if(observer.progress.begin(), observer.progress.end(), [](double p) { return p >= 0; });
    ASSERT_NE(first, observer.progress.end());
    EXPECT_EQ(*first, 0);
    EXPECT_GT(observer.progress.back(), 99.9);
}

// A save cancelled while a file is copied leaves no part of it under its name: the part goes, the file
// is named as not saved, and the progress counts only the files written whole.
TEST_F(SaveItems, ACancelWhileAFileIsCopiedRemovesItsPart) {
    SaveTestItem* before = add(tree.get(), "before.txt", false, "before");
    SaveTestItem* big = add(tree.get(), "big.bin", false, randomBytes(3 * TRecovery::kWorkingBufSize, 6));
    SaveTestItem* after = add(tree.get(), "after.txt", false, "after");
    // Each read of big.bin lets the progress through its thinning; the first figure past 0 cancels.
    big->onRead = [this] { clock.advanceSeconds(3); };
    observer.onProgress = [](double percent) { return percent <= 0; };
    engine->setOption(true, roUseOverallSize);
    EXPECT_FALSE(save({before, big, after}));
    EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"/before.txt", "before"}}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_TRUE(p.cancelled);
    EXPECT_EQ(p.filesSaved, 1);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].path, target + "/big.bin");
    EXPECT_EQ(p.failures[0].reason, tr("save_failCancelled"));
    EXPECT_EQ(p.bytesDone, 6);
    EXPECT_TRUE(big->postSaves.empty());
}

TEST_F(SaveItems, AVeryDeepTreeIsCutWithoutCrashing) {
    TVolumeItem* folder = tree.get();
    for (int i = 0; i < 450; ++i) folder = add(folder, "d", true);
    add(folder, "bottom.txt", false, "deep");
    SaveTestItem* beside = add(tree.get(), "beside.txt", false, "b");
    TVolumeItem* top = tree->getChild(0, true);
    EXPECT_FALSE(save({top, beside}));
    EXPECT_EQ(engine->getSaveParams().errorCount, 1);
    EXPECT_EQ(readFile(target + "/beside.txt"), "b");
}

// A write that fails for another reason than space (here: the file-size limit, as on a FAT32 target)
// gives the file up as an error: it is not counted as saved and raises no disk-full question.
TEST_F(SaveItems, AWriteFailureIsAnErrorNotASuccess) {
    SaveTestItem* big = add(tree.get(), "big.bin", false, randomBytes(1 << 20, 5));
    SaveTestItem* next = add(tree.get(), "next.txt", false, "next");
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = save({big, next});
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(observer.diskFullQuestions.empty());
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.errorCount, 1);
    EXPECT_EQ(p.filesSaved, 1);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].path, target + "/big.bin");
    EXPECT_EQ(p.failures[0].reason, trFmt("save_failWrite", int64_t{64 * 1024}, std::strerror(EFBIG)));
    EXPECT_TRUE(big->postSaves.empty());
    EXPECT_EQ(readFile(target + "/big.bin"), big->data.substr(0, 64 * 1024));  // what could be written stays
    EXPECT_EQ(readFile(target + "/next.txt"), "next");
}

// The target folder on a tmpfs of its own, mounted with flags and options.
class SaveToTmpfs : public SaveItems {
protected:
    void mountTarget(unsigned long flags, const char* options) {
        ::mkdir(target.c_str(), 0700);
        // In a mount namespace of the test's own where it can have one: the mount ends with the process
        // whatever happens to the test. The namespace is this thread's, so these saves run here.
        if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("tmpfs", target.c_str(), "tmpfs", flags, options) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(target.c_str(), MNT_DETACH);
        SaveItems::TearDown();
    }
    bool mounted = false;
};

// A folder that takes no file, not even root's: nothing counts as saved, and each file is named with the
// system's reason; the save goes on to the end.
TEST_F(SaveToTmpfs, FilesThatCannotBeMadeAreNamedAndNotCounted) {
    mountTarget(MS_RDONLY, "size=64k");
    if (IsSkipped()) return;
    std::vector<TVolumeItem*> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        files.push_back(add(tree.get(), name, false, name));
    CapturedLog log;
    EXPECT_FALSE(save({files[0], files[1], files[2], files[3]}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.filesSaved, 0);
    EXPECT_EQ(p.bytesSaved, 0);
    EXPECT_EQ(p.errorCount, 4);
    ASSERT_EQ(p.failures.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.failures[i].path, target + "/" + files[i]->getName());
        EXPECT_EQ(p.failures[i].reason, trFmt("save_failCreate", std::strerror(EROFS)));
    }
    EXPECT_EQ(log.count("Error creating file"), 4);
}

// A folder that cannot be made keeps every file below it out: each is counted as not saved, under the
// folder's one failure, and the save goes on with the next item.
TEST_F(SaveToTmpfs, AFolderThatCannotBeMadeCountsTheFilesBelowIt) {
    mountTarget(MS_RDONLY, "size=64k");
    if (IsSkipped()) return;
    TVolumeItem* folder = add(tree.get(), "docs", true);
    add(folder, "a.txt", false, "a");
    add(folder, "b.txt", false, "b");
    TVolumeItem* inner = add(folder, "old", true);
    add(inner, "c.txt", false, "c");
    TVolumeItem* empty = add(tree.get(), "empty", true);
    TVolumeItem* file = add(tree.get(), "d.txt", false, "d");
    EXPECT_FALSE(save({folder, empty, file}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.filesSaved, 0);
    EXPECT_EQ(p.errorCount, 5);  // three below docs, the empty folder, d.txt
    ASSERT_EQ(p.failures.size(), 3u);
    const std::string cannot = trFmt("save_failCreate", std::strerror(EROFS));
    EXPECT_EQ(p.failures[0].path, target + "/docs");
    EXPECT_EQ(p.failures[0].reason, trFmt("save_failFolderFiles", cannot, int64_t{3}));
    EXPECT_EQ(p.failures[0].files, 3);
    EXPECT_EQ(p.failures[1].path, target + "/empty");
    EXPECT_EQ(p.failures[1].reason, cannot);
    EXPECT_EQ(p.failures[2].path, target + "/d.txt");
}

// A small file system that fills up: the disk-full question decides between another folder (the
// file and everything after it go there), giving the file up, and cancelling.
class SaveToFullDisk : public SaveToTmpfs {
protected:
    void SetUp() override {
        SaveItems::SetUp();
        mountTarget(0, "size=256k");
        if (IsSkipped()) return;
        folder = add(tree.get(), "f", true);
        big = add(folder, "big.bin", false, randomBytes(1 << 20, 4));
        small = add(folder, "small.txt", false, "small");
    }
    SaveTestItem* folder = nullptr;
    SaveTestItem* big = nullptr;
    SaveTestItem* small = nullptr;
};

TEST_F(SaveToFullDisk, CancelEndsTheSave) {
    observer.onDiskFull = [](const std::string&, int64_t) { return kDiskFullCancel; };
    EXPECT_FALSE(save({folder}));
    ASSERT_EQ(observer.diskFullQuestions.size(), 1u);
    EXPECT_EQ(observer.diskFullQuestions[0].first, target + "/f/big.bin");
    EXPECT_EQ(observer.diskFullQuestions[0].second, 1 << 20);
    EXPECT_FALSE(FileExistsUNC(target + "/f/small.txt"));
    // Stopped by the user: nothing saved. The part written goes (under the file's name it would pass for
    // the file), and the file is named as not saved.
    EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{}));
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_TRUE(p.cancelled);
    EXPECT_EQ(p.filesSaved, 0);
    EXPECT_EQ(p.errorCount, 1);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].path, target + "/f/big.bin");
    EXPECT_EQ(p.failures[0].reason, tr("save_failCancelled"));
    EXPECT_TRUE(p.writtenFolders.empty());
    EXPECT_EQ(engine->getBytesDone(), 0);
}

// The disk-full question's progress counts the files written before it; another folder then takes the
// file and everything after it, and the save tells which folder received how many files.
TEST_F(SaveToFullDisk, AnotherFolderTakesTheFileAndTheRest) {
    const std::string roomy = sandbox.path("roomy");
    SaveTestItem* first = add(tree.get(), "first.txt", false, "first");
    int64_t itemsAtQuestion = -1, bytesAtQuestion = -1;
    observer.onDiskFull = [&](const std::string&, int64_t) {
        itemsAtQuestion = engine->getItemsDone();
        bytesAtQuestion = engine->getBytesDone();
        engine->setSavePath(roomy);
        return kDiskFullGoOn;
    };
    EXPECT_TRUE(save({first, folder}));
    EXPECT_EQ(observer.diskFullQuestions.size(), 1u);
    EXPECT_EQ(itemsAtQuestion, 1);
    EXPECT_EQ(bytesAtQuestion, 5);
    EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"/first.txt", "first"}}));
    EXPECT_EQ(filesBelow(roomy),
              (std::map<std::string, std::string>{{"/f/big.bin", big->data}, {"/f/small.txt", "small"}}));
    EXPECT_EQ(big->postSaves, std::vector<std::string>{roomy + "/f/big.bin"});
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.filesSaved, 3);
    EXPECT_EQ(p.bytesSaved, (1 << 20) + 10);
    EXPECT_EQ(p.errorCount, 0);
    ASSERT_EQ(p.writtenFolders.size(), 2u);
    EXPECT_EQ(p.writtenFolders[0].folder, target);
    EXPECT_EQ(p.writtenFolders[0].files, 1);
    EXPECT_EQ(p.writtenFolders[1].folder, roomy);
    EXPECT_EQ(p.writtenFolders[1].files, 2);
    // The part written into the full folder went, so that it does not pass for the file.
    EXPECT_FALSE(FileExistsUNC(target + "/f/big.bin"));
}

TEST_F(SaveToFullDisk, GoingOnIntoTheSameFolderGivesTheFileUp) {
    observer.onDiskFull = [](const std::string&, int64_t) { return kDiskFullGoOn; };
    EXPECT_FALSE(save({folder}));
    EXPECT_EQ(observer.diskFullQuestions.size(), 1u);  // asked once, not again and again
    const TSaveParams& p = engine->getSaveParams();
    EXPECT_EQ(p.errorCount, 1);
    EXPECT_EQ(p.filesSaved, 1);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].path, target + "/f/big.bin");
    EXPECT_EQ(p.failures[0].reason, tr("save_failFull"));
    EXPECT_TRUE(big->postSaves.empty());
    EXPECT_EQ(readFile(target + "/f/small.txt"), "small");
}

}  // namespace
}  // namespace salvor::test
