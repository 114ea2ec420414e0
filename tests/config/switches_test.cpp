// The switches c and s of the real program, before any screen is set up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"

namespace fs = std::filesystem;

namespace {

class ConfigSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(CORVINA_BINARY)) GTEST_SKIP() << "no program";
    char pattern[] = "/tmp/corvina-switches-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Runs the program in the test's directory; returns its standard output (and error).
  std::string run(const std::string& args, const std::string& environment = "", bool withErrors = false) {
    const std::string cmd = "cd '" + dir_ + "' && " + environment + " '" CORVINA_BINARY "' " + args +
                            (withErrors ? " 2>&1" : " 2>/dev/null") + " </dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  static std::string readBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ConfigSwitches, SWritesTheDefaultsInTheCurrentDirectoryWhateverCSays) {
  // A run of another session: its temporary directory is not written into the file.
  const std::string out = run("-celsewhere/x.cfg -s packet.pkt", "XDG_RUNTIME_DIR='" + dir_ + "/run'");
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
  ASSERT_TRUE(fs::exists(dir_ + "/corvina.cfg"));
  // The program's defaults are ours. Its reserved fields are zero: no file was read by that run.
  std::string expected = config::encodeConfig(config::defaults());
  std::fill_n(expected.begin() + 28, 4, '\0');
  std::fill_n(expected.begin() + 44, 62, '\0');
  EXPECT_EQ(readBytes(dir_ + "/corvina.cfg"), expected);
}

TEST_F(ConfigSwitches, CNamesTheFileReadAndItsMessageComesBeforeAnyScreen) {
  std::ofstream(dir_ + "/old.cfg", std::ios::binary) << std::string(786, 'x');
  const std::string out = run("-q -cold.cfg no-such-file.pkt", "", true);
  EXPECT_NE(out.find("corvina: Error version config file old.cfg\n"), std::string::npos) << out;
  const std::string missing = run("-cmissing.cfg no-such-file.pkt", "", true);
  EXPECT_NE(missing.find("corvina: Error open config file missing.cfg: No such file or directory\n"),
            std::string::npos)
      << missing;
  // An empty c reads no file at all.
  const std::string none = run("-cold.cfg -c no-such-file.pkt", "", true);
  EXPECT_EQ(none.find("config file"), std::string::npos) << none;
}

}  // namespace

namespace {

TEST_F(ConfigSwitches, ListFollowsTheConfiguredSortAndKeepsItsMessagesOffTheData) {
  // The demo packet in file order starts with "Hub Coordinator"; sorted by sender, "Far Away Sysop".
  const std::string demo = std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt";
  config::Config sorted = config::defaults();
  sorted.messageSortKey = 1;  // From
  {
    std::ofstream out(dir_ + "/corvina.cfg", std::ios::binary);
    out << config::encodeConfig(sorted);
  }
  EXPECT_EQ(run("--list '" + demo + "'").substr(0, 16), "1\tFar Away Sysop");

  {
    std::ofstream out(dir_ + "/corvina.cfg", std::ios::binary);
    out << "not a configuration";
  }
  // The message about the damaged file goes to standard error; the listing is the file order.
  EXPECT_EQ(run("--list '" + demo + "'").substr(0, 17), "1\tHub Coordinator");
}

}  // namespace
