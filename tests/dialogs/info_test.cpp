// The information window, the grouped numbers and the product list lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dialogs/dialogs.h"
#include "fido/jam.h"
#include "fido/jam_write.h"
#include "fido/store.h"
#include "fido/readers.h"
#include "frame/boxes.h"
#include "toolkit/strings.h"
#include "msglist/msglist_fixture.h"
#include "toolkit/keys.h"

namespace dialogstest {
namespace {

namespace fs = std::filesystem;
namespace keys = toolkit::keys;
using msglisttest::MsgListTest;

// Checks the information window and two helpers behind it, number grouping and the product name
// lookup. The lookup tests build small binary lists byte by byte, point
// frame::program().productListPath at them and ask for names by code. The window tests put a
// packet header or a stored message into the shared fido and msglist state, queue a capture and an
// Esc key, run dialogs::showInfo and compare rows of the captured screen. State and key must be
// ready before that call, because the window waits for its key.
const std::string kShippedList = std::string(CORVINA_BUILD_DIR) + "/ftscprod.fe";

TEST(FormatGrouped, Cases) {
  struct Case {
    std::uint64_t value;
    int digits;
    const char* text;
  };
  // The width is the digit count plus one column for each dot: nine digits give 11 columns, so 999
  // gets eight blanks in front and 1.000.000 gets two. Longer numbers keep their low end, as 12345
  // in four digits becomes 2.345, and a count of zero gives an empty text.
  const Case cases[] = {
      {1000000, 9, "  1.000.000"}, {999, 9, "        999"},  {0, 9, "          0"},
      {123456789, 9, "123.456.789"}, {1234567890, 9, "234.567.890"},  // too long: leading digit lost
      {1000, 4, "1.000"},           {12345, 4, "2.345"},            {7, 1, "7"},
      {42, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dialogs::formatGrouped(c.value, c.digits), c.text) << c.value << " in " << c.digits;
}

// Product lists written by hand into a temporary directory.
class ProductList : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    static int serial = 0;
    dir = fs::temp_directory_path() / ("corvina-prod-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir);  // a leftover of a killed run whose process id was the same
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The list path is global state; without this reset, later tests would still point into a
    // directory that is deleted here.
    frame::program() = frame::Program{};
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Builds one list entry: a length byte that counts itself, the code with its low byte first, the
  // name and an optional closing NUL. For 0x0102 and First the length is 3 + 5 + 1 = 9, so the
  // bytes start 09 02 01. The length has to fit in one byte.
  static std::string record(std::uint16_t code, const std::string& name, bool nul = true) {
    std::string r;
    r += static_cast<char>(3 + name.size() + (nul ? 1 : 0));
    r += static_cast<char>(code & 0xFF);
    r += static_cast<char>(code >> 8);
    r += name;
    if (nul) r += '\0';
    return r;
  }
  void useList(const std::string& bytes) {
    const std::string path = (dir / "ftscprod.fe").string();
    ASSERT_TRUE(toolkit::writeWholeFile(path, bytes));
    frame::program().productListPath = path;
  }
};

TEST_F(ProductList, Lookup) {
  const std::string big(70, 'X');  // a 74-byte record: its name does not fit, it is skipped
  // The explicit length 2 keeps the zero byte of the file's two-byte start, which a plain literal
  // would end at. The lone zero byte near the end is a record length of 0 and closes the list, so
  // 0x7777 behind it stays unknown.
  useList(std::string("\x02\x00", 2) + record(0x0102, "First") + record(0x0201, "Swapped") +
          record(0x9999, big) + record(0x8001, "High code") + record(0x4242, "No nul", false) +
          std::string(1, '\0') + record(0x7777, "Behind the end"));
  struct Case {
    std::uint16_t code;
    const char* name;
  };
  // 0x0102 and 0x0201 fail if the code's bytes are read in the wrong order, and 0x8001 covers a
  // code byte above 0x7F. High code stands right behind the skipped record, so finding it proves
  // that the skip lands on the next record.
  for (const Case& c : {Case{0x0102, "First"}, Case{0x0201, "Swapped"}, Case{0x8001, "High code"},
                        Case{0x9999, "Unknown"}, Case{0x4242, "No nul"}, Case{0x7777, "Unknown"},
                        Case{0x1234, "Unknown"}})
    EXPECT_EQ(dialogs::lookupProductName(c.code), c.name) << std::hex << c.code;
}

TEST_F(ProductList, DamagedAndMissingLists) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cut record announces 9 bytes but only 5 are there: the length, the code and two letters.
  // In the last case a length of 2 cannot even cover the length byte and the code, and the valid
  // record behind it must not be found.
  const Case cases[] = {
      {"header only", std::string("\x00\x00", 2)},
      {"empty file", ""},
      {"record cut by the end", std::string("\x00\x00", 2) + record(0x0102, "First").substr(0, 5)},
      {"record too short for its code", std::string("\x00\x00\x02\x02\x01", 5) + record(0x0102, "First")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useList(c.bytes);
    EXPECT_EQ(dialogs::lookupProductName(0x0102), "Unknown");
  }
  // The message names ftscprod.fe although the path ends in none.fe, so the expected name is fixed
  // text, not taken from the path.
  frame::program().productListPath = (dir / "none.fe").string();
  EXPECT_EQ(dialogs::lookupProductName(0x0102), "file 'ftscprod.fe' not found");
}

TEST(ShippedProductList, NamesTheCommonCodes) {
  if (!toolkit::fileExists(kShippedList)) GTEST_SKIP() << "product list not built";
  frame::program().productListPath = kShippedList;
  EXPECT_EQ(dialogs::lookupProductName(0x10FF), "HPT");
  EXPECT_EQ(dialogs::lookupProductName(0x0061), "GEcho");
  EXPECT_EQ(dialogs::lookupProductName(0x000C), "FrontDoor");
  EXPECT_EQ(dialogs::lookupProductName(0xFEFE), "Unknown");
  frame::program() = frame::Program{};
}

class InfoWindow : public MsgListTest {
 protected:
  fs::path dir;
  void SetUp() override {
    static int serial = 0;
    dir = fs::temp_directory_path() / ("corvina-info-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir);  // a leftover of a killed run whose process id was the same
    fs::create_directories(dir);
  }
  void TearDown() override {
    MsgListTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A packet header of the fixture and an open file of size bytes standing for the packet.
  void packetOfSize(std::int64_t size, const std::string& name = "p.pkt") {
    start();
    loadSmallPacket();
    const std::string path = (dir / name).string();
    {
      // Truncating the new file gives it the wanted length without writing data, and the inner
      // block drops this handle before the file is opened for reading.
      auto f = toolkit::File::open(path, toolkit::OpenMode::Create);
      ASSERT_TRUE(f.truncate(size));
    }
    fido::state().sourceFile = toolkit::File::open(path, toolkit::OpenMode::Read);
    msglist::listState().currentPath = path;
    frame::program().productListPath = kShippedList;
  }
  fido::PacketHeader& h() { return fido::state().packetHeader; }
  // The window's inner rows as shown, from the screen captured while it waited for its key.
  std::string shown() {
    // The script is queued first because showInfo waits for a key. scriptDone then proves that the
    // Esc was taken, and at(0) throws if nothing was captured.
    term->capture().key(keys::Esc);
    EXPECT_EQ(dialogs::showInfo(), 0);
    EXPECT_TRUE(term->scriptDone());
    return term->captures().at(0);
  }
  // Inner row r of the window on an 80 x 25 screen (left frame at column 4, top at row 7; the
  // frame character takes 3 bytes).
  static std::string inner(const std::string& screen, int r) { return row(screen, 8 + r).substr(7, 69); }
};

TEST_F(InfoWindow, PacketLayout) {
  if (!toolkit::fileExists(kShippedList)) GTEST_SKIP() << "product list not built";
  packetOfSize(1000000);
  h().productCodeHigh = 0x01, h().productCodeLow = 0x02;
  h().revisionMajor = 2, h().revisionMinor = 15;
  // The copy holds the same word with its bytes swapped, so 0x0001 and 0x0100 agree and the check
  // row says Ok.
  h().capabilityWord = 0x0001, h().capabilityWordCopy = 0x0100;
  h().qOrigZone = 2, h().qDestZone = 2;
  h().productData = {0x41, 0x42, 0x43, 0x44};
  const std::string screen = shown();
  const std::string path = frame::shortenPath((dir / "p.pkt").string(), 50);
  const std::string expected = R"S(    ┌─────────────────────────────── Info ────────────────────────────────╖
    │ Type: Type 2+ (FSC-0048)                                            ║
    │ Name: )S" + path + std::string(62 - path.size(), ' ') + R"S(║
    │ Size: 1.000.000b                                                    ║
    │                                                                     ║
    │ FTSC product type    : 0102, 'Zeus BBS'                             ║
    │ Product revision     : 2.15                                         ║
    │ Capability Word      : 0001                                         ║
    │ CW Validation Copy   : Ok                                           ║
    │ Product specific data: 44434241, 'ABCD'                             ║
    │                                                                     ║
    ╘═══════════════════════════════════════════════ Press any key ... ═══╝)S";
  std::string got;
  for (int r = 7; r <= 18; ++r) got += row(screen, r) + "\n";
  EXPECT_EQ(trimRows(got), expected + "\n") << trimRows(got);
}

TEST_F(InfoWindow, PacketValues) {
  struct Case {
    const char* name;
    void (*set)(fido::PacketHeader&);
    int row;
    const char* text;  // at column 24 of the row (column 7 for rows 0 to 2)
  };
  // A copy of 0x0001 swaps to 0x0100, which differs from the word 1, and both rows are expected to
  // show 0100. Product data with a zero byte gets no quoted characters, hence the blank right
  // behind 44430041. The last two cases differ only in origNet: 0xFFFF makes the header count as
  // type 2+ although qOrigZone is 1.
  const Case cases[] = {
      {"capability copy mismatch, word", [](fido::PacketHeader& x) { x.capabilityWord = 1, x.capabilityWordCopy = 1; },
       6, "0100"},
      {"capability copy mismatch, check", [](fido::PacketHeader& x) { x.capabilityWord = 1, x.capabilityWordCopy = 1; },
       7, "0100 - Error!"},
      {"product data with a zero byte", [](fido::PacketHeader& x) { x.productData = {0x41, 0, 0x43, 0x44}; }, 8,
       "44430041 "},
      {"code 8001", [](fido::PacketHeader& x) { x.productCodeHigh = 0x80, x.productCodeLow = 0x01; }, 4,
       "8001, 'Unknown'"},
      {"type 2: zones differ", [](fido::PacketHeader& x) { x.qOrigZone = 1, x.origNet = 5020; }, 0,
       "Type 2 (FSC-0039) "},
      {"type 2+ by origNet 0xFFFF", [](fido::PacketHeader& x) { x.qOrigZone = 1, x.origNet = 0xFFFF; }, 0,
       "Type 2+ (FSC-0048)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    packetOfSize(100);
    c.set(h());
    const std::string line = inner(shown(), c.row);
    const size_t column = c.row <= 2 ? 7 : 24;
    EXPECT_EQ(line.substr(column, std::string(c.text).size()), c.text) << line;
  }
}

TEST_F(InfoWindow, PacketSizes) {
  // The blank behind the b is compared too, so the number must start without padding and nothing
  // may follow the unit directly.
  for (const auto& [size, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {999, "999b "}, {0, "0b "}, {123456789, "123.456.789b "}}) {
    SCOPED_TRACE(size);
    packetOfSize(size);
    EXPECT_EQ(inner(shown(), 2).substr(7, text.size()), text);
  }
}

TEST_F(InfoWindow, MissingProductList) {
  packetOfSize(10);
  // This must come after packetOfSize, which sets the shipped list.
  frame::program().productListPath = (dir / "none.fe").string();
  EXPECT_EQ(inner(shown(), 4).substr(24, 36), "0000, 'file 'ftscprod.fe' not found'");
}

TEST_F(InfoWindow, StoredMessageCounters) {
  start();
  fido::state().heldStore = fido::storedMessageStore();
  auto& m = add("Ivan", "Sysop", "one", "");
  m.fileName = "17.msg";  // a bare name: completed from the current directory
  m.size = 1234;
  auto& sh = fido::state().storedHeader;
  sh.timesRead = 3, sh.replyTo = 65535, sh.nextReply = 12, sh.cost = 250;
  const std::string screen = shown();
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(inner(screen, 0), " Type: Msg, FSC-0001 Stored Message" + std::string(34, ' '));
  EXPECT_EQ(inner(screen, 1).substr(0, 7), " Name: ");
  EXPECT_EQ(inner(screen, 1).substr(7, 50), toolkit::fitColumns(frame::shortenPath(cwd + "/17.msg", 50), 50));
  EXPECT_EQ(inner(screen, 2).substr(0, 14), " Size: 1.234b ");
  EXPECT_EQ(inner(screen, 4).substr(0, 18), " Count read : 3   ");
  EXPECT_EQ(inner(screen, 5).substr(0, 18), " Count reply: 6553");
  EXPECT_EQ(inner(screen, 6).substr(0, 18), " Next reply : 12  ");
  EXPECT_EQ(inner(screen, 7).substr(0, 18), " Cost       : 250 ");
}

// A JAM base shows its own header, as the .jhr holds it when the window opens: a Delete since the
// load counts on, not the packet the screen reads the base through.
TEST_F(InfoWindow, JamBaseShowsItsHeader) {
  start();
  const std::string jhr = (dir / "base.jhr").string();
  {
    fido::MessageListState packet;
    ASSERT_EQ(fido::readPacket(packet, std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt",
                               fido::ReadOptions{false, false, fido::SourceAccess::Read}),
              0);
    for (fido::MessageEntry* e : packet.messageList) e->mark = '*';
    ASSERT_EQ(fido::jam::writeBaseMessages(packet, jhr, {}), 0);
    (void)fido::closeSource(packet);
  }
  auto& st = fido::state();
  int error = 0;
  const auto store = fido::storeFor(jhr, error);
  ASSERT_TRUE(store);
  fido::ReadOptions read;
  read.scratchDir = dir.string();
  ASSERT_EQ(store->load(st, jhr, read), 0);
  const std::size_t active = st.messageList.size();
  ASSERT_GT(active, 1u);
  const std::uint32_t counter = st.jamModCounter;
  ASSERT_EQ(fido::jam::deleteMessages(jhr, counter, {1}), 0);
  msglist::listState().currentPath = jhr;
  const std::string screen = shown();
  fido::jam::Base base;
  ASSERT_EQ(fido::jam::openBase(jhr, base), 0);
  EXPECT_EQ(inner(screen, 0).substr(0, 24), " Type: JAM message base ");
  const std::string size = std::string(toolkit::STRSKIPSPACE(dialogs::formatGrouped(
                               static_cast<std::uint64_t>(fs::file_size(jhr) + fs::file_size(dir / "base.jdt")), 9))) +
                           "b ";
  EXPECT_EQ(inner(screen, 2).substr(0, 7 + size.size()), " Size: " + size);
  EXPECT_EQ(inner(screen, 4).substr(0, 42), " Created             : " + toolkit::fitColumns(fido::jam::fidoDate(base.header.dateCreated), 19));
  EXPECT_EQ(inner(screen, 5).substr(0, 30), toolkit::fitColumns(" Modification counter: " + std::to_string(counter + 1), 30));
  EXPECT_EQ(inner(screen, 6).substr(0, 30), toolkit::fitColumns(" Active messages     : " + std::to_string(active - 1), 30));
  EXPECT_EQ(inner(screen, 7).substr(0, 30), toolkit::fitColumns(" Base message number : 1", 30));
}

// A real packet of the corpus, read by the packet reader, named from the shipped list.
TEST_F(InfoWindow, RealPacketShowsItsProduct) {
  const std::string packet = std::string(CORVINA_CORPUS_DIR) + "/pkt/ftnpacket-php/Netmail/829b1952.pkt";
  if (!toolkit::fileExists(packet)) GTEST_SKIP() << "corpus not present";
  if (!toolkit::fileExists(kShippedList)) GTEST_SKIP() << "product list not built";
  start();
  frame::program().productListPath = kShippedList;
  ASSERT_EQ(fido::readPacket(packet), 0);
  msglist::listState().currentPath = packet;
  const std::string screen = shown();
  EXPECT_EQ(inner(screen, 4).substr(24, 11), "10FF, 'HPT'");
  EXPECT_EQ(inner(screen, 2).substr(7, 5), "428b ");
  EXPECT_EQ(inner(screen, 7).substr(24, 3), "Ok ");
}

}  // namespace
}  // namespace dialogstest
