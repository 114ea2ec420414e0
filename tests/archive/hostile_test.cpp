// Hostile archives made during the test (Python's zipfile, Debian's zip and arj) against View,
// Extract and Delete: what the user sees, and that no file outside the scratch tree changed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "archive_fixture.h"
#include "frame/boxes.h"
#include "toolkit/scratch.h"

namespace archivetest {
namespace {

// A file outside the scratch tree whose bytes, mode and time must survive every case.
struct Decoy {
  fs::path path;
  std::string bytes;
  struct stat before {};

  explicit Decoy(const fs::path& p, const std::string& content) : path(p), bytes(content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), 0444);
    ::lstat(p.c_str(), &before);
  }
  void expectUntouched() const {
    std::string now;
    ASSERT_TRUE(toolkit::readWholeFile(path.string(), now));
    EXPECT_EQ(now, bytes) << path;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the decoy was made writable";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
};

// Python that writes a ZIP: argv[1] the archive, then triples kind:name:payload where kind is
// f (file), l (symlink, payload its target) or e (encrypted flag set), names may hold \xNN and
// a payload "@path" is that file's bytes.
constexpr const char* kZipMaker = R"PY(
import sys, zipfile
def name(s): return s.encode('latin-1').decode('unicode_escape').encode('latin-1')
out = sys.argv[1]
members = [a.split(':', 2) for a in sys.argv[2:]]
raw = {}
with zipfile.ZipFile(out, 'w') as z:
    for i, (kind, n, payload) in enumerate(members):
        b = name(n)
        shown = b.decode('ascii') if all(c < 128 for c in b) else 'N%0*d' % (len(b) - 1, i)
        raw[shown.encode()] = b
        info = zipfile.ZipInfo(shown)
        info.create_system = 3
        info.external_attr = ((0o120777 if kind == 'l' else 0o100644) << 16)
        if kind == 'e': info.flag_bits |= 1
        z.writestr(info, open(payload[1:], 'rb').read() if payload.startswith('@') else payload)
data = open(out, 'rb').read()
for k, v in raw.items(): data = data.replace(k, v)  # names as raw bytes, no UTF-8 flag
open(out, 'wb').write(data)
)PY";

class HostileArchives : public ArchiveTest {
 protected:
  fs::path outside;  // beside the scratch tree's scratch part: where nothing may change
  void SetUp() override {
    ArchiveTest::SetUp();
    outside = root / "outside";
    fs::create_directories(outside);
  }
  void TearDown() override {
    toolkit::setUnzipFreeSpaceForTests(std::nullopt);
    ArchiveTest::TearDown();
  }
  std::string makeZip(const std::vector<std::string>& members) {
    const fs::path script = root / "mkzip.py";
    if (!fs::exists(script)) writeFile(script, kZipMaker);
    const std::string out = (root / "h.zip").string();
    std::string cmd = "python3 " + toolkit::shellQuote(script.string()) + " " + toolkit::shellQuote(out);
    for (const auto& m : members) cmd += " " + toolkit::shellQuote(m);
    EXPECT_TRUE(run(cmd)) << cmd;
    return out;
  }
  // "@path" of a file holding bytes (which may hold NUL, unlike an argument).
  std::string payload(const std::string& name, const std::string& bytes) {
    const fs::path p = root / "payloads" / name;
    writeFile(p, bytes);
    return "@" + p.string();
  }
  // The screen texts of the error boxes a script captured, joined.
  std::string shownSince(size_t before) const {
    std::string all;
    for (size_t i = before; i < captures().size(); ++i) all += captures()[i];
    return all;
  }
  static std::vector<std::string> zipMembers(const std::string& path) {
    std::vector<toolkit::ArchiveMember> members;
    EXPECT_EQ(toolkit::readArchiveMembers(toolkit::kTypeZip, path, members, {}), 0);
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(HostileArchives, ViewOpensOnlyARegularFileOfThePrivateDirectory) {
  if (!haveTool("python3") || !haveTool("unzip")) GTEST_SKIP() << "python3 or unzip not installed";
  const Decoy decoy(outside / "other.pkt", packetBytes("Outside Sender", "Outside"));
  const std::string zip = makeZip({"l:target.pkt:" + decoy.path.string(), "f:mail.pkt:x"});
  for (const int internal : {0, 1}) {
    SCOPED_TRACE(internal ? "internal unzip" : "Unpack command");
    config::live().internalUnzip = static_cast<std::uint16_t>(internal);
    // The link member (second in name order): refused; Esc leaves the box, Esc the view.
    term->keys({k::Down, k::Enter}).capture().keys({k::Esc, k::Esc});
    const size_t before = captures().size();
    EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
    const std::string shot = shownSince(before);
    EXPECT_TRUE(contains(shot, "Member 'target.pkt' is not a regular file:")) << shot;
    EXPECT_FALSE(contains(shot, "Outside Sender"));
    EXPECT_EQ(filesIn(root / "tmp"), std::vector<std::string>{});  // the link went, unfollowed
    decoy.expectUntouched();
  }
}

TEST_F(HostileArchives, ExtractKeepsEveryFileInsideTheDestination) {
  if (!haveTool("python3") || !haveTool("unzip")) GTEST_SKIP() << "python3 or unzip not installed";
  const Decoy decoy(outside / "keep.txt", "keep\n");
  const std::string zip =
      makeZip({"l:dirlink:" + outside.string(), "f:dirlink/planted.txt:planted\n", "f:fine.txt:fine\n"});
  const fs::path dest = root / "dest";
  fs::create_directories(dest);
  fs::current_path(dest);
  // Mark all three, F4, accept; the box names the refused link.
  term->keys({k::Space, k::Space, k::Space, k::F4, k::Enter}).capture().keys({k::Esc, k::Esc});
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  const std::string shot = shownSince(before);
  EXPECT_TRUE(contains(shot, "Not extracted, a link or no regular file:")) << shot;
  EXPECT_TRUE(contains(shot, "dirlink")) << shot;
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  decoy.expectUntouched();
  // The real directory and file arrived; no link, no staging directory is left.
  EXPECT_EQ(filesIn(dest), (std::vector<std::string>{"dirlink", "fine.txt"}));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / "dirlink")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "dirlink" / "planted.txt")));
}

// Member names an archiver would read as a pattern or a list file.
TEST_F(HostileArchives, PatternNamesAreEscapedOrRefused) {
  struct Case {
    std::uint16_t kind;
    const char* stored;
    const char* given;  // null: refused
  };
  const std::vector<Case> cases = {
      {archive::kKindZip, "*", "\\*"},
      {archive::kKindZip, "a?[b].pkt", "a\\?\\[b].pkt"},
      {archive::kKindZip, "dos\\name", "dos\\\\name"},
      {archive::kKindZip, "!list", "!list"},
      {archive::kKindArj, "*", nullptr},
      {archive::kKindArj, "!/dev/zero", nullptr},
      {archive::kKindArj, "a!b.txt", "a!b.txt"},
      {archive::kKindArj, "[x].txt", "[x].txt"},
      {archive::kKindLha, "a?.txt", nullptr},
      {archive::kKindRar, "@list", nullptr},
      {archive::kKindRar, "plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto given = archive::archiverName(c.stored, c.kind);
    if (c.given == nullptr)
      EXPECT_FALSE(given.has_value());
    else
      EXPECT_EQ(given.value_or("<refused>"), c.given);
  }
}

TEST_F(HostileArchives, DeletingAStarMemberDeletesOnlyIt) {
  if (!haveTool("python3") || !haveTool("zip")) GTEST_SKIP() << "python3 or zip not installed";
  const std::string zip = makeZip({"f:*:star\n", "f:?:q\n", "f:[ab]:set\n", "f:a:a\n", "f:b:b\n"});
  // Mark "*", "?" and "[ab]" (the first three), F8, Ok; the view reads the archive again.
  term->keys({k::Space, k::Space, k::Space, k::F8, k::Enter, k::Esc});
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  EXPECT_EQ(zipMembers(zip), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HostileArchives, AnArjListFileNameNeverReachesArj) {
  if (!haveTool("arj")) GTEST_SKIP() << "arj not installed";
  const Decoy decoy(outside / "a.arj", "not touched\n");
  archive::ListingRecord r;
  r.prefix = "ARJ: ";
  r.headerText = archive::kArchiveHeaderText;
  r.archiveType = archive::kKindArj;
  r.archivePath = r.displayPath = decoy.path.string();
  r.width = 80;
  toolkit::MLISTADD(r.entries, 0, "!/dev/zero", "line");
  toolkit::MLISTADD(r.entries, 0, "*", "line");
  // View the first (arj would spin reading /dev/zero as a list), delete the second.
  term->key(k::Enter).capture().key(k::Esc).keys({k::Down, k::F8, k::Enter}).capture().key(k::Esc);
  const size_t before = captures().size();
  (void)archive::showArchive(r);
  ASSERT_EQ(captures().size(), before + 2);
  for (size_t i = before; i < before + 2; ++i)
    EXPECT_TRUE(contains(captures()[i], "as a pattern or a list file")) << captures()[i];
  decoy.expectUntouched();
}

TEST_F(HostileArchives, AnEncryptedMemberFailsAtOnceInsteadOfAskingTheTerminal) {
  if (!haveTool("zip") || !haveTool("unzip")) GTEST_SKIP() << "zip not installed";
  const fs::path src = root / "src";
  writeFile(src / "secret.pkt", packetBytes("Secret Sender", "Secret"));
  const std::string zip = (root / "enc.zip").string();
  ASSERT_TRUE(run("cd " + toolkit::shellQuote(src.string()) + " && zip -q -P pw " + toolkit::shellQuote(zip) +
                  " secret.pkt"));
  config::live().internalUnzip = 1;  // it declines; the Unpack command gets no password
  term->key(k::Enter).capture().keys({k::Esc}).capture().key(k::Esc);
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  ASSERT_EQ(captures().size(), before + 2);
  EXPECT_TRUE(contains(captures()[before], "Unpacker return code:")) << captures()[before];
  EXPECT_TRUE(contains(row(captures()[before + 1], 4), "secret.pkt"));  // back in the listing
  EXPECT_EQ(filesIn(root / "tmp"), std::vector<std::string>{});
}

TEST_F(HostileArchives, ArchiversRunInASessionOfTheirOwnAndEscStopsThem) {
  archive::ListingRecord r;
  r.prefix = "ZIP: ";
  r.headerText = archive::kArchiveHeaderText;
  r.archivePath = r.displayPath = (root / "x.zip").string();
  r.width = 80;
  toolkit::MLISTADD(r.entries, 0, "m1.txt", "line");
  const fs::path dest = root / "dest";
  fs::create_directories(dest);
  const toolkit::ListNode& entry = r.entries[0];
  // The shell's session is a new one (its leader is the shell's parent, which guards the
  // group): no controlling terminal (tty_nr 0), not our session. ("%%" is the template's '%'.)
  const std::string marker = (root / "own-session").string();
  const std::string probe = "s=$(cut -d' ' -f6,7 /proc/$$/stat); test \"${s#* }\" = 0 && test \"${s%% *}\" = $PPID && "
                            "touch " + toolkit::shellQuote(marker) + " # %a %f %d";
  EXPECT_EQ(archive::runArchiver(probe, r, entry, dest.string()), 0);
  EXPECT_TRUE(fs::exists(marker));

  // Esc while it runs: the whole group goes, the command after the sleep never runs.
  const std::string late = (root / "late").string();
  term->pollKeys({k::Esc}).capture().key(k::Esc);
  const std::string slow = "sleep 30; touch " + toolkit::shellQuote(late) + " # %a %f %d";
  EXPECT_EQ(archive::runArchiver(slow, r, entry, dest.string()), archive::kArchiverCancelled);
  EXPECT_TRUE(contains(captures().back(), "Cancelled.")) << captures().back();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(late));
}

TEST_F(HostileArchives, NonAsciiStoredNamesReachTheArchiverByteForByte) {
  if (!haveTool("python3") || !haveTool("unzip") || !haveTool("zip")) GTEST_SKIP() << "zip not installed";
  // CP866 "Pis'mo.pkt": no UTF-8 flag, so the screen shows its CP437 reading.
  const std::string stored = "\x8f\xa8\xe1\xec\xac\xae.pkt";
  const std::string zip = makeZip({"f:\\x8f\\xa8\\xe1\\xec\\xac\\xae.pkt:" + payload("c", packetBytes("Cyrillic Sender", "Hi")),
                                   "f:other.txt:other\n"});
  config::live().internalUnzip = 0;
  const fs::path dest = root / "dest";
  fs::create_directories(dest);
  fs::current_path(dest);
  // View it (second in name order), extract it, delete it.
  term->keys({k::Down, k::Enter}).capture().key(k::Esc).keys({k::F4, k::Enter, k::F8, k::Enter, k::Esc});
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  ASSERT_EQ(captures().size(), before + 1);
  EXPECT_TRUE(contains(captures()[before], "Cyrillic Sender")) << captures()[before];
  EXPECT_EQ(filesIn(dest), std::vector<std::string>{stored});
  EXPECT_EQ(zipMembers(zip), std::vector<std::string>{"other.txt"});
}

TEST_F(HostileArchives, ArjKeepsTheStoredBytesToo) {
  if (!haveTool("arj")) GTEST_SKIP() << "arj not installed";
  const std::string stored = "\x8f\xa8\xe1\xec\xac\xae.pkt";
  const fs::path src = root / "src";
  writeFile(src / stored, packetBytes("Arj Cyrillic", "Hi"));
  const std::string arj = (root / "c.arj").string();
  ASSERT_TRUE(run("cd " + toolkit::shellQuote(src.string()) + " && arj a -y " + toolkit::shellQuote(arj) + " " +
                  toolkit::shellQuote(stored) + " >/dev/null"));
  term->key(k::Enter).capture().keys({k::Esc, k::Esc});
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(arj, toolkit::kTypeArj), 0);
  ASSERT_EQ(captures().size(), before + 1);
  EXPECT_TRUE(contains(captures()[before], "Arj Cyrillic")) << captures()[before];
}

TEST_F(HostileArchives, TheInternalUnzipRefusesAMemberAboveTheFreeSpaceAndStopsOnEsc) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string big(3 * 1024 * 1024, 'z');
  const std::string zip = makeZip({"f:big.pkt:" + payload("big", big)});
  config::live().internalUnzip = 1;
  toolkit::setUnzipFreeSpaceForTests(1024 * 1024);
  term->key(k::Enter).capture().keys({k::Esc, k::Esc});
  size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  EXPECT_TRUE(contains(captures().at(before), "is larger than the free space")) << captures()[before];
  EXPECT_EQ(filesIn(root / "tmp"), std::vector<std::string>{});

  toolkit::setUnzipFreeSpaceForTests(std::nullopt);
  term->pollKeys({k::Esc}).key(k::Enter).capture().keys({k::Esc, k::Esc});
  before = captures().size();
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  EXPECT_TRUE(contains(captures().at(before), "Cancelled.")) << captures()[before];
  EXPECT_EQ(filesIn(root / "tmp"), std::vector<std::string>{});
}

// A Shift-JIS name may hold 0x5C as a trail byte and a Unix name may hold '\\': only '/'
// separates a stored path, of every kind (the LHA reader maps the MS-DOS separators).
TEST_F(HostileArchives, StoredFileNamesSplitOnlyAtSlashes) {
  for (const std::uint16_t kind : {archive::kKindZip, archive::kKindArj, archive::kKindLha, archive::kKindRar}) {
    EXPECT_EQ(archive::storedFileName("dir/\x95\x5c.txt", kind), "\x95\x5c.txt");
    EXPECT_EQ(archive::storedFileName("dir\\name.txt", kind), "dir\\name.txt");
  }
}

TEST_F(HostileArchives, LeftoversGoOnASignalAndAtTheNextStart) {
  const Decoy decoy(outside / "linked.txt", "linked\n");
  const fs::path temp = root / "tmp";
  fs::create_directories(temp);
  ::chmod(temp.c_str(), 0700);
  // A view's directory with a copy, a read-only subdirectory and a link out.
  const fs::path view = temp / (std::to_string(::getpid()) + ".0");
  writeFile(view / "copy.pkt", "copy");
  writeFile(view / "sub" / "deep.txt", "deep");
  ::chmod((view / "sub").c_str(), 0500);
  fs::create_symlink(decoy.path, view / "link");
  const int slot = toolkit::registerScratchDirectory(view.string());
  ASSERT_GE(slot, 0);
  toolkit::removeScratchOnSignal();
  toolkit::forgetScratchDirectory(slot);
  EXPECT_FALSE(fs::exists(fs::symlink_status(view)));
  decoy.expectUntouched();

  // At start-up: the directory of a program that has ended goes, a running one's stays; only in
  // the private directory, never in a typed one (a user's folder of the same name shape stays).
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "";
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  const fs::path typed = root / "mail";
  for (const fs::path& dir : {fs::path(config::privateTempDir()), typed}) {
    SCOPED_TRACE(dir.string());
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    config::live().commandSets[0].tempDir = dir.string();
    writeFile(dir / (std::to_string(child) + ".1") / "left.pkt", "left");
    writeFile(dir / (std::to_string(::getpid()) + ".1") / "mine.pkt", "mine");
    writeFile(dir / "notes" / "kept.txt", "kept");
    archive::removeStaleViewDirectories();
  }
  if (savedRuntime.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  EXPECT_EQ(filesIn(root / "run" / "corvina"),
            (std::vector<std::string>{std::to_string(::getpid()) + ".1", "notes"}));
  std::vector<std::string> untouched = {std::to_string(child) + ".1", std::to_string(::getpid()) + ".1",
                                        "notes"};
  std::sort(untouched.begin(), untouched.end());
  EXPECT_EQ(filesIn(typed), untouched);
}

}  // namespace
}  // namespace archivetest
