// The help viewer and the shipped help file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "support/screen_fixture.h"
#include "toolkit/status.h"

namespace {

using V = std::vector<std::string>;

// Each test writes its own help file and points the program at it. The process id in the name
// keeps test programs running at the same time from overwriting each other's file.
class FrameHelp : public testsupport::ScreenTest {
 protected:
  FrameHelp() {
    path = (std::filesystem::temp_directory_path() / ("corvina-help-" + std::to_string(getpid()) + ".hlp"))
               .string();
    config::live() = config::defaults();
    frame::buildScreen();
    frame::program().helpPath = path;
  }
  ~FrameHelp() override {
    std::filesystem::remove(path);
    frame::screen() = frame::Screen{};  // the windows die with the test
  }
  // Binary mode keeps CR LF and bare LF exactly as given. The stream is a temporary, so the file
  // is flushed and closed when the statement ends, before anything reads it.
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  frame::HelpTopic read(const std::string& topic) {
    bool opened = false;
    frame::HelpTopic t = frame::readHelpTopic(path, topic, opened);
    EXPECT_TRUE(opened);
    return t;
  }
  static std::string row(const std::string& screen, int r) {
    size_t start = 0;
    for (int i = 0; i < r; ++i) start = screen.find('\n', start) + 1;
    return screen.substr(start, screen.find('\n', start) - start);
  }
  std::string path;
};

// A topic starts at a line whose first word, from column 1 and in any case, is its name; the rest
// of that line is the title. The indented "PktSelect" therefore starts nothing, and the text ahead
// of the first header belongs to no topic.
TEST_F(FrameHelp, TopicRules) {
  write(
      "comment line\n"
      "Other Other title\n"
      " PktSelect indented is no header\n"
      "End\n"
      "pktselect  Message list \n"
      " line one\n"
      "pktselect is text here\n"
      "End \n"
      "PKTSELECT\n"
      "\tlast\n"
      "end\n"
      "after\n");
  const frame::HelpTopic t = read("PktSelect");
  // A body line that names the topic again is shown and re-titles the window (a bare name keeps
  // the title it has).
  EXPECT_EQ(t.title, "is text here");
  // Only a line that is exactly "End", in any case, closes the topic. "End " with a trailing blank
  // is body text, while "end" stops the reading before "after". Leading blanks and tabs are kept.
  EXPECT_EQ(t.lines, (V{" line one", "pktselect is text here", "End ", "PKTSELECT", "\tlast"}));
  EXPECT_EQ(read("Other").title, "Other title");
  // An unknown topic is not an open failure: read() still expects the file to have opened, and
  // only the lines are empty.
  EXPECT_TRUE(read("Missing").lines.empty());
}

// The CR of each line end is removed and an empty line is kept. A line is cut into pieces of 126,
// so 300 characters give 126 + 126 + 48. Without an "End" the topic runs to the end of the file.
TEST_F(FrameHelp, UntitledCrLfNoEndAndLongLines) {
  const std::string longLine(300, 'x');
  write("Setup\r\nfirst\r\n\r\n" + longLine + "\r\nlast");
  const frame::HelpTopic t = read("SETUP");
  EXPECT_EQ(t.title, "");
  EXPECT_EQ(t.lines,
            (V{"first", "", std::string(126, 'x'), std::string(126, 'x'), std::string(48, 'x'), "last"}));
  // Starts as true so that the check proves readHelpTopic() clears the flag itself when the file
  // can't be opened.
  bool opened = true;
  frame::readHelpTopic(path + ".none", "Setup", opened);
  EXPECT_FALSE(opened);
  frame::program().helpPath = path + ".none";
  EXPECT_EQ(frame::showHelp("Setup"), toolkit::kOpenFailed);
}

// The window is as tall as the text plus its frame: three lines take rows 11 to 13 and the frame
// rows 10 and 14. The blank rows 9 and 15 prove that it is no taller. The "+ 3" in the comparisons
// is the UTF-8 length of one frame character, since substr() counts bytes.
TEST_F(FrameHelp, ThreeLineTopicGivesFiveRowWindow) {
  write("TreeView File browser\none\ntwo\nthree\nEnd\n");
  const std::string before = screenText();
  term.capture().key(toolkit::keys::Esc);
  EXPECT_EQ(frame::showHelp("treeview"), 0);
  const std::string& s = term.captures().at(0);
  // Rows H/2 - 1 - 1 = 10 to H/2 + 1 + 1 = 14, columns W/2 - 35 = 5 to W/2 + 34 = 74.
  EXPECT_EQ(row(s, 10).substr(0, 5 + 3), "     ┌") << s;
  EXPECT_NE(row(s, 10).find(" File browser "), std::string::npos) << s;
  EXPECT_NE(row(s, 11).find("one"), std::string::npos) << s;
  EXPECT_NE(row(s, 13).find("three"), std::string::npos) << s;
  EXPECT_EQ(row(s, 14).substr(0, 5 + 3), "     ╘") << s;
  EXPECT_EQ(row(s, 9).find_first_not_of(' '), std::string::npos) << s;
  EXPECT_EQ(row(s, 15).find_first_not_of(' '), std::string::npos) << s;
  EXPECT_EQ(screenText(), before);
}

TEST_F(FrameHelp, UntitledWindowHasNoTitle) {
  write("ArcView\nonly\nEnd\n");
  term.capture().key(toolkit::keys::Esc);
  EXPECT_EQ(frame::showHelp("ArcView"), 0);
  const std::string top = row(term.captures().at(0), 11);  // one line: rows 11 to 13
  // Any letter in the top row would be a title. The search compares bytes, so the set stands for
  // the bytes that make up the blank and the frame characters.
  EXPECT_EQ(top.find_first_not_of(" ┌─╖"), std::string::npos) << term.captures().at(0);
}

TEST_F(FrameHelp, LongTopicFillsHMinus8RowsAndScrolls) {
  std::string text = "Corvina Viewer\n";
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  write(text + "End\n");
  term.capture().key(toolkit::keys::End).capture().key(toolkit::keys::Esc);
  EXPECT_EQ(frame::showHelp("Corvina"), 0);
  const std::string& first = term.captures().at(0);
  // 17 list rows: frame rows 12 - 8 - 1 = 3 and 12 + 8 + 1 = 21.
  EXPECT_NE(row(first, 3).find("┌"), std::string::npos) << first;
  EXPECT_NE(row(first, 4).find("line 1 "), std::string::npos) << first;
  EXPECT_NE(row(first, 20).find("line 17 "), std::string::npos) << first;
  EXPECT_NE(row(first, 21).find("╘"), std::string::npos) << first;
  const std::string& last = term.captures().at(1);
  EXPECT_NE(row(last, 20).find("line 30 "), std::string::npos) << last;
  EXPECT_NE(row(last, 4).find("line 14 "), std::string::npos) << last;
}

// A resize gives the window the place and height of the new size: at 132x43, 35 list rows on
// rows 21 - 17 - 1 to 21 + 17 + 1, from column 66 - 35.
TEST_F(FrameHelp, FollowsAResize) {
  std::string text = "Setup Setup help\n";
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  write(text + "End\n");
  term.key(toolkit::keys::Down).resize(132, 43).capture().key(toolkit::keys::Esc);
  EXPECT_EQ(frame::showHelp("Setup"), 0);
  const std::string& s = term.captures().at(0);
  EXPECT_EQ(row(s, 3).substr(0, 31 + 3), std::string(31, ' ') + "┌") << s;
  EXPECT_NE(row(s, 3).find(" Setup help "), std::string::npos) << s;
  EXPECT_NE(row(s, 4).find("line 0"), std::string::npos) << s;
  EXPECT_NE(row(s, 38).find("line 34"), std::string::npos) << s;
  EXPECT_EQ(row(s, 39).substr(0, 31 + 3), std::string(31, ' ') + "╘") << s;
}

// A topic without lines and a topic not in the file both return 0 without opening a window, unlike
// a file that can't be opened, which returns kOpenFailed.
TEST_F(FrameHelp, EmptyOrMissingTopicShowsNothing) {
  write("Setup\nEnd\n");
  const std::string before = screenText();
  EXPECT_EQ(frame::showHelp("Setup"), 0);  // the script is empty: a key read would throw
  EXPECT_EQ(frame::showHelp("PktSelect"), 0);
  EXPECT_EQ(screenText(), before);
}

// Checks the real help file from the source tree, so it needs no screen. A renamed or emptied
// topic fails here instead of giving a user a help key that shows nothing.
TEST(FrameHelpFile, EveryScreenHasItsTopic) {
  const std::string shipped = std::string(CORVINA_SOURCE_DIR) + "/data/corvina.hlp";
  for (const char* topic : {"PktSelect", "Corvina", "EditPktHeader", "ArcView", "TreeView", "Setup"}) {
    bool opened = false;
    const frame::HelpTopic t = frame::readHelpTopic(shipped, topic, opened);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(t.title.empty()) << topic;
    EXPECT_GE(t.lines.size(), 5u) << topic;
    // The window spans columns 5 to 74 including its frame, which leaves 68 for text.
    for (const std::string& line : t.lines)
      EXPECT_LE(line.size(), 68u) << topic << ": " << line;  // window width
  }
}

}  // namespace
