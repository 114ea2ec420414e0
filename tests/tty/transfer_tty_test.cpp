// A Move in the real binary on a real terminal (tmux): two marked messages of the demo packet
// into a netmail folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/packet_builder.h"
#include "support/tmux.h"
#include "toolkit/files.h"

namespace {

using testsupport::TmuxSession;

// The lines corvina --list prints for path.
std::vector<std::string> listing(const std::string& path) {
  const std::string command = std::string("'") + CORVINA_BINARY + "' --list '" + path + "' 2>/dev/null";
  std::vector<std::string> lines;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return lines;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  ::pclose(p);
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    lines.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return lines;
}

// The columns of a listing line that a message keeps wherever it is stored: from, to, area,
// subject, date (numbers, zones and sizes depend on the file).
std::string withoutNumber(const std::string& line) {
  std::vector<std::string> columns;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    columns.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (columns.size() < 8) return line;
  return columns[1] + "|" + columns[3] + "|" + columns[5] + "|" + columns[6] + "|" + columns[7];
}

TEST(TransferTty, MoveTwoMarkedMessagesIntoANetmailFolder) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt";
  std::string bytes;
  if (!toolkit::readWholeFile(demo, bytes)) GTEST_SKIP() << "no demo packet";
  testsupport::TempDir dir;
  const std::string packet = dir.write("demo.pkt", bytes);
  const std::string folder = dir.path() + "/netmail";
  std::filesystem::create_directory(folder);
  const auto before = listing(packet);
  ASSERT_GE(before.size(), 3u);

  TmuxSession tmux(100, 30);
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", packet}, {}, dir.path()));
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"Space", "Space"});
  ASSERT_TRUE(tmux.waitForText("Selected: 2")) << tmux.capture();
  tmux.sendKeys({"F6"});
  ASSERT_TRUE(tmux.waitForText("[ Marked Msgs ]")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Move 2 messages to")) << tmux.capture();
  tmux.sendKeys({"End"});
  tmux.sendKeys(std::vector<std::string>(120, "BSpace"));
  tmux.sendKeys({folder + "/1"}, true);
  tmux.sendKeys({"Tab", "Tab", "Enter"});  // [ Msg ]
  // The packet is replaced when the Move is done; the list then reads it again.
  for (int i = 0; i < 500 && toolkit::fileSize(packet) == static_cast<std::int64_t>(bytes.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"M-x"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();

  // The folder lists in directory order.
  std::vector<std::string> moved, expected = {withoutNumber(before[0]), withoutNumber(before[1])};
  for (const auto& line : listing(folder)) moved.push_back(withoutNumber(line));
  std::sort(moved.begin(), moved.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(moved, expected);
  EXPECT_TRUE(toolkit::fileExists(folder + "/1.msg") && toolkit::fileExists(folder + "/2.msg"));
  const auto after = listing(packet);
  ASSERT_EQ(after.size(), before.size() - 2);
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(withoutNumber(after[i]), withoutNumber(before[i + 2]));
}

// The size of the largest scratch file of ours in dir, -1 when there is none.
std::int64_t largestScratchIn(const std::string& dir) {
  std::int64_t largest = -1;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (f.path().filename().string().rfind(".corvina-", 0) != 0) continue;
    largest = std::max<std::int64_t>(largest, toolkit::fileSize(f.path().string()));
  }
  return largest;
}

// An append of many messages killed half way: the target is its old self or the whole new file,
// never anything in between. SIGTERM leaves no scratch file behind either (SIGKILL does: the next
// write into the directory removes it).
class AppendKilled : public ::testing::TestWithParam<int> {};

TEST_P(AppendKilled, LeavesTheTargetOldOrNew) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const int signal = GetParam();
  testsupport::TempDir dir;
  testsupport::PacketBuilder source;
  constexpr int kMessages = 40000;
  for (int i = 0; i < kMessages; ++i)
    source.message(testsupport::PackedMessage().subj("s" + std::to_string(i)).line("A line of text"));
  const std::string packet = dir.write("big.pkt", source.terminator().bytes());
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directory(out);
  testsupport::PacketBuilder old;
  old.message(testsupport::PackedMessage().subj("old").line("Old text")).terminator();
  const std::string target = dir.write("out/target.pkt", old.bytes());

  TmuxSession tmux(100, 30);
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", packet}, {}, dir.path()));
  ASSERT_TRUE(tmux.waitForText("Packet from:", std::chrono::seconds(30))) << tmux.capture();
  tmux.sendKeys({"*"}, true);
  ASSERT_TRUE(tmux.waitForText("Selected: " + std::to_string(kMessages))) << tmux.capture();
  tmux.sendKeys({"F5"});
  ASSERT_TRUE(tmux.waitForText("[ Marked Msgs ]")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("messages to")) << tmux.capture();
  tmux.sendKeys({"End"});
  tmux.sendKeys(std::vector<std::string>(120, "BSpace"));
  tmux.sendKeys({target}, true);
  tmux.sendKeys({"Tab", "Enter"});  // [ Pkt ]
  ASSERT_TRUE(tmux.waitForText("Do you wish to write over the old file?")) << tmux.capture();
  const int pid = tmux.programPid();
  ASSERT_GT(pid, 0);
  tmux.sendKeys({"Enter"});  // Append
  // Killed once the new messages are written and the target is being extended: the target
  // changes, or a scratch file has grown to the size of the new messages.
  const auto newSize = static_cast<std::int64_t>(source.bytes().size());
  const auto oldSize = static_cast<std::int64_t>(old.bytes().size());
  bool underWay = false;
  for (int i = 0; i < 40000 && !underWay; ++i) {
    underWay = largestScratchIn(out) >= newSize * 9 / 10 || toolkit::fileSize(target) != oldSize;
    if (!underWay) std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  ::kill(pid, signal);
  EXPECT_TRUE(underWay);
  (void)tmux.waitForExit();
  if (signal != SIGKILL) {
    EXPECT_EQ(largestScratchIn(out), -1);
  }

  // The next start rolls back a rewrite in place that the kill cut short.
  EXPECT_NE(toolkit::recoverRewrite(target), toolkit::kRecoveryFailed);
  EXPECT_FALSE(toolkit::fileExists(toolkit::rewriteJournalPath(target)));
  std::string after;
  ASSERT_TRUE(toolkit::readWholeFile(target, after));
  const std::string oldBytes = old.bytes();
  if (after != oldBytes) {
    // Done before the kill: the old message, then every new one, then the terminator.
    const std::string body = source.bytes().substr(58);
    EXPECT_TRUE(after == oldBytes.substr(0, oldBytes.size() - 2) + body) << "size " << after.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, AppendKilled, ::testing::Values(SIGKILL, SIGTERM, SIGHUP));

}  // namespace
