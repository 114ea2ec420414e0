// The listing's sort driver, sort keys, " Sort " dialog, line dates and the read / show paths.
#include <ctime>
#include <functional>

#include "archive_fixture.h"
#include "browser/browser.h"

namespace archivetest {
namespace {

struct Member {
  const char* name;
  std::uint64_t size;
  int day, month, year, hour, minute, second;
};

void addMember(archive::ListingRecord& r, const Member& m) {
  toolkit::ArchiveMember am;
  am.name = m.name;
  am.originalSize = m.size;
  am.packedSize = m.size / 2;
  am.day = m.day, am.month = m.month, am.year = m.year, am.hour = m.hour, am.minute = m.minute,
  am.second = m.second;
  toolkit::MLISTADD(r.entries, 0, am.name, toolkit::formatArchiveLine(archive::kArchiveLineFormat, am));
}

std::vector<std::string> names(const archive::ListingRecord& r) {
  std::vector<std::string> out;
  for (const auto& n : r.entries) out.push_back(n.text);
  return out;
}

void select(archive::SortTable& table, int key) {
  for (auto& k : table) k.selected = 0;
  table[static_cast<size_t>(key)].selected = 1;
}

// Ties in extension, time and size, a two-digit year on each side of 2000, and names that differ
// only in letter case in their extensions.
const std::vector<Member> kMembers = {
    {"zeta.pkt", 100, 5, 1, 2001, 10, 0, 0}, {"Alpha.TXT", 2000, 1, 6, 1999, 12, 0, 0},
    {"beta.txt", 100, 5, 1, 2001, 10, 0, 0}, {"gamma.pkt", 30, 31, 12, 2069, 23, 59, 59},
    {"delta", 2000, 1, 1, 1980, 0, 0, 0},
};

TEST(ListingSort, KeysOrderByTheirFieldThenByName) {
  archive::ListingRecord r;
  for (const auto& m : kMembers) addMember(r, m);
  archive::keepLoadOrder(r);
  r.sortTable = &archive::archiveSortTable();
  archive::SortTable saved = *r.sortTable;

  struct Case {
    int key;
    std::vector<std::string> order;
  };
  // Run in this order on one record: each sort starts from the load order, and "Unsorted"
  // after the others gives the reader's order back.
  const std::vector<Case> cases = {
      {0, {"Alpha.TXT", "beta.txt", "delta", "gamma.pkt", "zeta.pkt"}},
      {1, {"delta", "gamma.pkt", "zeta.pkt", "Alpha.TXT", "beta.txt"}},
      {2, {"delta", "Alpha.TXT", "beta.txt", "zeta.pkt", "gamma.pkt"}},
      {3, {"gamma.pkt", "beta.txt", "zeta.pkt", "Alpha.TXT", "delta"}},
      {4, {"zeta.pkt", "Alpha.TXT", "beta.txt", "gamma.pkt", "delta"}},
  };
  for (const auto& c : cases) {
    select(*r.sortTable, c.key);
    ASSERT_EQ(archive::sortListing(r), 0);
    EXPECT_EQ(names(r), c.order) << "key " << r.sortTable->at(static_cast<size_t>(c.key)).caption;
  }
  *r.sortTable = saved;
}

// The Time keys convert each date once per sort; the order must be the one their comparison
// gives when it converts both dates at every step. Dates repeat (same day at other times, same
// time under names equal but for case), some fields are out of range (normalised by the date
// conversion: day 32, hour 24, month 13), some lines carry no date at all.
TEST(ListingSort, TimeKeysOrderAsTheirComparisonDoes) {
  const std::vector<std::string> dates = {
      "05-01-01  10:00:00", "05-01-01  09:59:59", "32-12-99  00:00:00", "01-01-00  00:00:00",
      "05-01-01  10:00:00", "31-12-99  24:00:00", "01-13-99  12:00:00", "no date here      ",
      "29-02-80  23:59:59", "01-03-80  00:00:00", "31-12-79  23:59:59", " 1-01-80  00:00:00",
  };
  const std::vector<std::string> fileNames = {"b.pkt", "A.PKT", "a.pkt", "c", "B.pkt", "dir", ".."};
  auto browserNode = [&](std::size_t i) {
    browser::EntryInfo e;
    e.name = fileNames[i % fileNames.size()];
    e.directory = e.name == "dir" || e.name == "..";
    toolkit::ListNode n{e.directory ? browser::kFlagDirectory : browser::kFlagFile,
                        browser::formatBrowserLine(e), e.name};
    const std::string_view at = browser::lineDateText(n.text);
    n.text.replace(static_cast<std::size_t>(at.data() - n.text.data()), at.size(), dates[i % dates.size()]);
    return n;
  };
  auto archiveNode = [&](std::size_t i) {
    const std::string name = fileNames[i % fileNames.size()];
    return toolkit::ListNode{0, name,
                             "      1234        617   50%  " + dates[i % dates.size()] + "  " + name};
  };
  struct Table {
    archive::SortTable* table;
    std::function<toolkit::ListNode(std::size_t)> node;
  };
  for (const Table& t :
       {Table{&archive::archiveSortTable(), archiveNode}, Table{&browser::browserSortTable(), browserNode}}) {
    archive::ListingRecord r;
    for (std::size_t i = 0; i < 3 * dates.size(); ++i) r.entries.push_back(t.node(i));
    archive::keepLoadOrder(r);
    const archive::SortTable saved = *t.table;
    select(*t.table, 2);
    const archive::SortKey& key = (*t.table)[2];
    ASSERT_STREQ(key.caption, "Time");
    ASSERT_TRUE(key.dateText && key.timedCompare);
    std::vector<toolkit::ListNode> expected = r.entries;
    toolkit::MSHELLSORT<toolkit::ListNode>(
        expected,
        [&key](const toolkit::ListNode& a, const toolkit::ListNode& b) { return key.compare(a, b); });
    r.sortTable = t.table;
    ASSERT_EQ(archive::sortListing(r), 0);
    *t.table = saved;
    ASSERT_EQ(r.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(r.entries[i].text == expected[i].text && r.entries[i].data == expected[i].data)
          << "at " << i;
  }
}

TEST(ListingSort, WithoutLoadOrderOrNoKeyTheCurrentOrderStays) {
  archive::ListingRecord r;
  for (const auto& m : kMembers) addMember(r, m);
  archive::SortTable table{};
  table[0] = {1, "Name", archive::compareNames};
  table[1] = {0, nullptr, nullptr};
  table[2] = {0, "Hidden behind the end", archive::compareNames};
  r.sortTable = &table;
  ASSERT_EQ(archive::sortListing(r), 0);
  const auto byName = names(r);
  // No load order kept: "no key" keeps the sorted order instead of restoring the reader's.
  table[0].selected = 0;
  table[2].selected = 1;  // past the end of the table: not a key
  ASSERT_EQ(archive::sortListing(r), 0);
  EXPECT_EQ(names(r), byName);

  archive::ListingRecord one;
  addMember(one, kMembers[0]);
  one.sortTable = &table;
  EXPECT_EQ(archive::sortListing(one), 0);
  EXPECT_EQ(names(one), std::vector<std::string>{"zeta.pkt"});
}

TEST(ListingSort, NameOrderFoldsAsciiOnlyAndExtensionsComeFromTheLastComponent) {
  toolkit::ListNode a{0, "readme.txt", ""}, b{0, "README.TXT", ""}, c{0, "\xC3\xA9.txt", ""},
      d{0, "z.txt", ""};
  EXPECT_EQ(archive::compareNames(a, b), 0);
  EXPECT_GT(archive::compareNames(c, d), 0);  // bytes compared unsigned
  struct Case {
    const char* name;
    const char* extension;
  };
  for (const Case& t : std::vector<Case>{{"a.b/c", ""},
                                         {"dir.x/file.PKT", ".PKT"},
                                         {"dos.x\\name", ""},
                                         {"arc.tar.gz", ".gz"},
                                         {"noext", ""},
                                         {".profile", ".profile"}})
    EXPECT_EQ(archive::nameExtension(t.name), t.extension) << t.name;
}

TEST(LineTime, TwoDigitYearsFallInTheWindow1970To2069) {
  const std::time_t t1970 = archive::lineTime("02-01-70  00:00:00");
  const std::time_t t1980 = archive::lineTime("01-01-80  00:00:00");
  const std::time_t t1999 = archive::lineTime("31-12-99  23:59:59");
  const std::time_t t2000 = archive::lineTime(" 1-01-00  00:00:00");
  const std::time_t t2069 = archive::lineTime("31-12-69  23:59:59");
  EXPECT_LT(t1970, t1980);
  EXPECT_LT(t1980, t1999);
  EXPECT_LT(t1999, t2000);
  EXPECT_LT(t2000, t2069);
  std::tm tm{};
  tm.tm_year = 100, tm.tm_mon = 0, tm.tm_mday = 1, tm.tm_isdst = 0;
  EXPECT_EQ(t2000, std::mktime(&tm));
  EXPECT_EQ(archive::lineTime("not a date"), 0);
  EXPECT_EQ(archive::lineTime("01-01-"), 0);
}

class ListingScreen : public ArchiveTest {
 protected:
  // A record as readArchive leaves it, without a file behind it.
  void fill(archive::ListingRecord& r, const std::vector<Member>& members, const std::string& path) {
    r.prefix = "ZIP: ";
    r.headerText = archive::kArchiveHeaderText;
    r.archivePath = r.displayPath = path;
    r.width = 80;
    for (const auto& m : members) addMember(r, m);
  }
};

const char* const kLongName = "aaaa-a-member-name-longer-than-its-column.pkt";
const std::vector<Member> kScreenMembers = {{"b.pkt", 20, 2, 2, 2002, 2, 2, 2},
                                            {kLongName, 10, 3, 3, 2003, 3, 3, 3},
                                            {"c.txt", 30, 1, 1, 2001, 1, 1, 1}};

TEST_F(ListingScreen, SortDialogChoosesAKeyThatStaysForTheNextArchiveOfTheRun) {
  archive::ListingRecord first, second;
  fill(first, kScreenMembers, "/mail/first.zip");
  fill(second, kScreenMembers, "/mail/second.zip");
  // First archive: sorted by name (archiveSortKey 0); "s" then Esc cancels; "s", Down, Down,
  // Enter chooses "Time".
  term->capture().text("s").capture().key(k::Esc).capture().text("s").keys({k::Down, k::Down, k::Enter});
  term->capture().key(k::Esc);
  // Second archive of the same run: by time at once.
  term->capture().key(k::Esc);
  (void)archive::showArchive(first);
  (void)archive::showArchive(second);
  const auto& cap = captures();
  ASSERT_EQ(cap.size(), 5u);

  EXPECT_EQ(row(cap[0], 1), "ZIP: /mail/first.zip");
  EXPECT_EQ(row(cap[0], 3), "   Original     Packet  Ratio   Date      Time    Name");
  // Name order; the long name is cut in its column but whole on the status line.
  EXPECT_EQ(row(cap[0], 4),
            "         10           5   50%  03-03-03  03:03:03  aaaa-a-member-name-longer-tha");
  EXPECT_TRUE(contains(row(cap[0], 5), "b.pkt"));
  EXPECT_TRUE(contains(row(cap[0], 6), "c.txt"));
  EXPECT_EQ(row(cap[0], 22), kLongName);

  EXPECT_TRUE(contains(cap[1], "Sort"));
  for (const char* caption : {"( ) Extension", "( ) Time", "( ) Size", "( ) Unsorted", "(*) Name"})
    EXPECT_TRUE(contains(cap[1], caption)) << caption;
  EXPECT_TRUE(contains(row(cap[2], 4), "aaaa-a-member"));  // cancelled: unchanged
  // By time: c (2001), b (2002), the long one (2003).
  EXPECT_TRUE(contains(row(cap[3], 4), "c.txt"));
  EXPECT_TRUE(contains(row(cap[3], 5), "b.pkt"));
  EXPECT_TRUE(contains(row(cap[3], 6), "aaaa-a-member"));
  EXPECT_EQ(row(cap[4], 1), "ZIP: /mail/second.zip");
  EXPECT_TRUE(contains(row(cap[4], 4), "c.txt"));
  EXPECT_TRUE(archive::state().views.empty());

  // A fresh run starts from archiveSortKey again.
  archive::resetArchiveState();
  archive::ListingRecord third;
  fill(third, kScreenMembers, "/mail/third.zip");
  config::live().archiveSortKey = 3;  // Size
  term->capture().key(k::Esc);
  (void)archive::showArchive(third);
  EXPECT_TRUE(contains(row(captures().back(), 4), "aaaa-a-member"));
  EXPECT_TRUE(contains(row(captures().back(), 5), "b.pkt"));
}

// After a resize the listing is the one a start at the new size shows, at the same entry and
// with the same marks.
TEST_F(ListingScreen, FollowsAResize) {
  const auto shown = [this](int columns, int rows, bool resize) {
    if (!resize) {
      term = &toolkit::installMemoryBackend(columns, rows);
      toolkit::resetScreenForTests();
      frame::buildScreen();
      archive::resetArchiveState();
    }
    archive::ListingRecord r;
    fill(r, kScreenMembers, "/mail/first.zip");
    r.width = static_cast<std::uint16_t>(frame::screen().fileListWindowSize.width);
    term->keys({k::Space});  // marks the first entry, the cursor on the second
    if (resize) term->resize(columns, rows);
    term->capture().key(k::Esc);
    (void)archive::showArchive(r);
    toolkit::WREFRESH();
    return std::make_pair(captures().back(), term->dumpAttrs());
  };
  const auto resized = shown(132, 43, true);
  const auto fresh = shown(132, 43, false);
  EXPECT_EQ(resized.first, fresh.first);
  EXPECT_EQ(resized.second, fresh.second);
  EXPECT_TRUE(contains(row(fresh.first, 1), "ZIP: /mail/first.zip"));
}

TEST_F(ListingScreen, EmptyOrDamagedArchivesShowTheirMessageAndNoList) {
  // An end-of-central-directory record alone: a ZIP without members.
  const std::string emptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  struct Case {
    std::string bytes;
    std::string message;
  };
  for (const Case& c :
       std::vector<Case>{{emptyZip, "is empty."}, {"PK\x03\x04 this is no archive", "Error read file"}}) {
    const fs::path p = root / "a.zip";
    writeFile(p, c.bytes);
    const size_t before = captures().size();
    term->capture().key(k::Esc);
    EXPECT_EQ(archive::viewArchive(p.string(), toolkit::kTypeZip), 0);
    ASSERT_EQ(captures().size(), before + 1);
    EXPECT_TRUE(contains(captures().back(), c.message)) << captures().back();
    EXPECT_FALSE(contains(captures().back(), "ZIP: ")) << "no view: " << c.message;
  }
}

}  // namespace
}  // namespace archivetest
