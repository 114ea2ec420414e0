// Editing a message in the real binary on a real terminal (tmux): the editor gets the terminal,
// the screen comes back, and the packet holds the edit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/packet_builder.h"
#include "support/tmux.h"
#include "toolkit/files.h"

namespace {

using testsupport::PackedMessage;
using testsupport::PacketBuilder;
using testsupport::TmuxSession;

TEST(EditTty, F4HandsTheTerminalToTheEditorAndWritesTheEdit) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir dir;
  PackedMessage first, second;
  first.from("Ivan Petrov", 5020, 1).subj("Old subject").echo("RU.TEST").line("Hello");
  second.from("Somebody", 5020, 3).subj("Untouched").line("Bye");
  const std::string packet =
      dir.write("a.pkt", PacketBuilder().message(first).message(second).terminator().bytes());
  // The editor asks on the terminal before it edits: only a program that has the terminal can.
  const std::string editor = dir.write("editor.sh",
                                       "#!/bin/sh\n"
                                       "printf 'EDITING %s? ' \"$(basename \"$1\")\"\n"
                                       "read answer\n"
                                       "[ \"$answer\" = yes ] || exit 1\n"
                                       "sed -i -e 's/^Subj: Old subject$/Subj: New subject/' \"$1\"\n");
  ::chmod(editor.c_str(), 0755);
  const std::string runtime = dir.path() + "/run";
  ::mkdir(runtime.c_str(), 0700);

  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", packet},
                         {"EDITOR=" + editor, "VISUAL=", "XDG_RUNTIME_DIR=" + runtime}, dir.path()));
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Old subject")) << tmux.capture();
  tmux.sendKeys({"F4"});
  ASSERT_TRUE(tmux.waitForText("EDITING message.txt?")) << tmux.capture();
  tmux.sendKeys({"yes"}, true);
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Subj: New subject")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("Edit"), std::string::npos);
  tmux.sendKeys({"Escape"});
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"F10"});
  ASSERT_TRUE(tmux.waitForExit().has_value()) << tmux.capture();

  first.subj("New subject");
  std::string bytes;
  ASSERT_TRUE(toolkit::readWholeFile(packet, bytes));
  EXPECT_EQ(bytes, PacketBuilder().message(first).message(second).terminator().bytes());
  EXPECT_TRUE(std::filesystem::is_empty(runtime + "/corvina"));
}

// The terminal closes while the editor runs: the program ends, nothing is written, and the
// private file is gone.
TEST(EditTty, AClosedTerminalWritesNothingAndLeavesNoFile) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir dir;
  PackedMessage message;
  message.subj("Old subject").line("Hello");
  const std::string bytes = PacketBuilder().message(message).terminator().bytes();
  const std::string packet = dir.write("a.pkt", bytes);
  const std::string editor = dir.write("editor.sh",
                                       "#!/bin/sh\n"
                                       "sed -i -e 's/^Subj: Old subject$/Subj: Lost/' \"$1\"\n"
                                       "echo EDITING; sleep 30\n");
  ::chmod(editor.c_str(), 0755);
  const std::string runtime = dir.path() + "/run";
  ::mkdir(runtime.c_str(), 0700);
  int pid = 0;
  {
    TmuxSession tmux(80, 25);
    ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", packet},
                           {"EDITOR=" + editor, "VISUAL=", "XDG_RUNTIME_DIR=" + runtime}, dir.path()));
    ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
    tmux.sendKeys({"e"});
    ASSERT_TRUE(tmux.waitForText("EDITING")) << tmux.capture();
    pid = tmux.programPid();
    ASSERT_GT(pid, 0);
  }  // the server goes, and the terminal with it
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
  std::string now;
  ASSERT_TRUE(toolkit::readWholeFile(packet, now));
  EXPECT_EQ(now, bytes);
  // What the editor's shell left may still be going away with it: give it a moment, then name it.
  const std::string privateDir = runtime + "/corvina";
  for (int i = 0; i < 40 && !std::filesystem::is_empty(privateDir); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(privateDir)) left += e.path().string() + "\n";
  EXPECT_EQ(left, "");
}

}  // namespace
