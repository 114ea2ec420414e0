// The non-interactive listing with no screen: what it prints for the options its caller gives
// (the program's choice of them from the configuration is tested in tests/app/listing_test.cpp).
#include "fido/listing.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "fido_fixture.h"
#include "toolkit/charset.h"
#include "toolkit/strings.h"

namespace {

using fidotest::ReaderTest;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

// A caller's sort, by sender name, of the list the listing reads into (the one in front).
void sortByFrom() {
  auto& list = fido::state().messageList;
  std::stable_sort(list.begin(), list.end(),
                   [](const auto* a, const auto* b) { return a->fromName < b->fromName; });
}

class ListingTest : public ReaderTest {
 protected:
  std::string list(const std::string& path, int& rc, const fido::ListOptions& options = {}) {
    return list(std::vector<std::string>{path}, rc, options);
  }
  std::string list(const std::vector<std::string>& paths, int& rc, const fido::ListOptions& options = {}) {
    const fidotest::Listed listed = fidotest::capture([&](std::FILE* out, std::FILE* errStream) {
      return fido::listFiles(paths, out, errStream, options);
    });
    rc = listed.rc;
    err = listed.err;
    return listed.out;
  }
  std::string err;
};

TEST_F(ListingTest, OneLinePerMessage) {
  const std::string path =
      dir.write("l.pkt", PacketBuilder()
                             .message(PackedMessage()
                                          .from("Ann", 5020, 11)
                                          .to("Bob", 5030, 22)
                                          .subj("Tab\there")
                                          .attr(0x8101)
                                          .kludge("MSGID: 2:5020/11.3 abcd")
                                          .line("x"))
                             .message(PackedMessage().echo("ECHO.TAG").subj("").line("y"))
                             .terminator()
                             .bytes());
  int rc = -1;
  EXPECT_EQ(list(path, rc),
            "1\tAnn\t2:5020/11.3\tBob\t2:5030/22\t\tTab\uFFFDhere\t01 Jan 24  12:00:00\t27\tPvt Loc Urq\n"
            "2\tSender\t2:5020/1\tAll\t2:5020/2\tECHO.TAG\t\t01 Jan 24  12:00:00\t16\t\n");
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(err, "");
}

// Address parts from one to five digits, each length's first and last value, and a point.
TEST_F(ListingTest, AddressPartsOfEveryLength) {
  const std::uint16_t values[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 32767, 32768, 65535};
  PacketBuilder packet;
  std::string expected;
  size_t n = 0;
  for (const std::uint16_t net : values) {
    const std::uint16_t node = values[(n + 5) % std::size(values)];
    const int point = n % 3 == 0 ? 0 : static_cast<int>(values[n % 10]);
    PackedMessage message = PackedMessage().from("A", net, node).to("B", node, net).echo("E").line("x");
    if (point != 0) message.kludge("FMPT " + std::to_string(point));
    packet.message(message);
    ++n;
    const std::string from = "2:" + std::to_string(net) + "/" + std::to_string(node) +
                             (point != 0 ? "." + std::to_string(point) : "");
    expected += std::to_string(n) + "\tA\t" + from + "\tB\t2:" + std::to_string(node) + "/" +
                std::to_string(net) + "\n";
  }
  const std::string path = dir.write("a.pkt", packet.terminator().bytes());
  int rc = -1;
  const std::string output = list(path, rc);
  std::string listed;
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    // The first five columns.
    size_t cut = 0;
    for (int tabs = 0; tabs < 5; ++tabs) cut = line.find('\t', cut) + 1;
    listed += line.substr(0, cut - 1) + "\n";
    start = end + 1;
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(rc, fido::kListWhole);
}

// A sender name can carry escape sequences; whoever runs the listing on a terminal must not get
// them raw. A line end (CR, CR LF, LF) becomes one blank, other controls (a tab too) U+FFFD.
TEST_F(ListingTest, ControlCharactersNeverReachTheTerminal) {
  const std::string path =
      dir.write("c.pkt", PacketBuilder()
                             .message(PackedMessage()
                                          .from("Evil\x1b[2J\x1b]0;owned\x07", 5020, 11)
                                          .to("\x7f" "Bob\x9b", 5030, 22)
                                          .kludge("CHRS: LATIN-1 2")
                                          .subj("a\nb\x01\t" "c")
                                          .line("x"))
                             .terminator()
                             .bytes());
  int rc = -1;
  const std::string out = list(path, rc);
  EXPECT_NE(out.find("\tEvil\uFFFD[2J\uFFFD]0;owned\uFFFD\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\t\uFFFDBob\uFFFD\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\ta b\uFFFD\uFFFDc\t"), std::string::npos) << out;
  for (char c : out) EXPECT_TRUE(c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST_F(ListingTest, StatusAndErrors) {
  int rc = -1;
  // Standard error carries the whole path (the box's shortening is not wanted there).
  const std::string deep = "a-directory-name-long-enough-to-need-shortening-in-the-box";
  std::filesystem::create_directories(dir.path() + "/" + deep);
  const std::string damaged = dir.write(deep + "/d.pkt", PacketBuilder().message(PackedMessage()).bytes());
  ASSERT_GT(damaged.size(), 50u);
  EXPECT_EQ(list(damaged, rc).substr(0, 2), "1\t");
  EXPECT_EQ(rc, fido::kListPartial);
  EXPECT_EQ(err, "corvina: Error structure in '" + damaged + "': Incomplete pkt. Rest of packet ignored.\n");

  const std::string other =
      dir.write("n.txt", "hello, this is no packet at all, nor a message of any kind....");
  EXPECT_EQ(list(other, rc), "");
  EXPECT_EQ(rc, fido::kListFailed);
  EXPECT_EQ(err, "corvina: File '" + other + "' is't PKT\n");

  EXPECT_EQ(list(dir.path() + "/missing.pkt", rc), "");
  EXPECT_EQ(rc, fido::kListFailed);

  // A folder: messages in scan order (by number when asked), each numbered by its file as the
  // screen shows it; a short file is skipped and makes the listing partial.
  testsupport::TempDir folder;
  folder.write("11.msg", testsupport::StoredMessageBuilder().from("Eleven", 1, 2).bytes());
  folder.write("2.msg", testsupport::StoredMessageBuilder().from("Two", 1, 1).bytes());
  fido::ListOptions byNumber;
  byNumber.read.sortByNumber = true;
  const std::string out = list(folder.path(), rc, byNumber);
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(out.substr(0, 6), "2\tTwo\t");
  EXPECT_NE(out.find("\n11\tEleven\t"), std::string::npos);
  folder.write("3.msg", "short");
  list(folder.path(), rc, byNumber);
  EXPECT_EQ(rc, fido::kListPartial);
}

// Several files are listed in the order given, each line after its file's name; the status is the
// worst of the files' (failed over partial over whole).
TEST_F(ListingTest, ManyFilesInOrderWithTheirNames) {
  const std::string a = dir.write("a.pkt", PacketBuilder().message(PackedMessage().from("Ann", 1, 1)).terminator().bytes());
  const std::string b = dir.write("b.pkt", PacketBuilder().message(PackedMessage().from("Bob", 1, 2)).bytes());
  const std::string m = dir.write("c.msg", testsupport::StoredMessageBuilder().from("Cid", 1, 3).bytes());
  int rc = -1;
  const std::string out = list({b, a, m}, rc);
  EXPECT_EQ(out.rfind(b + "\t1\tBob\t", 0), 0u) << out;
  EXPECT_NE(out.find("\n" + a + "\t1\tAnn\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + m + "\t1\tCid\t"), std::string::npos) << out;
  EXPECT_LT(out.find(a + "\t"), out.find(m + "\t"));
  EXPECT_EQ(rc, fido::kListPartial);  // b has no terminator
  list({a, dir.path() + "/missing.pkt", b}, rc);
  EXPECT_EQ(rc, fido::kListFailed);
  EXPECT_EQ(list({a}, rc).rfind("1\tAnn\t", 0), 0u);  // one file: no name column
  EXPECT_EQ(rc, fido::kListWhole);
}

// Listed as it is read, each message starts from a blank entry: nothing (area, point, charset)
// carries over from the message before.
TEST_F(ListingTest, MessagesListedAsReadStartBlank) {
  const std::string path = dir.write("s.pkt", PacketBuilder()
                                                  .message(PackedMessage()
                                                               .echo("ECHO.ONE")
                                                               .subj("\x80\tx")
                                                               .kludge("CHRS: CP866 2")
                                                               .kludge("FMPT 7")
                                                               .line("x"))
                                                  .message(PackedMessage().subj("\x80").line("y"))
                                                  .message(PackedMessage().subj("\x80").kludge("CHRS: CP866 2"))
                                                  .terminator()
                                                  .bytes());
  const std::string cyrillic = toolkit::decodeToUtf8("\x80", toolkit::charsetFromKludge("CP866 2"));
  const std::string plain = toolkit::decodeToUtf8("\x80", toolkit::kDefaultCharset);
  ASSERT_NE(cyrillic, plain);
  int rc = -1;
  EXPECT_EQ(list(path, rc),
            "1\tSender\t2:5020/1.7\tAll\t2:5020/2\tECHO.ONE\t" + cyrillic +
                "\uFFFDx\t01 Jan 24  12:00:00\t39\t\n"
                "2\tSender\t0:5020/1\tAll\t0:5020/2\t\t" + plain + "\t01 Jan 24  12:00:00\t2\t\n"
                "3\tSender\t0:5020/1\tAll\t0:5020/2\t\t" + cyrillic + "\t01 Jan 24  12:00:00\t15\t\n");
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_TRUE(s().messageList.empty());
}

// With a caller's sort the whole list is loaded, sorted and printed in the sorted order.
TEST_F(ListingTest, SortedListIsPrintedInListOrder) {
  const std::string path = dir.write("o.pkt", PacketBuilder()
                                                  .message(PackedMessage().from("Zed", 1, 1))
                                                  .message(PackedMessage().from("Amy", 1, 2))
                                                  .terminator()
                                                  .bytes());
  fido::ListOptions sorted;
  sorted.sort = sortByFrom;
  int rc = -1;
  const std::string out = list(path, rc, sorted);
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(out.substr(0, 6), "1\tAmy\t");
  EXPECT_NE(out.find("\n2\tZed\t"), std::string::npos) << out;
}

// --salvage: the messages behind the damage follow, in file order behind the sorted rest, each with
// its offset as a last column; the status stays "read in part".
TEST_F(ListingTest, SalvagedRowsFollowWithTheirOffset) {
  const std::string head = PacketBuilder()
                               .message(PackedMessage().from("Zed", 1, 1))
                               .message(PackedMessage().from("Amy", 1, 2))
                               .bytes();
  const std::string bytes = head + "junk" + PackedMessage().from("Bob", 1, 3).bytes() + std::string(2, '\0');
  const std::string path = dir.write("v.pkt", bytes);
  const std::string salvaged = toolkit::format("\tsalvaged@0x%08zX\n", head.size() + 4);
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "as read");
    fido::ListOptions options;
    if (sorted) options.sort = sortByFrom;
    options.salvage = true;
    int rc = -1;
    const std::string out = list(path, rc, options);
    EXPECT_EQ(rc, fido::kListPartial);
    EXPECT_NE(err.find("Error separator: 0x756A"), std::string::npos) << err;
    EXPECT_EQ(out.substr(0, 6), sorted ? "1\tAmy\t" : "1\tZed\t");
    const size_t third = out.find("\n3\tBob\t");
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - salvaged.size()), salvaged);
    EXPECT_EQ(out.find("salvaged@"), out.size() - salvaged.size() + 1);  // on that row only
    options.salvage = false;
    EXPECT_EQ(list(path, rc, options).find("Bob"), std::string::npos);  // only when asked
  }
}

// An output larger than the listing's buffer comes whole: every line once, in order.
TEST_F(ListingTest, LongListingIsWrittenWhole) {
  constexpr int kMessages = 20000;  // about 1.3 MB of lines
  PacketBuilder builder;
  for (int i = 0; i < kMessages; ++i) builder.message(PackedMessage().subj("m" + std::to_string(i)));
  const std::string path = dir.write("big.pkt", builder.terminator().bytes());
  int rc = -1;
  const std::string out = list(path, rc);
  EXPECT_EQ(rc, fido::kListWhole);
  size_t at = 0;
  for (int i = 0; i < kMessages; ++i) {
    const std::string line = std::to_string(i + 1) + "\tSender\t0:5020/1\tAll\t0:5020/2\t\tm" +
                             std::to_string(i) + "\t01 Jan 24  12:00:00\t0\t\n";
    ASSERT_EQ(out.compare(at, line.size(), line), 0) << "line " << i + 1;
    at += line.size();
  }
  EXPECT_EQ(at, out.size());
}

}  // namespace
