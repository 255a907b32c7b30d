// The window's widgets on Qt's offscreen platform: tile chooser, progress dialog, splash and language
// windows. Modal loops are never entered; questions go to scripted answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>

#include "core/settings_sandbox.h"  // tests/core
#include "core/stop_watch.h"
#include "platform/temp_folder.h"  // tests/platform
#include "ui/controls/chooser.h"
#include "ui/controls/gradient_header.h"
#include "ui/language_window.h"
#include "ui/pictures.h"
#include "ui/progress_dialog.h"
#include "ui/splash_window.h"

using namespace salvor;

namespace {

// Sends one mouse event straight to the widget, at x and a fixed height of 20, which lies inside
// the chooser's 80. A move carries no button in either argument, so it counts as hovering and not
// as dragging.
void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF at(x, 20);
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                  type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
    // sendEvent delivers before it returns and leaves the event with the caller, so the event can
    // live on the stack and a test can check the result on its next line.
    QApplication::sendEvent(w, &e);
}

void click(QWidget* w, int x) {
    mouse(w, QEvent::MouseButtonPress, x);
    mouse(w, QEvent::MouseButtonRelease, x);
}

// A chooser 80 high and 600 wide (6 tiles from x = 60) with the given tiles, tile 2 disabled.
struct ChooserFixture {
    // Declared before the spies, which connect to it as they are constructed. Members are built in
    // this order and destroyed in reverse, so the chooser outlives the spies.
    TChooser chooser;
    QSignalSpy selected{&chooser, &TChooser::selectedChanged};
    QSignalSpy hot{&chooser, &TChooser::hotChanged};
    QSignalSpy doubleClicked{&chooser, &TChooser::itemDoubleClicked};
    explicit ChooserFixture(int tiles) {
        for (int i = 0; i < tiles; ++i) {
            TChooserItem* item = chooser.addItem();
            item->Caption = QStringLiteral("tile %1").arg(i);
            item->Tag = i;
            // One disabled tile with enabled ones on both sides lets the tests show that a click
            // or a hover on it changes nothing and that the arrow keys step over it.
            item->Enabled = i != 2;
        }
        chooser.resize(600, 80);
        chooser.show();
    }
    // The middle of a drawn place, not of a tile by its index: place 1 is at 60 + 80 + 40 = 180.
    // The two agree only while the chooser is not scrolled; with firstVisible() at 2, place 1
    // shows tile 3.
    static int xOf(int tile) { return 60 + tile * 80 + 40; }
};

}  // namespace

// The selection, the hot tile and the signal counts are checked together after each event, so that
// a click or move that should do nothing is also shown to report nothing.
TEST(TileChooser, MouseSelectsAndTracksEnabledTilesOnly) {
    ChooserFixture f(4);
    click(&f.chooser, ChooserFixture::xOf(1));
    EXPECT_EQ(f.chooser.getSelectedIndex(), 1);
    EXPECT_EQ(f.selected.count(), 1);
    click(&f.chooser, ChooserFixture::xOf(1));  // already selected: nothing new
    EXPECT_EQ(f.selected.count(), 1);
    click(&f.chooser, ChooserFixture::xOf(2));  // disabled
    EXPECT_EQ(f.chooser.getSelectedIndex(), 1);
    EXPECT_EQ(f.selected.count(), 1);
    click(&f.chooser, 30);   // on the (hidden) back button's place, left of the tiles
    click(&f.chooser, 45);   // left of the first tile
    // Four tiles end at 60 + 4 * 80 = 380, so 500 falls in a place that a chooser with six tiles
    // would fill.
    click(&f.chooser, 500);  // right of the last drawn tile
    EXPECT_EQ(f.chooser.getSelectedIndex(), 1);
    EXPECT_EQ(f.selected.count(), 1);

    // setSelected selects even a disabled tile, and reports it every time.
    f.chooser.setSelected(f.chooser.getItem(2));
    // The second call names the tile already selected and still counts, unlike a second click: one
    // signal from the first click and two from these calls make 3.
    f.chooser.setSelected(f.chooser.getItem(2));
    EXPECT_EQ(f.chooser.getSelectedIndex(), 2);
    EXPECT_EQ(f.selected.count(), 3);

    mouse(&f.chooser, QEvent::MouseMove, ChooserFixture::xOf(0));
    EXPECT_EQ(f.chooser.hot(), f.chooser.getItem(0));
    EXPECT_EQ(f.hot.count(), 1);
    mouse(&f.chooser, QEvent::MouseMove, ChooserFixture::xOf(2));  // disabled: hot stays
    EXPECT_EQ(f.chooser.hot(), f.chooser.getItem(0));
    EXPECT_EQ(f.hot.count(), 1);
    // Leaving the widget clears the hot tile, and that change is reported once. The same event
    // sent again below finds nothing to clear.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.chooser, &leave);
    EXPECT_EQ(f.chooser.hot(), nullptr);
    EXPECT_EQ(f.hot.count(), 2);
    QApplication::sendEvent(&f.chooser, &leave);  // nothing hot: nothing to report
    EXPECT_EQ(f.hot.count(), 2);
}

// The double-click handler is sent its event alone, without the press that would first select the
// tile under the mouse, so the selection stays where setSelected put it.
TEST(TileChooser, DoubleClickOnlyOnTheSelectedTile) {
    ChooserFixture f(4);
    f.chooser.setSelected(f.chooser.getItem(3));
    mouse(&f.chooser, QEvent::MouseButtonDblClick, ChooserFixture::xOf(0));  // another tile
    EXPECT_EQ(f.doubleClicked.count(), 0);
    mouse(&f.chooser, QEvent::MouseButtonDblClick, ChooserFixture::xOf(3));
    EXPECT_EQ(f.doubleClicked.count(), 1);
    // Clearing drops the selection with the tiles, so a double click afterwards must cope with
    // both an empty list and no selected tile.
    f.chooser.clear();
    mouse(&f.chooser, QEvent::MouseButtonDblClick, ChooserFixture::xOf(0));  // no tiles at all
    EXPECT_EQ(f.doubleClicked.count(), 1);
    EXPECT_EQ(f.chooser.selected(), nullptr);
}

// Six tiles fit. Three need no buttons; eight leave two hidden, so the first drawn tile can go
// from 0 to 8 - 6 = 2, and each button shows only while there are tiles left on its side.
TEST(TileChooser, ScrollButtonsShowWhileTilesAreHidden) {
    ChooserFixture few(3);
    EXPECT_FALSE(few.chooser.backButton()->isVisible());
    EXPECT_FALSE(few.chooser.forwardButton()->isVisible());

    ChooserFixture many(8);
    EXPECT_FALSE(many.chooser.backButton()->isVisible());
    EXPECT_TRUE(many.chooser.forwardButton()->isVisible());
    many.chooser.forwardButton()->click();
    many.chooser.forwardButton()->click();
    EXPECT_EQ(many.chooser.firstVisible(), 2);
    EXPECT_TRUE(many.chooser.backButton()->isVisible());
    EXPECT_FALSE(many.chooser.forwardButton()->isVisible());
    EXPECT_EQ(many.selected.count(), 0);           // scrolling never selects
    click(&many.chooser, ChooserFixture::xOf(1));  // the second drawn tile is tile 3 now
    EXPECT_EQ(many.chooser.getSelectedIndex(), 3);
    many.chooser.backButton()->click();
    EXPECT_EQ(many.chooser.firstVisible(), 1);
}

// Keys go straight to the chooser, so the test needs no keyboard focus. The selection moves over
// enabled tiles and the view follows it.
TEST(TileChooser, KeyboardSkipsDisabledTilesAndScrolls) {
    ChooserFixture f(8);
    auto key = [&](Qt::Key k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&f.chooser, &e);
    };
    key(Qt::Key_Return);  // nothing selected: nothing to confirm
    EXPECT_EQ(f.doubleClicked.count(), 0);
    // With nothing selected, the first press of Right takes tile 0 rather than stepping past it.
    key(Qt::Key_Right);
    EXPECT_EQ(f.chooser.getSelectedIndex(), 0);
    key(Qt::Key_Right);
    key(Qt::Key_Right);  // over the disabled tile 2
    EXPECT_EQ(f.chooser.getSelectedIndex(), 3);
    // More presses than there are tiles left: the selection goes from 3 to 7 and stays there,
    // without wrapping round to tile 0. Six places ending at tile 7 start at tile 2.
    for (int i = 0; i < 10; ++i) key(Qt::Key_Right);
    EXPECT_EQ(f.chooser.getSelectedIndex(), 7);
    EXPECT_EQ(f.chooser.firstVisible(), 2);  // the last tile scrolled into view
    key(Qt::Key_Left);
    EXPECT_EQ(f.chooser.getSelectedIndex(), 6);
    // Return confirms the selected tile through the same signal as a double click, so a listener
    // needs only itemDoubleClicked.
    key(Qt::Key_Return);
    EXPECT_EQ(f.doubleClicked.count(), 1);
}

// Walks one dialog through pause, resume, cancel and the end of the operation. The steps build on
// each other: each one starts from the button states the one before left.
TEST(ProgressDialog, CancelPauseAndCloseQuery) {
    TProgressForm form;
    int pauses = 0, resumes = 0, cancels = 0, shows = 0;
    form.OnPause = [&] { ++pauses; };
    form.OnResume = [&] { ++resumes; };
    form.OnCancel = [&] { ++cancels; };
    form.OnShowDialog = [&] { ++shows; };
    form.show();
    EXPECT_EQ(shows, 1);

    form.pauseButton()->click();
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(form.paused());
    EXPECT_FALSE(form.cancelButton()->isEnabled());
    // The same button resumes. Cancel is disabled during the pause, so it can be clicked below
    // only after this.
    form.pauseButton()->click();
    EXPECT_EQ(resumes, 1);
    EXPECT_TRUE(form.cancelButton()->isEnabled());

    form.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(form.cancelled());
    EXPECT_FALSE(form.cancelButton()->isEnabled());
    EXPECT_FALSE(form.pauseButton()->isEnabled());

    // Neither the window's close button nor Escape ends it before the operation has ended.
    EXPECT_FALSE(form.close());
    // QDialog calls reject() on Escape, so calling it stands for the key. Close(), with a capital,
    // is the separate call that does hide the dialog.
    form.reject();
    EXPECT_TRUE(form.isVisible());
    form.Close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.cancelled());  // hiding resets for the next operation
}

// The manual clock moves only when told to, so the estimates come out exact: the time left is the
// time elapsed * (100 - percent) / percent.
TEST(ProgressDialog, PercentMarqueeAndEstimate) {
    ManualClock clock(1'000'000);
    TProgressForm form(nullptr, &clock);
    form.show();
    // Nothing done yet: no estimate instead of "0 seconds" left.
    clock.advanceSeconds(10);
    form.SetProgress(0);
    EXPECT_EQ(form.percentLabel()->text(), QStringLiteral("0.00 %"));
    EXPECT_TRUE(form.estimateLabel()->text().isEmpty());
    // 10 seconds for 25 % leaves 10 * 75 / 25 = 30 seconds.
    form.SetProgress(25);
    EXPECT_EQ(form.percentLabel()->text(), QStringLiteral("25.00 %"));
    EXPECT_EQ(form.progressBar()->value(), 25);
    EXPECT_EQ(form.estimateLabel()->text().toStdString(),
              trFmt("progressfrm_estimatedtime", trFmt("progressfrm_seconds", 30.0)));

    // A negative value means progress of unknown length. The bar's maximum becomes 0, which Qt
    // draws as a busy bar, and both texts are emptied so that no old figure stays.
    form.SetProgress(-1);
    EXPECT_EQ(form.progressBar()->maximum(), 0);  // a moving bar
    EXPECT_TRUE(form.percentLabel()->text().isEmpty());
    EXPECT_TRUE(form.estimateLabel()->text().isEmpty());
    // The estimate counts from the last -1.
    clock.advanceSeconds(30);
    // 30 seconds since the -1 give 30 * 75 / 25 = 90 seconds, shown as 1.5 minutes. Counted from
    // the show, 40 seconds would give 2 minutes. The maximum must also return to 100, or the bar
    // would go on moving.
    form.SetProgress(25);
    EXPECT_EQ(form.progressBar()->maximum(), 100);
    EXPECT_EQ(form.estimateLabel()->text().toStdString(),
              trFmt("progressfrm_estimatedtime", trFmt("progressfrm_minutes", 1.5)));
    form.Close();
}

TEST(ProgressDialog, LogListTakesLinesOnlyWhileShown) {
    TProgressForm form;
    form.AddLogLine(TLogLevel::Info, "before the show");
    form.show();
    form.logCheckBox()->setChecked(true);
    EXPECT_TRUE(form.logList()->isVisible());
    form.AddLogLine(TLogLevel::Info, "one|two  three");
    form.AddLogLine(TLogLevel::Error, "bad");
    form.AddLogLine(TLogLevel::Info, "");
    // Four lines were added and two are held: the one from before the show and the empty one were
    // not taken.
    ASSERT_EQ(form.logList()->count(), 2);
    EXPECT_EQ(form.logList()->item(0)->text(), QStringLiteral("INFO: onetwo three"));
    EXPECT_EQ(form.logList()->currentRow(), 1);  // follows the newest line
    // 2 + 1000 lines are one more than the 1001 the list keeps, so the oldest goes and the error
    // line moves up to row 0.
    for (int i = 0; i < 1000; ++i) form.AddLogLine(TLogLevel::Info, "more");
    EXPECT_EQ(form.logList()->count(), 1001);
    EXPECT_EQ(form.logList()->item(0)->text(), QStringLiteral("ERROR: bad"));
    form.logList()->setCurrentRow(5);
    // The only error is above the current row 5, so the search has to reach rows before the
    // current one too.
    form.nextErrorClicked();
    EXPECT_EQ(form.logList()->currentRow(), 0);
    form.Close();
    form.AddLogLine(TLogLevel::Info, "after the close");
    // Closing the dialog does not empty its log; the lines of the operation can still be read
    // afterwards.
    EXPECT_EQ(form.log().size(), 1001u);
}

// No event loop runs here: the test moves the clock and calls tick() itself, and a flag stands in
// for the Alt key.
TEST(SplashWindow, HidesAfterItsWholeSecondsOrWithAlt) {
    ManualClock clock(5'000'000);
    TSplashForm splash(nullptr, &clock);
    bool alt = false;
    splash.altHeld = [&] { return alt; };
    splash.setShowSeconds(3);
    splash.ShowSplash();
    // 3.9 seconds count as 3 whole ones, which do not exceed the 3 set, so the window stays.
    clock.advanceMilliseconds(3900);
    splash.tick();
    EXPECT_FALSE(splash.finished());
    EXPECT_TRUE(splash.isVisible());
    clock.advanceMilliseconds(100);  // 4 whole seconds exceed 3
    splash.tick();
    EXPECT_TRUE(splash.finished());
    EXPECT_FALSE(splash.isVisible());

    // Shown again, the window starts its time afresh; otherwise the 4 seconds already past would
    // end it at the first tick. The clock then stands still, so only Alt can end it.
    splash.ShowSplash();
    splash.tick();
    EXPECT_FALSE(splash.finished());
    alt = true;
    splash.tick();
    EXPECT_TRUE(splash.finished());
}

// The program's title, [appname] "apptitle", names the splash window; without it the short name does.
TEST(SplashWindow, IsNamedByTheApplicationTitle) {
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    // The branding is shared by the whole process, so it is put back at the end for the tests that
    // follow. The checks between are EXPECTs, which do not leave the test on failure, so the last
    // line is reached.
    const Branding before = branding();
    Branding renamed = before;
    renamed.productNameShort = "Short Name";
    setBranding(renamed);
    EXPECT_EQ(TSplashForm().windowTitle().toStdString(), "Short Name");
    Config()->WriteValue("appname", "apptitle", "Rescue Kit");
    // A new window each time, because the title is taken as the window is constructed. The
    // configured title wins over the short name, which is still set.
    EXPECT_EQ(TSplashForm().windowTitle().toStdString(), "Rescue Kit");
    setBranding(before);
}

TEST(LanguageWindow, ListsSortedLanguagesAndSwitchesAtOnce) {
    test::SettingsSandbox sandbox("salvor");
    const std::string lang = sandbox.appDir() + "/lang";
    ::mkdir(lang.c_str(), 0700);
    // The files are written in the order en, fr, de, so the expected list de, en, fr cannot come
    // from the order of creation.
    test::writeFile(lang + "/en.lif", "[main]\nlang_choose=Choose\n");
    test::writeFile(lang + "/fr.lif", "[main]\nlang_choose=Choisissez\n");
    test::writeFile(lang + "/de.lif", "[main]\nlang_choose=Bitte waehlen\n");
    Language().setliffoldername("lang");
    ASSERT_TRUE(Language().setLocale("en"));

    TLanguageForm form;
    ASSERT_EQ(form.locales(), (std::vector<std::string>{"de", "en", "fr"}));
    EXPECT_EQ(form.comboBox()->currentText().toStdString(), TLanguage::getLanguageName("en"));
    EXPECT_EQ(form.comboBox()->itemText(0).toStdString(), TLanguage::getLanguageName("de"));
    // Row numbers follow locales(), so 0 is de and 2 is fr. Changing the row is enough to switch
    // the language; there is no button to confirm it.
    form.comboBox()->setCurrentIndex(0);
    EXPECT_EQ(Language().currentLocale(), "de");
    EXPECT_EQ(tr("lang_choose"), "Bitte waehlen");

    // A language whose file went away keeps the one before.
    ::unlink((lang + "/fr.lif").c_str());
    form.comboBox()->setCurrentIndex(2);
    EXPECT_EQ(Language().currentLocale(), "de");
}

TEST(GradientHeader, TwoGradientHalvesFromTheBaseColour) {
    QTreeWidget tree;
    // The tree takes ownership of the header through setHeader and deletes it, so the test must
    // not.
    auto* header = new TGradientHeaderControl(&tree);
    tree.setHeader(header);
    tree.setColumnCount(2);
    tree.setHeaderLabels({QStringLiteral("Volumes"), QStringLiteral("Size")});
    tree.resize(400, 200);
    tree.show();
    const QImage picture = header->grab().toImage();
    // Makes sure that row 1 and the second row from the bottom lie in different halves of the
    // header.
    ASSERT_GT(picture.height(), 8);
    const int x = header->sectionSize(0) / 2 + 40;  // away from the text
    const QColor top = picture.pixelColor(x, 1);
    const QColor bottom = picture.pixelColor(x, picture.height() - 2);
    // Upper half from base x 1.25, lower half down to base x 1.1 (base 0xC0C9C9: R 0xC9, G 0xC9, B 0xC0).
    EXPECT_NEAR(top.red(), 251, 4);
    EXPECT_NEAR(top.blue(), 240, 4);
    EXPECT_NEAR(bottom.red(), 221, 4);
    EXPECT_NEAR(bottom.blue(), 211, 4);
    EXPECT_GT(top.red(), bottom.red());
    // The frame between the sections is grey 0x808080.
    const QColor frame = picture.pixelColor(header->sectionSize(0) - 1, picture.height() / 2);
    EXPECT_EQ(frame, QColor(0x80, 0x80, 0x80));
}

TEST(Pictures, TextRectEllipsisCutsUntilItFits) {
    const QFontMetrics metrics(QApplication::font());
    const QString longText = QStringLiteral("a rather long name of a recovered file.txt");
    EXPECT_EQ(TextRectEllipsis(metrics, longText, 10000), longText);
    // Half the text's own width in the current font forces a cut whatever font the platform
    // supplies.
    const int width = metrics.horizontalAdvance(longText) / 2;
    const QString cut = TextRectEllipsis(metrics, longText, width);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("...")));
    EXPECT_LE(metrics.horizontalAdvance(cut), width);
    // Without its three dots, the result must be an unchanged beginning of the text.
    EXPECT_TRUE(longText.startsWith(cut.chopped(3)));
    // Not even the dots fit in a width of 0, yet they are returned: they are the shortest result
    // for a text that is cut, so a caller can get more than the width it asked for.
    EXPECT_EQ(TextRectEllipsis(metrics, longText, 0), QStringLiteral("..."));
    EXPECT_EQ(bgrToQColor(0x0000FF), QColor(255, 0, 0));  // 0x00BBGGRR: red in the low byte
}
