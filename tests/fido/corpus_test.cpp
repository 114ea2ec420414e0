// Real packets and stored messages written by other FidoNet software (read at run time).
#include <cstdio>
#include <filesystem>
#include <map>

#include "fido/listing.h"
#include "fido_fixture.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace {

namespace fs = std::filesystem;
using fidotest::ReaderTest;

std::string corpus(const std::string& rel) {
  return std::string(CORVINA_CORPUS_DIR) + "/" + rel;
}

#define REQUIRE_CORPUS()                                                  \
  if (!fs::is_directory(CORVINA_CORPUS_DIR)) GTEST_SKIP() << "no corpus"; \
  static_assert(true)

class CorpusTest : public ReaderTest {};

TEST_F(CorpusTest, EveryPacketReadsWhole) {
  REQUIRE_CORPUS();
  size_t total = 0, files = 0;
  for (const auto& f : fs::recursive_directory_iterator(corpus("pkt"))) {
    const std::string path = f.path().string();
    if (!f.is_regular_file() || !toolkit::equalNoCase(f.path().extension().string(), ".pkt")) continue;
    errors.clear();
    ASSERT_EQ(fido::readPacket(path), toolkit::kOk) << path;
    ++files;
    total += s().messageCount();
    if (path.ends_with("python-ftn/sample.pkt")) {
      // Damaged on purpose: 18 junk bytes behind the terminator of a 257-byte file.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Found more data, offset: 0x000000EF."), std::string::npos) << errors[0];
      EXPECT_TRUE(s().packetDamaged);
      EXPECT_EQ(s().messageCount(), 1u);
    } else {
      EXPECT_TRUE(errors.empty()) << path << ": " << (errors.empty() ? "" : errors[0]);
      EXPECT_FALSE(s().packetDamaged) << path;
    }
  }
  EXPECT_EQ(files, 79u);
  EXPECT_EQ(total, 171u);
}

// Expectations checked by hand against hex dumps of the files.
TEST_F(CorpusTest, FieldsOfChosenPackets) {
  REQUIRE_CORPUS();
  using A = toolkit::FidoAddress;
  // Netmail: header 1/100 -> 1/141, INTL 21:1/141 21:1/100, MSGID 21:1/100.
  ASSERT_EQ(fido::readPacket(corpus("pkt/libftn/9ed93700.pkt")), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).fromName, "Areafix");
  EXPECT_EQ(msg(0).toName, "vaelen");
  EXPECT_EQ(msg(0).subject, "Areafix reply: link information");
  EXPECT_EQ(msg(0).dateTime, "15 Aug 25  18:50:54");
  EXPECT_EQ(msg(0).orig, (A{21, 1, 100, 0, ""}));
  EXPECT_EQ(msg(0).dest, (A{21, 1, 141, 0, ""}));
  EXPECT_EQ(msg(0).attributes, 0x0001);
  EXPECT_EQ(msg(0).bodyOffset, 0x3C);
  EXPECT_FALSE(msg(0).hasArea);

  // Echomail: zones from the packet header (2 and 2), nets and nodes from the message.
  ASSERT_EQ(fido::readPacket(corpus("pkt/ftnpacket-php/Echomail/57B435B7.PKT")), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).fromName, "Valentin Davydov");
  EXPECT_EQ(msg(0).toName, "Rinat H. Sadretdinow");
  EXPECT_EQ(msg(0).area, "RU.LINUX.CHAINIK");
  EXPECT_EQ(msg(0).orig, (A{2, 466, 50, 0, ""}));
  EXPECT_EQ(msg(0).dest, (A{2, 466, 4, 0, ""}));

  // Packed message 761 -> 99 of nets 322 -> 99, INTL 99:99/99 1:322/761, MSGID 1:322/761.
  ASSERT_EQ(fido::readPacket(corpus("pkt/python-ftn/sample.pkt")), toolkit::kOk);
  EXPECT_EQ(msg(0).fromName, "Lars");
  EXPECT_EQ(msg(0).toName, "Someone Else");
  EXPECT_EQ(msg(0).orig, (A{1, 322, 761, 0, ""}));
  EXPECT_EQ(msg(0).dest, (A{99, 99, 99, 0, ""}));

  // A plain type 2 header with 27 messages.
  ASSERT_EQ(fido::readPacket(corpus("pkt/libftn/bundle.pkt")), toolkit::kOk);
  EXPECT_EQ(s().messageCount(), 27u);
  EXPECT_FALSE(fido::isType2Plus(s().packetHeader));
}

TEST_F(CorpusTest, StoredMessages) {
  REQUIRE_CORPUS();
  // The text runs to the end of the file without a NUL; bytes 176..183 are not zones.
  ASSERT_EQ(fido::readStoredMessage(corpus("msg/husky-util/1.msg")), toolkit::kOk);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(msg(0).fromName, "rmLink Robot");
  EXPECT_EQ(msg(0).subject, "Removing link 2:345/678");
  EXPECT_EQ(msg(0).size, 1040);
  EXPECT_EQ(msg(0).attributes, 0x0101);
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{2, 5020, 1042, 0, ""}));
  ASSERT_FALSE(s().textLines.empty());
  EXPECT_EQ(s().textLines[0].lineClass, fido::kClassControl);

  // A packed message is no stored message: too short for the header.
  EXPECT_EQ(fido::readStoredMessage(corpus("msg/python-ftn/sample.msg")), toolkit::kReadFault);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Error read file '", 0), 0u);

  // A tosser's netmail folder, numbered from 2.
  errors.clear();
  ASSERT_EQ(fido::scanNetmailFolder(corpus("msg/crashmail-tossed/netmail"), {.sortByNumber = true}),
            toolkit::kOk);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(s().messageCount(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(msg(i).messageNumber, static_cast<int>(i + 2));
  EXPECT_EQ(msg(0).fromName, "Vasily Losev");
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{1, 229, 616, 0, ""}));
  EXPECT_EQ(msg(0).dest, (toolkit::FidoAddress{2, 466, 4, 1, ""}));
}

// The listing with no screen (--list's options unless given).
std::string listed(const std::string& path, int& rc, const fido::ListOptions& options = {}) {
  const fidotest::Listed result = fidotest::capture(
      [&](std::FILE* out, std::FILE* err) { return fido::listFile(path, out, err, false, options); });
  rc = result.rc;
  return result.out;
}

TEST_F(CorpusTest, CyrillicDecodedByEachMessagesCharset) {
  REQUIRE_CORPUS();
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"pkt/fidogate/rfc2ftn_test001_expected.pkt", "Re: тест русского субжа"},         // CHRS CP866
      {"pkt/fidogate/rfc2ftn_test004_expected.pkt", "\tЖеня Kälöта\t"},                 // CHRS UTF-8
      {"pkt/fidogate/ftn2rfc_test001_input.pkt", "Re: русский   субж  длинный очень"},  // CP866, CR LF lines
      {"pkt/fido4java-bundle/BFE3702F.PKT", "\t2:5020/2140.86\tAll\t2:467/70.113\tRU.FILM\tСоль\t"},
  };
  for (const Case& c : cases) {
    int rc = -1;
    const std::string out = listed(corpus(c.file), rc);
    EXPECT_EQ(rc, fido::kListWhole) << c.file;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.file << "\n" << out;
  }
}

}  // namespace

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// One column of the listed lines, in line order.
std::vector<std::string> listedColumn(const std::string& out, size_t column) {
  std::vector<std::string> values;
  for (const auto& line : split(out, '\n')) {
    if (line.empty()) continue;
    const auto fields = split(line, '\t');
    values.push_back(column < fields.size() ? fields[column] : "");
  }
  return values;
}

}  // namespace

// Checked by hand against hex dumps. MSGIDs of the form "4768.fsx_adq@21:1/242" are no address: the
// MSGID was met (the origin line behind it is not looked at), so the sender is the packed
// message's net and node, 1/100, in the packet's zone (21; in bundle.pkt from the FSC-0039 words
// at 34/36, the words at 46/48 being 0). The stored copy fsx_ads/2.msg has net and node 0.
TEST_F(CorpusTest, AddressWordsAreWholeAddresses) {
  REQUIRE_CORPUS();
  int rc = -1;
  for (const char* file : {"9e9f3a5b", "9ea2ec5b", "9eb27d61", "9eb8365c", "9ec11563"}) {
    SCOPED_TRACE(file);
    const auto senders = listedColumn(listed(corpus(std::string("pkt/libftn/") + file + ".pkt"), rc), 2);
    EXPECT_EQ(rc, fido::kListWhole);
    ASSERT_FALSE(senders.empty());
    for (const auto& sender : senders) EXPECT_EQ(sender, "21:1/100");
  }
  const std::string bundle = listed(corpus("pkt/libftn/bundle.pkt"), rc);
  const auto senders = listedColumn(bundle, 2);
  const auto addressees = listedColumn(bundle, 4);
  ASSERT_EQ(senders.size(), 27u);
  for (size_t n : {4, 11, 12, 16, 20, 21, 22, 23}) EXPECT_EQ(senders[n - 1], "21:1/100") << n;
  // Whole MSGID addresses are taken as they stand ("21:4/148.0" is point 0).
  EXPECT_EQ(senders[0], "21:1/126");
  EXPECT_EQ(senders[23], "21:4/148");
  EXPECT_EQ(senders[24], "21:1/100");
  for (size_t n = 0; n < 27; ++n) EXPECT_EQ(addressees[n], "21:1/141") << n + 1;

  const auto stored = listedColumn(listed(corpus("msg/crashmail-tossed/fsx_ads/2.msg"), rc), 2);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], "0:0/0");
}

// --list (quick view off) reads a folder as the screen shows it with quick view on: the INTL, FMPT,
// TOPT, MSGID and CHRS lines near the top of each message reach the parser.
TEST_F(CorpusTest, ListedFolderIsWhatTheScreenShows) {
  REQUIRE_CORPUS();
  const std::string folder = corpus("msg/crashmail-tossed/netmail");
  ASSERT_EQ(fido::scanNetmailFolder(folder, {.quickView = true, .sortByNumber = true}), toolkit::kOk);
  std::vector<std::pair<std::string, std::string>> screen;
  for (const auto& e : s().messageList)
    screen.emplace_back(toolkit::FIDOADDR2STR(e->orig), toolkit::FIDOADDR2STR(e->dest));

  fido::ListOptions asList;  // as --list runs with sorting on: quick view off, by number
  asList.read.sortByNumber = true;
  int rc = -1;
  const std::string out = listed(folder, rc, asList);
  EXPECT_EQ(rc, fido::kListWhole);
  const auto senders = listedColumn(out, 2);
  const auto addressees = listedColumn(out, 4);
  const std::vector<std::string> expectedSenders = {"1:229/616",     "2:463/3232", "2:463/3232", "2:5020/2141.1",
                                                    "2:5020/2141.1", "2:5015/46",  "2:5015/46",  "2:466/4.2",
                                                    "21:1/100",      "2:466/4.2"};
  const std::vector<std::string> expectedAddressees = {"2:466/4.1", "2:466/4.1", "2:466/4",        "2:466/4.1",
                                                       "2:466/4",   "2:466/4.1", "2:466/4",        "2:466/466.2820",
                                                       "21:1/141",  "2:466/4.1"};
  EXPECT_EQ(senders, expectedSenders);
  EXPECT_EQ(addressees, expectedAddressees);
  ASSERT_EQ(screen.size(), senders.size());
  for (size_t i = 0; i < screen.size(); ++i) {
    EXPECT_EQ(screen[i].first, senders[i]) << i + 1;
    EXPECT_EQ(screen[i].second, addressees[i]) << i + 1;
  }
  // Each message's CHRS: CP866 2 was read, so its text is decoded as CP866 (the export too); the
  // Areafix reply (10.msg) has no CHRS.
  for (const auto& e : s().messageList) {
    const auto expected = e->messageNumber == 10 ? toolkit::kDefaultCharset : toolkit::charsetFromKludge("CP866 2");
    EXPECT_EQ(e->charset, expected) << e->messageNumber;
  }
}
