// The dispatch of a file that no view knows: the external viewer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/entry.h"
#include "config/config.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "support/screen_fixture.h"
#include "toolkit/files.h"
#include "toolkit/status.h"

namespace {

class FrameDispatch : public testsupport::ScreenTest {
 protected:
  FrameDispatch() {
    dir = std::filesystem::temp_directory_path() / ("corvina-dispatch-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    config::live() = config::defaults();
    config::live().commandSets[0].tempDir = dir.string();
    frame::buildScreen();
  }
  ~FrameDispatch() override {
    std::filesystem::remove_all(dir);
    config::live() = config::defaults();
    frame::screen() = frame::Screen{};
  }
  std::string plainFile(const std::string& name) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << "just text\n";
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(FrameDispatch, UnknownFileWithoutViewerShowsNothing) {
  config::live().commandSets[0].viewerCommand.clear();
  const std::string before = screenText();
  EXPECT_EQ(app::runMainLoop(plainFile("notes.txt")), 0);  // a named file: one view, then the end
  EXPECT_EQ(term.suspends(), 0);
  EXPECT_EQ(screenText(), before);
}

// A file picked in the browser that cannot be looked into is no silent return to the browser.
TEST_F(FrameDispatch, AFileThatCannotBeExaminedSaysWhyInTheBox) {
  term.capture().key(toolkit::keys::Enter);
  EXPECT_EQ(app::dispatchFile((dir / "gone.pkt").string()).status.cause(), ENOENT);
  const std::string box = term.captures().at(0);
  EXPECT_NE(box.find("Can't open file '"), std::string::npos) << box;
  EXPECT_NE(box.find("No such file or directory"), std::string::npos) << box;
}

TEST_F(FrameDispatch, ViewerGetsTheNameAsOneWordOnTheSuspendedTerminal) {
  const std::string path = plainFile("it's a $(name) ;x.txt");
  config::live().commandSets[0].viewerCommand = "printf '%%s|%%s' %f %N > %t/out";
  EXPECT_EQ(app::dispatchFile(path).viewerExit, 0);
  EXPECT_EQ(term.suspends(), 1);
  std::string out;
  ASSERT_TRUE(toolkit::readWholeFile((dir / "out").string(), out));
  EXPECT_EQ(out, path + "|it's a $(name) ;x.txt");
}

TEST_F(FrameDispatch, ViewerStatusIsReturnedButNeverReadAsOutOfMemory) {
  const std::string path = plainFile("a.txt");
  config::live().commandSets[0].viewerCommand = "exit 5";
  EXPECT_EQ(app::dispatchFile(path).viewerExit, 5);
  config::live().commandSets[0].viewerCommand = "exit 8";
  const frame::ViewOutcome eight = app::dispatchFile(path);
  EXPECT_NE(eight.status.code(), toolkit::kNoMemory);
  EXPECT_EQ(eight.viewerExit, 8);  // kept as the viewer's own, apart from our status
}

TEST_F(FrameDispatch, AViewerThatCannotBeRunIsNamedInTheErrorBox) {
  const std::string path = plainFile("a.txt");
  const std::string notExecutable = plainFile("viewer.sh");  // no execute bit
  const std::string deep(60, 'd');
  std::filesystem::create_directory(dir / deep);
  const std::string deepPath = plainFile(deep + "/b.txt");
  struct Case {
    std::string viewer, file;
    int status;
    std::string box;  // text of the error box, empty for none
  } cases[] = {
      {"exit 5", path, 5, ""},  // the viewer's own status means nothing to us
      {"no-such-viewer-here %f", path, 127, "Can't run the viewer: 'no-such-viewer-here '"},
      {notExecutable + " %f", path, 126, "Can't run the viewer: '" + notExecutable.substr(0, 20)},
      // A long path is shortened in the box, as in every message, so the box holds it whole.
      {"no-such-viewer-here %f", deepPath, 127, "/.../b.txt''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewer + " " + c.file);
    config::live().commandSets[0].viewerCommand = c.viewer;
    if (!c.box.empty()) term.capture().key(toolkit::keys::Esc);
    const std::size_t before = term.captures().size();
    EXPECT_EQ(app::dispatchFile(c.file).viewerExit, c.status);
    ASSERT_EQ(term.captures().size(), before + (c.box.empty() ? 0 : 1));  // the box waited for its key
    if (!c.box.empty()) {
      EXPECT_NE(term.captures().back().find(c.box), std::string::npos) << term.captures().back();
    }
    EXPECT_EQ(screenText().find("Can't run"), std::string::npos);  // the box is gone again
  }
}

}  // namespace
