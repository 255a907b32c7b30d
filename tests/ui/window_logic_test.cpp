// The plain logic behind the windows: tool-bar states, the progress dialog's estimate, flags and log
// list, the start-up order and the language choice, the single-instance lock, the status bar's panels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/recovery_types.h"
#include "platform/temp_folder.h"  // tests/platform
#include "ui/progress_state.h"
#include "ui/single_instance.h"
#include "ui/startup_sequence.h"
#include "ui/status_panels.h"
#include "ui/toolbar_state.h"

using namespace salvor;
using salvor::test::TempFolder;

namespace {

// ToolbarInputs carries the scenario as a plain integer, so the enumerators are cast once here for
// the rows below.
constexpr int32_t kWipe = static_cast<int32_t>(TScanType::scanWipe);
constexpr int32_t kDeleted = static_cast<int32_t>(TScanType::scanDeletedFiles);

}  // namespace

// States are compared whole, so a row fails on a flag that is on unexpectedly just as on one that
// is missing. A rule that turns a flag on for another page has to be entered in each row it
// touches.
TEST(ToolbarState, FollowsPageTilesDisksAndSettings) {
    struct Case {
        const char* what;
        ToolbarInputs in;
        ToolbarState want;
    };
    // The settings stay as a default ToolbarInputs has them; the variants below start from such a
    // value and change one setting, so the difference from the plain row is that setting's effect.
    auto inputs = [](WizardPage page, int32_t media, int32_t scenario, bool src, bool dest) {
        ToolbarInputs in;
        in.page = page;
        in.mediaIndex = media;
        in.scenario = scenario;
        in.haveSourceDisk = src;
        in.haveDestDisk = dest;
        return in;
    };
    // Takes pointers to members, so a row names just the flags that are on; the others keep the
    // value a default ToolbarState gives them, and state({}) is that default itself.
    auto state = [](std::initializer_list<bool ToolbarState::*> on) {
        ToolbarState s;
        for (auto m : on) s.*m = true;
        return s;
    };
    using T = ToolbarState;
    ToolbarInputs noSave = inputs(WizardPage::Results, 0, kDeleted, true, false);
    noSave.settings.saveVisible = false;
    // openSavePathVisible needs both settings: disableSaveDialog brings it up here, and the copy
    // below, which keeps disableSaveDialog on, loses it again through openSavePath alone.
    ToolbarInputs savePath = inputs(WizardPage::Results, 0, kDeleted, true, false);
    savePath.settings.disableSaveDialog = true;
    ToolbarInputs savePathOff = savePath;
    savePathOff.settings.openSavePath = false;
    // The RAID tile stays selected, yet the expected state is that of the plain volume page: the
    // setting overrides the tile.
    ToolbarInputs raidOff = inputs(WizardPage::SelectVolume, kRaidMediaIndex, 0, false, false);
    raidOff.settings.reconstructRaidVisible = false;
    // Hiding the button leaves loadImageEnabled on, because visibility and enabling are separate
    // flags.
    ToolbarInputs noLoadImage = inputs(WizardPage::SelectVolume, 0, 0, false, false);
    noLoadImage.settings.loadImageVisible = false;

    // Copying a disk needs source and destination: the results rows have a source only and lack
    // copyDiskEnabled, while a destination without a source turns nothing on. A wipe's results
    // differ from those of deleted files in saveVisible alone.
    const Case cases[] = {
        {"welcome", inputs(WizardPage::Welcome, -1, 0, false, false), state({})},
        {"volume page", inputs(WizardPage::SelectVolume, 0, 0, false, false),
         state({&T::refreshDiskTreeEnabled, &T::loadImageButtonVisible, &T::createImageButtonVisible,
                &T::loadImageEnabled})},
        {"volume page, RAID tile", inputs(WizardPage::SelectVolume, kRaidMediaIndex, 0, false, false),
         state({&T::refreshDiskTreeEnabled, &T::reconstructRaidVisible, &T::loadImageButtonVisible,
                &T::createImageButtonVisible, &T::loadImageEnabled})},
        {"RAID switched off", raidOff,
         state({&T::refreshDiskTreeEnabled, &T::loadImageButtonVisible, &T::createImageButtonVisible,
                &T::loadImageEnabled})},
        {"load image hidden", noLoadImage,
         state({&T::refreshDiskTreeEnabled, &T::createImageButtonVisible, &T::loadImageEnabled})},
        {"save page", inputs(WizardPage::SelectSaveVolume, 0, 0, true, true),
         state({&T::refreshDiskTreeEnabled, &T::diskActionsEnabled, &T::copyDiskEnabled})},
        {"results", inputs(WizardPage::Results, 0, kDeleted, true, false),
         state({&T::saveVisible, &T::wipeItemVisible, &T::diskActionsEnabled, &T::selectAllEnabled,
                &T::searchPanelVisible})},
        {"results of a wipe", inputs(WizardPage::Results, 0, kWipe, true, false),
         state({&T::wipeItemVisible, &T::diskActionsEnabled, &T::selectAllEnabled, &T::searchPanelVisible})},
        {"save switched off", noSave,
         state({&T::wipeItemVisible, &T::diskActionsEnabled, &T::selectAllEnabled, &T::searchPanelVisible})},
        {"no save dialog", savePath,
         state({&T::saveVisible, &T::openSavePathVisible, &T::wipeItemVisible, &T::diskActionsEnabled,
                &T::selectAllEnabled, &T::searchPanelVisible})},
        {"no save dialog, open-path switched off", savePathOff,
         state({&T::saveVisible, &T::wipeItemVisible, &T::diskActionsEnabled, &T::selectAllEnabled,
                &T::searchPanelVisible})},
        {"scenario page with both disks", inputs(WizardPage::Scenario, 0, 0, true, true),
         state({&T::diskActionsEnabled, &T::copyDiskEnabled})},
        {"destination without source", inputs(WizardPage::Scenario, 0, 0, false, true), state({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(computeToolbarState(c.in), c.want);
    }
}

// What remains is elapsed * (100 - percent) / percent: 10 s at 25 % leaves 10 * 75 / 25 = 30 s,
// and 30 s at 25 % leaves 90 s, given as 1.5 minutes.
TEST(ProgressEstimate, UnitAndValue) {
    struct Case {
        int64_t elapsed;
        double percent;
        const char* unit;
        double value;
    };
    // The pairs around a limit fix where the unit changes: 59 s left stays in seconds, exactly 60
    // s is 1 minute, 3600 s is 1 hour and 86400 s is 1 day. At 150 % the formula would give a
    // negative time, so the value stops at 0.
    const Case cases[] = {
        {10, 25, "progressfrm_seconds", 30},  {30, 25, "progressfrm_minutes", 1.5},
        {7200, 50, "progressfrm_hours", 2},   {86400, 50, "progressfrm_days", 1},
        {100, 0, "progressfrm_seconds", 0},   {100, -1, "progressfrm_seconds", 0},
        {100, 100, "progressfrm_seconds", 0}, {100, 150, "progressfrm_seconds", 0},  // never negative
        {59, 50, "progressfrm_seconds", 59},  {60, 50, "progressfrm_minutes", 1},
        {3600, 50, "progressfrm_hours", 1},   {0, 10, "progressfrm_seconds", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " s at " << c.percent << " %");
        // A value of 0 has two meanings that only the known flag separates: 100 s at 100 % is
        // known with nothing left, while 100 s at 0 % is not known at all.
        const RemainingTime r = estimateRemaining(c.elapsed, c.percent);
        // unitKey is a C string, so its text is compared and not the pointer.
        EXPECT_STREQ(r.unitKey, c.unit);
        EXPECT_DOUBLE_EQ(r.value, c.value);
        // Nothing to estimate from before time has passed and something is done.
        EXPECT_EQ(r.known, c.elapsed > 0 && c.percent > 0);
    }
    EXPECT_EQ(percentText(42.5), "42.50 %");
}

// One object is led through a whole operation, and each expectation rests on the state the calls
// before it left; moving a line changes what is tested.
TEST(ProgressFlags, PauseCancelAndClose) {
    ProgressFlags f;
    EXPECT_TRUE(f.pauseEnabled());
    EXPECT_TRUE(f.cancelEnabled());
    // togglePause() returns the new paused state: true when it has just paused, false when it has
    // resumed.
    EXPECT_TRUE(f.togglePause());
    EXPECT_TRUE(f.paused());
    EXPECT_FALSE(f.running());
    EXPECT_FALSE(f.cancelEnabled());  // a paused operation is resumed before it is cancelled
    EXPECT_FALSE(f.togglePause());
    EXPECT_TRUE(f.running());
    f.cancel();
    EXPECT_TRUE(f.cancelled());
    // Cancelling turns both buttons off, so an operation on its way out can be neither paused nor
    // cancelled a second time.
    EXPECT_FALSE(f.pauseEnabled());
    EXPECT_FALSE(f.cancelEnabled());
    // Cancel alone never lets the dialog go: its worker may still use what it was given.
    EXPECT_FALSE(f.canClose());
    f.close();
    EXPECT_TRUE(f.canClose());
    EXPECT_TRUE(f.closing());
    // reset() has to clear the permission to close along with the cancel flag; if canClose()
    // stayed true, the next operation's dialog could go while its worker still runs.
    f.reset();
    EXPECT_FALSE(f.canClose());
    EXPECT_FALSE(f.cancelled());
}

TEST(ProgressLog, LinesCapKeptLineAndNextError) {
    // The bar is removed without leaving a space, so "a|b" becomes "ab", and each run of spaces
    // shrinks to one.
    EXPECT_EQ(ProgressLog::formatLine(TLogLevel::Warning, "a|b  c    d"), "WARNING: ab c d");
    EXPECT_EQ(ProgressLog::formatLine(TLogLevel::Error, "x"), "ERROR: x");

    ProgressLog log;
    // An empty line is not stored. The result does not tell that, since the lines stored below
    // also return false; the size does.
    EXPECT_FALSE(log.add(TLogLevel::Info, ""));
    EXPECT_EQ(log.size(), 0u);
    // Numbers 0 to 1000 make 1001 lines, which fills the log exactly without dropping one. With
    // one line fewer, the add below would drop nothing and the checks on the moved index would
    // fail.
    for (int i = 0; i < 1001; ++i) EXPECT_FALSE(log.add(TLogLevel::Info, "line " + std::to_string(i)));
    log.setScrollStopped(true, 10);
    // The 1002nd line drops the first; the kept line moves with its text.
    EXPECT_TRUE(log.add(TLogLevel::Error, "line 1001"));
    EXPECT_EQ(log.size(), 1001u);
    EXPECT_EQ(log.at(0).text, "INFO: line 1");
    EXPECT_EQ(log.keepIndex(), 9);
    EXPECT_EQ(log.at(static_cast<size_t>(log.keepIndex())).text, "INFO: line 10");
    EXPECT_EQ(log.lineToShow(), 9);
    // With scrolling on again the newest line is shown: the last of 1001 lines has index 1000,
    // whatever index was kept before.
    log.setScrollStopped(false, 0);
    EXPECT_EQ(log.lineToShow(), 1000);

    // Errors stand at indexes 1 and 3, between other lines, so the search has to skip lines in
    // both gaps and after the last error.
    ProgressLog errors;
    for (TLogLevel l :
         {TLogLevel::Info, TLogLevel::Error, TLogLevel::Info, TLogLevel::Error, TLogLevel::Info})
        errors.add(l, "x");
    // The search begins after the index given: from 1 it finds 3, not 1 itself. An index of -1
    // gives -1 back although the log has errors.
    EXPECT_EQ(errors.nextError(0), 1);
    EXPECT_EQ(errors.nextError(1), 3);
    EXPECT_EQ(errors.nextError(3), 1);  // wraps to the first error
    EXPECT_EQ(errors.nextError(-1), -1);
    ProgressLog none;
    none.add(TLogLevel::Info, "x");
    // Without a single error the wrap must end too, and -1 reports that there is nothing to go to.
    EXPECT_EQ(none.nextError(0), -1);
    // Lines are joined by a newline, with none after the last.
    EXPECT_EQ(errors.allText(), "INFO: x\nERROR: x\nINFO: x\nERROR: x\nINFO: x");
}

// The rows state a precedence: a language from the command line beats the request to choose, as in
// {true, true, "de"}; the request beats the stored one; and the stored one counts only when it is
// not empty.
TEST(LanguageChoice, CommandLineStoredLocaleAndWindow) {
    struct Case {
        bool fromCommandLine, chooseLang;
        const char* stored;
        LanguageChoice want;
    };
    const Case cases[] = {
        {true, false, "", LanguageChoice::CommandLine}, {true, true, "de", LanguageChoice::CommandLine},
        {false, false, "", LanguageChoice::AskUser},    {false, true, "de", LanguageChoice::AskUser},
        {false, false, "de", LanguageChoice::Stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromCommandLine << c.chooseLang << c.stored);
        EXPECT_EQ(chooseLanguage(c.fromCommandLine, c.chooseLang, c.stored), c.want);
    }
}

namespace {

// Records the steps in the order they run.
class RecordingSteps : public StartupSteps {
public:
    // These are the answers runStartup() gets, to be set before it is called. The defaults
    // describe an ordinary start: first instance, no splash, "en" stored, an administrator.
    bool single = true, splash = false, forced = false, chooseLang = false, admin = true;
    std::string stored = "en";
    std::vector<std::string> steps;

    void initServices() override { steps.push_back("services"); }
    void createMainWindow() override { steps.push_back("main"); }
    void setWindowIcon() override { steps.push_back("icon"); }
    // Recorded even when it is refused, because the attempt itself has a fixed place in the order.
    bool acquireSingleInstance() override {
        steps.push_back("single");
        return single;
    }
    void initWinPE() override { steps.push_back("winpe"); }
    // Plain questions such as this one leave no entry, so the sequence may ask them at another
    // point or more than once without failing the test; only steps with an effect are held to an
    // order.
    bool splashEnabled() override { return splash; }
    void showSplash() override { steps.push_back("splash"); }
    void createLanguageWindow() override { steps.push_back("langform"); }
    bool localeFromCommandLine() override { return forced; }
    bool chooseLangParam() override { return chooseLang; }
    std::string storedLocale() override { return stored; }
    void askLanguageAndStore() override { steps.push_back("ask language"); }
    // The locale is part of the entry, so the expected lists check which one was set as well as
    // when.
    void setLocale(const std::string& l) override { steps.push_back("locale " + l); }
    void createWindow(const std::string& name) override { steps.push_back(name); }
    void refreshLanguageTexts() override { steps.push_back("texts"); }
    void waitForSplash() override { steps.push_back("wait splash"); }
    void showMainWindow() override { steps.push_back("show"); }
    bool isAdmin() override { return admin; }
    void warnNotAdmin() override { steps.push_back("no admin"); }
    // Returns at once in place of an event loop, so that the closing steps after it are reached.
    int runLoop() override {
        steps.push_back("loop");
        return 0;
    }
    void destroyWindows() override { steps.push_back("destroy"); }
    void exitSteps() override { steps.push_back("exit"); }
};

// Taken from kStartupWindows itself, so a window added there needs no change here; the test then
// checks that the block is created in that order and in the right place.
std::vector<std::string> windows() {
    return {kStartupWindows.begin(), kStartupWindows.end()};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(StartupSequence, OrderOfSteps) {
    // These steps are expected in every case, a refused second instance included: the main window
    // is created before the instance check, so it must also be destroyed when the check fails.
    const std::vector<std::string> head = {"services", "main", "icon", "single", "winpe"};
    const std::vector<std::string> tail = {"destroy", "exit"};
    // The wait for the splash is expected whether or not one was shown, so waitForSplash() has to
    // cope with there being none.
    const std::vector<std::string> after = {"texts", "wait splash", "show"};
    {
        SCOPED_TRACE("stored locale, administrator");
        RecordingSteps s;
        EXPECT_EQ(runStartup(s), 0);
        // The language window is created even though the user is not asked, as the stored locale
        // is enough.
        EXPECT_EQ(s.steps, join({head, {"langform", "locale en"}, windows(), after, {"loop"}, tail}));
    }
    {
        SCOPED_TRACE("splash, no stored locale, no administrator");
        RecordingSteps s;
        s.splash = true;
        s.stored = "";
        s.admin = false;
        runStartup(s);
        // After asking, no separate "locale" step is expected. The warning about missing rights
        // comes once the main window is shown and before the loop begins.
        EXPECT_EQ(s.steps, join({head,
                                 {"splash", "langform", "ask language"},
                                 windows(),
                                 after,
                                 {"no admin", "loop"},
                                 tail}));
    }
    {
        SCOPED_TRACE("-lang given, -chooselang too");
        RecordingSteps s;
        s.forced = true;
        s.chooseLang = true;
        runStartup(s);
        // The command line wins over the request to choose: the user is not asked, and the stored
        // "en" is not set either.
        EXPECT_EQ(s.steps, join({head, {"langform"}, windows(), after, {"loop"}, tail}));
    }
    {
        SCOPED_TRACE("-chooselang with a stored locale");
        RecordingSteps s;
        s.chooseLang = true;
        runStartup(s);
        // The stored "en" is passed over and the user is asked, although a locale is there.
        EXPECT_EQ(s.steps, join({head, {"langform", "ask language"}, windows(), after, {"loop"}, tail}));
    }
    {
        SCOPED_TRACE("second instance: the main window exists, nothing else is made, the exit steps run");
        RecordingSteps s;
        s.single = false;
        // Turned on to prove the order: the check for another instance ends the start before a
        // splash could appear.
        s.splash = true;
        EXPECT_EQ(runStartup(s), 1);
        EXPECT_EQ(s.steps, join({head, tail}));
    }
}

TEST(SingleInstanceLock, SecondHolderIsRefused) {
    // Declared before the locks and so destroyed after them; the folder object outlives whatever
    // they hold in it.
    TempFolder dir;
    // All three live to the end of the test. The second is refused only because the first still
    // holds the name, while the third shows that another name in the same folder does not collide.
    SingleInstanceLock first, second, other;
    EXPECT_EQ(first.acquire(dir.path(), "SALVORAPP"), SingleInstanceLock::Result::Acquired);
    EXPECT_EQ(second.acquire(dir.path(), "SALVORAPP"), SingleInstanceLock::Result::AlreadyRunning);
    EXPECT_EQ(other.acquire(dir.path(), "OTHERAPP"), SingleInstanceLock::Result::Acquired);
    SingleInstanceLock none;
    // An empty name asks for no lock at all, which is neither success nor refusal and has its own
    // result.
    EXPECT_EQ(none.acquire(dir.path(), ""), SingleInstanceLock::Result::NotNeeded);
    {
        // The inner scope destroys the holder, and the same name can then be acquired again: the
        // lock must be released by the destructor, without an explicit call.
        SingleInstanceLock gone;
        EXPECT_EQ(gone.acquire(dir.path(), "ONCE"), SingleInstanceLock::Result::Acquired);
    }
    SingleInstanceLock again;
    EXPECT_EQ(again.acquire(dir.path(), "ONCE"), SingleInstanceLock::Result::Acquired);
}

TEST(SingleInstanceLock, NameCannotLeaveTheFolder) {
    EXPECT_EQ(SingleInstanceLock::lockFileName("SALVORAPP"), "SALVORAPP.lock");
    // Each dot and slash becomes an underscore, so "../../" turns into six of them and no path
    // separator is left to lead out of the folder.
    EXPECT_EQ(SingleInstanceLock::lockFileName("../../etc/x"), "______etc_x.lock");
    EXPECT_EQ(SingleInstanceLock::lockFileName(".."), "__.lock");
    // Replacement goes byte by byte: the space gives one underscore, the two bytes of the UTF-8
    // letter give two.
    EXPECT_EQ(SingleInstanceLock::lockFileName("a b\xC3\xA4"), "a_b__.lock");
    // Long names are cut to 64 characters before the 5 of ".lock" are added.
    EXPECT_EQ(SingleInstanceLock::lockFileName(std::string(300, 'x')).size(), 64u + 5u);
}

// The status bar's panels on one line, the first at the left, the others at the right; where they do not
// all fit, those that come last by importance are left out (not cut, not moved to a line below), an
// empty one takes no room, and the most important one that says something gets the bar where it alone is
// wider.
TEST(StatusPanels, ShareTheBarsLineAndLeaveOutTheLeastImportant) {
    using Places = std::vector<PanelPlace>;
    // A panel left out. Only its shown flag is compared, so its position and width carry no
    // meaning.
    const PanelPlace out{};
    struct Case {
        const char* what;
        std::vector<int> widths;
        int available;
        std::vector<int> importance;
        Places want;
    };
    // Panels on the right are placed from the bar's end: in 400, the 60 wide one starts at 340 and
    // the 50 wide one at 340 - 10 - 50 = 280. The full row needs 100 + 10 + 50 + 10 + 60 = 230, so
    // 229 loses a panel. An empty importance list ranks the panels in their own order; under {0,
    // 2, 1} the middle one goes first.
    const Case cases[] = {
        {"all on one line", {100, 50, 60}, 400, {}, {{true, 0, 100}, {true, 280, 50}, {true, 340, 60}}},
        {"exactly full", {100, 50, 60}, 230, {}, {{true, 0, 100}, {true, 110, 50}, {true, 170, 60}}},
        {"the last left out", {100, 50, 60}, 229, {}, {{true, 0, 100}, {true, 179, 50}, out}},
        {"the least important left out",
         {100, 50, 60},
         229,
         {0, 2, 1},
         {{true, 0, 100}, out, {true, 169, 60}}},
        {"a narrower one after one left out",
         {100, 120, 20},
         150,
         {},
         {{true, 0, 100}, out, {true, 130, 20}}},
        {"empty panels take no room", {0, 50, 0, 60}, 200, {}, {out, {true, 80, 50}, out, {true, 140, 60}}},
        {"wider than the bar", {300, 20}, 200, {}, {{true, 0, 200}, out}},
        {"the most important wider than the bar", {30, 300}, 200, {1, 0}, {out, {true, 0, 200}}},
        {"no room at all", {30}, 0, {}, {out}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 10 is the gap between neighbouring panels, which the positions and the limit of 230
        // above count in.
        const Places got = placeStatusPanels(c.widths, c.available, 10, c.importance);
        // Must stop the test on a mismatch, since the loop uses the result's size to index the
        // expected places.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].shown, c.want[i].shown);
            if (!c.want[i].shown) continue;
            EXPECT_EQ(got[i].x, c.want[i].x);
            EXPECT_EQ(got[i].width, c.want[i].width);
        }
    }
}
