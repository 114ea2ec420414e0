// The list and the viewer follow the terminal's size: after a resize the screen is the one a start
// at the new size would have shown, with the same cursor, top line and marks.
#include <gtest/gtest.h>

#include "fido/store.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "msglist/viewer.h"
#include "msglist_fixture.h"
#include "toolkit/keys.h"

namespace msglisttest {
namespace {

namespace keys = toolkit::keys;

struct Size {
  int columns, rows;
};

class ScreenResize : public MsgListTest {
 protected:
  void fill(int count, int textLines) {
    auto& st = fido::state();
    st.heldStore = fido::packetStore();
    for (int i = 0; i < count; ++i)
      add("Sender " + std::to_string(i), "All", "Subject " + std::to_string(i), i % 2 ? "AREA.ONE" : "");
    for (int i = 0; i < textLines; ++i) st.textLines.push_back({fido::kClassText, "line " + std::to_string(i)});
    if (count > 3) {
      st.messageList[3]->mark = '*';
      st.markedCount = 1;
    }
  }
  // The screen and colours of a run started at size and driven by keys, at its capture point.
  std::pair<std::string, std::string> fresh(Size size, bool quickView, const std::vector<std::uint32_t>& keys,
                                            bool viewer) {
    start(size.columns, size.rows, quickView);
    fill(40, 60);
    term->keys(keys).capture();
    std::string attrs;
    runUntilCapture(viewer, attrs);
    return {term->captures().back(), attrs};
  }
  void runUntilCapture(bool viewer, std::string& attrs) {
    // The capture step is the script's last: the key read after it ends the run.
    try {
      if (viewer)
        (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
      else
        (void)msglist::runMessageList("/mail/in/0001.pkt");
    } catch (const toolkit::ScriptExhausted&) {
    }
    attrs = term->dumpAttrs();
  }
};

// Sizes in turn: 80x24, then 132x43, then 80x25 (each compared with a start at that size).
TEST_F(ScreenResize, ListAndViewerMatchAStartAtTheNewSize) {
  const std::vector<Size> sizes = {{80, 24}, {132, 43}, {80, 25}};
  for (const bool viewer : {false, true}) {
    for (const bool quickView : {true, false}) {
      // Moves before the resizes: the list cursor to message 6, the viewer's page down a little.
      const std::vector<std::uint32_t> moves =
          viewer ? std::vector<std::uint32_t>{keys::Down, keys::Down, keys::Down}
                 : std::vector<std::uint32_t>{keys::Down, keys::Down, keys::Down, keys::Down, keys::Down};
      for (size_t last = 1; last < sizes.size(); ++last) {
        SCOPED_TRACE(::testing::Message() << (viewer ? "viewer" : "list") << " quick view " << quickView
                                          << " ending at " << sizes[last].columns << "x" << sizes[last].rows);
        const auto expected = fresh(sizes[last], quickView, moves, viewer);

        start(sizes[0].columns, sizes[0].rows, quickView);
        fill(40, 60);
        term->keys(moves);
        for (size_t i = 1; i <= last; ++i) term->resize(sizes[i].columns, sizes[i].rows);
        term->capture();
        std::string attrs;
        runUntilCapture(viewer, attrs);
        expectScreen(term->captures().back(), trimRows(expected.first));
        EXPECT_EQ(attrs, expected.second);
      }
    }
  }
}

// Every form and box opened from the list or the viewer, with something typed into it, then a
// resize: its layout, the key bar and the cursor are those of the same keys at the new size.
TEST_F(ScreenResize, OpenFormsAndBoxesMatchAnOpenAtTheNewSize) {
  const auto text = [](std::string_view t) {
    std::vector<std::uint32_t> out;
    for (char c : t) out.push_back(toolkit::keyForChar(static_cast<unsigned char>(c)));
    return out;
  };
  const auto join = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> keys;
  };
  const Case cases[] = {
      {"header editor", join({keys::F4, keys::End}, {'9', keys::Tab, keys::Tab, keys::Tab})},
      {"search", join({keys::F7}, text("fox"))},
      {"select", join({'+', keys::Tab}, text("Sender"))},
      {"setup", {keys::F9, keys::Tab, keys::Tab}},
      {"sort", {'s'}},
      {"help", {keys::F1}},
      {"information", {'i'}},
      {"copy: marked or current", {keys::F5}},
      {"viewer search", join({keys::Enter, keys::F7}, text("line"))},
      {"attribute editor", {keys::Enter, keys::AltC, keys::Tab}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto expected = fresh({100, 30}, true, c.keys, false);
    const auto expectedCursor = term->capturedCursors().back();

    start(80, 25, true);
    fill(40, 60);
    term->keys(c.keys).resize(100, 30).capture();
    std::string attrs;
    runUntilCapture(false, attrs);
    expectScreen(term->captures().back(), trimRows(expected.first));
    EXPECT_EQ(term->capturedCursors().back(), expectedCursor);
  }
}

TEST_F(ScreenResize, CtrlLSendsEveryCellAgain) {
  start();
  fill(5, 0);
  term->key(keys::CtrlL).capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  EXPECT_EQ(term->redraws(), 1);
  EXPECT_NE(term->captures()[0].find("Subj: Subject 0"), std::string::npos);
}

// The mouse: a wheel notch moves three lines, a click puts the cursor on the line, a double click
// opens it in the viewer, a click on "10Exit" is F10; the viewer's text scrolls by the wheel.
TEST_F(ScreenResize, MouseWheelClickDoubleClickAndKeyBar) {
  using Kind = toolkit::MouseEvent::Kind;
  start();
  fill(40, 60);
  frame::useMouse(true);
  term->mouse(Kind::WheelDown, 10, 8).capture();    // rows 4.. hold messages 1..
  term->mouse(Kind::Click, 10, 9).capture();        // the sixth row: message 6
  term->mouse(Kind::DoubleClick, 10, 5).capture();  // message 2 in the viewer
  term->key(keys::Esc).mouse(Kind::Click, 75, 24);  // "10Exit"
  EXPECT_EQ(msglist::runMessageList("/mail/in/0001.pkt").key(), 27);
  EXPECT_TRUE(term->scriptDone());
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NE(row(c[0], 17).find("Subj: Subject 3"), std::string::npos) << c[0];
  EXPECT_NE(row(c[1], 17).find("Subj: Subject 5"), std::string::npos) << c[1];
  EXPECT_EQ(row(c[2], 1).substr(0, 10), "Msg : 2 - ") << c[2];

  start();
  fill(1, 60);
  term->mouse(Kind::WheelDown, 10, 10).capture().mouse(Kind::WheelUp, 10, 10).capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(row(term->captures()[0], 6).substr(0, 6), "line 3");
  EXPECT_EQ(row(term->captures()[1], 6).substr(0, 6), "line 0");
  toolkit::setClickMapper(nullptr);
}

}  // namespace
}  // namespace msglisttest
