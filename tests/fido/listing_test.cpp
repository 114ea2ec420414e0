// The non-interactive listing.
#include "fido/listing.h"

#include <cstdio>
#include <cstdlib>

#include "fido_fixture.h"
#include "frame/boxes.h"

namespace {

using fidotest::ReaderTest;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

class ListingTest : public ReaderTest {
 protected:
  ListingTest() { fido::setErrorSink(nullptr); }  // the listing installs its own
  std::string list(const std::string& path, int& rc) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* errStream = open_memstream(&errText, &errSize);
    rc = fido::listFile(path, out, errStream);
    std::fclose(out);
    std::fclose(errStream);
    std::string result(outText, outSize);
    err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return result;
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
            "1\tAnn\t2:5020/11.3\tBob\t2:5030/22\t\tTab here\t01 Jan 24  12:00:00\t27\tPvt Loc Urq\n"
            "2\tSender\t2:5020/1\tAll\t2:5020/2\tECHO.TAG\t\t01 Jan 24  12:00:00\t16\t\n");
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(err, "");
}

TEST_F(ListingTest, StatusAndErrors) {
  int rc = -1;
  const std::string damaged = dir.write("d.pkt", PacketBuilder().message(PackedMessage()).bytes());
  EXPECT_EQ(list(damaged, rc).substr(0, 2), "1\t");
  EXPECT_EQ(rc, fido::kListPartial);
  EXPECT_EQ(err, "Error structure in '" + frame::shortenPath(damaged, 50) +
                     "' Incomplete pkt. Rest of packet ignored.\n");

  const std::string other =
      dir.write("n.txt", "hello, this is no packet at all, nor a message of any kind....");
  EXPECT_EQ(list(other, rc), "");
  EXPECT_EQ(rc, fido::kListFailed);
  EXPECT_EQ(err, "File '" + frame::shortenPath(other, 50) + "' is't PKT\n");

  EXPECT_EQ(list(dir.path() + "/missing.pkt", rc), "");
  EXPECT_EQ(rc, fido::kListFailed);

  // A folder: messages in scan order; a short file is skipped and makes the listing partial.
  testsupport::TempDir folder;
  folder.write("2.msg", testsupport::StoredMessageBuilder().from("Two", 1, 2).bytes());
  folder.write("1.msg", testsupport::StoredMessageBuilder().from("One", 1, 1).bytes());
  config::live().sortEnabled = 1;
  const std::string out = list(folder.path(), rc);
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(out.substr(0, 6), "1\tOne\t");
  EXPECT_NE(out.find("\n2\tTwo\t"), std::string::npos);
  folder.write("3.msg", "short");
  list(folder.path(), rc);
  EXPECT_EQ(rc, fido::kListPartial);
}

}  // namespace
