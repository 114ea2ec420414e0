// The Setup dialog on the memory terminal, driven by key scripts.
#include "dialogs/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "config/config.h"
#include "config/settings.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "support/screen_fixture.h"
#include "toolkit/charset.h"
#include "toolkit/keys.h"

namespace fs = std::filesystem;
namespace keys = toolkit::keys;

namespace {

// Field numbers of the form, in definition order.
enum : int {
  kOs2,
  kDos,
  kTemp,
  kViewer,
  kZip,
  kArj,
  kLha,
  kRar,
  kUnpack,
  kExtract,
  kDelete,
  kSort,
  kFiles,
  kArchives,
  kMessages,
  kUnzip,
  kArcNames
};

class SetupDialog : public testsupport::ScreenTest {
 protected:
  SetupDialog() {
    config::copyConfig(config::live(), config::defaults());
    frame::buildScreen();
    toolkit::WACTIVE(frame::screen().keyBarWindow);
    // Every test starts as a fresh run: OS/2 and Zip chosen, nothing opened yet.
    dialogs::setupState() = dialogs::SetupState{};
    frame::program().exitRequested = false;
  }
  ~SetupDialog() override {
    dialogs::setupState() = dialogs::SetupState{};
    config::copyConfig(config::live(), config::defaults());
    frame::program().exitRequested = false;
  }
  // Moves the cursor from field `from` to field `to` with Down / Up (all fields switched on).
  void move(int from, int to) {
    for (; from < to; ++from) term.key(keys::Down);
    for (; from > to; --from) term.key(keys::Up);
  }
  // The inner row r of the Setup window on an 80 x 25 screen (the window starts on row 3).
  std::string dialogRow(size_t capture, int r) const {
    const std::string& all = term.captures().at(capture);
    size_t start = 0;
    for (int i = 0; i < 4 + r; ++i) start = all.find('\n', start) + 1;
    return all.substr(start, all.find('\n', start) - start);
  }
  const config::Config& live() const { return config::live(); }
  const config::Config d = config::defaults();
};

TEST_F(SetupDialog, OpensWithTheLiveTextsInTheLayout) {
  config::live().commandSets[0].tempDir = "/var/tmp/corvina";
  config::live().archiveSortKey = 2;
  term.capture().key(keys::Esc);
  EXPECT_EQ(dialogs::runSetup(), 0);
  ASSERT_EQ(term.captures().size(), 1u);
  EXPECT_EQ(term.captures()[0],
            R"(                                                                                
                                                                                
                                                                                
       ╒════════════════════════════ Setup ═════════════════════════════╕       
       │                                                                │       
       │ (*) OS/2    Temp    : /var/tmp/corvina                         │       
       │ ( ) DOS     Viewer  : less %f                                  │       
       │                                                                │       
       ├────────────────────────────────────────────────────────────────┤       
       │                                                                │       
       │ (*) Zip ┐ ┌ Unpack  : unzip -oj %a %f -d %t                    │       
       │ ( ) Arj ┼─┼ Extract : unzip -o %a %f -d %d                     │       
       │ ( ) Lha ┤ └ Delete  : zip -d %a %f                             │       
       │ ( ) Rar ┘                                                      │       
       │                                                                │       
       │           ┌ Files   : Name                                     │       
       │ [X] Sort ─┼ Archives: Time                                     │       
       │           └ Messages: Unsorted                                 │       
       │                                                                │       
       │ [X] Int. UnZip         Arc names: Default                      │       
       │ [X] Mouse                                                      │       
       ╘════════════════════════════════════════════════════════════════╛       
                                                                                
                                                                                
1Help   2       3       4       5       6       7       8       9       10Exit  
)");
}

TEST_F(SetupDialog, AnEditSurvivesSwitchingToDosAndBackAndEscapeDiscardsBothSets) {
  move(kOs2, kUnpack);
  term.key(keys::End).text("X");  // End keeps the selected text
  move(kUnpack, kDos);
  term.key(keys::Space);  // "DOS " on: takes effect when the cursor moves on
  move(kDos, kTemp);
  term.capture();
  move(kTemp, kUnpack);
  term.key(keys::End).text("Y");
  move(kUnpack, kOs2);
  term.key(keys::Space);
  move(kOs2, kDos);
  term.capture();
  term.key(keys::Esc);
  EXPECT_EQ(dialogs::runSetup(), 0);

  ASSERT_EQ(term.captures().size(), 2u);
  EXPECT_NE(dialogRow(0, 6).find("pkunzip -o %a %f %t "), std::string::npos) << dialogRow(0, 6);
  EXPECT_NE(dialogRow(1, 6).find("unzip -oj %a %f -d %tX "), std::string::npos) << dialogRow(1, 6);
  // Both sets' edits reached the working copy, and Escape put neither into force.
  const config::Config& w = dialogs::setupState().workingCopy;
  EXPECT_EQ(w.commandSets[0].archiveCommands[0][0], "unzip -oj %a %f -d %tX");
  EXPECT_EQ(w.commandSets[1].archiveCommands[0][0], "pkunzip -o %a %f %tY");
  EXPECT_EQ(live(), d);

  // The choice of "OS/2" stays for the next opening; the fields come from the live record again.
  term.capture().key(keys::Esc);
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_NE(dialogRow(2, 6).find("unzip -oj %a %f -d %t "), std::string::npos) << dialogRow(2, 6);
  EXPECT_NE(dialogRow(2, 1).find("(*) OS/2"), std::string::npos);
}

TEST_F(SetupDialog, ZipEditsAreKeptWhenChoosingRarAndEnterPutsBothInForce) {
  move(kOs2, kDelete);
  term.key(keys::End).text(" -q");
  move(kDelete, kRar);
  term.key(keys::Space);
  move(kRar, kUnpack);
  term.capture();
  term.key(keys::End).keys({keys::Backspace}).text("\\");  // Rar Unpack: last character changed
  term.key(keys::Enter);
  EXPECT_EQ(dialogs::runSetup(), 0);

  EXPECT_NE(dialogRow(0, 6).find("rar e -std -y -c- -av- %a %f %t/"), std::string::npos) << dialogRow(0, 6);
  config::Config expected = d;
  expected.commandSets[0].archiveCommands[0][2] = "zip -d %a %f -q";
  expected.commandSets[0].archiveCommands[3][0] = "rar e -std -y -c- -av- %a %f %t\\";
  EXPECT_EQ(live(), expected);
  EXPECT_EQ(dialogs::setupState().editedKind, 3);

  // "Rar" is still chosen at the next opening.
  term.capture().key(keys::Esc);
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_NE(dialogRow(1, 9).find("(*) Rar"), std::string::npos) << dialogRow(1, 9);
  EXPECT_NE(dialogRow(1, 6).find("%t\\ "), std::string::npos) << dialogRow(1, 6);
}

TEST_F(SetupDialog, SortFieldsStoreTheKeyTheirTextNames) {
  struct Case {
    const char* text;
    int key;
  };
  const Case cases[] = {{"size", 3}, {"SIZE", 3}, {"Unsorted", 4}, {"no such key", 0}, {"", 0}, {"Siz", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dialogs::SetupState& s = dialogs::setupState();
    s.workingCopy = d;
    s.workingCopy.fileSortKey = 2;
    s.keyNames = {c.text, "Time", "subj"};
    s.loadedKeyNames = {"Time", "Time", "Subj"};
    dialogs::storeSetupFields();
    EXPECT_EQ(s.workingCopy.fileSortKey, c.key);
    EXPECT_EQ(s.workingCopy.archiveSortKey, 2);
    EXPECT_EQ(s.workingCopy.messageSortKey, 4);
  }
}

TEST_F(SetupDialog, TypedAndCycledSortKeysAndAKeyOutsideItsTable) {
  config::live().messageSortKey = 42;  // from a file written elsewhere
  move(kOs2, kFiles);
  for (int i = 0; i < 9; ++i) term.key(keys::Backspace);
  term.text("size");
  move(kFiles, kArchives);
  term.key(keys::Space).key(keys::Space);  // Name -> Extension -> Time
  term.capture();
  term.key(keys::Enter);
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_EQ(live().fileSortKey, 3);
  EXPECT_EQ(live().archiveSortKey, 2);
  // Left alone, the key outside the table is kept (it sorts by nothing); it showed as empty.
  EXPECT_EQ(live().messageSortKey, 42);
  EXPECT_NE(dialogRow(0, 13).find("Messages:          "), std::string::npos) << dialogRow(0, 13);
}

TEST_F(SetupDialog, AltXAppliesTheEditsAndAsksToLeave) {
  move(kOs2, kViewer);
  term.key(keys::End).text(" -R");
  move(kViewer, kUnzip);
  term.key(keys::Space);  // Int. UnZip off
  term.key(toolkit::altKey('x'));
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_TRUE(frame::program().exitRequested);
  EXPECT_EQ(live().commandSets[0].viewerCommand, "less %f -R");
  EXPECT_EQ(live().internalUnzip, 0);
}

TEST_F(SetupDialog, F10AcceptsAndF1ShowsHelpWithoutLeaving) {
  char pattern[] = "/tmp/corvina-setuphelp-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string saved = frame::program().helpPath;
  frame::program().helpPath = dir + "/corvina.hlp";
  {
    std::FILE* f = std::fopen(frame::program().helpPath.c_str(), "w");
    std::fputs("Setup\nThe Setup help line\nEnd\n", f);
    std::fclose(f);
  }
  move(kOs2, kSort);
  term.key(keys::Space);                        // Sort off
  term.key(keys::F1).capture().key(keys::Esc);  // the help window, left with Esc
  term.capture();
  term.key(keys::F10);
  EXPECT_EQ(dialogs::runSetup(), 0);
  frame::program().helpPath = saved;
  fs::remove_all(dir);
  ASSERT_EQ(term.captures().size(), 2u);
  EXPECT_NE(term.captures()[0].find("The Setup help line"), std::string::npos);
  EXPECT_EQ(term.captures()[1].find("The Setup help line"), std::string::npos);
  EXPECT_NE(term.captures()[1].find("[ ] Sort"), std::string::npos);
  EXPECT_EQ(live().sortEnabled, 0);
  EXPECT_FALSE(frame::program().exitRequested);
}

TEST_F(SetupDialog, AClearedCommandSavedWithShiftF9ComesBackAsTheDefault) {
  char pattern[] = "/tmp/corvina-setupsave-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string saved = frame::program().configPath;
  frame::program().configPath = dir + "/corvina.cfg";

  move(kOs2, kExtract);
  for (int i = 0; i < 30; ++i) term.key(keys::Backspace);
  move(kExtract, kViewer);
  term.key(keys::End).text("2");
  term.key(keys::ShiftF9);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // In force now: the empty command and the edited viewer.
  EXPECT_EQ(live().commandSets[0].archiveCommands[0][1], "");
  EXPECT_EQ(live().commandSets[0].viewerCommand, "less %f2");

  // The next start: defaults, then the file.
  config::copyConfig(config::live(), config::defaults());
  ASSERT_EQ(config::readConfigFile(frame::program().configPath), 0);
  EXPECT_EQ(live().commandSets[0].archiveCommands[0][1], d.commandSets[0].archiveCommands[0][1]);
  EXPECT_EQ(live().commandSets[0].viewerCommand, "less %f2");
  frame::program().configPath = saved;
  fs::remove_all(dir);
}

// The charset of archive member names: chosen in the dialog, in force when it is accepted (not
// when cancelled), written with Shift-F9 into the settings file beside corvina.cfg, read back at
// the next start.
TEST_F(SetupDialog, ArchiveNameCharsetIsChosenKeptAndSavedBesideTheConfiguration) {
  char pattern[] = "/tmp/corvina-setupnames-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string saved = frame::program().configPath;
  frame::program().configPath = dir + "/corvina.cfg";
  config::settings() = config::Settings{};

  move(kOs2, kArcNames);
  term.key(keys::Space);  // the next choice behind "Default"
  term.key(keys::Esc);
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_EQ(toolkit::archiveNameCharset(), toolkit::kDefaultCharset);

  move(kOs2, kArcNames);
  for (int i = 0; i < 10; ++i) term.key(keys::Backspace);
  term.text("koi8-r");
  term.key(keys::Enter);
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_EQ(toolkit::archiveNameCharset(), toolkit::kCharsetKoi8r);

  move(kOs2, kArcNames);
  for (int i = 0; i < 10; ++i) term.key(keys::Backspace);
  term.text("no-such");  // a name no charset has changes nothing
  term.key(keys::ShiftF9);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(toolkit::archiveNameCharset(), toolkit::kCharsetKoi8r);

  config::settings() = config::Settings{};
  config::applySettings();
  ASSERT_TRUE(config::readSettingsFile(dir + "/corvina.settings"));
  config::applySettings();
  EXPECT_EQ(toolkit::archiveNameCharset(), toolkit::kCharsetKoi8r);

  config::settings() = config::Settings{};
  config::applySettings();
  frame::program().configPath = saved;
  fs::remove_all(dir);
}

TEST_F(SetupDialog, ATextLongerThanItsFieldIsShownCutAndKeptWholeUnlessEdited) {
  const std::string longTemp(300, 't');
  const std::string longViewer = std::string(258, 'v') + "äb";  // the cut falls inside 'ä'
  config::live().commandSets[0].tempDir = longTemp;
  config::live().commandSets[0].viewerCommand = longViewer;
  move(kOs2, kViewer);
  term.key(keys::End).key(keys::Backspace);  // the viewer is edited: it becomes what the field holds
  move(kViewer, kZip);
  term.key(keys::Enter);
  EXPECT_EQ(dialogs::runSetup(), 0);
  EXPECT_EQ(live().commandSets[0].tempDir, longTemp);
  EXPECT_EQ(live().commandSets[0].viewerCommand, std::string(257, 'v'));
}

}  // namespace
