// The screen on a real terminal (tmux): it follows resizes, shows long scans, and says plainly
// when the terminal cannot hold it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fido/jam.h"
#include "support/packet_builder.h"
#include "support/tmux.h"
#include "toolkit/files.h"

namespace {

using testsupport::TmuxSession;

#define SKIP_WITHOUT_TMUX() \
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

std::vector<std::string> rowsOf(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

std::string demoPacket() { return std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt"; }

// Waits until the pane's row holds text at column (the screen is redrawn asynchronously).
bool waitForRow(TmuxSession& tmux, int row, size_t column, const std::string& text) {
  for (int i = 0; i < 250; ++i) {
    const auto rows = rowsOf(tmux.capture());
    const auto r = static_cast<size_t>(row);
    if (r < rows.size() && rows[r].compare(column, text.size(), text) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ScreenTty, ListAndViewerFollowAResize) {
  SKIP_WITHOUT_TMUX();
  if (!toolkit::fileExists(demoPacket())) GTEST_SKIP() << "no demo packet";
  TmuxSession tmux(132, 43);
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", demoPacket()}));
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  ASSERT_TRUE(waitForRow(tmux, 42, 0, "1Help")) << tmux.capture();

  tmux.resize(80, 24);
  // The key bar moves to the new last row, the labels to the new "Data/Time:" column (80 - 32).
  EXPECT_TRUE(waitForRow(tmux, 23, 0, "1Help   2Save   3Load")) << tmux.capture();
  EXPECT_TRUE(waitForRow(tmux, 1, 48, "Data/Time:")) << tmux.capture();
  EXPECT_TRUE(waitForRow(tmux, 16, 0, "Subj: Welcome to the net")) << tmux.capture();

  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Msg : 1 - ")) << tmux.capture();
  tmux.resize(100, 30);
  EXPECT_TRUE(waitForRow(tmux, 29, 0, "1Help   2       3Load")) << tmux.capture();
  EXPECT_TRUE(waitForRow(tmux, 1, 64, "Data/Time:")) << tmux.capture();
  tmux.sendKeys({"Escape"});
  // Back in the list, which took the size while the viewer was up.
  EXPECT_TRUE(waitForRow(tmux, 29, 0, "1Help   2Save")) << tmux.capture();
  EXPECT_TRUE(waitForRow(tmux, 22, 0, "Subj: Welcome to the net")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

// A JAM base without its .jdx and .jlr opens all the same; the list's top line says what is missing
// (in place of a box to be pressed away), and the viewer's too.
TEST(ScreenTty, AJamBaseWithoutIndexAndLastReadSaysSoOnTheTopLine) {
  SKIP_WITHOUT_TMUX();
  testsupport::TempDir dir;
  const std::string subfields = std::string("\x06\0\0\0\x05\0\0\0Hello", 13);
  fido::jam::FixedHeader h;
  h.subfieldLen = static_cast<std::uint32_t>(subfields.size());
  h.messageNumber = 1;
  h.attribute = fido::jam::kLocal;
  h.txtLen = 3;
  std::uint8_t fixed[fido::jam::kFixedHeaderSize];
  fido::jam::encodeFixedHeader(h, fixed);
  std::string jhr(fido::jam::kBaseHeaderSize, '\0');
  jhr.replace(0, 4, std::string("JAM\0", 4));
  jhr[12] = 1;  // one active message
  jhr.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  dir.write("area.jhr", jhr + subfields);
  dir.write("area.jdt", "Hi\r");

  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", dir.path() + "/area.jhr"}));
  const std::string note = "┤no index file area.jdx, no last-read file area.jlr├";
  ASSERT_TRUE(tmux.waitForText(note)) << tmux.capture();
  EXPECT_TRUE(tmux.waitForText("Subj: Hello")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Msg : 1 - 1")) << tmux.capture();
  EXPECT_TRUE(tmux.waitForText(note)) << tmux.capture();
  tmux.sendKeys({"Escape", "M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(ScreenTty, ScanBoxIsSeenWhileALargePacketLoads) {
  SKIP_WITHOUT_TMUX();
  // A million small messages: long enough a scan to be seen (the box is shown once a scan has
  // taken 50 ms; the messages are read on several threads), short enough for a test.
  const std::string one = testsupport::PackedMessage().echo("BIG.AREA").line("Some text").bytes();
  constexpr int kMessages = 1000000;
  testsupport::PacketBuilder builder;
  std::string body;
  body.reserve(one.size() * kMessages);
  for (int i = 0; i < kMessages; ++i) body += one;
  builder.raw(body).terminator();
  testsupport::TempDir dir;
  const std::string packet = dir.write("big.pkt", builder.bytes());

  // The box may be up for less than a poll of the pane on a fast machine: the program waits for a
  // line before it starts, and what it writes is recorded from its first byte.
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({"/bin/sh", "-c", "read go && exec \"$0\" -c \"$1\"", CORVINA_BINARY, packet}));
  const std::string log = dir.path() + "/screen.log";
  tmux.record(log);
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Packet from:", std::chrono::seconds(60))) << tmux.capture();
  std::string written;
  for (int i = 0; i < 100 && written.find("Scanning:") == std::string::npos; ++i) {
    if (!toolkit::readWholeFile(log, written)) written.clear();
    if (written.find("Scanning:") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(written.find("Scanning:"), std::string::npos) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(ScreenTty, TerminalsThatCannotHoldTheScreenAreNamed) {
  SKIP_WITHOUT_TMUX();
  if (!toolkit::fileExists(demoPacket())) GTEST_SKIP() << "no demo packet";
  struct Case {
    const char* term;
    const char* message;
  };
  for (const Case& c : {Case{"dumb", "corvina: the terminal 'dumb' cannot show the screen (use --list or --export)"},
                        Case{"nonexistent", "corvina: the terminal type 'nonexistent' is unknown"}}) {
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", demoPacket()}, {std::string("TERM=") + c.term}));
    EXPECT_EQ(tmux.waitForExit(), 1) << c.term << "\n" << tmux.capture();
    EXPECT_NE(tmux.capture().find(c.message), std::string::npos) << tmux.capture();
  }
}

TEST(ScreenTty, TooSmallATerminalWaitsForAResize) {
  SKIP_WITHOUT_TMUX();
  if (!toolkit::fileExists(demoPacket())) GTEST_SKIP() << "no demo packet";
  TmuxSession tmux(70, 20);
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", demoPacket()}));
  ASSERT_TRUE(tmux.waitForText("The terminal is 70x20; Corvina needs at least 80x24.")) << tmux.capture();
  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"Down"});
  ASSERT_TRUE(tmux.waitForText("Subj: Re: Welcome to the net")) << tmux.capture();
  // Smaller again, then back: the user is where they were.
  tmux.resize(79, 24);
  ASSERT_TRUE(tmux.waitForText("The terminal is 79x24;")) << tmux.capture();
  tmux.resize(80, 25);
  EXPECT_TRUE(tmux.waitForText("Subj: Re: Welcome to the net")) << tmux.capture();
  EXPECT_TRUE(waitForRow(tmux, 24, 0, "1Help")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(ScreenTty, AStartUpConfigurationMessageIsShownOnTheScreen) {
  SKIP_WITHOUT_TMUX();
  if (!toolkit::fileExists(demoPacket())) GTEST_SKIP() << "no demo packet";
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/none.cfg";
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c" + missing, demoPacket()}));
  ASSERT_TRUE(tmux.waitForText("Error open config file")) << tmux.capture();
  EXPECT_TRUE(tmux.waitForText("Error massage")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  EXPECT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(ScreenTty, AWheelNotchScrollsTheListThreeLines) {
  SKIP_WITHOUT_TMUX();
  if (!toolkit::fileExists(demoPacket())) GTEST_SKIP() << "no demo packet";
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", demoPacket()}));
  ASSERT_TRUE(tmux.waitForText("Subj: Welcome to the net")) << tmux.capture();
  // The terminal's report of a wheel notch down at column 10, row 8 (X10 encoding, as the
  // terminal type's kmous announces).
  tmux.sendKeys({"\033[Ma+)"}, true);
  // Three lines down: the fourth message, the one Down three times gives.
  EXPECT_TRUE(tmux.waitForText("Subj: Rules of this area")) << tmux.capture();
  tmux.sendKeys({"Up", "Up", "Up"});
  EXPECT_TRUE(tmux.waitForText("Subj: Welcome to the net")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

}  // namespace
