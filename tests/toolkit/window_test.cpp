#include <gtest/gtest.h>

#include "support/screen_fixture.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace {

using namespace toolkit;

class WindowTest : public testsupport::ScreenTest {};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(WindowTest, LinesTitlesAndCentredText) {
  const Win w = WDEFINE(0, 0, 9, 4, 0, 0, kFrameBox, "");
  WHLINE(w, 0, 1, 8, 0);  // side to side: joins the frame
  WCPUTS(w, 0, "abcd");
  WSETTITLE(w, " T ");
  WACTIVE(w);
  EXPECT_PRED2(startsWith, screenRow(0), "╒══ T ═══╕ ");
  EXPECT_EQ(WGETROWTEXT(w, 0), "  abcd  ");
  EXPECT_PRED2(startsWith, screenRow(2), "├────────┤ ");
  WSETTITLE(w, "");
  EXPECT_PRED2(startsWith, screenRow(0), "╒════════╕ ");
  // Moved (a resize centres a dialog again): the line keeps its joins; grown wider, the line no
  // longer reaches the right side, so that join goes.
  WMOVE(w, 2, 0, 11, 4);
  WREFRESH();
  EXPECT_PRED2(startsWith, screenRow(2), "  ├────────┤");
  WMOVE(w, 0, 0, 11, 4);
  WREFRESH();
  EXPECT_PRED2(startsWith, screenRow(2), "├────────  │");
}

// Text is drawn as the terminal draws it: a wide character in two cells (the second marked as
// its tail), a combining one over the cell before, so the columns behind never shift.
TEST_F(WindowTest, WideAndCombiningCharactersTakeTheColumnsTheTerminalGives) {
  const Win w = WDEFINE(0, 0, 9, 2, 0, 0, "        ", "");
  WACTIVE(w);
  WPRINTS(w, 0, 0, "中文ab");
  WREFRESH();
  EXPECT_EQ(term.cellAt(0, 0).ch, U'中');
  EXPECT_EQ(term.cellAt(1, 0).ch, kWideTail);
  EXPECT_EQ(term.cellAt(2, 0).ch, U'文');
  EXPECT_EQ(term.cellAt(4, 0).ch, U'a');
  EXPECT_EQ(term.cellAt(5, 0).ch, U'b');
  WPRINTS(w, 0, 1, "e\u0301x\u0301\u0308");
  WREFRESH();
  EXPECT_EQ(term.cellAt(0, 1).ch, U'e');
  EXPECT_EQ(term.cellAt(0, 1).marks[0], U'\u0301');
  EXPECT_EQ(term.cellAt(1, 1).ch, U'x');
  EXPECT_EQ(term.cellAt(1, 1).marks[1], U'\u0308');
  EXPECT_EQ(term.cellAt(2, 1).ch, U' ');
  EXPECT_PRED2(startsWith, screenRow(1), "e\u0301x\u0301\u0308        ");
  // Half a wide character does not fit in the last column: a blank stands there.
  WPRINTS(w, 9, 2, "中");
  WREFRESH();
  EXPECT_EQ(term.cellAt(9, 2).ch, U' ');
  // Half of a wide character overwritten, or covered by another window: the other half is blank.
  WPRINTS(w, 0, 0, "x");
  WREFRESH();
  EXPECT_EQ(term.cellAt(0, 0).ch, U'x');
  EXPECT_EQ(term.cellAt(1, 0).ch, U' ');
  const Win cover = WDEFINE(0, 0, 2, 0, 0, 0, "        ", "");
  WACTIVE(cover);
  WREFRESH();
  EXPECT_EQ(term.cellAt(3, 0).ch, U' ');  // the tail of 文, whose head lies under the cover
  WRELEASE(cover);
  // The helpers that cut and pad count columns too.
  EXPECT_EQ(fitColumns("中文ab", 3), "中 ");
  EXPECT_EQ(fitColumns("e\u0301e\u0301e", 2), "e\u0301e\u0301");
  EXPECT_EQ(cutColumns("ab中", 3), "ab");
}

TEST_F(WindowTest, CursorBeepAndClearLine) {
  const Win w = WDEFINE(10, 5, 19, 7, 0, 0, kFrameDouble, "");
  WACTIVE(w);
  WSETXY(w, 3, 0);
  WPUT(w, 7);
  WPUT(w, 'x');
  EXPECT_EQ(term.beeps(), 1);
  EXPECT_EQ(WGETROWTEXT(w, 0), "   x    ");
  WSHOWCURSOR(w);
  WREFRESH();
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorCol(), 10 + 1 + 4);
  EXPECT_EQ(term.cursorRow(), 5 + 1);
  WCLEARLINE(w);
  EXPECT_EQ(WGETROWTEXT(w, 0), "        ");
  WHIDECURSOR(w);
  WREFRESH();
  EXPECT_FALSE(term.cursorVisible());
  WSHOWCURSOR(w);
  WDEACTIVE(w);  // a hidden window's cursor is not shown
  WREFRESH();
  EXPECT_FALSE(term.cursorVisible());
}

TEST_F(WindowTest, WindowsOffTheScreenAndUnknownHandlesAreHarmless) {
  const Win w = WDEFINE(70, 20, 99, 40, 0, 0, kFrameDouble, " Big ");
  WPRINTS(w, 0, 0, "0123456789abcdef");
  WACTIVE(w);
  EXPECT_PRED2(startsWith, screenRow(21).substr(70), "║012345678");
  WRELEASE(w);
  WPRINTS(w, 0, 0, "gone");
  WACTIVE(w);
  WACTIVE(0);
  int width = -1, height = -1;
  WGETSIZE(12345, width, height);
  EXPECT_EQ(width, 0);
  EXPECT_FALSE(WISACTIVE(w));
  EXPECT_EQ(screenRow(21), std::string(80, ' '));
}

}  // namespace
