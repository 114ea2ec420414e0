/*
 * Runs a two-item menu against scripted keys and checks the value WMENUGET returns, then the
 * colours and text on screen. Both tests go through run(), which builds window and menu afresh, so
 * the keys must be scripted before it is called.
 */
#include <gtest/gtest.h>

#include "support/screen_fixture.h"
#include "toolkit/keys.h"
#include "toolkit/menu.h"

namespace {

using namespace toolkit;

class MenuTest : public testsupport::ScreenTest {
 protected:
  // The two-item Ok/Cancel question.
  int run(int start) {
    const Win w = WDEFINE(10, 5, 50, 10, 0, 0, kFrameBox, "");
    WACTIVE(w);
    MenuHandle menu = WMENUDEFINE(w, 4);
    WMENUITEM(*menu, 14, 3, "[ Ok ]", 'Y', 0, 1, 0);
    WMENUITEM(*menu, 23, 3, "[ Cancel ]", 'N', 1, 1, 0);
    const int result = WMENUGET(*menu, start);
    WMENURELEASE(menu);
    // Releasing also empties the caller's handle.
    EXPECT_FALSE(menu);
    return result;
  }
};

TEST_F(MenuTest, KeysChooseItems) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> keys;
    int start;
    int result;
  };
  const Case cases[] = {
      {"Enter on the start item", {keys::Enter}, 1, 1},
      {"hot key", {'y'}, 1, 0},
      {"hot key in capitals", {'N'}, 0, 1},
      {"hot key with Alt", {altKey('n')}, 0, 1},
      {"Esc", {keys::Esc}, 0, -1},
      {"Right then Enter", {keys::Right, keys::Enter}, 0, 1},
      {"Right wraps", {keys::Right, keys::Right, keys::Enter}, 0, 0},
      {"Left wraps", {keys::Left, keys::Enter}, 0, 1},
      {"Tab", {keys::Tab, keys::Enter}, 0, 1},
      {"other keys are ignored", {'q', keys::F5, keys::Enter}, 1, 1},
      {"unknown start value: first item", {keys::Enter}, 7, 0},
  };
  for (const auto& c : cases) {
    // run() leaves its window open, so each case starts from a cleared screen.
    resetScreenForTests();
    term.keys(c.keys);
    EXPECT_EQ(run(c.start), c.result) << c.what;
    // Catches a menu that returns early, with keys of its case still unread.
    EXPECT_TRUE(term.scriptDone()) << c.what;
  }
}

TEST_F(MenuTest, ChosenItemIsDrawnInTheBarColour) {
  Scheme s{};
  s.fill(0x70);
  s[1] = 0x1F;
  WSETSCHEME(0, s);
  term.capture().key(keys::Esc);
  run(1);
  // "[ Cancel ]" starts at screen column 10 + 1 + 23, row 5 + 1 + 3.
  const std::string attrs = term.dumpAttrs();
  // Row 9 starts at offset 1449. "[ Cancel ]" covers columns 34 to 43, so 44 is already back to
  // the normal colour, and column 25 is the start of the unselected "[ Ok ]".
  const size_t row = 9 * 161;  // 80 cells of two digits and a newline per row
  EXPECT_EQ(attrs.substr(row + 34 * 2, 2), "1F");
  EXPECT_EQ(attrs.substr(row + 25 * 2, 2), "70");
  EXPECT_EQ(attrs.substr(row + 43 * 2, 2), "1F");
  EXPECT_EQ(attrs.substr(row + 44 * 2, 2), "70");
  EXPECT_NE(term.captures()[0].find("[ Ok ]   [ Cancel ]"), std::string::npos);
}

}  // namespace
