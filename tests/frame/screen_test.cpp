// The main screen's windows, the key bar and the list accessors.
#include "frame/screen.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "support/screen_fixture.h"

namespace {

using frame::screen;

// One parameter set: the terminal size and whether the quick view panel is shown.
struct Layout {
  int columns, rows;
  bool quickView;
};

class FrameScreen : public testsupport::ScreenTest, public ::testing::WithParamInterface<Layout> {
 protected:
  // The base is built with the parameter before this class's own body runs. That works because
  // GetParam() is static and gtest sets the parameter before it constructs the test.
  FrameScreen() : testsupport::ScreenTest(GetParam().columns, GetParam().rows) {
    config::live() = config::defaults();
    frame::program().quickView = GetParam().quickView;
    frame::buildScreen();
  }
  ~FrameScreen() override {
    // The switch lives in the shared program state, so it goes back to true for the tests that
    // follow a run without the quick view.
    frame::program().quickView = true;
    frame::screen() = frame::Screen{};  // the windows die with the test
  }
};

TEST_P(FrameScreen, Geometry) {
  const Layout l = GetParam();
  const frame::Screen& s = screen();
  const int W = l.columns, H = l.rows;
  ASSERT_EQ(s.W, W);
  ASSERT_EQ(s.H, H);
  EXPECT_EQ(s.listWindowSize.width, W);
  // The quick view takes its five rows from the list: at 25 rows the list has 12 with it and 17
  // without.
  EXPECT_EQ(s.listWindowSize.height, l.quickView ? H - 13 : H - 8);
  EXPECT_EQ(s.subjectBarSize.width, W);  // panels have no sides
  EXPECT_EQ(s.subjectBarSize.height, 1);
  EXPECT_EQ(s.quickViewPanelSize.height, 5);
  EXPECT_EQ(s.headerPanelSize.height, 2);
  EXPECT_EQ(s.viewerTextSize.height, H - 7);
  EXPECT_EQ(s.fileListWindowSize.height, H - 8);
  EXPECT_EQ(s.errorBoxSize.width, 69);
  EXPECT_EQ(s.confirmBoxSize.width, 49);
  // The column stays 32 from the right edge until it reaches 64: 80 columns give 48, and 132 give
  // 64, not 100.
  EXPECT_EQ(s.dataTimeColumn, std::min(W - 32, 64));

  // Built windows are not visible until they are activated, so each one whose text is checked
  // below is brought up first. The quick view panel is activated only in the layouts that show it.
  toolkit::WACTIVE(s.headerPanel);
  toolkit::WACTIVE(s.listWindow);
  toolkit::WACTIVE(s.subjectBar);
  if (l.quickView) toolkit::WACTIVE(s.quickViewPanel);
  toolkit::WACTIVE(s.keyBarWindow);
  frame::paintKeyBar(&frame::keyBars().listKeyBar);
  EXPECT_EQ(screenRow(1).substr(0, 12), "Packet from:");
  EXPECT_EQ(screenRow(2).substr(0, 12), "Packet to  :");
  EXPECT_EQ(screenRow(1).substr(static_cast<size_t>(s.dataTimeColumn), 10), "Data/Time:");
  EXPECT_EQ(screenRow(2).substr(static_cast<size_t>(s.dataTimeColumn), 10), "Password :");
  // The subject bar sits above the quick view (rows H-9 .. H-7) or right above the key bar.
  const int subjectRow = l.quickView ? H - 8 : H - 3;
  EXPECT_EQ(screenRow(subjectRow).substr(0, 5), "Subj:") << screenText();
  EXPECT_EQ(screenRow(subjectRow - 1).substr(0, 3), "═") << screenText();
  EXPECT_EQ(screenRow(subjectRow + 1).substr(0, 3), "─") << screenText();
  // The ten slots of eight columns fill exactly 80; on a wider screen the rest of the row is not
  // compared.
  EXPECT_EQ(screenRow(H - 1).substr(0, 80),
            "1Help   2Save   3Load   4Edit   5Copy   6Move   7Search 8Delete 9Setup  10Exit  ");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameScreen,
                         ::testing::Values(Layout{80, 25, true}, Layout{80, 25, false}, Layout{132, 43, true},
                                           Layout{132, 43, false}));

class FrameScreen80 : public testsupport::ScreenTest {
 protected:
  FrameScreen80() {
    config::live() = config::defaults();
    frame::program().quickView = true;
    frame::buildScreen();
    toolkit::WACTIVE(screen().keyBarWindow);
  }
  ~FrameScreen80() override { frame::screen() = frame::Screen{}; }
  // The refresh brings pending output to the terminal before its attributes are dumped. The dump
  // ends with a newline, so the last row lies between the final two newlines, and each column is
  // two hex digits, which is why attrAt() doubles the column.
  std::string keyBarAttrs() {
    toolkit::WREFRESH();
    const std::string all = term.dumpAttrs();
    const size_t end = all.rfind('\n');
    const size_t start = all.rfind('\n', end - 1) + 1;
    return all.substr(start, end - start);
  }
  std::string attrAt(const std::string& row, int column) {
    return row.substr(static_cast<size_t>(column) * 2, 2);
  }
};

TEST_F(FrameScreen80, KeyBarColoursOfEnabledDisabledAndEmptySlots) {
  // A copy, so that emptying a label leaves the shared key bar untouched. Slots are eight columns
  // wide: index 6 has its number in column 48 and its label in 49 to 54.
  frame::KeyBar bar = frame::keyBars().listKeyBar;  // F2 "Save  " starts disabled
  bar[6].label.clear();
  frame::paintKeyBar(&bar);
  const std::string attrs = keyBarAttrs();
  const toolkit::Scheme& scheme = config::live().colorSchemes[4];
  auto hex = [](std::uint8_t a) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", a);
    return std::string(b);
  };
  EXPECT_EQ(attrAt(attrs, 0), hex(scheme[1]));   // key number
  EXPECT_EQ(attrAt(attrs, 1), hex(scheme[5]));   // "Help  " enabled
  EXPECT_EQ(attrAt(attrs, 9), hex(scheme[7]));   // "Save  " disabled
  EXPECT_EQ(attrAt(attrs, 49), hex(scheme[5]));  // empty slot: blanks in the enabled colour
  // If the two colours were equal, the checks above could not tell an enabled key from a disabled
  // one.
  EXPECT_NE(scheme[5], scheme[7]);
  EXPECT_EQ(screenRow(24).substr(49, 6), "      ");
}

// The bar is painted with labels first, so the second call has to blank them out and not merely
// leave them undrawn.
TEST_F(FrameScreen80, EmptyKeyBarKeepsTheNumbers) {
  frame::paintKeyBar(&frame::keyBars().listKeyBar);
  frame::paintKeyBar(nullptr);
  EXPECT_EQ(screenRow(24),
            "1       2       3       4       5       6       7       8       9       10      ");
}

// The counter behind "Scanning:" as "%4u" prints it, every fifth message (1 for the first).
TEST_F(FrameScreen80, ScanCounterCountsEveryFifthMessage) {
  toolkit::WACTIVE(screen().scanWindow);
  auto& reporter = frame::screenReporter();
  // The cases run in rising order on the same window. A count of 7 still shows 5, as it is no
  // multiple of five. From 123455 on the number is wider than its four places and pushes the blank
  // behind it to the right instead of being cut.
  const struct {
    std::size_t count;
    const char* shown;
  } cases[] = {{0, "Scanning:     1 "},     {5, "Scanning:     5 "},       {7, "Scanning:     5 "},
               {40, "Scanning:    40 "},    {9995, "Scanning:  9995 "},    {123455, "Scanning:  123455 "},
               {1000000, "Scanning:  1000000 "}};
  for (const auto& c : cases) {
    reporter.progress(c.count);
    EXPECT_NE(screenRow(10).find(c.shown), std::string::npos) << c.count << ": " << screenRow(10);
  }
  toolkit::WDEACTIVE(screen().scanWindow);
}

// The scan window is taken down before the overwrite box comes up, because both have text on row
// 10 and the checks must not read one for the other.
TEST_F(FrameScreen80, ScanAndOverwriteBoxTexts) {
  toolkit::WACTIVE(screen().scanWindow);
  EXPECT_NE(screenRow(10).find("Scanning:"), std::string::npos) << screenText();
  EXPECT_NE(screenRow(7).find("Please Wait"), std::string::npos) << screenText();
  toolkit::WDEACTIVE(screen().scanWindow);
  toolkit::WACTIVE(screen().overwriteBox);
  EXPECT_NE(screenRow(8).find("The following file exist"), std::string::npos) << screenText();
  EXPECT_NE(screenRow(10).find("Do you wish to write over the old file?"), std::string::npos) << screenText();
}

// The message state is global, so whatever earlier tests left is freed first. With two entries
// added, messageAt() gives "second" for 1 and "first" for 2, and a number past the end stays on
// "first"; only an empty list gives nullptr. textLineAt() counts from 0 and does return nullptr
// past the end.
TEST(FrameLists, AccessorsPastTheEnd) {
  frame::screen() = frame::Screen{};  // no windows: the state alone
  fido::MessageListState& st = fido::state();
  frame::freeMessageList();
  frame::freeTextLines();
  EXPECT_EQ(frame::messageAt(0), nullptr);
  for (const char* subject : {"first", "second"}) {
    auto e = std::make_unique<fido::MessageEntry>();
    e->subject = subject;
    st.addEntry(std::move(*e));
  }
  st.textLines.push_back({fido::kClassText, "only line"});
  EXPECT_EQ(frame::messageAt(1)->subject, "second");
  EXPECT_EQ(frame::messageAt(2)->subject, "first");
  EXPECT_EQ(frame::messageAt(1000)->subject, "first");
  EXPECT_EQ(frame::textLineAt(0)->text, "only line");
  EXPECT_EQ(frame::textLineAt(1), nullptr);
  toolkit::List list;
  EXPECT_EQ(frame::listNodeAt(list, 0), nullptr);

  // Every field is given a value other than its cleared one, so each check below fails if its
  // field is skipped. currentMessage refers to an entry of the list being emptied and so has to be
  // reset with it, and reopenRequested is cleared too although it is kept in program() and not in
  // this state.
  st.markedCount = 2;
  st.packetDamaged = st.readOnly = true;
  st.currentMessage = st.messageList[0];
  frame::program().reopenRequested = true;
  frame::clearFileState();
  EXPECT_EQ(st.messageCount(), 0u);
  EXPECT_EQ(st.textLineCount(), 0u);
  EXPECT_EQ(st.currentMessage, nullptr);
  EXPECT_EQ(st.markedCount, 0u);
  EXPECT_FALSE(st.packetDamaged || st.readOnly || frame::program().reopenRequested);
}

}  // namespace
