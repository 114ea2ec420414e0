// Hostile archives in the real binary on a real terminal (tmux).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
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

// A stand-in for a program on PATH: records its process id in pidFile, then runs body.
void fakeProgram(const testsupport::TempDir& dir, const std::string& name, const std::string& pidFile,
                 const std::string& body) {
  fs::create_directories(dir.path() + "/bin");
  const std::string path = dir.write("bin/" + name, "#!/bin/sh\necho $$ > " + toolkit::shellQuote(pidFile) + "\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The process id written into file, 0 until it is there (polled up to 10 s).
int waitForPid(const std::string& file) {
  for (int i = 0; i < 200; ++i) {
    if (std::FILE* f = std::fopen(file.c_str(), "r")) {
      int pid = 0;
      const bool got = std::fscanf(f, "%d", &pid) == 1;
      std::fclose(f);
      if (got && pid > 0) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Gone, or a zombie waiting for its new parent: polled up to timeout.
bool processEnds(int pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word, comm, state;
    if (stat >> word >> comm >> state && state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::vector<std::string> stagingIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".corvina-extract-")) found.push_back(e.path().filename().string());
  return found;
}

// kill -9 during an external Extract: the archiver dies with the program, and the staging
// directory it leaves goes when the browser next shows that directory.
TEST(ArchiveTty, AKilledExtractLeavesNoArchiverAndItsStagingGoesAtTheNextVisit) {
  if (!haveTools()) GTEST_SKIP() << "tmux or zip not installed";
  testsupport::TempDir dir;
  const std::string zip = makeZip(dir);
  const std::string pidFile = dir.path() + "/archiver.pid";
  fakeProgram(dir, "unzip", pidFile, "exec sleep 60");  // an archiver busy with a large member
  const std::string dest = dir.path() + "/dest";
  fs::create_directories(dest);
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir.path(),
                                        "PATH=" + dir.path() + "/bin:" + std::getenv("PATH")};
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", zip}, env, dest));
  ASSERT_TRUE(tmux.waitForText("mail.pkt")) << tmux.capture();
  const int program = tmux.programPid();
  ASSERT_GT(program, 0);
  tmux.sendKeys({"F4"});
  ASSERT_TRUE(tmux.waitForText("[ Unpack ]")) << tmux.capture();
  tmux.sendKeys({"Enter"});
  const int archiver = waitForPid(pidFile);
  ASSERT_GT(archiver, 0) << tmux.capture();
  ASSERT_EQ(stagingIn(dest).size(), 1u);
  ASSERT_EQ(kill(program, SIGKILL), 0);
  EXPECT_TRUE(processEnds(archiver, std::chrono::seconds(5)));
  if (!processEnds(archiver, std::chrono::milliseconds(0))) kill(archiver, SIGKILL);
  EXPECT_EQ(stagingIn(dest).size(), 1u);  // a kill -9 runs no clean-up of ours

  TmuxSession next;
  ASSERT_TRUE(next.start({CORVINA_BINARY, "-c", dest}, env, dir.path()));
  ASSERT_TRUE(next.waitForText("R/O Sys Hid")) << next.capture();  // the browser
  EXPECT_TRUE(stagingIn(dest).empty());
  next.sendKeys({"M-x"});
  EXPECT_EQ(next.waitForExit(), 0) << next.capture();
}

// SIGTERM while the external viewer runs: the viewer's group is ended (it ignores SIGTERM
// here, so SIGKILL follows 2 s later) before the program gives the terminal back with 3.
TEST(ArchiveTty, ATerminationSignalEndsTheExternalViewerToo) {
  if (!haveTools()) GTEST_SKIP() << "tmux or zip not installed";
  testsupport::TempDir dir;
  fs::create_directories(dir.path() + "/src");
  dir.write("src/note.txt", "note\n");
  ASSERT_EQ(std::system(("cd " + toolkit::shellQuote(dir.path() + "/src") + " && zip -q ../n.zip note.txt").c_str()), 0);
  const std::string pidFile = dir.path() + "/viewer.pid";
  fakeProgram(dir, "less", pidFile, "trap '' TERM\nwhile :; do sleep 1; done");
  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c", dir.path() + "/n.zip"},
                         {"XDG_RUNTIME_DIR=" + dir.path(), "PATH=" + dir.path() + "/bin:" + std::getenv("PATH")}));
  ASSERT_TRUE(tmux.waitForText("note.txt")) << tmux.capture();
  const int program = tmux.programPid();
  ASSERT_GT(program, 0);
  tmux.sendKeys({"Enter"});
  const int viewer = waitForPid(pidFile);
  ASSERT_GT(viewer, 0) << tmux.capture();
  ASSERT_EQ(kill(program, SIGTERM), 0);
  EXPECT_EQ(tmux.waitForExit(), 3) << tmux.capture();
  EXPECT_TRUE(processEnds(viewer, std::chrono::seconds(1)));
  if (!processEnds(viewer, std::chrono::milliseconds(0))) kill(viewer, SIGKILL);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "corvina" / (std::to_string(program) + ".0")));
}

}  // namespace
