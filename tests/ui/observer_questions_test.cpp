// The questions a running save asks, without a window: the overwrite question's answers (a box closed
// without one stops the save), and the disk-full question's Yes (another target from the save-target
// dialog, asked for again while the one chosen has no room), Ignore and Cancel.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "engine/recovery.h"
#include "platform/temp_folder.h"  // tests/platform
#include "ui/dialogs.h"
#include "ui/observer_questions.h"

using namespace salvor;

namespace {

struct Questions {
    test::SettingsSandbox sandbox{"salvor"};
    test::TempFolder folders;
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TRecovery> engine;
    std::unique_ptr<ObserverQuestions> questions;
    std::map<std::string, uint64_t> freeBytes;  // by folder; 0 for any other

    Questions() {
        InitConfig();
        Language().setliffoldername("lang");
        engine = std::make_unique<TRecovery>();
        questions = std::make_unique<ObserverQuestions>(asker, files, *engine);
        questions->setFreeSpace([this](const std::string& folder) {
            const auto it = freeBytes.find(folder);
            return it == freeBytes.end() ? uint64_t{0} : it->second;
        });
    }
    // A folder that exists, with that much room.
    std::string folder(const std::string& name, uint64_t room) {
        const std::string path = folders / name;
        std::filesystem::create_directories(path);
        freeBytes[path] = room;
        return path;
    }
};

constexpr int64_t kMiB = 1048576;

}  // namespace

TEST(ObserverQuestions, TheOverwriteQuestionGivesEachOfItsFiveAnswers) {
    Questions q;
    struct Case {
        int32_t pressed;
        TConfirmAnswer answer;
    };
    const Case cases[] = {{kResultYes, kConfirmYes},           {kResultNo, kConfirmNo},
                          {kResultYesToAll, kConfirmYesToAll}, {kResultNoToAll, kConfirmNoToAll},
                          {kResultCancel, kConfirmCancel},     {kResultNone, kConfirmCancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        q.asker.queueAnswer(c.pressed);
        EXPECT_EQ(q.questions->confirmOverwrite("/saved/report.txt"), c.answer);
        const ScriptedAsker::Asked& asked = q.asker.asked().back();
        EXPECT_EQ(asked.caption, tr("other_fileexists"));
        EXPECT_EQ(asked.text, trFmt("other_confirmoverwrite", "/saved/report.txt"));
        EXPECT_NE(asked.text.find("/saved/report.txt"), std::string::npos);
        std::vector<std::pair<int32_t, std::string>> buttons;
        for (const QuestionButton& b : asked.buttons) buttons.emplace_back(b.result, b.text);
        EXPECT_EQ(buttons, (std::vector<std::pair<int32_t, std::string>>{{kResultYes, "Yes"},
                                                                         {kResultNo, "No"},
                                                                         {kResultYesToAll, "Yes to all"},
                                                                         {kResultNoToAll, "No to all"},
                                                                         {kResultCancel, "Cancel"}}));
    }
}

// Each answer of the disk-full question, with the folders the target dialog gives in turn: what the
// engine is told, where it saves from then on and how often the dialog was shown.
TEST(ObserverQuestions, TheDiskFullQuestionFindsATargetWithRoomOrStops) {
    const int64_t needed = 5 * kMiB + 1;
    struct Case {
        const char* what;
        int32_t pressed;
        std::vector<std::string> chosen;  // "small" and "roomy" name folders; "" cancels the dialog
        int32_t answer;
        const char* savePath;  // "" the one before
        size_t dialogs;
    };
    const Case cases[] = {
        {"yes: a folder too small, then one with room",
         kResultYes,
         {"small", "roomy"},
         kDiskFullGoOn,
         "roomy",
         2},
        {"yes: the room just suffices", kResultYes, {"exact"}, kDiskFullGoOn, "exact", 1},
        {"yes, then the dialog cancelled", kResultYes, {}, kDiskFullCancel, "", 1},
        {"yes: a folder too small, then cancelled", kResultYes, {"small", ""}, kDiskFullCancel, "", 2},
        {"ignore", kResultIgnore, {}, kDiskFullGoOn, "", 0},
        {"cancel", kResultCancel, {}, kDiskFullCancel, "", 0},
        {"closed without an answer", kResultNone, {}, kDiskFullCancel, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Questions q;
        const std::string before = q.folder("full", 3 * kMiB + 7);
        q.engine->setSavePath(before);
        const std::map<std::string, std::string> made = {{"small", q.folder("small", 4 * kMiB)},
                                                         {"roomy", q.folder("roomy", 64 * kMiB)},
                                                         {"exact", q.folder("exact", needed)},
                                                         {"", ""}};
        for (const std::string& name : c.chosen) q.files.queuePath(made.at(name));
        q.asker.queueAnswer(c.pressed);

        const std::string file = before + "/big.bin";
        EXPECT_EQ(q.questions->diskFull(file, needed), c.answer);
        EXPECT_EQ(q.engine->getSavePath(), *c.savePath ? made.at(c.savePath) : before);
        EXPECT_EQ(q.files.requests().size(), c.dialogs);
        ASSERT_FALSE(q.asker.asked().empty());
        const ScriptedAsker::Asked& asked = q.asker.asked().front();
        // The free space is that of the folder the file was to go in; sizes in a unit that shows them. The
        // path is named whole: the user has to know which folder ran full.
        EXPECT_EQ(asked.text, trFmt("other_DiskFull", std::string("5.00M"), std::string("3.00M"), file));
        EXPECT_EQ(asked.caption, tr("gui_Error"));
        std::vector<int32_t> buttons;
        for (const QuestionButton& b : asked.buttons) buttons.push_back(b.result);
        EXPECT_EQ(buttons, (std::vector<int32_t>{kResultYes, kResultIgnore, kResultCancel}));
        // The dialog proposes the folder saved into so far.
        if (!q.files.requests().empty()) {
            EXPECT_EQ(q.files.requests().front().folder, before);
        }
    }
    // A small file on a nearly full folder: figures below a MiB are still figures, never "0 MiB".
    Questions q;
    const std::string full = q.folder("full", 12000);
    q.asker.queueAnswer(kResultIgnore);
    EXPECT_EQ(q.questions->diskFull(full + "/Logo.png", 19984), kDiskFullGoOn);
    ASSERT_EQ(q.asker.asked().size(), 1u);
    EXPECT_EQ(q.asker.asked()[0].text,
              trFmt("other_DiskFull", std::string("19.52K"), std::string("11.72K"), full + "/Logo.png"));
}
