// The listing as the program runs it (corvina --list): the order and the settings it takes from
// the configuration in force. What fido's listing prints for given options is tested in
// tests/fido/listing_test.cpp.
#include "app/listing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "program_fixture.h"
#include "select/select.h"
#include "toolkit/strings.h"

namespace {

using testsupport::PackedMessage;
using testsupport::PacketBuilder;

class ProgramListing : public apptest::ProgramReaderTest {
 protected:
  std::string list(const std::string& path, int& rc, bool salvage = false) {
    const fidotest::Listed listed = fidotest::capture([&](std::FILE* out, std::FILE* errStream) {
      return app::listFiles({path}, out, errStream, salvage);
    });
    rc = listed.rc;
    err = listed.err;
    return listed.out;
  }
  std::string err;
};

// With sorting on, a folder is listed by message number; a short file is skipped and makes the
// listing partial.
TEST_F(ProgramListing, FolderByNumberWhenSortingIsOn) {
  int rc = -1;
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

// With a sort configured the whole list is loaded and printed in sorted order.
TEST_F(ProgramListing, SortedListIsPrintedInListOrder) {
  const std::string path = dir.write("o.pkt", PacketBuilder()
                                                  .message(PackedMessage().from("Zed", 1, 1))
                                                  .message(PackedMessage().from("Amy", 1, 2))
                                                  .terminator()
                                                  .bytes());
  const std::int16_t savedKey = config::live().messageSortKey;
  config::live().sortEnabled = 1;
  config::live().messageSortKey = selection::kByFrom;
  selection::preselectMessageSort(selection::kByFrom);
  int rc = -1;
  const std::string out = list(path, rc);
  config::live().messageSortKey = savedKey;
  selection::preselectMessageSort(savedKey);
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(out.substr(0, 6), "1\tAmy\t");
  EXPECT_NE(out.find("\n2\tZed\t"), std::string::npos) << out;
}

// --salvage: the messages behind the damage follow, in file order behind the sorted rest, each with
// its offset as a last column; the status stays "read in part".
TEST_F(ProgramListing, SalvagedRowsFollowWithTheirOffset) {
  const std::string head = PacketBuilder()
                               .message(PackedMessage().from("Zed", 1, 1))
                               .message(PackedMessage().from("Amy", 1, 2))
                               .bytes();
  const std::string bytes = head + "junk" + PackedMessage().from("Bob", 1, 3).bytes() + std::string(2, '\0');
  const std::string path = dir.write("v.pkt", bytes);
  const std::string salvaged = toolkit::format("\tsalvaged@0x%08zX\n", head.size() + 4);
  const std::int16_t savedKey = config::live().messageSortKey;
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "as read");
    config::live().sortEnabled = sorted ? 1 : 0;
    config::live().messageSortKey = selection::kByFrom;
    selection::preselectMessageSort(selection::kByFrom);
    int rc = -1;
    const std::string out = list(path, rc, true);
    EXPECT_EQ(rc, fido::kListPartial);
    EXPECT_NE(err.find("Error separator: 0x756A"), std::string::npos) << err;
    EXPECT_EQ(out.substr(0, 6), sorted ? "1\tAmy\t" : "1\tZed\t");
    const size_t third = out.find("\n3\tBob\t");
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - salvaged.size()), salvaged);
    EXPECT_EQ(out.find("salvaged@"), out.size() - salvaged.size() + 1);  // on that row only
    EXPECT_EQ(list(path, rc).find("Bob"), std::string::npos);            // only when asked
  }
  config::live().messageSortKey = savedKey;
  selection::preselectMessageSort(savedKey);
}

}  // namespace
