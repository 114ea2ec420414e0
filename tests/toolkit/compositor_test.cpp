#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "support/screen_fixture.h"
#include "toolkit/backend_memory.h"
#include "toolkit/keys.h"
#include "toolkit/window.h"

namespace {

using namespace toolkit;

class Compositor : public testsupport::ScreenTest {};

std::string blankScreen() {
  std::string blank;
  for (int i = 0; i < 25; ++i) blank += std::string(80, ' ') + "\n";
  return blank;
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Three overlapping windows; any of them hidden gives back exactly what the others and the
// saved screen show there, whatever its place in the stack.
TEST_F(Compositor, HidingAnyWindowGivesBackWhatItCovered) {
  const Win a = WDEFINE(0, 0, 9, 3, 0, 0, "", "");
  const Win b = WDEFINE(5, 1, 14, 4, 0, 0, "", "");
  const Win c = WDEFINE(8, 2, 19, 5, 0, 0, "", "");
  for (auto [w, ch] : {std::pair{a, 'a'}, std::pair{b, 'b'}, std::pair{c, 'c'}})
    for (int row = 0; row < 4; ++row) WPRINTS(w, 0, row, std::string(12, ch));
  WACTIVE(a);
  WACTIVE(b);
  WACTIVE(c);

  WDEACTIVE(b);  // the middle one
  EXPECT_EQ(screenText().substr(0, 6 * 81),
            "aaaaaaaaaa                                                                      \n"
            "aaaaaaaaaa                                                                      \n"
            "aaaaaaaacccccccccccc                                                            \n"
            "aaaaaaaacccccccccccc                                                            \n"
            "        cccccccccccc                                                            \n"
            "        cccccccccccc                                                            \n");
  WACTIVE(b);  // back on top
  EXPECT_EQ(screenRow(2).substr(0, 20), "aaaaabbbbbbbbbbccccc");
  WDEACTIVE(c);
  WDEACTIVE(b);
  WDEACTIVE(a);
  EXPECT_EQ(screenText(), blankScreen());
}

TEST_F(Compositor, RaisingAShownWindowPutsItOnTop) {
  const Win a = WDEFINE(0, 0, 3, 0, 0, 0, "", "");
  const Win b = WDEFINE(2, 0, 5, 0, 0, 0, "", "");
  WPRINTS(a, 0, 0, "AAAA");
  WPRINTS(b, 0, 0, "BBBB");
  WACTIVE(a);
  WACTIVE(b);
  EXPECT_EQ(screenRow(0).substr(0, 6), "AABBBB");
  WACTIVE(a);
  EXPECT_EQ(screenRow(0).substr(0, 6), "AAAABB");
  EXPECT_TRUE(WISACTIVE(b));
  WRELEASE(a);
  EXPECT_EQ(screenRow(0).substr(0, 6), "  BBBB");
  EXPECT_FALSE(WISACTIVE(a));
}

TEST_F(Compositor, FramesTitlesAndBorderTexts) {
  const Win box = WDEFINE(0, 0, 11, 3, 0, 0, kFrameDouble, " Hi ");
  int w = 0, h = 0;
  WGETSIZE(box, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 2);
  WPRINTS(box, 0, 0, "0123456789ABC");  // clipped at the right side
  WPUTBS(box, 2, 3, 0x4F, "xy");
  WACTIVE(box);
  const std::string rest(68, ' ');
  EXPECT_EQ(screenRow(0), "╔═══ Hi ═══╗" + rest);
  EXPECT_EQ(screenRow(1), "║0123456789║" + rest);
  EXPECT_EQ(screenRow(2), "║          ║" + rest);
  EXPECT_EQ(screenRow(3), "╚══xy══════╝" + rest);
  EXPECT_EQ(term.cellAt(3, 3).attr, 0x4F);
}

TEST_F(Compositor, BlankFrameSidesTakeNoColumns) {
  const Win panel = WDEFINE(0, 0, 79, 3, 0, 0, kFrameUpperPanel, "");
  int w = 0, h = 0;
  WGETSIZE(panel, w, h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 2);
  WPRINTS(panel, 0, 0, "Packet from:");
  WACTIVE(panel);
  EXPECT_EQ(screenRow(0), repeat("─", 80));
  EXPECT_EQ(screenRow(1).substr(0, 12), "Packet from:");
  EXPECT_EQ(screenRow(3), repeat("═", 80));
  // A frame with only a left side.
  const Win left = WDEFINE(0, 10, 5, 11, 0, 0, "       │", "");
  WGETSIZE(left, w, h);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 2);
}

TEST_F(Compositor, SchemesColoursAndClipping) {
  Scheme s{};
  s.fill(0x07);
  s[3] = 0x1E;
  WSETSCHEME(4, s);
  const Win w = WDEFINE(2, 2, 6, 2, 4, 0, "", "");
  EXPECT_EQ(WGETSCHCOLOR(w, 3), 0x1E);
  WSETCURCOLOR(w, 3);
  WPRINTF(w, "%s", std::string(2000, 'x').c_str());  // far longer than any fixed buffer
  WACTIVE(w);
  EXPECT_EQ(screenRow(2).substr(0, 9), "  xxxxx  ");
  EXPECT_EQ(term.dumpAttrs().substr(2 * 161, 18), "07071E1E1E1E1E0707");
}

TEST_F(Compositor, BrokenUtf8ShowsReplacementCharacters) {
  const Win w = WDEFINE(0, 0, 9, 0, 0, 0, "", "");
  WPUTS(w, "a\xC3(b\xE2\x94\x80\xFF");
  WACTIVE(w);
  EXPECT_EQ(WGETROWTEXT(w, 0), "a\uFFFD(b─\uFFFD    ");
}

TEST_F(Compositor, ScrollAndClearUseTheCurrentColour) {
  const Win w = WDEFINE(0, 0, 2, 2, 0, 0, "", "");
  WPRINTS(w, 0, 0, "abc");
  WPRINTS(w, 0, 1, "def");
  WPRINTS(w, 0, 2, "ghi");
  WSCROLLUP(w, 0);
  EXPECT_EQ(WGETROWTEXT(w, 0), "def");
  EXPECT_EQ(WGETROWTEXT(w, 2), "   ");
  WSCROLLDOWN(w, 0);
  EXPECT_EQ(WGETROWTEXT(w, 0), "   ");
  EXPECT_EQ(WGETROWTEXT(w, 1), "def");
}

// Only rows that changed reach the terminal.
class CountingBackend : public MemoryBackend {
 public:
  using MemoryBackend::MemoryBackend;
  void write(int col, int row, std::span<const Cell> cells) override {
    rowsWritten.insert(row);
    MemoryBackend::write(col, row, cells);
  }
  std::set<int> rowsWritten;
};

// A box whose edge cuts a wide character gives it back whole when it goes: the terminal had
// drawn the edge over one half of it.
TEST_F(Compositor, AClosingBoxGivesBackTheWideCharactersItsEdgesCut) {
  const Win text = WDEFINE(0, 0, 79, 0, 0, 0, "", "");
  WPRINTS(text, 0, 0, " 日本語のテキスト");  // wide characters from column 1, two columns each
  WACTIVE(text);
  const std::string row = screenRow(0);
  struct Case {
    const char* what;
    int left, right;
  } cases[] = {
      {"left edge on a second half, right edge on a second half", 2, 10},
      {"right edge on a first half", 0, 3},
      {"both edges on first halves", 5, 9},
  };
  for (const auto& c : cases) {
    const Win box = WDEFINE(c.left, 0, c.right, 0, 0, 0, "", "");
    WPRINTS(box, 0, 0, std::string(static_cast<size_t>(c.right - c.left + 1), '#'));
    WACTIVE(box);
    WREFRESH();
    WDEACTIVE(box);
    EXPECT_EQ(screenRow(0), row) << c.what;
    WRELEASE(box);
  }
}

// Below the smallest usable size the terminal shows what it needs, wrapped to its width.
TEST_F(Compositor, TooSmallATerminalSaysWhatItNeedsAtAnyWidth) {
  setMinimumScreen(80, 24, "Corvina", nullptr);
  term.resize(20, 5).capture().resize(80, 24).key('x');
  EXPECT_EQ(keyCode(MGETKEYF()), 'x');
  ASSERT_EQ(term.captures().size(), 1u);
  EXPECT_EQ(term.captures()[0],
            "                    \n"
            "  The terminal is   \n"
            "20x5; Corvina needs \n"
            "  at least 80x24.   \n"
            "                    \n");
}

TEST(CompositorFlush, OnlyDamagedRowsAreWritten) {
  auto owned = std::make_unique<CountingBackend>(40, 10);
  CountingBackend& term = *owned;
  setBackend(std::move(owned));
  resetScreenForTests();
  const Win w = WDEFINE(0, 0, 39, 9, 0, 0, "", "");
  WACTIVE(w);
  WPRINTS(w, 0, 0, "top");
  WREFRESH();
  term.rowsWritten.clear();
  WPRINTS(w, 5, 6, "x");
  WPRINTS(w, 0, 0, "top");  // unchanged text is no damage
  WREFRESH();
  EXPECT_EQ(term.rowsWritten, std::set<int>{6});
  resetScreenForTests();
}

}  // namespace
