// A user's journeys through the real program on a real terminal (tmux): each one walks through
// several screens the way a user would and then checks both the screen and the files on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/journey.h"
#include "support/packet_builder.h"

namespace {

using testsupport::Journey;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;
using testsupport::StoredMessageBuilder;
using testsupport::trimRight;

#define SKIP_WITHOUT_TMUX() \
  if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

// Screen rows of the message list (80 x 25, quick view on): the header panel is rows 0 to 3,
// the list rows 4 to 15; in a list line the sender is columns 8 to 32 and the addressee 34 to 58.
constexpr int kFirstListRow = 4, kListRows = 12;
// Rows of the file browser: the path on row 1, the listing from row 4.
constexpr int kBrowserPathRow = 1;

std::string column(const std::string& row, size_t from, size_t width) {
  return row.size() > from ? trimRight(row.substr(from, width)) : std::string();
}

// The addressees of the list lines shown, top to bottom (empty lines left out).
std::vector<std::string> listedAddressees(const Journey& j) {
  std::vector<std::string> names;
  for (int r = kFirstListRow; r < kFirstListRow + kListRows; ++r) {
    const std::string name = column(j.row(r), 34, 25);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The senders likewise.
std::vector<std::string> listedSenders(const Journey& j) {
  std::vector<std::string> names;
  for (int r = kFirstListRow; r < kFirstListRow + kListRows; ++r) {
    const std::string name = column(j.row(r), 8, 25);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// A message whose names and subject tell it apart from the others.
PackedMessage note(const std::string& from, const std::string& to, const std::string& subject) {
  PackedMessage m;
  m.from(from, 5020, 1).to(to, 5020, 2).subj(subject).line("Text of " + subject).line("--- end");
  return m;
}

// A packet of the given messages, as the builders make it.
std::string packetOf(const std::vector<PackedMessage>& messages) {
  PacketBuilder b;
  for (const PackedMessage& m : messages) b.message(m);
  return b.terminator().bytes();
}

// The packet header's password field: 8 bytes at offset 26.
std::string passwordField(const std::string& packet) {
  return packet.size() >= 34 ? packet.substr(26, 8) : "";
}

// 1. Start without a file in a directory of mail, walk into a folder, pick a packet, read the
// second message, step to the next with Right, back to the list, back to the browser, F10.
TEST(Journey, BrowseIntoFolderReadMessagesAndLeave) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  j.copyDemo("mail/demo.pkt");
  j.write("readme.txt", "not mail\n");
  ASSERT_TRUE(j.start());
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  ASSERT_TRUE(j.browseTo("mail")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.seeOnRow(kBrowserPathRow, j.path("mail"))) << j.screen();
  ASSERT_TRUE(j.browseTo("demo.pkt")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Packet from: 2:5020/1 ")) << j.screen();
  EXPECT_TRUE(j.see("Packet to  : 2:5020/1234")) << j.screen();
  EXPECT_TRUE(j.see("Password : DEMO")) << j.screen();

  j.keys({"Down", "Enter"});
  ASSERT_TRUE(j.see("Msg : 2 - 12  (demo.pkt)")) << j.screen();
  EXPECT_TRUE(j.see("From: Pavel Point")) << j.screen();
  EXPECT_TRUE(j.see("This reply comes from a point")) << j.screen();

  j.keys({"Right"});
  ASSERT_TRUE(j.see("Msg : 3 - 12  (demo.pkt)")) << j.screen();
  EXPECT_TRUE(j.see("Subj: File request")) << j.screen();

  // Back in the list the cursor stands on the message read last.
  j.keys({"Escape"});
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  EXPECT_TRUE(j.gone("Msg : ")) << j.screen();
  EXPECT_TRUE(j.see("Subj: File request")) << j.screen();

  j.keys({"F3"});
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  EXPECT_TRUE(j.seeOnRow(kBrowserPathRow, j.path("mail"))) << j.screen();
  j.keys({"F10"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 2. Mark three messages, Copy them to stored messages with NextFree into a folder that already
// holds 1.msg and 2.msg; open that folder with "L" and see five messages.
TEST(Journey, CopyMarkedToNetmailFolderWithNextFree) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  j.write("mail.pkt", packetOf({note("Ann", "Ben", "First"), note("Cid", "Dot", "Second"),
                                note("Eve", "Fay", "Third"), note("Gus", "Hal", "Fourth")}));
  j.write("netmail/1.msg",
          StoredMessageBuilder().from("Old One", 5020, 3).to("Me", 5020, 1).subj("Old 1").line("a").bytes());
  j.write("netmail/2.msg",
          StoredMessageBuilder().from("Old Two", 5020, 3).to("Me", 5020, 1).subj("Old 2").line("b").bytes());
  ASSERT_TRUE(j.start({"mail.pkt"}));
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();

  j.keys({"Space", "Space", "Space"});
  ASSERT_TRUE(j.see("Selected: 3")) << j.screen();
  j.keys({"F5"});
  ASSERT_TRUE(j.see("[ Marked Msgs ]")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Copy 3 messages to")) << j.screen();
  j.retype(300, j.path("netmail/1"));
  j.keys({"Tab", "Tab", "Enter"});  // [ Msg ]: stored messages, ".msg" appended
  ASSERT_TRUE(j.see("NextFree")) << j.screen();
  j.keys({"Enter"});
  // A successful copy of marked messages leaves none marked.
  ASSERT_TRUE(j.gone("Selected:")) << j.screen();
  ASSERT_TRUE(j.see("5Copy")) << j.screen();
  // The marked messages in list order, each to the next free number.
  EXPECT_NE(j.read("netmail/3.msg").find("Ann"), std::string::npos);
  EXPECT_NE(j.read("netmail/4.msg").find("Cid"), std::string::npos);
  EXPECT_FALSE(j.exists("netmail/6.msg"));
  EXPECT_NE(j.read("netmail/1.msg").find("Old One"), std::string::npos) << "1.msg was overwritten";
  EXPECT_NE(j.read("netmail/5.msg").find("Eve"), std::string::npos);

  j.keys({"F3"});
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  ASSERT_TRUE(j.browseTo("netmail")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.seeOnRow(kBrowserPathRow, j.path("netmail"))) << j.screen();
  j.keys({"l"});
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  ASSERT_TRUE(j.see("Eve")) << j.screen();
  std::vector<std::string> senders = listedSenders(j);
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, (std::vector<std::string>{"Ann", "Cid", "Eve", "Old One", "Old Two"})) << j.screen();
  // Netmail-folder mode numbers the lines by the files' numbers.
  std::vector<std::string> numbers;
  for (int r = kFirstListRow; r < kFirstListRow + 5; ++r) numbers.push_back(column(j.row(r), 0, 5));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"    1", "    2", "    3", "    4", "    5"})) << j.screen();
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 3. Move the current message to a new packet through the Header dialog; the source packet is
// read again without it; the new packet opens with the right header addresses.
TEST(Journey, MoveCurrentMessageToNewPacket) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  const PackedMessage a = note("Ann", "Ben", "Stays one"), b = note("Cid", "Dot", "Moves"),
                      c = note("Eve", "Fay", "Stays two");
  j.write("mail.pkt", packetOf({a, b, c}));
  ASSERT_TRUE(j.start({"mail.pkt"}));
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  j.keys({"Down"});
  ASSERT_TRUE(j.see("Subj: Moves")) << j.screen();
  j.keys({"F6"});
  ASSERT_TRUE(j.see("Move current message to")) << j.screen();
  j.retype(300, j.path("new.pkt"));
  j.keys({"Enter"});  // the kind is preset to packet
  ASSERT_TRUE(j.see(" Header ")) << j.screen();
  ASSERT_TRUE(j.see("From    : 2:5020/1")) << j.screen();
  j.keys({"Tab"});
  j.retype(40, "2:5020/77");
  j.keys({"Enter"});

  // The list comes back with the packet read again.
  ASSERT_TRUE(j.gone("Cid")) << j.screen();
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  EXPECT_EQ(listedSenders(j), (std::vector<std::string>{"Ann", "Eve"})) << j.screen();
  EXPECT_EQ(j.read("mail.pkt"), packetOf({a, c}));
  ASSERT_TRUE(j.exists("new.pkt"));

  j.keys({"F3"});
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  ASSERT_TRUE(j.browseTo("new.pkt")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Packet to  : 2:5020/77")) << j.screen();
  EXPECT_TRUE(j.see("Packet from: 2:5020/1 ")) << j.screen();
  EXPECT_TRUE(j.see("Password : SECRET")) << j.screen();
  EXPECT_EQ(listedSenders(j), (std::vector<std::string>{"Cid"})) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Msg : 1 - 1  (new.pkt)")) << j.screen();
  EXPECT_TRUE(j.see("Text of Moves")) << j.screen();
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 4. Delete two messages from a packet; Esc; open the packet again; they are gone and the rest
// is byte for byte as before.
TEST(Journey, DeleteTwoMessagesThenReopen) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  const std::vector<PackedMessage> all{note("Ann", "Ben", "One"), note("Cid", "Dot", "Two"),
                                       note("Eve", "Fay", "Three"), note("Gus", "Hal", "Four"),
                                       note("Ida", "Jon", "Five")};
  j.write("mail.pkt", packetOf(all));
  ASSERT_TRUE(j.start());
  ASSERT_TRUE(j.see("mail.pkt")) << j.screen();
  ASSERT_TRUE(j.browseTo("mail.pkt")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  j.keys({"Down", "Space", "Down", "Space"});  // marks Two and Four
  ASSERT_TRUE(j.see("Selected: 2")) << j.screen();
  j.keys({"F8"});
  ASSERT_TRUE(j.see("[ Marked Msgs ]")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Selected 2 messages.")) << j.screen();
  ASSERT_TRUE(j.see("Delete?")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.gone("Cid")) << j.screen();
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();

  j.keys({"Escape"});
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  ASSERT_TRUE(j.browseTo("mail.pkt")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  ASSERT_TRUE(j.see("Ida")) << j.screen();
  EXPECT_EQ(listedSenders(j), (std::vector<std::string>{"Ann", "Eve", "Ida"})) << j.screen();
  EXPECT_EQ(j.read("mail.pkt"), packetOf({all[0], all[2], all[4]}));
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 5. Edit the packet header's password, F2; the header panel and the file show it; edit an
// attribute with Alt-C and Alt-P, Enter; the viewer shows Pvt and the file has the bit.
TEST(Journey, EditPasswordAndPrivateBitIntoTheFile) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  const std::string before = packetOf({note("Ann", "Ben", "One"), note("Cid", "Dot", "Two")});
  j.write("mail.pkt", before);
  ASSERT_TRUE(j.start({"mail.pkt"}));
  ASSERT_TRUE(j.see("Password : SECRET")) << j.screen();

  j.keys({"F4"});
  ASSERT_TRUE(j.see("2Store")) << j.screen();
  j.keys({"BTab"});  // from the sender field back round to the password
  j.retype(8, "NEWPASS");
  j.keys({"F2"});
  ASSERT_TRUE(j.see("Password : NEWPASS")) << j.screen();
  ASSERT_TRUE(j.seeOnRow(3, "╡u╞")) << j.screen();
  EXPECT_EQ(j.read("mail.pkt"), before) << "the edit is only in memory until F2 in the list";
  j.keys({"F2"});
  // Wait for the mark to go: the rest of the row is "═" before and after the save.
  ASSERT_TRUE(j.gone("╡u╞")) << j.screen();
  EXPECT_NE(j.row(3).find("═══════"), std::string::npos) << j.screen();
  std::string expected = before;
  expected.replace(26, 8, std::string("NEWPASS\0", 8));
  const std::string saved = j.read("mail.pkt");
  EXPECT_EQ(passwordField(saved), std::string("NEWPASS\0", 8));
  EXPECT_EQ(saved, expected) << "only the password bytes may change";

  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Msg : 1 - 2")) << j.screen();
  j.keys({"M-c"});
  ASSERT_TRUE(j.see(" Attributes ")) << j.screen();
  j.keys({"M-p"});
  ASSERT_TRUE(j.seeOnRow(5, " Pvt ")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.gone(" Attributes ")) << j.screen();
  EXPECT_TRUE(j.seeOnRow(5, " Pvt ")) << j.screen();
  // The first message's attribute word: behind the 58-byte header, the type word and four
  // 16-bit address fields.
  expected[58 + 2 + 8] = '\x01';
  EXPECT_EQ(j.read("mail.pkt"), expected) << "only the attribute bytes may change";

  // Opened again, the packet shows both edits.
  j.keys({"Escape", "Escape"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
  ASSERT_TRUE(j.start({"mail.pkt"}));
  ASSERT_TRUE(j.see("Password : NEWPASS")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.seeOnRow(5, " Pvt ")) << j.screen();
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 6. Open a ZIP bundle holding a packet, view the packet from it, Copy one of its messages out to
// a text file, leave both views; the text file holds the export.
TEST(Journey, ExportMessageFromPacketInsideZipBundle) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  if (j.shell("zip -h") != 0) GTEST_SKIP() << "zip is not installed";
  j.write("0000abcd.pkt", packetOf({note("Ann", "Ben", "Greeting"), note("Cid", "Dot", "Exported one")}));
  ASSERT_EQ(j.shell("zip -q bundle.zip 0000abcd.pkt && rm 0000abcd.pkt"), 0);
  ASSERT_TRUE(j.start({"bundle.zip"}));
  ASSERT_TRUE(j.see("ZIP: ")) << j.screen();
  ASSERT_TRUE(j.see("0000abcd.pkt")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  j.keys({"Down"});
  ASSERT_TRUE(j.see("Subj: Exported one")) << j.screen();
  j.keys({"F5"});
  ASSERT_TRUE(j.see("Copy current message to")) << j.screen();
  j.retype(300, j.path("export"));
  j.keys({"Tab", "Tab", "Tab", "Enter"});  // [ Text ]: ".txt" appended
  ASSERT_TRUE(j.see("5Copy")) << j.screen();
  ASSERT_TRUE(j.gone("Copy current message to")) << j.screen();

  j.keys({"Escape"});
  ASSERT_TRUE(j.see("ZIP: ")) << j.screen();
  // The copy unpacked for viewing is gone from the private temporary folder.
  EXPECT_FALSE(std::filesystem::exists(j.root() + "/run/corvina/0000abcd.pkt"));
  j.keys({"Escape"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
  const std::string text = j.read("export.txt");
  EXPECT_NE(text.find("Exported one"), std::string::npos) << text;
  EXPECT_NE(text.find("Cid"), std::string::npos) << text;
  EXPECT_NE(text.find("Text of Exported one"), std::string::npos) << text;
  EXPECT_EQ(text.find("Greeting"), std::string::npos) << "only the current message: " << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "text lines end with LF";
  EXPECT_TRUE(j.exists("bundle.zip"));
}

// 7. Select by "From:" with the F3 list of values, sort by Subj, then Unsorted; the order is the
// file's again.
TEST(Journey, SelectByListedSenderSortBySubjectThenUnsorted) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  j.write("mail.pkt",
          packetOf({note("Carol", "T1", "Mango"), note("alice", "T2", "apple"), note("Bob", "T3", "Zucchini"),
                    note("Alice", "T4", "Banana"), note("Dave", "T5", "Cherry")}));
  ASSERT_TRUE(j.start({"mail.pkt"}));
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  ASSERT_TRUE(j.see("T5")) << j.screen();
  const std::vector<std::string> fileOrder{"T1", "T2", "T3", "T4", "T5"};
  ASSERT_EQ(listedAddressees(j), fileOrder) << j.screen();

  j.keys({"+"});
  ASSERT_TRUE(j.see(" Select ")) << j.screen();
  j.keys({"Space", "Tab"});  // "All" off, on to "From:"
  ASSERT_TRUE(j.see("3List")) << j.screen();
  j.keys({"F3"});
  // The distinct senders, sorted regardless of case; "alice" came first in the file.
  ASSERT_TRUE(j.see("Dave")) << j.screen();
  j.keys({"Enter"});  // the first value: alice
  ASSERT_TRUE(j.see("From:alice ")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Selected: 2")) << j.screen();
  for (int r : {kFirstListRow + 1, kFirstListRow + 3}) EXPECT_EQ(j.row(r).substr(6, 1), "*") << j.screen();
  for (int r : {kFirstListRow, kFirstListRow + 2, kFirstListRow + 4})
    EXPECT_EQ(j.row(r).substr(6, 1), " ") << j.screen();

  j.keys({"s"});
  ASSERT_TRUE(j.see(" Sort ")) << j.screen();
  j.keys({"Down", "Down", "Down", "Down", "Enter"});  // Unsorted, From, To, Area, Subj
  ASSERT_TRUE(j.gone(" Sort ")) << j.screen();
  ASSERT_TRUE(j.seeOnRow(kFirstListRow, "T2")) << j.screen();
  EXPECT_EQ(listedAddressees(j), (std::vector<std::string>{"T2", "T4", "T5", "T1", "T3"})) << j.screen();
  // Marks stay with their messages.
  EXPECT_EQ(j.row(kFirstListRow).substr(6, 1), "*") << j.screen();
  EXPECT_EQ(j.row(kFirstListRow + 1).substr(6, 1), "*") << j.screen();
  EXPECT_TRUE(j.see("Selected: 2")) << j.screen();

  j.keys({"s"});
  ASSERT_TRUE(j.see(" Sort ")) << j.screen();
  j.keys({"Enter"});  // the form starts on its first choice, "Unsorted"
  ASSERT_TRUE(j.gone(" Sort ")) << j.screen();
  ASSERT_TRUE(j.seeOnRow(kFirstListRow, "T1")) << j.screen();
  EXPECT_EQ(listedAddressees(j), fileOrder) << j.screen();
  EXPECT_EQ(j.row(kFirstListRow + 1).substr(6, 1), "*") << j.screen();
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 8. F1 on each main screen shows its help topic; F9 Setup, change the Files sort key,
// Shift-F9; restart: the browser sorts by the new key.
TEST(Journey, HelpOnEveryScreenAndFilesSortKeySurvivesRestart) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  const bool haveZip = j.shell("zip -h") == 0;
  j.write("mail.pkt", packetOf({note("Ann", "Ben", "One"), note("Cid", "Dot", "Two")}));
  if (haveZip) {
    ASSERT_EQ(j.shell("cp mail.pkt inner.pkt && zip -q bundle.zip inner.pkt && rm inner.pkt"), 0);
  }
  // Names in one order, sizes in the other.
  j.write("a.txt", std::string(9000, 'a'));
  j.write("b.txt", std::string(8000, 'b'));
  j.write("c.txt", std::string(7000, 'c'));
  const auto at = [&j](const std::string& name) { return j.screen().find(" " + name + " "); };

  ASSERT_TRUE(j.start());
  ASSERT_TRUE(j.see("c.txt")) << j.screen();
  EXPECT_LT(at("a.txt"), at("b.txt")) << j.screen();
  EXPECT_LT(at("b.txt"), at("c.txt")) << j.screen();

  const auto help = [&j](const std::string& line) {
    j.keys({"F1"});
    EXPECT_TRUE(j.see(line)) << j.screen();
    j.keys({"Escape"});
    EXPECT_TRUE(j.gone(line)) << j.screen();
  };
  help("open the directory as a netmail folder");

  ASSERT_TRUE(j.browseTo("mail.pkt")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  help("mark or unmark the message, then go to the next");
  j.keys({"Enter"});
  ASSERT_TRUE(j.see("Msg : 1 - 2")) << j.screen();
  help("edit the message's attributes");
  j.keys({"Escape"});
  ASSERT_TRUE(j.gone("Msg : 1 - 2")) << j.screen();
  j.keys({"F4"});
  ASSERT_TRUE(j.see("2Store")) << j.screen();
  help("cannot be read is replaced by the last valid one");
  j.keys({"Escape"});
  ASSERT_TRUE(j.see("5Copy")) << j.screen();
  j.keys({"Escape"});
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  if (haveZip) {
    ASSERT_TRUE(j.browseTo("bundle.zip")) << j.screen();
    j.keys({"Enter"});
    ASSERT_TRUE(j.see("inner.pkt")) << j.screen();
    help("unpack the member and open it in its own view");
    j.keys({"Escape"});
    ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  }

  j.keys({"F9"});
  ASSERT_TRUE(j.see(" Setup ")) << j.screen();
  help("unpack ZIP members with the built-in unzip");
  // From the first field (the "OS/2" radio) to "Files": twelve fields on.
  for (int i = 0; i < 12; ++i) j.keys({"Tab"});
  j.keys({"Space", "Space", "Space"});  // Name -> Extension -> Time -> Size
  EXPECT_TRUE(j.see("Files   : Size ")) << j.screen();
  j.keys({"S-F9"});
  ASSERT_TRUE(j.gone(" Setup ")) << j.screen();
  ASSERT_TRUE(j.see("<SUB-DIR>")) << j.screen();
  j.keys({"F10"});
  ASSERT_EQ(j.exitStatus(), 0) << j.screen();

  ASSERT_TRUE(j.start());
  ASSERT_TRUE(j.see("c.txt")) << j.screen();
  EXPECT_LT(at("c.txt"), at("b.txt")) << j.screen();
  EXPECT_LT(at("b.txt"), at("a.txt")) << j.screen();
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
}

// 9. A damaged packet (cut in the middle of a message) shows the structure error, then the
// messages before the damage, with ┤b├ on the border.
TEST(Journey, PacketCutInAMessageShowsErrorThenWhatCameBefore) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  PacketBuilder b;
  b.message(note("Ann", "Ben", "Whole one")).message(note("Cid", "Dot", "Whole two"));
  const size_t cut = b.size() + 2 + 20;  // inside the fixed header of the third message
  b.message(note("Eve", "Fay", "Cut off")).terminator();
  j.write("cut.pkt", b.bytes().substr(0, cut));
  ASSERT_TRUE(j.start({"cut.pkt"}));
  ASSERT_TRUE(j.see("Error massage")) << j.screen();
  EXPECT_TRUE(j.see("Error structure in")) << j.screen();
  EXPECT_TRUE(j.see("Incomplete pkt. Rest of packet ignored.")) << j.screen();
  j.keys({"Enter"});
  ASSERT_TRUE(j.gone("Error massage")) << j.screen();
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  EXPECT_EQ(j.row(0).find("┤b├"), 2 * std::string("─").size()) << j.screen();
  EXPECT_EQ(listedSenders(j), (std::vector<std::string>{"Ann", "Cid"})) << j.screen();
  j.keys({"Down", "Enter"});
  ASSERT_TRUE(j.see("Msg : 2 - 2")) << j.screen();
  EXPECT_NE(j.row(0).find("┤b├"), std::string::npos) << j.screen();
  EXPECT_TRUE(j.see("Text of Whole two")) << j.screen();
  j.keys({"M-x"});
  EXPECT_EQ(j.exitStatus(), 0) << j.screen();
  EXPECT_EQ(j.read("cut.pkt"), b.bytes().substr(0, cut)) << "reading must not change the file";
}

// 10. Ctrl-C in the list restores the terminal and ends with status 3.
TEST(Journey, CtrlCInTheListRestoresTheTerminalWithStatusThree) {
  SKIP_WITHOUT_TMUX();
  Journey j;
  j.write("mail.pkt", packetOf({note("Ann", "Ben", "One")}));
  // The terminal's modes as the program left them.
  ASSERT_TRUE(j.start({"mail.pkt"}, "stty -a > stty.txt"));
  ASSERT_TRUE(j.see("Packet from:")) << j.screen();
  j.keys({"C-c"});
  EXPECT_EQ(j.exitStatus(), 3) << j.screen();
  const std::string modes = j.read("stty.txt");
  std::istringstream words(modes);
  const std::set<std::string> on{std::istream_iterator<std::string>(words), {}};
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
    EXPECT_EQ(on.count(mode), 1u) << mode << " is off:\n" << modes;
  // The full screen is gone: the banner printed before it shows again.
  EXPECT_TRUE(j.gone("Packet from:")) << j.screen();
  EXPECT_TRUE(j.see("Corvina/2 v0.25.beta")) << j.screen();
}

}  // namespace
