// The key = value settings file beside corvina.cfg.
#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The steps share the one object behind config::settings(), so their order matters: the emptiness
// check must come before the first successful read.
TEST(SettingsFile, ReadsKeysSkipsCommentsAndWritesUnknownKeysBack) {
  char pattern[] = "/tmp/corvina-settings-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  EXPECT_EQ(config::settingsPath(dir + "/corvina.cfg"), dir + "/corvina.settings");
  EXPECT_EQ(config::settingsPath("corvina.cfg"), "corvina.settings");

  const std::string path = dir + "/corvina.settings";
  EXPECT_TRUE(config::readSettingsFile(path));  // no file: nothing set
  EXPECT_TRUE(config::settings().values.empty());

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // read. Five lines give two entries: the comment, the blank line and the one without '=' add
  // nothing, yet the read succeeds.
  std::ofstream(path) << "# written by hand\n\n  archive-names =  CP866  \nfuture-key=some value\nno equals sign\n";
  ASSERT_TRUE(config::readSettingsFile(path));
  EXPECT_EQ(config::settings().archiveNames(), "CP866");
  EXPECT_EQ(config::settings().values.at("future-key"), "some value");
  EXPECT_EQ(config::settings().values.size(), 2u);

  // An empty name leaves no archive-names line in the output.
  config::settings().setArchiveNames("");
  ASSERT_TRUE(config::writeSettingsFile(path));
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), "future-key = some value\n");
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_FALSE(config::writeSettingsFile(dir + "/missing/corvina.settings"));

  // The settings outlive this test, so future-key would otherwise still be set for later tests in
  // the process.
  config::settings() = config::Settings{};
  fs::remove_all(dir);
}

}  // namespace
