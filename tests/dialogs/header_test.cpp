// The packet header editor on the memory terminal, and the in-place save of the 58 header bytes
// (and nothing else) into a copy of a real packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "dialogs/dialogs.h"
#include "fido/readers.h"
#include "msglist/msglist_fixture.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"
#include "toolkit/status.h"

namespace dialogstest {
namespace {

namespace fs = std::filesystem;
namespace keys = toolkit::keys;
using msglisttest::MsgListTest;

// Keys that empty the field under the cursor (the cursor starts at the end of a field's text).
std::vector<std::uint32_t> clearField() { return std::vector<std::uint32_t>(40, keys::Backspace); }

class HeaderEditor : public MsgListTest {
 protected:
  // The hand-made packet of the fixture, its addresses handed to the list as the list does.
  void startPacket() {
    start();
    loadSmallPacket();
    auto& ls = msglist::listState();
    ls.packetOrigAddress = msglist::packetOrigin(fido::state().packetHeader);
    ls.packetDestAddress = msglist::packetDestination(fido::state().packetHeader);
    toolkit::WACTIVE(frame::screen().headerPanel);
  }
  void script(const std::vector<std::uint32_t>& ks) { term->keys(ks); }
  void type(const std::string& text) { term->text(text); }
  const fido::PacketHeader& header() { return fido::state().packetHeader; }
};

struct EditCase {
  const char* name;
  std::vector<std::uint32_t> keys;  // then typed text, then the closing keys
  std::string typed;
  std::vector<std::uint32_t> close;
  int result;
  bool changed;
};

// The field cursor moves with Tab; 40 Backspaces empty a field.
TEST_F(HeaderEditor, FlagFollowsWhatTheAcceptedFormChanged) {
  const auto tabs = [](int n) { return std::vector<std::uint32_t>(static_cast<size_t>(n), keys::Tab); };
  const auto cat = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<EditCase> cases = {
      {"enter unchanged", {}, "", {keys::Enter}, 0, false},
      {"F2 unchanged", {}, "", {keys::F2}, 0, false},
      {"F10 unchanged", {}, "", {keys::F10}, 0, false},
      {"date edited", cat(tabs(2), clearField()), "1 Jan 1999", {keys::Enter}, 0, false},
      {"password", cat(tabs(3), clearField()), "OTHER", {keys::F10}, 0, true},
      {"address", clearField(), "2:5020/1043", {keys::F2}, 0, true},
      {"same address retyped", clearField(), "2:5020/1042", {keys::Enter}, 0, false},
      {"invalid address", clearField(), "nonsense", {keys::Enter, keys::Enter}, 0, false},
      {"escape", cat(tabs(3), clearField()), "OTHER", {keys::Esc}, toolkit::kFormCancelled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startPacket();
    const fido::PacketHeader before = header();
    script(c.keys);
    type(c.typed);
    script(c.close);
    EXPECT_EQ(dialogs::editPacketHeader(), c.result);
    EXPECT_TRUE(term->scriptDone());
    EXPECT_EQ(dialogs::headerFlags().headerChanged, c.changed);
    EXPECT_EQ(dialogs::headerFlags().fileChanged, c.changed);
    EXPECT_EQ(frame::keyBars().listKeyBar[1].enabled, c.changed);  // F2 "Save"
    EXPECT_EQ(header().day, before.day);
    EXPECT_EQ(header().year, before.year);
    if (c.result != 0) {
      EXPECT_EQ(header().origNet, 5020);
    EXPECT_EQ(header().origNode, 1042);
    EXPECT_EQ(header().origPoint, 0);
    }
  }
}

TEST_F(HeaderEditor, PasswordFitsEightCharacters) {
  startPacket();
  script(std::vector<std::uint32_t>(3, keys::Tab));
  script(clearField());
  type("ABCDEFGHI");
  script({keys::Enter});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  EXPECT_EQ(fido::packetPassword(header()), "ABCDEFGH");
  EXPECT_TRUE(dialogs::headerFlags().headerChanged);

  // A shorter password leaves NUL padding behind it, not the old bytes.
  startPacket();
  script(std::vector<std::uint32_t>(3, keys::Tab));
  script(clearField());
  type("AB");
  script({keys::Enter});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  const std::array<std::uint8_t, 8> expected = {'A', 'B', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header().password, expected);
}

// Password bytes are code-page text: an untouched one keeps its bytes, a typed character of the
// code page is stored as its byte (not as UTF-8).
TEST_F(HeaderEditor, PasswordKeepsItsCodePageBytes) {
  startPacket();
  auto& h = fido::state().packetHeader;
  h.password = {'P', 0x82, 0xFF, 'W', 'x', 'y', 'z', '1'};  // no NUL: all eight bytes used
  const auto before = h.password;
  script({keys::Enter});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  EXPECT_EQ(h.password, before);
  EXPECT_FALSE(dialogs::headerFlags().headerChanged);

  startPacket();
  script(std::vector<std::uint32_t>(3, keys::Tab));
  script(clearField());
  script({'A', 0xE9, 'B'});  // U+00E9 is byte 0x82 in CP437
  script({keys::Enter});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  const std::array<std::uint8_t, 8> expected = {'A', 0x82, 'B', 0, 0, 0, 0, 0};
  EXPECT_EQ(fido::state().packetHeader.password, expected);
}

// Typed text is stored in the default charset: a character it cannot hold is refused with a
// beep at typing time, never stored as '?'.
TEST_F(HeaderEditor, PasswordTakesOnlyWhatTheDefaultCharsetHolds) {
  struct Case {
    toolkit::CharsetId charset;
    std::u32string typed;
    std::array<std::uint8_t, 8> stored;
    bool beeped;
  };
  const Case cases[] = {
      {toolkit::kCharsetCp437, U"пароль", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {toolkit::kCharsetCp437, U"aпb", {'a', 'b', 0, 0, 0, 0, 0, 0}, true},
      {toolkit::kCharsetCp866, U"пароль", {0xAF, 0xA0, 0xE0, 0xAE, 0xAB, 0xEC, 0, 0}, false},
      {toolkit::kCharsetKoi8r, U"Ая", {0xE1, 0xD1, 0, 0, 0, 0, 0, 0}, false},
      {toolkit::kCharsetLatin1, U"é€", {0xE9, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    toolkit::setDefaultCharset(c.charset);
    startPacket();
    const int beepsBefore = term->beeps();
    script(std::vector<std::uint32_t>(3, keys::Tab));
    script(clearField());
    script(std::vector<std::uint32_t>(c.typed.begin(), c.typed.end()));
    script({keys::Enter});
    ASSERT_EQ(dialogs::editPacketHeader(), 0);
    EXPECT_EQ(fido::state().packetHeader.password, c.stored) << toolkit::charsetName(c.charset);
    EXPECT_EQ(term->beeps() > beepsBefore, c.beeped) << toolkit::charsetName(c.charset);
  }
  toolkit::setDefaultCharset(toolkit::kCharsetCp437);
}

TEST_F(HeaderEditor, PointAddressIsStoredWithoutAuxNet) {
  startPacket();
  auto& h = fido::state().packetHeader;
  // An FSC-0048 point header: origNet 0xFFFF and the net in auxNet.
  h.origNet = 0xFFFF, h.auxNet = 5020, h.origPoint = 7;
  msglist::listState().packetOrigAddress = msglist::packetOrigin(fido::state().packetHeader);
  script(clearField());
  type("2:450/12.3");
  script({keys::Tab, keys::Tab, keys::Enter});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  EXPECT_EQ(h.origPoint, 3);
  EXPECT_EQ(h.origNet, 450);
  EXPECT_EQ(h.origNode, 12);
  EXPECT_EQ(h.auxNet, 0);
  EXPECT_EQ(h.origZone, 2);
  EXPECT_EQ(h.qOrigZone, 2);
  EXPECT_EQ(msglist::listState().packetOrigAddress, (toolkit::FidoAddress{2, 450, 12, 3, {}}));
  EXPECT_TRUE(dialogs::headerFlags().headerChanged);
}

// What the header cannot hold is refused like an invalid text, and said: no domain, no point in
// net 65535 (its net would read back from auxNet), nothing behind or before the address.
TEST_F(HeaderEditor, AddressesTheHeaderCannotHoldAreRefused) {
  for (const char* typed : {"2:5020/1042@fidonet", "2:65535/5.3", "0x10:2/3", "1:2/3x", "1:2/3 junk", "1:2/3,4",
                            "1:2/3.4.5"}) {
    SCOPED_TRACE(typed);
    startPacket();
    script(clearField());
    type(typed);
    script({keys::Tab});
    term->capture();
    script({keys::Enter, keys::Enter});
    ASSERT_EQ(dialogs::editPacketHeader(), 0);
    EXPECT_NE(term->captures().back().find(std::string("'") + typed + "' is no address"), std::string::npos)
        << term->captures().back();
    EXPECT_EQ(msglist::listState().packetOrigAddress, (toolkit::FidoAddress{2, 5020, 1042, 0, {}}));
    EXPECT_FALSE(dialogs::headerFlags().headerChanged);
    EXPECT_EQ(header().origNet, 5020);
    EXPECT_EQ(header().origNode, 1042);
    EXPECT_EQ(header().origPoint, 0);
  }
}

// A plain type 2 header with its zones only in the FSC-0039 words: shown with them, and a save
// never writes 0 over them.
TEST_F(HeaderEditor, ZonesOfTheCopyWordsAreShownAndKept) {
  startPacket();
  auto& h = fido::state().packetHeader;
  h.origZone = h.destZone = 0;
  h.qOrigZone = h.qDestZone = 21;
  EXPECT_EQ(msglist::packetOrigin(fido::state().packetHeader).zone, 21);
  EXPECT_EQ(msglist::packetDestination(fido::state().packetHeader).zone, 21);
  msglist::listState().packetOrigAddress = msglist::packetOrigin(fido::state().packetHeader);
  msglist::listState().packetDestAddress = msglist::packetDestination(fido::state().packetHeader);
  // Zone 0 would never be written: it is refused, not shown.
  script(clearField());
  type("0:5020/7");
  script({keys::Tab});
  term->capture();
  script({keys::Enter});
  term->capture();
  script({keys::Enter});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  EXPECT_NE(term->captures().at(0).find("'0:5020/7': zone 0 is no zone; the header keeps zone 21"),
            std::string::npos)
      << term->captures().at(0);
  EXPECT_EQ(row(term->captures().at(1), 1).substr(0, 28), "Packet from: 21:5020/1042   ");
  EXPECT_EQ(h.origNode, 1042);
  EXPECT_EQ(h.qOrigZone, 21);
  EXPECT_EQ(h.qDestZone, 21);
  EXPECT_EQ(msglist::packetOrigin(fido::state().packetHeader).zone, 21);
}

// Leaving a field shows a valid address in its written form, an invalid one as the last valid one.
TEST_F(HeaderEditor, AddressFieldIsRewrittenWhenLeft) {
  startPacket();
  script(clearField());
  type("nonsense");
  script({keys::Tab, keys::Enter});
  term->capture();
  script(clearField());
  type("1/2");  // completed from the working addressee 2:5020/52
  script({keys::Tab});
  term->capture();
  script({keys::Esc});
  ASSERT_EQ(dialogs::editPacketHeader(), toolkit::kFormCancelled);
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(row(c[0], 1).substr(0, 28), "Packet from: 2:5020/1042    ");
  EXPECT_EQ(row(c[1], 2).substr(0, 28), "Packet to  : 2:1/2          ");
  // Cancelled: the list keeps its addresses.
  EXPECT_EQ(msglist::listState().packetDestAddress, (toolkit::FidoAddress{2, 5020, 52, 0, {}}));
}

TEST_F(HeaderEditor, ChangeMarksThePanelAndAltXLeaves) {
  startPacket();
  script(clearField());
  type("2:5020/9");
  script({toolkit::altKey('x')});
  ASSERT_EQ(dialogs::editPacketHeader(), 0);
  EXPECT_TRUE(frame::program().exitRequested);
  EXPECT_EQ(header().origNode, 9);
  toolkit::WREFRESH();
  const std::string screen = term->dumpText();
  EXPECT_EQ(row(screen, 1).substr(0, 22), "Packet from: 2:5020/9 ");
  EXPECT_TRUE(row(screen, 3).starts_with("══╡u╞═")) << row(screen, 3);
}

// A copy of a real packet in a temporary directory, read by the packet reader.
class HeaderSave : public HeaderEditor {
 protected:
  fs::path dir;
  std::string packet, original;

  void SetUp() override {
    const std::string source = std::string(CORVINA_CORPUS_DIR) + "/pkt/ftnpacket-php/Netmail/829b1952.pkt";
    if (!toolkit::fileExists(source)) GTEST_SKIP() << "corpus not present";
    static int serial = 0;
    dir = fs::temp_directory_path() / ("corvina-hdr-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir);
    packet = (dir / "829b1952.pkt").string();
    fs::copy_file(source, packet);
    fs::permissions(packet, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ASSERT_TRUE(toolkit::readWholeFile(packet, original));
  }
  void TearDown() override {
    MsgListTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Starts from the original bytes each time (an earlier save may have changed them).
  void openPacket() {
    start();
    ASSERT_TRUE(toolkit::writeWholeFile(packet, original));
    ASSERT_EQ(fido::readPacket(packet), 0);
    auto& ls = msglist::listState();
    ls.currentPath = packet;
    ls.packetOrigAddress = msglist::packetOrigin(fido::state().packetHeader);
    ls.packetDestAddress = msglist::packetDestination(fido::state().packetHeader);
    toolkit::WACTIVE(frame::screen().headerPanel);
  }
  // Changes the password to "NEWPW" in the editor.
  void editPassword() {
    script(std::vector<std::uint32_t>(3, keys::Tab));
    script(clearField());
    type("NEWPW");
    script({keys::Enter});
    ASSERT_EQ(dialogs::editPacketHeader(), 0);
    ASSERT_TRUE(dialogs::headerFlags().headerChanged);
  }
  std::string onDisk() {
    std::string bytes;
    EXPECT_TRUE(toolkit::readWholeFile(packet, bytes));
    return bytes;
  }
};

TEST_F(HeaderSave, WritesOnlyTheHeaderBytes) {
  openPacket();
  editPassword();
  EXPECT_EQ(dialogs::writePacketHeader(packet), 0);
  EXPECT_FALSE(dialogs::headerFlags().headerChanged);
  EXPECT_FALSE(frame::keyBars().listKeyBar[1].enabled);
  const std::string now = onDisk();
  ASSERT_EQ(now.size(), original.size());
  EXPECT_EQ(now.substr(fido::kPacketHeaderSize), original.substr(fido::kPacketHeaderSize));
  // Only the password field (offsets 26..33) differs: the addresses were stored as they were.
  for (size_t i = 0; i < fido::kPacketHeaderSize; ++i) {
    if (i >= 26 && i < 34) continue;
    EXPECT_EQ(now[i], original[i]) << "offset " << i;
  }
  EXPECT_EQ(now.substr(26, 8), std::string("NEWPW\0\0\0", 8));
  // The reader sees the saved header.
  start();
  ASSERT_EQ(fido::readPacket(packet), 0);
  EXPECT_EQ(fido::packetPassword(header()), "NEWPW");
}

// Through the list: F4 edits, F2 saves, the mark comes and goes with the flag.
TEST_F(HeaderSave, ListSavesWithF2) {
  openPacket();
  term->key(keys::F4).keys(std::vector<std::uint32_t>(3, keys::Tab)).keys(clearField()).text("NEWPW");
  term->key(keys::Enter).capture().key(keys::F2).capture().key(keys::Esc);
  EXPECT_EQ(msglist::runMessageList(packet).key(), 27);
  EXPECT_TRUE(term->scriptDone());  // no question at the end: nothing left unsaved
  const auto& c = term->captures();
  EXPECT_TRUE(row(c[0], 3).starts_with("══╡u╞═")) << row(c[0], 3);
  EXPECT_TRUE(row(c[1], 3).starts_with("══════")) << row(c[1], 3);
  EXPECT_EQ(onDisk().substr(26, 8), std::string("NEWPW\0\0\0", 8));
}

// A save refused because another program appended to the packet leaves nothing unsaved to ask
// about (Alt-X gets out); the packet read again is offered the edit once: Ok writes it into the
// new file, whose appended bytes stay; Cancel drops it.
TEST_F(HeaderSave, RefusedSaveIsOfferedOnTheNewFile) {
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply ? "Ok" : "Cancel");
    openPacket();
    editPassword();
    const std::string appended = original + "appended by a tosser";
    {
      std::FILE* f = std::fopen(packet.c_str(), "ab");
      std::fputs("appended by a tosser", f);
      std::fclose(f);
    }
    frame::program().reopenRequested = false;
    script({keys::Enter});  // the refusal box
    EXPECT_EQ(dialogs::writePacketHeader(packet), toolkit::kWriteFault);
    EXPECT_TRUE(frame::program().reopenRequested);
    EXPECT_FALSE(dialogs::headerFlags().headerChanged);
    EXPECT_EQ(onDisk(), appended);
    EXPECT_EQ(dialogs::offerHeaderSave(packet), 0);  // nothing asked: the edit waits for the new file
    // Read again, as the main loop does (the program's state lives on; the fixture's start resets it).
    (void)fido::closeSource();
    const frame::Program kept = frame::program();
    start();
    frame::program() = kept;
    script({keys::Enter});  // the bytes behind the terminator are told
    ASSERT_EQ(fido::readPacket(packet), 0);
    script({apply ? keys::Enter : keys::Esc});
    EXPECT_EQ(dialogs::offerRefusedHeaderEdit(packet), 0);
    EXPECT_TRUE(frame::program().refusedHeader.empty());
    const std::string now = onDisk();
    EXPECT_EQ(now.substr(fido::kPacketHeaderSize), appended.substr(fido::kPacketHeaderSize));
    EXPECT_EQ(now.substr(26, 8), apply ? std::string("NEWPW\0\0\0", 8) : appended.substr(26, 8));
    EXPECT_FALSE(dialogs::headerFlags().headerChanged);
    (void)fido::closeSource();
  }
}

TEST_F(HeaderSave, FailedWriteLeavesTheFileAndTheFlag) {
  struct Fault {
    const char* name;
    void (*arm)();
  };
  const Fault faults[] = {
      {"write fails", [] { toolkit::fileFaults().failWriteAt = 1; }},
      {"sync fails after the bytes went out", [] { toolkit::fileFaults().failSyncAt = 1; }},
      {"opened read-only", [] {
         auto& st = fido::state();
         st.sourceFile = toolkit::File::open(st.sourcePath, toolkit::OpenMode::Read);
         st.readOnly = true;
       }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    openPacket();
    editPassword();
    f.arm();
    term->capture().key(keys::Esc);  // the error box waits for a key
    EXPECT_EQ(dialogs::writePacketHeader(packet), toolkit::kWriteFault);
    toolkit::resetFileFaults();
    ASSERT_EQ(term->captures().size(), 1u);
    EXPECT_NE(term->captures()[0].find("Error write to file '"), std::string::npos) << term->captures()[0];
    EXPECT_TRUE(dialogs::headerFlags().headerChanged);
    (void)fido::closeSource();
    EXPECT_TRUE(onDisk() == original);
  }
}

TEST_F(HeaderSave, UpdateQuestion) {
  // Ok writes; Cancel and Esc keep the edit pending and the file as it was.
  struct Answer {
    const char* name;
    std::uint32_t key;
    bool written;
  };
  for (const Answer& a : {Answer{"ok", keys::Enter, true}, Answer{"cancel", 'N', false},
                          Answer{"escape", keys::Esc, false}}) {
    SCOPED_TRACE(a.name);
    openPacket();
    editPassword();
    term->capture().key(a.key);
    EXPECT_EQ(dialogs::offerHeaderSave(packet), 0);
    ASSERT_EQ(term->captures().size(), 1u);
    EXPECT_NE(term->captures()[0].find("PKT header is changed."), std::string::npos);
    EXPECT_NE(term->captures()[0].find("Update?"), std::string::npos);
    EXPECT_EQ(dialogs::headerFlags().headerChanged, !a.written);
    EXPECT_EQ(onDisk().substr(26, 5) == "NEWPW", a.written);
  }
  // Nothing changed: no question (the empty script would throw if one were asked).
  openPacket();
  EXPECT_EQ(dialogs::offerHeaderSave(packet), 0);
}

// Without an open packet file (netmail folder, or after a move closed it) nothing is written.
TEST_F(HeaderSave, NoOpenPacketIsNeverWritten) {
  openPacket();
  editPassword();
  (void)fido::closeSource();
  EXPECT_EQ(dialogs::offerHeaderSave(packet), 0);  // asks nothing
  term->key(keys::Esc);                            // for the error box
  EXPECT_EQ(dialogs::writePacketHeader(packet), toolkit::kWriteFault);
  EXPECT_TRUE(term->scriptDone());
  EXPECT_TRUE(onDisk() == original);
}

}  // namespace
}  // namespace dialogstest
