// The real binary on a real terminal (tmux).
#include <gtest/gtest.h>
#include <signal.h>

#include "support/packet_builder.h"
#include "support/tmux.h"
#include "toolkit/files.h"

namespace {

using testsupport::TmuxSession;

// GTEST_SKIP returns from the function it expands in, so this has to be a macro used directly in
// the test body; in a helper function it would leave only the helper.
#define SKIP_WITHOUT_TMUX() \
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

TEST(ProgramTty, UsageTextAndExitZero) {
  SKIP_WITHOUT_TMUX();
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-h"}));
  ASSERT_TRUE(tmux.waitForText("s: create config file")) << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find("Corvina/2 v0.25.beta"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Usage: corvina [file|directory] [-h] [-q] [-a] [-c<path>] [-s]"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("      q: no quick view window"), std::string::npos) << screen;
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

// A directory on the command line opens the browser in it; leaving the browser ends the program.
TEST(ProgramTty, DirectoryOpensTheBrowserThere) {
  SKIP_WITHOUT_TMUX();
  // Declared before the session, so it is destroyed after it and the directory outlasts the
  // terminal using it.
  testsupport::TempDir dir;
  dir.write("marker-file.txt", "x");
  TmuxSession tmux;
  // The path is a separate argument: text joined to -c is taken as the name of a config file.
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", dir.path()}));
  ASSERT_TRUE(tmux.waitForText("marker-file.txt")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(ProgramTty, DemoPacketListThenAltX) {
  SKIP_WITHOUT_TMUX();
  const std::string demo = std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt";
  if (!toolkit::fileExists(demo)) GTEST_SKIP() << "no demo packet yet";
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", demo}));
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  ASSERT_TRUE(tmux.waitForText("Subj:")) << tmux.capture();
  EXPECT_TRUE(tmux.waitForText("10Exit")) << tmux.capture();
  ASSERT_TRUE(tmux.waitForText("Subj: Welcome to the net")) << tmux.capture();
  tmux.sendKeys({"Down"});  // the bar moves: the subject bar follows it
  // The new subject has "Re: " after "Subj: ", so the first message's subject bar cannot satisfy
  // this wait.
  EXPECT_TRUE(tmux.waitForText("Subj: Re: Welcome to the net")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

// Sequences no table knows and bytes that are no character in the locale give nothing: the
// list stays, the search form goes on taking keys, and Esc still answers.
TEST(ProgramTty, UnknownSequencesAndUndecodableBytesAreDropped) {
  SKIP_WITHOUT_TMUX();
  const std::string demo = std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt";
  if (!toolkit::fileExists(demo)) GTEST_SKIP() << "no demo packet yet";
  struct Case {
    const char* locale;
    const char* typed;  // in the search form: é in UTF-8, then a Latin-1 é, then "ab"
  } cases[] = {{"C.UTF-8", "Text:\303\251ab"}, {"C", "Text:ab"}};
  for (const auto& c : cases) {
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", demo}, {std::string("LC_ALL=") + c.locale}));
    ASSERT_TRUE(tmux.waitForText("Subj: Welcome to the net")) << tmux.capture();
    tmux.sendBytes("\033[E\033OE\033[25~\033[I\033[<0;3;3M\033\r\033[");
    tmux.sendKeys({"Down"});
    ASSERT_TRUE(tmux.waitForText("Subj: Re: Welcome to the net")) << c.locale << "\n" << tmux.capture();
    tmux.sendKeys({"F7"});
    ASSERT_TRUE(tmux.waitForText("Text:")) << tmux.capture();
    tmux.sendBytes("\303\251\351ab");
    EXPECT_TRUE(tmux.waitForText(c.typed)) << c.locale << "\n" << tmux.capture();
    tmux.sendKeys({"Escape"});  // the form, then the list: the program ends
    tmux.sendKeys({"Escape"});
    EXPECT_EQ(tmux.waitForExit(), 0) << c.locale << "\n" << tmux.capture();
  }
}

TEST(ProgramTty, TerminationSignalGivesTheTerminalBackWithStatusThree) {
  SKIP_WITHOUT_TMUX();
  const std::string packet = std::string(CORVINA_CORPUS_DIR) + "/pkt/libftn/bundle.pkt";
  if (!toolkit::fileExists(packet)) GTEST_SKIP() << "corpus not available";
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", packet}));
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  const int pid = tmux.programPid();
  // kill() with 0 signals the caller's whole process group and with -1 every process it may
  // signal, so a failed lookup must stop here.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0) << pid;
  // Status 3 means the program caught SIGTERM and exited by itself; the default action would end
  // it by signal, with no exit status of its own.
  EXPECT_EQ(tmux.waitForExit(), 3) << tmux.capture();
  // The full screen is gone: the banner printed before it shows again.
  EXPECT_EQ(tmux.capture().find("Packet from:"), std::string::npos) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Corvina/2 v0.25.beta"), std::string::npos) << tmux.capture();
}

}  // namespace
