// The file browser of the real binary on a real terminal (tmux): pick, view, back, leave.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "support/packet_builder.h"
#include "support/tmux.h"
#include "toolkit/files.h"

namespace {

using testsupport::TmuxSession;

TEST(BrowserTty, PickThePacketViewItComeBackAndLeave) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt";
  std::string bytes;
  if (!toolkit::readWholeFile(demo, bytes)) GTEST_SKIP() << "no demo packet";
  testsupport::TempDir dir;
  dir.write("demo.pkt", bytes);

  TmuxSession tmux;
  // -c without a path: no configuration file is read.
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-c"}, {}, dir.path()));
  ASSERT_TRUE(tmux.waitForText("demo.pkt")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("R/O Sys Hid"), std::string::npos) << tmux.capture();
  tmux.sendKeys({"Down", "Enter"});  // ".." comes first, the packet below it
  ASSERT_TRUE(tmux.waitForText("Packet from:")) << tmux.capture();
  tmux.sendKeys({"Escape"});
  ASSERT_TRUE(tmux.waitForText("<SUB-DIR>")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("demo.pkt"), std::string::npos) << tmux.capture();
  tmux.sendKeys({"F10"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

TEST(BrowserTty, AViewerThatCannotBeRunIsNamedAndTheBrowserComesBack) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir dir;
  dir.write("notes.txt", "just text\n");
  config::Config c = config::defaults();
  c.commandSets[0].viewerCommand = "no-such-viewer-here %f";
  dir.write("zz.cfg", config::encodeConfig(c));

  TmuxSession tmux;
  ASSERT_TRUE(tmux.start({CORVINA_BINARY, "-czz.cfg"}, {}, dir.path()));
  ASSERT_TRUE(tmux.waitForText("notes.txt")) << tmux.capture();
  tmux.sendKeys({"Down", "Enter"});
  ASSERT_TRUE(tmux.waitForText("Can't run the viewer: 'no-such-viewer-here '")) << tmux.capture();
  // The box takes any key; the browser is back under it and takes F10.
  tmux.sendKeys({"Space", "F10"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.capture();
}

}  // namespace
