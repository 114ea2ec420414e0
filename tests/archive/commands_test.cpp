// The archive view's keys and commands on archives made during the test with Debian's zip and arj.
#include "archive_fixture.h"
#include "frame/boxes.h"

namespace archivetest {
namespace {

struct Tool {
  const char* name;     // for messages
  const char* program;  // must be installed
  int type;             // FGETFILETYPE code
  const char* file;     // archive file name
  const char* make;     // shell command run in the source directory; %s = the archive path
};
const Tool kZip{"zip", "zip", toolkit::kTypeZip, "a.zip", "zip -q %s"};
const Tool kArj{"arj", "arj", toolkit::kTypeArj, "a.arj", "arj a -y %s >/dev/null"};

class ArchiveCommands : public ArchiveTest {
 protected:
  // Makes an archive of the given members (name, bytes) with tool; its path.
  std::string makeArchive(const Tool& tool, const std::vector<std::pair<std::string, std::string>>& members,
                          const std::string& extra = "") {
    const fs::path src = root / "src";
    fs::remove_all(src);
    std::string list;
    for (const auto& [name, bytes] : members) {
      writeFile(src / name, bytes);
      list += " " + toolkit::shellQuote("./" + name);
    }
    const std::string archive = (root / tool.file).string();
    fs::remove(archive);
    const std::string make = toolkit::format(tool.make, (extra + " " + toolkit::shellQuote(archive)).c_str());
    EXPECT_TRUE(run("cd " + toolkit::shellQuote(src.string()) + " && " + make + list)) << make;
    return archive;
  }
  // The member names the reader finds in an archive now.
  static std::vector<std::string> membersOf(const Tool& tool, const std::string& path) {
    std::vector<toolkit::ArchiveMember> members;
    EXPECT_EQ(toolkit::readArchiveMembers(tool.type, path, members, {}), 0);
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path enterDestination(const std::string& name = "dest") {
    const fs::path dest = root / name;
    fs::create_directories(dest);
    fs::current_path(dest);
    return dest;
  }
};

struct ViewCase {
  const char* name;
  const Tool* tool;
  bool internalUnzip;
  const char* makeOption;     // for an encrypted ZIP
  const char* unpackCommand;  // replaces the Unpack template when set
};

TEST_F(ArchiveCommands, ViewingAPacketMemberOpensItsMessageList) {
  const std::vector<ViewCase> cases = {
      {"zip, internal unzip", &kZip, true, "", nullptr},
      {"zip, Unpack command", &kZip, false, "", nullptr},
      // The internal unzip answers 1 for an encrypted member: the Unpack command is tried.
      {"encrypted zip, falls back", &kZip, true, "-P secret", "unzip -P secret -ojC %a %f -d %t"},
      {"arj", &kArj, false, "", nullptr},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!haveTool(c.tool->program) || !haveTool("unzip")) GTEST_SKIP() << c.tool->program << " not installed";
    const std::string path = makeArchive(
        *c.tool, {{"mail.pkt", packetBytes("Archive Sender", "Archived subject")}, {"note.txt", "note\n"}},
        c.makeOption);
    config::live().internalUnzip = c.internalUnzip;
    config::live().commandSets[0].archiveCommands[c.tool == &kZip ? 0 : 1][0] =
        c.unpackCommand ? c.unpackCommand
                        : config::defaults().commandSets[0].archiveCommands[c.tool == &kZip ? 0 : 1][0];
    const size_t before = captures().size();
    term->capture().key(k::Enter).capture().key(k::Esc).capture().key(k::Esc);
    EXPECT_EQ(archive::viewArchive(path, c.tool->type), 0);
    ASSERT_EQ(captures().size(), before + 3);
    const std::string prefix = c.tool == &kZip ? "ZIP: " : "ARJ: ";
    EXPECT_EQ(row(captures()[before], 1), prefix + path);
    EXPECT_TRUE(contains(row(captures()[before], 4), "mail.pkt"));
    EXPECT_TRUE(contains(captures()[before + 1], "Archive Sender")) << captures()[before + 1];
    EXPECT_TRUE(contains(captures()[before + 1], "Archived subject"));
    EXPECT_EQ(row(captures()[before + 2], 1), prefix + path);  // back in the archive view
    // The copy and its directory are gone.
    EXPECT_EQ(filesIn(root / "tmp"), std::vector<std::string>{});
    EXPECT_TRUE(archive::state().nestedPath.empty());
  }
}

TEST_F(ArchiveCommands, AnLhaMemberThatIsNoMailGoesToTheViewer) {
  const fs::path lzh = fs::path(CORVINA_CORPUS_DIR) / "archives/made-here/debian-jlha-level2.lzh";
  if (!fs::exists(lzh)) GTEST_SKIP() << "corpus not present";
  if (!haveTool("lha")) GTEST_SKIP() << "lha not installed";
  const fs::path seen = root / "seen.txt";
  config::live().commandSets[0].viewerCommand = "cp %f " + toolkit::shellQuote(seen.string());
  // The reader gives "A.TXT"; lha writes "a.txt" (it folds the names of MS-DOS archives).
  term->key(k::Enter).capture().key(k::Esc);
  EXPECT_EQ(archive::viewArchive(lzh.string(), toolkit::kTypeLha), 0);
  // The path line holds 80 - 5 - 2 columns of the path, shortened when it is longer (where the
  // corpus lies decides).
  EXPECT_EQ(row(captures().back(), 1), "LZH: " + frame::shortenPath(lzh.string(), 73));
  EXPECT_EQ(toolkit::fileSize(seen.string()), 12);  // a.txt, unpacked by the Unpack command
  EXPECT_EQ(filesIn(root / "tmp"), std::vector<std::string>{});
}

TEST_F(ArchiveCommands, ExtractTakesTheMarkedMembersAndCancelTakesNone) {
  for (const Tool* tool : {&kZip, &kArj}) {
    SCOPED_TRACE(tool->name);
    if (!haveTool(tool->program) || !haveTool("unzip")) GTEST_SKIP() << tool->program << " not installed";
    const std::string path =
        makeArchive(*tool, {{"m1.txt", "one\n"}, {"m2.txt", "two\n"}, {"m3.txt", "three\n"}});
    const fs::path dest = enterDestination(std::string("dest-") + tool->name);
    // On m2: F4, Esc. Then mark m1 and m3, F4, accept the current directory.
    term->keys({k::Down, k::F4, k::Esc, k::Up, k::Space, k::Down, k::Space, k::F4}).capture().key(k::Enter);
    term->key(k::Esc);
    const size_t before = captures().size();
    EXPECT_EQ(archive::viewArchive(path, tool->type), 0);
    const std::string& dialog = captures().at(before);
    EXPECT_TRUE(contains(dialog, "Extract m3.txt to")) << dialog;
    EXPECT_TRUE(contains(dialog, dest.string()));
    EXPECT_TRUE(contains(dialog, "[ Unpack ]") && contains(dialog, "[ F10-Tree ]") &&
                contains(dialog, "[ Cancel ]"));
    EXPECT_EQ(filesIn(dest), (std::vector<std::string>{"m1.txt", "m3.txt"}));
  }
}

// An Extract that reports success but leaves a chosen member's file out names it; lhasa, which
// matches an MS-DOS archive's upper-case names only in their folded form, gets that form.
TEST_F(ArchiveCommands, ExtractNamesTheMembersThatDidNotArrive) {
  archive::ListingRecord r;
  r.prefix = "ZIP: ";
  r.headerText = archive::kArchiveHeaderText;
  r.archivePath = r.displayPath = (root / "x.zip").string();
  r.width = 80;
  toolkit::MLISTADD(r.entries, 0, "m1.txt", "line");
  toolkit::MLISTADD(r.entries, 0, "m2.txt", "line");
  config::live().commandSets[0].archiveCommands[0][1] = "test %f = m2.txt && echo 2 > %d/m2.txt; true # %a";
  const fs::path dest = enterDestination();
  term->keys({k::Space, k::Space, k::F4, k::Enter}).capture().keys({k::Esc, k::Esc});
  (void)archive::showArchive(r);
  EXPECT_TRUE(contains(captures().back(), "Not extracted: m1.txt")) << captures().back();
  EXPECT_EQ(filesIn(dest), std::vector<std::string>{"m2.txt"});

  const fs::path lzh = fs::path(CORVINA_CORPUS_DIR) / "archives/made-here/debian-jlha-level2.lzh";
  if (!fs::exists(lzh)) GTEST_SKIP() << "corpus not present";
  if (!haveTool("lha")) GTEST_SKIP() << "lha not installed";
  const fs::path lhaDest = enterDestination("lha-dest");
  term->keys({k::F4, k::Enter, k::Esc});  // the first member, A.TXT
  EXPECT_EQ(archive::viewArchive(lzh.string(), toolkit::kTypeLha), 0);
  EXPECT_EQ(filesIn(lhaDest), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveCommands, TheTreePickerFillsTheDestination) {
  if (!haveTool("zip") || !haveTool("unzip")) GTEST_SKIP() << "zip not installed";
  const std::string path = makeArchive(kZip, {{"m1.txt", "one\n"}});
  const fs::path dest = enterDestination();
  fs::create_directories(dest / "sub" / "deeper");
  // F4, F10: ". (this directory)", "..", "sub"; into sub, then choose "." there.
  term->keys({k::F4, k::F10, k::Down, k::Down, k::Enter}).capture().key(k::Enter).capture();
  term->keys({k::Enter, k::Esc});
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(path, toolkit::kTypeZip), 0);
  ASSERT_EQ(captures().size(), before + 2);
  EXPECT_TRUE(contains(captures()[before], "deeper/")) << captures()[before];
  EXPECT_TRUE(contains(captures()[before + 1], (dest / "sub").string())) << captures()[before + 1];
  EXPECT_EQ(filesIn(dest / "sub"), (std::vector<std::string>{"deeper", "m1.txt"}));
}

TEST_F(ArchiveCommands, DeleteAsksRunsForEachMarkedMemberAndReadsTheArchiveAgain) {
  for (const Tool* tool : {&kZip, &kArj}) {
    SCOPED_TRACE(tool->name);
    if (!haveTool(tool->program)) GTEST_SKIP() << tool->program << " not installed";
    const std::string path = makeArchive(
        *tool,
        {{"m1.txt", "1\n"}, {"m2.txt", "2\n"}, {"m3.txt", "3\n"}, {"m4.txt", "4\n"}, {"m5.txt", "5\n"}});
    // No mark: the member under the cursor (m2). Then three marked ones (m1, m3, m4).
    term->keys({k::Down, k::F8}).capture().key(k::Enter).capture();
    term->keys({k::Space, k::Space, k::Space, k::F8}).capture().key(k::Enter).capture().key(k::Esc);
    const size_t before = captures().size();
    EXPECT_EQ(archive::viewArchive(path, tool->type), 0);
    ASSERT_EQ(captures().size(), before + 4);
    const auto& cap = captures();
    EXPECT_TRUE(contains(cap[before], "Selected 1 file.") && contains(cap[before], "Delete?")) << cap[before];
    // Read again: the listing has lost m2, the marks are gone.
    std::vector<std::string> shown;
    for (int r = 4; r < 9; ++r) shown.push_back(row(cap[before + 1], r));
    EXPECT_TRUE(contains(shown[0], "m1.txt") && contains(shown[1], "m3.txt") && contains(shown[3], "m5.txt"));
    EXPECT_EQ(shown[4], "");
    EXPECT_TRUE(contains(cap[before + 2], "Selected 3 files.")) << cap[before + 2];
    EXPECT_TRUE(contains(row(cap[before + 3], 4), "m5.txt"));
    EXPECT_EQ(row(cap[before + 3], 5), "");
    EXPECT_EQ(membersOf(*tool, path), std::vector<std::string>{"m5.txt"});
  }
}

TEST_F(ArchiveCommands, HostileMemberNamesNeverActOnTheShell) {
  if (!haveTool("zip") || !haveTool("unzip")) GTEST_SKIP() << "zip not installed";
  const std::string hostile = "a'b;touch x.pkt";
  const std::string path =
      makeArchive(kZip, {{hostile, packetBytes("Hostile Sender", "Quoted")}, {"-x.pkt", "option-like\n"}});
  ASSERT_EQ(membersOf(kZip, path), (std::vector<std::string>{"-x.pkt", hostile}));
  const fs::path dest = enterDestination();
  config::live().internalUnzip = 0;  // view through the Unpack command
  // View the hostile member, extract it, then try to extract "-x.pkt".
  term->keys({k::Down, k::Enter}).capture().key(k::Esc);
  term->keys({k::F4, k::Enter, k::Up, k::F4, k::Enter}).capture().keys({k::Esc, k::Esc});
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(path, toolkit::kTypeZip), 0);
  ASSERT_EQ(captures().size(), before + 2);
  EXPECT_TRUE(contains(captures()[before], "Hostile Sender")) << captures()[before];
  EXPECT_TRUE(contains(captures()[before + 1], "starts with '-'")) << captures()[before + 1];
  EXPECT_EQ(filesIn(dest), std::vector<std::string>{hostile});
  EXPECT_FALSE(fs::exists(dest / "x"));
  EXPECT_FALSE(fs::exists(root / "tmp" / "x"));
}

TEST_F(ArchiveCommands, AFailingArchiverShowsItsCodeAndTheCommandWithoutRedirections) {
  archive::ListingRecord r;
  r.prefix = "ZIP: ";
  r.headerText = archive::kArchiveHeaderText;
  r.archivePath = r.displayPath = "/mail/x.zip";
  r.width = 80;
  toolkit::MLISTADD(r.entries, 0, "m1.txt", "line");
  config::live().commandSets[0].archiveCommands[0][1] = "exit 3; %a %f";
  enterDestination();
  term->keys({k::F4, k::Enter}).capture().keys({k::Esc, k::Esc});
  (void)archive::showArchive(r);
  const std::string& shot = captures().back();
  EXPECT_TRUE(contains(shot, "Unpacker return code: 3")) << shot;
  EXPECT_TRUE(contains(shot, "Command: 'exit 3; '/mail/x.zip' 'm1.txt''"));
  EXPECT_FALSE(contains(shot, "/dev/null"));
}

TEST_F(ArchiveCommands, AZipInsideAZipShowsTheChainAndCutsItBack) {
  if (!haveTool("zip")) GTEST_SKIP() << "zip not installed";
  const std::string inner =
      makeArchive(kZip, {{"mail.pkt", packetBytes("Inner Sender", "Inner")}, {"note.txt", "note\n"}});
  std::string innerBytes;
  ASSERT_TRUE(toolkit::readWholeFile(inner, innerBytes));
  const std::string outer = makeArchive(kZip, {{"inner.zip", innerBytes}, {"other.txt", "other\n"}});
  // Into inner.zip; delete note.txt there (its view reads the copy again); out: the changed copy
  // is reported; out of the outer view.
  term->capture().key(k::Enter).capture().keys({k::Down, k::F8, k::Enter}).capture().key(k::Esc);
  term->capture().key(k::Esc).capture().key(k::Esc);
  EXPECT_EQ(archive::viewArchive(outer, toolkit::kTypeZip), 0);
  const auto& cap = captures();
  ASSERT_EQ(cap.size(), 5u);
  EXPECT_EQ(row(cap[0], 1), "ZIP: " + outer);
  EXPECT_EQ(row(cap[1], 1), "ZIP: " + outer + "/inner.zip");
  EXPECT_TRUE(contains(row(cap[1], 4), "mail.pkt"));
  EXPECT_EQ(row(cap[2], 1), "ZIP: " + outer + "/inner.zip");  // read again, still nested
  EXPECT_EQ(row(cap[2], 5), "");
  EXPECT_TRUE(contains(cap[3], "deleting!") && contains(cap[3], "Changing is lost!")) << cap[3];
  EXPECT_EQ(row(cap[4], 1), "ZIP: " + outer);
  EXPECT_TRUE(archive::state().nestedPath.empty());
  EXPECT_EQ(membersOf(kZip, outer), (std::vector<std::string>{"inner.zip", "other.txt"}));
}

// The inner archive's own change outlives a member's view inside it: after a Delete in inner.zip,
// its packet viewed and left unchanged, leaving inner.zip still reports the changed copy.
TEST_F(ArchiveCommands, AnInnerArchivesChangeSurvivesAMemberViewedAfterIt) {
  if (!haveTool("zip")) GTEST_SKIP() << "zip not installed";
  const std::string inner =
      makeArchive(kZip, {{"mail.pkt", packetBytes("Inner Sender", "Inner")}, {"note.txt", "note\n"}});
  std::string innerBytes;
  ASSERT_TRUE(toolkit::readWholeFile(inner, innerBytes));
  const std::string outer = makeArchive(kZip, {{"inner.zip", innerBytes}, {"other.txt", "other\n"}});
  // Into inner.zip, delete note.txt; into mail.pkt and out of it; out of inner.zip.
  term->key(k::Enter).keys({k::Down, k::F8, k::Enter}).capture().key(k::Enter).capture().key(k::Esc);
  term->key(k::Esc).capture().keys({k::Esc, k::Esc});
  EXPECT_EQ(archive::viewArchive(outer, toolkit::kTypeZip), 0);
  const auto& cap = captures();
  ASSERT_EQ(cap.size(), 3u);
  EXPECT_TRUE(contains(row(cap[0], 4), "mail.pkt")) << cap[0];
  EXPECT_TRUE(contains(cap[1], "Inner Sender")) << cap[1];
  EXPECT_TRUE(contains(cap[2], "deleting!") && contains(cap[2], "Changing is lost!")) << cap[2];
  EXPECT_TRUE(archive::state().nestedPath.empty());
}

// A member's copy goes when its view ends: Edit, Retag, the header and attribute editors refuse it
// at once, as they refuse a read-only file, and nothing is reported lost.
TEST_F(ArchiveCommands, AMembersCopyIsNotEdited) {
  if (!haveTool("zip")) GTEST_SKIP() << "zip not installed";
  const std::string zip = makeArchive(kZip, {{"mail.pkt", packetBytes("Inner Sender", "Inner")}});
  term->key(k::Enter);
  for (const std::uint32_t key : {toolkit::keyForChar('e'), toolkit::keyForChar('t'), k::F4})
    term->key(key).capture().key(k::Enter);
  term->key(k::Enter).key(k::AltC).capture().key(k::Enter).key(k::Esc);  // the viewer's attribute editor
  term->key(k::Esc).capture().key(k::Esc);
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  const auto& cap = captures();
  ASSERT_EQ(cap.size(), 5u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(contains(cap[i], "This is a copy of an archive member:")) << i << "\n" << cap[i];
  EXPECT_FALSE(contains(cap[4], "Changing is lost!")) << cap[4];
}

TEST_F(ArchiveCommands, SimpleKeysOfTheView) {
  archive::ListingRecord r;
  r.archivePath = "/mail/x.zip";
  toolkit::MLISTADD(r.entries, 0, "m1.txt", "line");
  archive::pushView(r);
  frame::program().configPath = (root / "corvina.cfg").string();
  struct Case {
    std::uint32_t key;
    std::uint32_t result;
  };
  const std::uint32_t q = toolkit::keyForChar('q');
  for (const Case& c : std::vector<Case>{{k::F10, k::Esc}, {q, q}, {k::Up, k::Up}, {k::ShiftF9, 0}})
    EXPECT_EQ(archive::onArchiveKey(c.key), c.result) << std::hex << c.key;
  EXPECT_TRUE(fs::exists(root / "corvina.cfg"));  // Shift-F9 wrote the configuration
  EXPECT_FALSE(frame::program().exitRequested);

  // Space and Ins toggle the mark (2, not 1) and move down.
  EXPECT_EQ(archive::onArchiveKey(toolkit::keyForChar(' ')), k::Down);
  EXPECT_EQ(r.entries[0].flag, 2);
  EXPECT_EQ(archive::onArchiveKey(k::Ins), k::Down);
  EXPECT_EQ(r.entries[0].flag, 0);
  // With sorting switched off "S" does nothing (no dialog: the script is empty).
  config::live().sortEnabled = 0;
  EXPECT_EQ(archive::onArchiveKey(toolkit::keyForChar('S')), 0u);

  EXPECT_EQ(archive::onArchiveKey(toolkit::altKey('x')), k::Esc);
  EXPECT_TRUE(frame::program().exitRequested);
}

}  // namespace
}  // namespace archivetest
