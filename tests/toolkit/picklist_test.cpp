#include <gtest/gtest.h>

#include <vector>

#include "config/config.h"
#include "support/screen_fixture.h"
#include "toolkit/keys.h"
#include "toolkit/picklist.h"

namespace {

using namespace toolkit;

class PickListTest : public testsupport::ScreenTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 10; ++i) MLISTADD(items, 0, "item " + std::to_string(i));
    win = WDEFINE(0, 0, 19, 3, 0, 0, "", "");  // four lines
    WACTIVE(win);
    pick = WPDEFINE(win, items, 0);
  }
  List items;
  Win win = 0;
  PickHandle pick{nullptr, nullptr};
};

TEST_F(PickListTest, KeysMoveTheCursorAndEndTheList) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> keys;
    int result;
  };
  const Case cases[] = {
      {"Enter on the first", {keys::Enter}, 0},
      {"Down Down Enter", {keys::Down, keys::Down, keys::Enter}, 2},
      {"Up at the top stays", {keys::Up, keys::Enter}, 0},
      {"End", {keys::End, keys::Enter}, 9},
      {"End then Down stays", {keys::End, keys::Down, keys::Enter}, 9},
      {"PgDn", {keys::PgDn, keys::Enter}, 4},
      {"PgDn past the end", {keys::PgDn, keys::PgDn, keys::PgDn, keys::Enter}, 9},
      {"PgUp after End", {keys::End, keys::PgUp, keys::Enter}, 5},
      {"Home", {keys::Down, keys::Home, keys::Enter}, 0},
      {"keypad Enter", {keys::Down, keys::KeypadEnter}, 1},
      {"Esc", {keys::Esc}, -1},
      {"F10", {keys::F10}, -1},
  };
  for (const auto& c : cases) {
    WPSETCURRENT(*pick, 0);
    term.keys(c.keys);
    EXPECT_EQ(WPACTIVE(*pick), c.result) << c.what;
    EXPECT_TRUE(term.scriptDone()) << c.what;
  }
}

TEST_F(PickListTest, KeyCallbackHandlesEndsOrActs) {
  std::vector<std::uint32_t> seen;
  WPSETFUNC(*pick, nullptr, 0, [&seen](std::uint32_t key) -> std::uint32_t {
    seen.push_back(key);
    switch (keyCode(key)) {
      case ' ': return keys::Down;  // act on it as Down
      case 'x': return 0;           // handled
      case 'q': return 27;          // end
      case keys::Esc: return 0;     // Esc no longer ends the list
      default: return key;
    }
  }, nullptr);
  term.keys({' ', ' ', 'x', keys::Esc, keys::Enter});
  EXPECT_EQ(WPACTIVE(*pick), 2);
  EXPECT_EQ(seen.size(), 5u);
  term.key('q');
  EXPECT_LT(WPACTIVE(*pick), 0);
}

TEST_F(PickListTest, MoveCallbackAtStartAndOnEachMove) {
  std::vector<int> moves;
  WPSETFUNC(*pick, [&moves](int index) { moves.push_back(index); }, 0, nullptr, nullptr);
  term.keys({keys::Down, keys::Up, keys::Up, keys::End, keys::Esc});
  EXPECT_LT(WPACTIVE(*pick), 0);
  EXPECT_EQ(moves, (std::vector<int>{0, 1, 0, 9}));  // Up at the top moves nothing
}

// Keys typed ahead: on-key still gets every key in order, moves are told to on-move once, for the
// row reached, and any other key finds on-move told of the row it acts on.
TEST_F(PickListTest, KeysTypedAheadMoveOnceAndCatchUpBeforeOtherKeys) {
  struct Seen {
    std::vector<int> moves;
    std::vector<std::pair<std::uint32_t, int>> keys;  // with the row on-move was told last
    int picked;
    std::string lines;
  };
  auto run = [this](bool typeahead) {
    Seen s;
    WPSETCURRENT(*pick, 0);
    WPSETFUNC(*pick, [&s](int index) { s.moves.push_back(index); }, 0,
              [&s](std::uint32_t key) -> std::uint32_t {
                s.keys.emplace_back(keyCode(key), s.moves.empty() ? -1 : s.moves.back());
                return keyCode(key) == 'x' ? 0 : keyCode(key) == ' ' ? keys::Down : key;
              },
              nullptr);
    term.typeahead(typeahead);
    term.keys({keys::Down, keys::Down, 'x', keys::PgDn, keys::Up, ' ', keys::Down, keys::Up, keys::Enter});
    s.picked = WPACTIVE(*pick);
    s.lines = screenText();
    return s;
  };
  const Seen each = run(false), ahead = run(true);
  EXPECT_EQ(each.moves, (std::vector<int>{0, 1, 2, 6, 5, 6, 7, 6}));
  EXPECT_EQ(ahead.moves, (std::vector<int>{0, 2, 5, 6}));
  EXPECT_EQ(ahead.keys.size(), 9u);
  for (size_t i = 0; i < ahead.keys.size(); ++i) {
    EXPECT_EQ(ahead.keys[i].first, each.keys[i].first) << i;
    const std::uint32_t k = ahead.keys[i].first;
    if (k == 'x' || k == ' ' || k == keys::Enter) {
      EXPECT_EQ(ahead.keys[i].second, each.keys[i].second) << i;
    }
  }
  EXPECT_EQ(ahead.picked, 6);
  EXPECT_EQ(each.picked, 6);
  EXPECT_EQ(ahead.lines, each.lines);
}

TEST_F(PickListTest, LinesScrollAndPositionsRoundTrip) {
  term.keys({keys::End, keys::Up, keys::Esc});
  WPACTIVE(*pick);
  EXPECT_EQ(WGETROWTEXT(win, 0).substr(0, 6), "item 6");
  EXPECT_EQ(WGETROWTEXT(win, 3).substr(0, 6), "item 9");
  int p1 = 0, p2 = 0;
  WPGETINFO(*pick, p1, p2);
  EXPECT_EQ(p1, 8);
  EXPECT_EQ(p2, 6);
  WPSETCURRENT(*pick, 0);
  EXPECT_EQ(WGETROWTEXT(win, 0).substr(0, 6), "item 0");
  WPSHOW(*pick, 0, 1, p1, p2);
  EXPECT_EQ(WPCURRENT(*pick), 8);
  EXPECT_EQ(WGETROWTEXT(win, 0).substr(0, 6), "item 6");
  term.key(keys::Enter);
  EXPECT_EQ(WPACTIVE(*pick), 8);
}

TEST_F(PickListTest, BarFlagsAndInactiveDrawing) {
  Scheme s{};
  s.fill(0x07);
  s[1] = 0x30;
  s[2] = 0x1F;
  s[6] = 0x3E;
  WSETSCHEME(0, s);
  // The line callback sets the flag of the line it formats, as the message list does.
  WPSETFUNC(*pick, nullptr, 0, nullptr, [this](int index) {
    items[static_cast<size_t>(index)].flag = index % 2;
    return "line " + std::to_string(index);
  });
  WPSHOW(*pick, 0, 1, 1, 0);
  auto attrAt = [this](int row) {
    WREFRESH();
    return term.cellAt(0, row).attr;
  };
  EXPECT_EQ(WGETROWTEXT(win, 2).substr(0, 6), "line 2");
  EXPECT_EQ(attrAt(0), 0x07);
  EXPECT_EQ(attrAt(1), 0x3E);  // the bar over a flagged line
  EXPECT_EQ(attrAt(3), 0x1F);  // flagged
  WPSETCURRENT(*pick, 2);
  EXPECT_EQ(attrAt(2), 0x30);
  WPSHOW(*pick, 1, 0, -1, -1);  // inactive: no bar
  EXPECT_EQ(attrAt(2), 0x07);
  EXPECT_EQ(attrAt(1), 0x1F);
}

// Marked lines (flag 2) in the built-in scheme of the archive listing and the browser: readable,
// and apart from plain lines, directories (flag 1) and the bar, also on an 8-colour terminal
// (bright backgrounds dark, a bright foreground shown bold).
TEST_F(PickListTest, MarkedLinesStandOutInTheFileListScheme) {
  WSETSCHEME(0, config::defaults().colorSchemes[8]);
  // Rows: the bar over a marked line, a plain line, a directory, a marked line.
  for (const auto& [i, flag] : {std::pair<size_t, std::uint16_t>{0, 2}, {1, 0}, {2, 1}, {3, 2}}) items[i].flag = flag;
  WPSHOW(*pick, 0, 1, 0, 0);
  WREFRESH();
  const std::uint8_t barMarked = term.cellAt(0, 0).attr, plain = term.cellAt(0, 1).attr,
                     directory = term.cellAt(0, 2).attr, marked = term.cellAt(0, 3).attr;
  WPSETCURRENT(*pick, 1);
  WREFRESH();
  const std::uint8_t bar = term.cellAt(0, 1).attr;
  const auto eight = [](std::uint8_t a) { return a & 0x7F; };  // background bright bit dropped
  const auto readable = [](std::uint8_t a) { return (a & 0x07) != ((a >> 4) & 0x07); };
  EXPECT_TRUE(readable(marked)) << std::hex << int{marked};
  EXPECT_TRUE(readable(barMarked)) << std::hex << int{barMarked};
  for (const std::uint8_t other : {plain, directory})
    EXPECT_NE(eight(marked), eight(other)) << std::hex << int{marked} << " " << int{other};
  EXPECT_NE(eight(barMarked), eight(bar));
}

TEST_F(PickListTest, RedefineClampsTheCursor) {
  WPSETCURRENT(*pick, 9);
  List shorter;
  MLISTADD(shorter, 0, "only");
  MLISTADD(shorter, 0, "two");
  WPREDEFINE(*pick, shorter);
  EXPECT_EQ(WPCURRENT(*pick), 1);
  EXPECT_EQ(WGETROWTEXT(win, 0).substr(0, 4), "only");
  EXPECT_EQ(WGETROWTEXT(win, 2).substr(0, 4), "    ");
  term.key(keys::Enter);
  EXPECT_EQ(WPACTIVE(*pick), 1);
}

// A counted list keeps no nodes: its lines and flags come from the callbacks, the flag asked after
// the line (which may change it), and a new count keeps the cursor inside.
TEST_F(PickListTest, CountedListTakesLinesAndFlagsFromItsCallbacks) {
  Scheme s{};
  s.fill(0x07);
  s[1] = 0x30;
  s[2] = 0x1F;
  WSETSCHEME(0, s);
  std::vector<std::uint16_t> flags(1000, 0);
  PickHandle counted =
      WPDEFINECOUNTED(win, flags.size(), [&flags](int index) { return flags[static_cast<size_t>(index)]; });
  WPSETFUNC(*counted, nullptr, 0, nullptr, [&flags](int index) {
    flags[static_cast<size_t>(index)] = index == 2 ? 1 : 0;
    return "row " + std::to_string(index);
  });
  WPSHOW(*counted, 0, 1, 0, 0);
  WREFRESH();
  EXPECT_EQ(WGETROWTEXT(win, 3).substr(0, 5), "row 3");
  EXPECT_EQ(term.cellAt(0, 2).attr, 0x1F);  // flagged by the line callback
  EXPECT_EQ(term.cellAt(0, 1).attr, 0x07);
  term.keys({keys::End, keys::Enter});
  EXPECT_EQ(WPACTIVE(*counted), 999);
  WPRECOUNT(*counted, 2);
  EXPECT_EQ(WPCURRENT(*counted), 1);
  EXPECT_EQ(WGETROWTEXT(win, 2).substr(0, 5), "     ");
  WPRECOUNT(*counted, 0);
  term.keys({keys::Down, keys::Enter, keys::Esc});
  EXPECT_LT(WPACTIVE(*counted), 0);
}

TEST_F(PickListTest, EmptyListDoesNotCrash) {
  List none;
  std::vector<int> moves;
  WPREDEFINE(*pick, none);
  WPSETFUNC(*pick, [&moves](int index) { moves.push_back(index); }, 0, nullptr, nullptr);
  term.keys({keys::Enter, keys::Down, keys::End, keys::PgDn, keys::Up, keys::Esc});
  EXPECT_LT(WPACTIVE(*pick), 0);
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(WGETROWTEXT(win, 0), std::string(20, ' '));
  WPRELEASE(pick, 0);
  EXPECT_FALSE(pick);
}

}  // namespace
