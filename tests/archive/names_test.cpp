// The member chosen is the member acted on: look-alike and duplicate names against View, Extract
// and Delete of each archiver, and the name forms (0x5C in ZIP names, MS-DOS paths of LHA).
#include <algorithm>
#include <map>

#include "archive_fixture.h"
#include "toolkit/archives/common.h"

namespace archivetest {
namespace {

// Every regular file under dir with its bytes, by relative path.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string bytes;
    (void)toolkit::readWholeFile(it->path().string(), bytes);
    out[it->path().lexically_relative(dir).string()] = bytes;
  }
  return out;
}

// One member of a hand-built LHA archive (method -lh0-, stored).
struct LhaMember {
  std::string name;  // the header's name field, bytes as stored
  std::string data;
  int level = 0;     // 0 or 1
  char os = 'M';     // level 1: the system that wrote it
  std::uint16_t date = 0x5063, time = 0x1234;
  std::string method = "-lh0-";
};

std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string lhaArchive(const std::vector<LhaMember>& members) {
  std::string out;
  for (const LhaMember& m : members) {
    std::uint16_t crc = 0;
    for (unsigned char b : m.data) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    std::string h = m.method + le(m.data.size(), 4) + le(m.data.size(), 4) + le(m.time, 2) + le(m.date, 2);
    h += m.level == 0 ? '\0' : '\x20';
    h += static_cast<char>(m.level);
    h += static_cast<char>(m.name.size());
    h += m.name + le(crc, 2);
    if (m.level == 1) h += std::string(1, m.os) + le(0, 2);  // no extended header
    unsigned sum = 0;
    for (unsigned char b : h) sum += b;
    out += static_cast<char>(h.size());
    out += static_cast<char>(sum & 0xFF);
    out += h + m.data;
  }
  return out + '\0';
}

// A ZIP of stored members written on Unix, names as raw bytes (no UTF-8 flag).
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string local, central;
  for (const auto& [name, data] : members) {
    const std::uint32_t crc = toolkit::crc32Of(data);
    const std::string common = le(20, 2) + le(0, 2) + le(0, 2) + le(0x1234, 2) + le(0x5063, 2) + le(crc, 4) +
                               le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2);
    central += "PK\x01\x02" + le(0x0314, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0100644u << 16, 4) +
               le(local.size(), 4) + name;
    local += "PK\x03\x04" + common + name + data;
  }
  return local + central + "PK\x05\x06" + le(0, 4) + le(members.size(), 2) + le(members.size(), 2) +
         le(central.size(), 4) + le(local.size(), 4) + le(0, 2);
}

class MemberNames : public ArchiveTest {
 protected:
  fs::path viewed;  // what the viewer command was given, copied

  void SetUp() override {
    ArchiveTest::SetUp();
    config::live().sortEnabled = 0;  // the listing in the archive's order
    viewed = root / "viewed";
    config::live().commandSets[0].viewerCommand = "cp %f " + toolkit::shellQuote(viewed.string());
  }
  std::string viewedBytes() const {
    std::string bytes;
    return toolkit::readWholeFile(viewed.string(), bytes) ? bytes : std::string("<nothing viewed>");
  }
  fs::path enterDestination() {
    const fs::path dest = root / "dest";
    fs::remove_all(dest);
    fs::create_directories(dest);
    fs::current_path(dest);
    return dest;
  }
  // Keys that move the cursor from the first line to line index.
  static std::vector<std::uint32_t> downTo(std::size_t index) { return std::vector<std::uint32_t>(index, k::Down); }
  static std::vector<std::string> storedNames(int type, const std::string& path) {
    std::vector<toolkit::ArchiveMember> members;
    EXPECT_EQ(toolkit::readArchiveMembers(type, path, members, {}), 0);
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.storedName.empty() ? m.name : m.storedName);
    return names;
  }
};

// Same name in other directories, names differing only in case, a name that is a prefix of
// another: each command acts on the chosen member alone, and the source tree stays as it was.
TEST_F(MemberNames, EachArchiverActsOnTheChosenOfLookAlikeMembers) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"a.txt", "ROOT\n"},   {"sub/a.txt", "SUB\n"}, {"x/y/a.txt", "XY\n"},
      {"A.txt", "UPPER\n"}, {"a.txt.bak", "PRE\n"}, {"keep.txt", "KEEP\n"}};
  struct Tool {
    const char* program;
    int type;
    const char* make;  // run in the source directory, the archive path appended, then the names;
                       // none: an MS-DOS LHA archive made here (lhasa only extracts)
  };
  const std::vector<Tool> tools = {
      {"zip", toolkit::kTypeZip, "zip -q"}, {"arj", toolkit::kTypeArj, "arj a -y"}, {"lha", toolkit::kTypeLha, nullptr}};
  const fs::path src = root / "src";
  for (const auto& [name, bytes] : members) writeFile(src / name, bytes);
  const auto decoy = treeOf(src);
  for (const Tool& tool : tools) {
    if (!haveTool(tool.program) || !haveTool("unzip")) GTEST_SKIP() << tool.program << " not installed";
    for (const std::size_t chosen : {0u, 1u, 3u}) {
      const auto& [name, bytes] = members[chosen];
      SCOPED_TRACE(std::string(tool.program) + ": " + name);
      const std::string archive = (root / "same.arc").string();
      fs::remove(archive);
      if (tool.make) {
        std::string make = "cd " + toolkit::shellQuote(src.string()) + " && " + tool.make + " " + toolkit::shellQuote(archive);
        for (const auto& m : members) make += " " + m.first;
        ASSERT_TRUE(run(make + " >/dev/null")) << make;
      } else {
        std::vector<LhaMember> lha;
        for (auto [n, b] : members) {
          std::replace(n.begin(), n.end(), '/', '\\');
          lha.push_back({n, b});
        }
        writeFile(archive, lhaArchive(lha));
      }

      for (const int internal : {0, 1}) {
        if (internal && tool.type != toolkit::kTypeZip) continue;
        config::live().internalUnzip = static_cast<std::int16_t>(internal);
        fs::remove(viewed);
        term->keys(downTo(chosen)).keys({k::Enter, k::Esc});
        EXPECT_EQ(archive::viewArchive(archive, tool.type), 0);
        EXPECT_EQ(viewedBytes(), bytes) << (internal ? "internal unzip" : "Unpack command");
      }

      const fs::path dest = enterDestination();
      term->keys(downTo(chosen)).keys({k::F4, k::Enter, k::Esc});
      EXPECT_EQ(archive::viewArchive(archive, tool.type), 0);
      EXPECT_EQ(treeOf(dest), (std::map<std::string, std::string>{{name, bytes}}));

      if (!tool.make) continue;
      term->keys(downTo(chosen)).keys({k::F8, k::Enter, k::Esc});
      EXPECT_EQ(archive::viewArchive(archive, tool.type), 0);
      std::vector<std::string> left;
      for (const auto& m : members)
        if (m.first != name) left.push_back(m.first);
      EXPECT_EQ(storedNames(tool.type, archive), left);
      EXPECT_EQ(treeOf(src), decoy);
    }
  }
}

// Duplicates are legal in ZIP: the built-in unzip views the one chosen (by its place); the
// archivers, which find members by name, are not run and nothing changes.
TEST_F(MemberNames, ADuplicatedZipNameIsViewedByPlaceAndRefusedToTheArchivers) {
  if (!haveTool("python3") || !haveTool("zip") || !haveTool("unzip")) GTEST_SKIP() << "python3 or zip not installed";
  const std::string zip = (root / "dup.zip").string();
  ASSERT_TRUE(run("python3 -W ignore -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                  "z.writestr('dup.txt','FIRST'); z.writestr('dup.txt','SECOND'); z.writestr('other.txt','OTHER'); "
                  "z.close()\" " + toolkit::shellQuote(zip)));
  std::string before;
  ASSERT_TRUE(toolkit::readWholeFile(zip, before));

  config::live().internalUnzip = 1;
  for (const auto& [index, bytes] : std::vector<std::pair<std::size_t, std::string>>{{1, "SECOND"}, {0, "FIRST"}}) {
    fs::remove(viewed);
    term->keys(downTo(index)).keys({k::Enter, k::Esc});
    EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
    EXPECT_EQ(viewedBytes(), bytes);
  }

  config::live().internalUnzip = 0;
  const fs::path dest = enterDestination();
  fs::remove(viewed);
  // View, Extract and Delete of the first: three refusals, the view stays.
  term->key(k::Enter).capture().key(k::Esc).keys({k::F4, k::Enter}).capture().key(k::Esc);
  term->keys({k::F8, k::Enter}).capture().keys({k::Esc, k::Esc});
  const size_t shots = captures().size();
  EXPECT_EQ(archive::viewArchive(zip, toolkit::kTypeZip), 0);
  ASSERT_EQ(captures().size(), shots + 3);
  for (size_t i = shots; i < shots + 3; ++i)
    EXPECT_TRUE(contains(captures()[i], "The archive holds more than one member named 'dup.txt':")) << captures()[i];
  EXPECT_FALSE(fs::exists(viewed));
  EXPECT_TRUE(treeOf(dest).empty());
  std::string after;
  ASSERT_TRUE(toolkit::readWholeFile(zip, after));
  EXPECT_EQ(after, before);
}

// Names as the formats write them: 0x5C is a character of a ZIP name (a Unix name's backslash,
// a Shift-JIS trail byte); MS-DOS LHA headers separate with '\\'; an LHA link is a link.
TEST_F(MemberNames, EveryNameFormReachesItsMember) {
  if (!haveTool("unzip") || !haveTool("lha")) GTEST_SKIP() << "unzip or lha not installed";
  const std::string mail = packetBytes("Named Sender", "Named subject");
  struct Case {
    const char* what;
    int type;
    std::string bytes;
    std::string shown;      // the name on the status line
    std::string extracted;  // the file Extract leaves, relative to the destination; empty: refused
  };
  const std::vector<Case> cases = {
      {"ZIP Unix backslash", toolkit::kTypeZip, zipArchive({{"back\\slash.pkt", mail}}), "back\\slash.pkt",
       "back\\slash.pkt"},
      {"ZIP Shift-JIS 0x5C", toolkit::kTypeZip, zipArchive({{"\x95\x5c.pkt", mail}}), "", "\x95\x5c.pkt"},
      {"LHA level 0", toolkit::kTypeLha, lhaArchive({{"SUB\\MAIL.PKT", mail, 0}}), "SUB/MAIL.PKT", "sub/mail.pkt"},
      {"LHA level 1", toolkit::kTypeLha, lhaArchive({{"SUB\\MAIL.PKT", mail, 1, 'M'}}), "SUB/MAIL.PKT",
       "sub/mail.pkt"},
      {"LHA link", toolkit::kTypeLha,
       lhaArchive({{"dir\\link|..\\mail.pkt", "", 0, 'M', 0x5063, 0x1234, "-lhd-"}}), "dir/link -> ../mail.pkt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = root / "names.arc";
    writeFile(file, c.bytes);
    for (const int internal : {0, 1}) {
      config::live().internalUnzip = static_cast<std::int16_t>(internal);
      term->key(k::Enter).capture().keys({k::Esc, k::Esc});
      const size_t before = captures().size();
      EXPECT_EQ(archive::viewArchive(file.string(), c.type), 0);
      ASSERT_EQ(captures().size(), before + 1) << captures().back();
      const std::string& shot = captures()[before];
      if (c.extracted.empty())
        EXPECT_TRUE(contains(shot, "Member '" + c.shown + "' is not a regular file")) << shot;
      else
        EXPECT_TRUE(contains(shot, "Named Sender")) << shot;
    }
    const fs::path dest = enterDestination();
    // The refusal's box, then the view; else the view alone.
    term->keys({k::F4, k::Enter}).capture().key(k::Esc);
    if (c.extracted.empty()) term->key(k::Esc);
    const size_t before = captures().size();
    EXPECT_EQ(archive::viewArchive(file.string(), c.type), 0);
    const std::string& shot = captures().at(before);
    EXPECT_TRUE(contains(shot, c.shown)) << shot;  // the status line
    if (c.extracted.empty()) {
      EXPECT_TRUE(contains(shot, "Not extracted, a link or no regular file:")) << shot;
      EXPECT_TRUE(treeOf(dest).empty());
    } else {
      EXPECT_FALSE(contains(shot, "Not extracted")) << shot;
      EXPECT_EQ(treeOf(dest), (std::map<std::string, std::string>{{c.extracted, mail}}));
    }
  }
}

// A stored date of zero is none: blanks, not the 1980s' day zero (LHA, and a ZIP's DOS words).
TEST_F(MemberNames, AZeroDateShowsAsBlanks) {
  struct Case {
    const char* what;
    int type;
    std::string bytes;
  };
  std::string zip = zipArchive({{"UNDATED.TXT", "x"}, {"DATED.TXT", "y"}});
  const std::size_t central = zip.find("PK\x01\x02");  // the first member's two records
  for (const std::size_t at : {std::size_t{10}, std::size_t{12}, central + 12, central + 14}) zip[at] = zip[at + 1] = '\0';
  const std::vector<Case> cases = {
      {"lha", toolkit::kTypeLha, lhaArchive({{"UNDATED.TXT", "x", 0, 'M', 0, 0}, {"DATED.TXT", "y", 0}})},
      {"zip", toolkit::kTypeZip, zip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = root / "undated.arc";
    writeFile(file, c.bytes);
    std::vector<toolkit::ArchiveMember> members;
    ASSERT_EQ(toolkit::readArchiveMembers(c.type, file.string(), members, {}), 0);
    ASSERT_EQ(members.size(), 2u);
    const std::string undated = toolkit::formatArchiveLine(archive::kArchiveLineFormat, members[0]);
    EXPECT_EQ(undated.substr(29, 22), "  " + std::string(18, ' ') + "  ") << undated;
    EXPECT_EQ(toolkit::formatArchiveLine(archive::kArchiveLineFormat, members[1]).substr(31, 18), "03-03-20  02:17:40");
  }
}

// An LHA header the format cannot hold behind sound ones: the box tells it, the members before
// it are listed.
TEST_F(MemberNames, ADamagedLhaArchiveListsTheMembersBeforeTheDamage) {
  const fs::path lzh = fs::path(CORVINA_CORPUS_DIR) / "archives/lha/test_read_format_lha_oversize_header.lzh";
  if (!fs::exists(lzh)) GTEST_SKIP() << "corpus not present";
  term->capture().key(k::Esc).capture().key(k::Esc);
  const size_t before = captures().size();
  EXPECT_EQ(archive::viewArchive(lzh.string(), toolkit::kTypeLha), 0);
  ASSERT_EQ(captures().size(), before + 2);
  EXPECT_TRUE(contains(captures()[before], "The members behind the damage are not listed.")) << captures()[before];
  EXPECT_TRUE(contains(row(captures()[before + 1], 4), "dir/")) << captures()[before + 1];
}

}  // namespace
}  // namespace archivetest
