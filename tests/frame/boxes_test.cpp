// Path display, command templates and the message boxes.
#include "frame/boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "app/entry.h"
#include "config/config.h"
#include "dialogs/setup.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "support/packet_builder.h"
#include "support/screen_fixture.h"
#include "toolkit/strings.h"

namespace {

using frame::expandTemplate;
using frame::shortenPath;

// Widths here are total lengths to fit into, and whole leading directories give way to "...",
// never part of a name. At 20 the 24-character path becomes "/.../in/0001.pkt" (16), because
// keeping "mail" as well would need 21. At 23 "/.../u/mail/in/0001.pkt" fits exactly. A drive
// prefix such as "C:" stays in front.
TEST(FrameShortenPath, Cases) {
  struct Case {
    const char* path;
    size_t width;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/u/mail/in/0001.pkt", 20, "/.../in/0001.pkt"},
      {"/home/u/mail/in/0001.pkt", 24, "/home/u/mail/in/0001.pkt"},  // fits: unchanged
      {"/home/u/mail/in/0001.pkt", 23, "/.../u/mail/in/0001.pkt"},
      {"C:/MAIL/IN/NET/0001.PKT", 22, "C:/.../IN/NET/0001.PKT"},
      {"C:/MAIL/IN/NET/0001.PKT", 20, "C:/.../NET/0001.PKT"},
      {"/a/b/c/d/e/averyveryverylongname.pkt", 10, "/.../averyveryverylongname.pkt"},  // as far as it got
      {"averyveryverylongname.pkt", 5, "averyveryverylongname.pkt"},                   // no separator
      {"/a/b", 2, "/a/b"},  // "/.../b" would be longer than the path itself
      {"", 0, ""},
      {"/", 0, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " @" + std::to_string(c.width));
    EXPECT_EQ(shortenPath(c.path, c.width), c.expected);
  }
}

// Sweeps every width from 0 to one past the path's length, so both sides of the "already fits"
// limit are hit. The paths are the awkward ones: doubled and trailing separators, no leading
// separator, and one that already holds "/.../". A result longer than its input would defeat the
// purpose, and a loop that stopped making progress would hang the test here.
TEST(FrameShortenPath, EndsAndNeverGrowsForAnyWidth) {
  for (const char* path :
       {"/x", "//", "///a//b///", "/.../a/b", "a/b/c/d/e/f", "/home/user/mail/in/0001.pkt"}) {
    const std::string p = path;
    for (size_t w = 0; w <= p.size() + 1; ++w) {
      const std::string s = shortenPath(p, w);
      EXPECT_LE(s.size(), p.size()) << p << " @" << w;
      if (p.size() <= w) {
        EXPECT_EQ(s, p);
      }
    }
  }
}

// The letters a, f, d and t work in either case, and both d and t give the target. For n and e the
// case matters: %N is the file name without its directory, %n drops the last extension and %e is
// that extension with its dot, so "name.tar.gz" splits into "name.tar" and ".gz". Before any other
// character the '%' is dropped and the character stays, which is also how "%%" gives "%".
TEST(FrameExpandTemplate, Placeholders) {
  struct Case {
    const char* templ;
    const char* archive;
    const char* file;
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"unarj e %a %t/%N", "X.ARJ", "DIR/MAIL.PKT", "/tmp", "unarj e X.ARJ /tmp/MAIL.PKT"},
      {"%A|%F|%D|%T|%d", "a", "dir/f.x", "t", "a|dir/f.x|t|t|t"},
      {"%N|%n|%e", "", "/in/name.tar.gz", "", "name.tar.gz|name.tar|.gz"},
      {"%n|%e", "", "README", "", "README|"},
      {"100%%", "", "", "", "100%"},
      {"a%xb", "", "", "", "axb"},
      {"%E", "", "f.e", "", "E"},           // not a placeholder
      {"less %f%", "", "f", "", "less f"},  // a lone '%' at the end takes nothing
      {"%", "", "", "", ""},
      {"", "a", "f", "t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(expandTemplate(c.templ, c.archive, c.file, c.target), c.expected);
  }
}

// The fifth argument is applied to each inserted value, not to the template text around it. An
// empty archive therefore still yields '' and keeps its place as an argument, where plain
// insertion would let the following words move up by one.
TEST(FrameExpandTemplate, QuotesEveryInsertedValue) {
  const std::string name = "it's a file;$(echo x).txt";
  EXPECT_EQ(expandTemplate("view %f %a %d", "", name, "/tmp/my dir", toolkit::shellQuote),
            "view 'it'\\''s a file;$(echo x).txt' '' '/tmp/my dir'");
  // Each placeholder is quoted by itself, giving 'it'\''s' followed directly by '.x'. The shell
  // joins adjacent quoted pieces, so the two still form the single word it's.x.
  EXPECT_EQ(expandTemplate("%n%e", "", "d/it's.x", "", toolkit::shellQuote), "'it'\\''s''.x'");
  // The shell gets each value back as one word, whatever it holds.
  const std::string command =
      expandTemplate("printf '[%%s]' %N %t", "", "in/" + name, "a b", toolkit::shellQuote);
  // Runs the command through a real shell. The template's %% has become a single %, so the shell's
  // printf sees '[%s]' and repeats that format for each argument. The brackets thus show where
  // each word starts and ends: a value split at a blank would give extra pairs, and an executed
  // $(echo x) would change the text.
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 256> buf{};
  const size_t n = std::fread(buf.data(), 1, buf.size(), p);
  pclose(p);
  EXPECT_EQ(std::string(buf.data(), n), "[" + name + "][a b]");
}

TEST(FrameErrorBox, DisplayLinesAndRows) {
  using V = std::vector<std::string>;
  EXPECT_EQ(frame::splitDisplayLines("one line", 69), V{"one line"});
  EXPECT_EQ(frame::splitDisplayLines("first\nsecond\n", 69), (V{"first", "second"}));  // last LF: no line
  EXPECT_EQ(frame::splitDisplayLines("a\n\nb", 69), (V{"a", "", "b"}));
  EXPECT_EQ(frame::splitDisplayLines("abcdefgh", 5), (V{"abcde", "fgh"}));  // no hyphen
  EXPECT_EQ(frame::splitDisplayLines("abcde\nf", 5), (V{"abcde", "f"}));
  EXPECT_EQ(frame::splitDisplayLines("äöüßé", 2), (V{"äö", "üß", "é"}));  // columns, not bytes
  // A full line ends behind its last blank or '/': no word or name of a path is cut.
  EXPECT_EQ(frame::splitDisplayLines("No message found in '/m/in/s3_cutblk.pkt'", 34),
            (V{"No message found in '/m/in/", "s3_cutblk.pkt'"}));
  EXPECT_EQ(frame::splitDisplayLines("one two three", 8), (V{"one two", "three"}));
  EXPECT_EQ(frame::splitDisplayLines("one two", 3), (V{"one", "two"}));
  const std::vector<std::vector<int>> rows = {{2}, {1, 3}, {1, 2, 3}, {1, 2, 3, 4}, {0, 1, 2, 3, 4}};
  for (size_t n = 1; n <= rows.size(); ++n)
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(frame::errorLineRow(n, i), rows[n - 1][i]) << n << "/" << i;
}

// The settings are assigned before buildScreen() because the window sizes depend on them. The
// destructor drops the windows while the ScreenTest base still exists, since a derived destructor
// runs before that of its base.
class FrameBoxes : public testsupport::ScreenTest {
 protected:
  FrameBoxes() {
    config::live() = config::defaults();
    frame::program().quickView = true;
    frame::buildScreen();
  }
  ~FrameBoxes() override { frame::screen() = frame::Screen{}; }  // the windows die with the test
  // Rows count from 0. The last row needs no newline, as substr() then takes the rest of the text.
  // r must be a row that exists: with no newline left, npos + 1 is 0 and the search would start
  // again at the top.
  static std::string row(const std::string& screen, int r) {
    size_t start = 0;
    for (int i = 0; i < r; ++i) start = screen.find('\n', start) + 1;
    return screen.substr(start, screen.find('\n', start) - start);
  }
};

TEST_F(FrameBoxes, ErrorOfOneLineSitsOnTheMiddleRow) {
  const std::string before = screenText();
  // The script has to be queued before the call, because showError() returns only after it has
  // read a key. The capture placed ahead of the key records the screen while the box is still up.
  term.capture().key(toolkit::keys::Enter);
  frame::showError("Can't open file '%s'", "x.pkt");
  ASSERT_EQ(term.captures().size(), 1u);
  const std::string& s = term.captures()[0];
  EXPECT_NE(row(s, 7).find("Error massage"), std::string::npos) << s;
  EXPECT_NE(row(s, 13).find(" Press any key ... "), std::string::npos) << s;
  EXPECT_NE(row(s, 10).find("Can't open file 'x.pkt'"), std::string::npos) << s;
  // The inside of the box covers screen rows 8 to 12, so row 2 of the inside is screen row 10. The
  // other four may hold only blanks and the frame.
  for (int r : {8, 9, 11, 12})
    EXPECT_EQ(row(s, r).find_first_not_of(" ║", 4), std::string::npos) << r << "\n" << s;
  EXPECT_EQ(screenText(), before);  // the box gave back what it covered
}

// With the inside starting at screen row 8, box rows 1 and 3 are screen rows 9 and 11. The key 'x'
// shows that the box closes on an ordinary character as well as on Enter.
TEST_F(FrameBoxes, ErrorOfTwoLinesUsesRowsOneAndThree) {
  term.capture().key('x');
  frame::showError("Unpacker return code: %ld\nCommand: '%s'", 2L, "unzip x");
  const std::string& s = term.captures().at(0);
  EXPECT_NE(row(s, 9).find("Unpacker return code: 2"), std::string::npos) << s;
  EXPECT_NE(row(s, 11).find("Command: 'unzip x'"), std::string::npos) << s;
}

// The 69 letters fill the box's width exactly, so "bcd" is the first text that no longer fits. It
// comes from the format string and follows an inserted value, which shows that the split is made
// on the finished message. The two resulting lines are placed like any other pair, on rows 9 and
// 11.
TEST_F(FrameBoxes, LongErrorIsContinuedOnTheNextRow) {
  term.capture().key(toolkit::keys::Esc);
  const std::string text(69, 'a');
  frame::showError("%sbcd", text.c_str());
  const std::string& s = term.captures().at(0);
  EXPECT_NE(row(s, 9).find(text), std::string::npos) << s;
  EXPECT_NE(row(s, 11).find("bcd"), std::string::npos) << s;
}

// A return of 0 means Ok. Enter alone accepts because Ok is selected at the start, Right moves the
// selection to Cancel, the letters answer directly, and Esc counts as Cancel.
TEST_F(FrameBoxes, ConfirmOkCancelEsc) {
  struct Case {
    std::vector<std::uint32_t> keys;
    bool ok;
  };
  const Case cases[] = {
      {{toolkit::keys::Enter}, true},
      {{'y'}, true},
      {{'N'}, false},
      {{toolkit::keys::Right, toolkit::keys::Enter}, false},
      {{toolkit::keys::Esc}, false},
  };
  for (const Case& c : cases) {
    term.capture().keys(c.keys);
    const int rc = frame::askConfirm("PKT header is changed.", "Update?");
    EXPECT_EQ(rc == 0, c.ok) << c.keys.front();
  }
  // Every pass of the loop added a capture; the first shows the box before any key, with both
  // lines and the buttons. In 80 columns the inside starts at 40 - 25 + 1 = 16, so Ok begins in
  // column 30 and Cancel in column 39.
  const std::string& s = term.captures().at(0);
  EXPECT_NE(row(s, 8).find("PKT header is changed."), std::string::npos) << s;
  EXPECT_NE(row(s, 9).find("Update?"), std::string::npos) << s;
  EXPECT_NE(row(s, 11).find("[ Ok ]   [ Cancel ]"), std::string::npos) << s;
  // Columns 14 and 23 of the box, whose inside starts at column W/2 - 25 + 1.
  EXPECT_EQ(row(s, 11).rfind(std::string(15, ' ') + "│" + std::string(14, ' ') + "[ Ok ]" +
                                 std::string(3, ' ') + "[ Cancel ]",
                             0),
            0u)
      << s;
  // Wider than the box: cut with a mark inside the frame, never over it.
  term.capture().keys({toolkit::keys::Esc});
  (void)frame::askConfirm("Line 12: '" + std::string(60, 'x') + "' is not in CP866", "Edit again?");
  // The text before the closing quote is already 70 characters, against 49 inside the box. The
  // mark must follow the x's, the tail with "CP866" must be gone, and the frame's right side must
  // still come after the mark.
  const std::string& wide = term.captures().back();
  const std::string line = row(wide, 8);
  EXPECT_NE(line.find(std::string(30, 'x') + "…"), std::string::npos) << wide;
  EXPECT_EQ(line.find("CP866"), std::string::npos) << wide;
  EXPECT_LT(line.find("…"), line.rfind("│")) << wide;
}

TEST_F(FrameBoxes, PleaseWaitComesAndGoes) {
  const std::string before = screenText();
  // This box reads no key and returns at once, so the live screen can be checked between the two
  // calls. The call with false has to put back exactly what the box covered.
  frame::showPleaseWait(true);
  EXPECT_NE(screenRow(10).find("Please wait ..."), std::string::npos) << screenText();
  frame::showPleaseWait(false);
  EXPECT_EQ(screenText(), before);
}

// While the screen is up, a configuration message is an error box, never text over the screen;
// a successful Shift-F9 says where it wrote, in the key bar row until the next key.
TEST_F(FrameBoxes, ConfigurationMessagesAndTheSaveNoteStayOnTheScreen) {
  toolkit::WACTIVE(frame::screen().keyBarWindow);
  frame::paintKeyBar(&frame::keyBars().listKeyBar);
  const std::string before = screenText();
  const toolkit::ReportTo onScreen(frame::screenReporter());  // as the program does once the screen is up
  term.capture().key(toolkit::keys::Enter);
  ::testing::internal::CaptureStdout();
  EXPECT_NE(config::writeConfigFile("/proc/no-such-dir/corvina.cfg"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(term.captures().at(0).find("\u25A0 Error create config file /proc/no-such-dir/corvina.cfg"),
            std::string::npos)
      << term.captures().at(0);
  EXPECT_EQ(screenText(), before);

  testsupport::TempDir dir;
  const std::string saved = frame::program().configPath;
  frame::program().configPath = dir.path() + "/corvina.cfg";
  dialogs::saveConfiguration();
  EXPECT_EQ(row(screenText(), 24).substr(0, 26), " Configuration written to ");
  EXPECT_NE(row(screenText(), 24).find(dir.path()), std::string::npos);
  term.key(toolkit::keys::F1);
  EXPECT_EQ(toolkit::keyCode(toolkit::MGETKEYF()), toolkit::keys::F1);  // the key acts as usual
  EXPECT_EQ(screenText(), before);
  frame::program().configPath = saved;
}

}  // namespace
