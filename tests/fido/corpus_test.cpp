// Real packets and stored messages written by other FidoNet software (read at run time).
#include <cstdio>
#include <filesystem>
#include <map>

#include "fido/listing.h"
#include "fido_fixture.h"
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
    ASSERT_EQ(fido::readPacket(path), frame::kOk) << path;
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
  ASSERT_EQ(fido::readPacket(corpus("pkt/libftn/9ed93700.pkt")), frame::kOk);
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
  ASSERT_EQ(fido::readPacket(corpus("pkt/ftnpacket-php/Echomail/57B435B7.PKT")), frame::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).fromName, "Valentin Davydov");
  EXPECT_EQ(msg(0).toName, "Rinat H. Sadretdinow");
  EXPECT_EQ(msg(0).area, "RU.LINUX.CHAINIK");
  EXPECT_EQ(msg(0).orig, (A{2, 466, 50, 0, ""}));
  EXPECT_EQ(msg(0).dest, (A{2, 466, 4, 0, ""}));

  // Packed message 761 -> 99 of nets 322 -> 99, INTL 99:99/99 1:322/761, MSGID 1:322/761.
  ASSERT_EQ(fido::readPacket(corpus("pkt/python-ftn/sample.pkt")), frame::kOk);
  EXPECT_EQ(msg(0).fromName, "Lars");
  EXPECT_EQ(msg(0).toName, "Someone Else");
  EXPECT_EQ(msg(0).orig, (A{1, 322, 761, 0, ""}));
  EXPECT_EQ(msg(0).dest, (A{99, 99, 99, 0, ""}));

  // A plain type 2 header with 27 messages.
  ASSERT_EQ(fido::readPacket(corpus("pkt/libftn/bundle.pkt")), frame::kOk);
  EXPECT_EQ(s().messageCount(), 27u);
  EXPECT_FALSE(fido::isType2Plus(s().packetHeader));
}

TEST_F(CorpusTest, StoredMessages) {
  REQUIRE_CORPUS();
  // The text runs to the end of the file without a NUL; bytes 176..183 are not zones.
  ASSERT_EQ(fido::readStoredMessage(corpus("msg/husky-util/1.msg")), frame::kOk);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(msg(0).fromName, "rmLink Robot");
  EXPECT_EQ(msg(0).subject, "Removing link 2:345/678");
  EXPECT_EQ(msg(0).size, 1040);
  EXPECT_EQ(msg(0).attributes, 0x0101);
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{2, 5020, 1042, 0, ""}));
  ASSERT_FALSE(s().textLines.empty());
  EXPECT_EQ(s().textLines[0].lineClass, fido::kClassControl);

  // A packed message is no stored message: too short for the header.
  EXPECT_EQ(fido::readStoredMessage(corpus("msg/python-ftn/sample.msg")), frame::kReadFault);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Error read file '", 0), 0u);

  // A tosser's netmail folder, numbered from 2.
  errors.clear();
  config::live().sortEnabled = 1;
  ASSERT_EQ(fido::scanNetmailFolder(corpus("msg/crashmail-tossed/netmail")), frame::kOk);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(s().messageCount(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(msg(i).messageNumber, static_cast<int>(i + 2));
  EXPECT_EQ(msg(0).fromName, "Vasily Losev");
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{1, 229, 616, 0, ""}));
  EXPECT_EQ(msg(0).dest, (toolkit::FidoAddress{2, 466, 4, 1, ""}));
}

std::string listed(const std::string& path, int& rc, std::string* err = nullptr) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* errStream = open_memstream(&errText, &errSize);
  rc = fido::listFile(path, out, errStream);
  std::fclose(out);
  std::fclose(errStream);
  std::string result(outText, outSize);
  if (err) *err = std::string(errText, errSize);
  std::free(outText);
  std::free(errText);
  return result;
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
