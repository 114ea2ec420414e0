// Hostile archives in the real binary on a real terminal (tmux).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/packet_builder.h"
#include "support/tmux.h"
#include "toolkit/strings.h"

namespace {

using testsupport::TmuxSession;
namespace fs = std::filesystem;

// Builds a small ZIP with the system's tools, opens it in the real program under tmux and checks
// how a failed unpack and a termination signal end. Both tests skip when a tool is absent, and
// point XDG_RUNTIME_DIR at their own temporary folder so that the program's private files land
// where they can be checked.
bool haveTools() {
  return TmuxSession::available() && std::system("command -v zip >/dev/null && command -v unzip >/dev/null") == 0;
}

// A ZIP in dir holding an encrypted member and a packet; its path.
std::string makeZip(const testsupport::TempDir& dir) {
  const std::string packet = testsupport::PacketBuilder()
                                 .message(testsupport::PackedMessage().from("Zip Sender", 5020, 7).subj("In a zip"))
                                 .terminator()
                                 .bytes();
  fs::create_directories(dir.path() + "/src");
  dir.write("src/mail.pkt", packet);
  dir.write("src/secret.pkt", packet);
  const std::string zip = dir.path() + "/h.zip";
  const std::string src = toolkit::shellQuote(dir.path() + "/src");
  // Two zip runs add to one archive, so the password covers secret.pkt only. The cd keeps the
  // folder out of the member names. EXPECT is used because ASSERT cannot return from a function
  // with a value.
  EXPECT_EQ(std::system(("cd " + src + " && zip -q -P pw ../h.zip secret.pkt && zip -q ../h.zip mail.pkt").c_str()),
            0);
  return zip;
}

TEST(ArchiveTty, AnEncryptedMemberReturnsToTheListingWithAnError) {
  if (!haveTools()) GTEST_SKIP() << "tmux or zip not installed";
  testsupport::TempDir dir;
  const std::string zip = makeZip(dir);
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", zip}, {"XDG_RUNTIME_DIR=" + dir.path()}));
  ASSERT_TRUE(tmux.waitForText("secret.pkt")) << tmux.capture();
  tmux.sendKeys({"Down", "Enter"});  // name order: mail.pkt, secret.pkt
  ASSERT_TRUE(tmux.waitForText("Unpacker return code")) << tmux.capture();
  tmux.sendKeys({"Escape"});
  // The box goes and the listing is there again.
  bool gone = false;
  // Polls for the text to vanish, pausing 50 ms up to 200 times, about ten seconds in all.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = tmux.capture().find("Unpacker return code") == std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << tmux.capture();
  EXPECT_NE(tmux.capture().find("mail.pkt"), std::string::npos) << tmux.capture();
  tmux.sendKeys({"F10"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(ArchiveTty, ATerminationSignalDuringAViewLeavesNoCopyBehind) {
  if (!haveTools()) GTEST_SKIP() << "tmux or zip not installed";
  testsupport::TempDir dir;
  const std::string zip = makeZip(dir);
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", zip}, {"XDG_RUNTIME_DIR=" + dir.path()}));
  ASSERT_TRUE(tmux.waitForText("mail.pkt")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  // The sender's name is inside the packet, so seeing it means the member has been unpacked and
  // opened.
  ASSERT_TRUE(tmux.waitForText("Zip Sender")) << tmux.capture();
  const fs::path privateDir = fs::path(dir.path()) / "corvina";
  const int pid = tmux.programPid();
  // A pid of 0 would make kill signal the test's own process group.
  ASSERT_GT(pid, 0);
  // The unpacked copy sits in a folder named after the pid with ".1" added. It must be seen here
  // first, or its absence at the end would prove nothing.
  ASSERT_TRUE(fs::exists(privateDir / (std::to_string(pid) + ".1" ) / "mail.pkt"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Waiting for the exit comes before the folder check, so the program has had its chance to clean
  // up.
  EXPECT_EQ(tmux.waitForExit(), 3) << tmux.capture();
  EXPECT_FALSE(fs::exists(privateDir / (std::to_string(pid) + ".1")));
}

}  // namespace
