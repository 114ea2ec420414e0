// The mail core alone: packets read, listed and written again with nothing but fido/ and the
// toolkit, no screen, the readers reporting through a reporter of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fido/listing.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "fido/salvage.h"
#include "support/packet_builder.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"

namespace {

using testsupport::PackedMessage;
using testsupport::PacketBuilder;

struct Problem {
  int code;
  std::string text;
  std::int64_t offset;
};

class RecordingReporter : public toolkit::Reporter {
 public:
  void report(const toolkit::Status& status, std::string_view text, std::int64_t offset) override {
    problems.push_back({status.code(), std::string(text), offset});
  }
  void scanning(bool on) override { scans.push_back(on); }
  void progress(std::size_t count) override { counts.push_back(count); }

  std::vector<Problem> problems;
  std::vector<bool> scans;
  std::vector<std::size_t> counts;
};

class CoreTest : public ::testing::Test {
 protected:
  // The listing of path as --list prints it, with the caller's options.
  std::string list(const std::string& path, int& rc, const fido::ListOptions& options = {}) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    std::FILE* err = std::tmpfile();
    rc = fido::listFile(path, out, err, false, options);
    std::fclose(out);
    std::fclose(err);
    std::string result(text, size);
    std::free(text);
    return result;
  }

  // The first tab-separated column after the number (fromName) of every listed line.
  static std::vector<std::string> senders(const std::string& listing) {
    std::vector<std::string> names;
    for (size_t at = 0; at < listing.size();) {
      const size_t end = std::min(listing.find('\n', at), listing.size());
      const std::string line = listing.substr(at, end - at);
      const size_t a = line.find('\t');
      if (a != std::string::npos) names.push_back(line.substr(a + 1, line.find('\t', a + 1) - a - 1));
      at = end + 1;
    }
    return names;
  }

  // A packet of the loaded list, made with the record codecs alone: the header as read, every
  // message's fixed fields from its entry, its strings and its text bytes from the source.
  std::string packetOfList() {
    fido::MessageListState& s = fido::state();
    const auto header = fido::encodePacketHeader(s.packetHeader);
    std::string out(header.begin(), header.end());
    for (const auto& e : s.messageList) {
      fido::PackedMessageHeader h;
      h.origNode = static_cast<std::uint16_t>(e->orig.node);
      h.origNet = static_cast<std::uint16_t>(e->orig.net);
      h.destNode = static_cast<std::uint16_t>(e->dest.node);
      h.destNet = static_cast<std::uint16_t>(e->dest.net);
      h.attributes = e->attributes;
      std::copy_n(e->dateTime.begin(), std::min(e->dateTime.size(), h.dateTime.size() - 1),
                  h.dateTime.begin());
      const auto fixed = fido::encodePackedHeader(h);
      out.append(fixed.begin(), fixed.end());
      for (const toolkit::Text* field : {&e->toName, &e->fromName, &e->subject})
        out.append(*field).push_back('\0');
      std::string text(static_cast<size_t>(e->size), '\0');
      EXPECT_EQ(s.sourceFile.readAt(e->textOffset, text.data(), text.size()), text.size());
      out.append(text).push_back('\0');
    }
    out.append(2, '\0');
    return out;
  }

  testsupport::TempDir dir;
  RecordingReporter reporter;
  const toolkit::ReportTo reportTo{reporter};

 protected:
  fido::MessageListState own;  // the test's list: the readers fill it while shown lives
  const fido::ListScope shown{own};
};

TEST_F(CoreTest, PacketsAreReadListedAndWrittenWithoutAScreen) {
  const std::string packet =
      PacketBuilder()
          .message(PackedMessage().from("Zed", 5020, 7).echo("R50.SYSOP").line("echo"))
          .message(PackedMessage().from("Abe", 5020, 8).kludge("INTL 2:5020/2 2:5020/8"))
          .message(PackedMessage().from("Max", 5020, 9).line("last"))
          .message(PackedMessage().from("Bob", 5020, 3))
          .message(PackedMessage().from("Eve", 5020, 4))
          .message(PackedMessage().from("Ian", 5020, 5))
          .terminator()
          .bytes();
  const std::string path = dir.write("in.pkt", packet);

  ASSERT_EQ(fido::readPacket(path, {.quickView = false}), toolkit::kOk);
  EXPECT_TRUE(reporter.problems.empty());
  EXPECT_EQ(reporter.scans, (std::vector<bool>{true, false}));
  EXPECT_EQ(reporter.counts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));  // one count per message
  ASSERT_EQ(fido::state().messageCount(), 6u);
  EXPECT_TRUE(fido::state().originalOrder.empty());  // the reader sorts nothing: that is the caller's
  EXPECT_EQ(fido::state().messageList[0]->area, "R50.SYSOP");
  EXPECT_TRUE(fido::previewLines(fido::state(), *fido::state().messageList[0]).empty());

  // Written again from the list, the packet reads as the same messages.
  const std::string again = dir.write("out.pkt", packetOfList());
  std::vector<fido::MessageEntry> first;
  for (const auto& e : fido::state().messageList) first.push_back(*e);
  ASSERT_EQ(fido::readPacket(again), toolkit::kOk);
  ASSERT_EQ(fido::state().messageCount(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    const fido::MessageEntry& e = *fido::state().messageList[i];
    EXPECT_EQ(e.fromName, first[i].fromName);
    EXPECT_EQ(e.toName, first[i].toName);
    EXPECT_EQ(e.subject, first[i].subject);
    EXPECT_EQ(e.dateTime, first[i].dateTime);
    EXPECT_EQ(e.area, first[i].area);
    EXPECT_EQ(e.orig, first[i].orig);
    EXPECT_EQ(e.dest, first[i].dest);
    EXPECT_EQ(e.size, first[i].size);
    EXPECT_EQ(e.attributes, first[i].attributes);
  }
  EXPECT_EQ(fido::state().packetHeader.origZone, 2);
  fido::clearMessageState();

  // Listed in file order as read, or in the order the caller's sort gives.
  int rc = -1;
  EXPECT_EQ(senders(list(again, rc)), (std::vector<std::string>{"Zed", "Abe", "Max", "Bob", "Eve", "Ian"}));
  EXPECT_EQ(rc, fido::kListWhole);
  fido::ListOptions byName;
  byName.sort = [] {
    auto& l = fido::state().messageList;
    std::stable_sort(l.begin(), l.end(),
                     [](const auto& a, const auto& b) { return a->fromName < b->fromName; });
  };
  EXPECT_EQ(senders(list(again, rc, byName)),
            (std::vector<std::string>{"Abe", "Bob", "Eve", "Ian", "Max", "Zed"}));
  EXPECT_EQ(rc, fido::kListWhole);
}

// A list belongs to its owner: a view opened inside another (an archive member's packet) reads
// into its own, and the one outside is there as it was when the inner one ends.
TEST_F(CoreTest, ANestedListLeavesTheOuterOneAsItWas) {
  const std::string outer =
      dir.write("outer.pkt", PacketBuilder().message(PackedMessage().from("Out", 1, 1)).terminator().bytes());
  const std::string inner = dir.write("inner.pkt", PacketBuilder()
                                                       .message(PackedMessage().from("In1", 1, 1))
                                                       .message(PackedMessage().from("In2", 1, 1))
                                                       .terminator()
                                                       .bytes());
  ASSERT_EQ(fido::readPacket(outer), toolkit::kOk);
  fido::state().currentMessage = fido::state().messageList[0];
  {
    fido::MessageListState member;
    const fido::ListScope memberShown(member);
    ASSERT_EQ(fido::readPacket(inner), toolkit::kOk);
    EXPECT_EQ(&fido::state(), &member);
    EXPECT_EQ(member.messageCount(), 2u);
    EXPECT_EQ(own.messageCount(), 1u);
  }
  EXPECT_EQ(&fido::state(), &own);
  ASSERT_EQ(own.messageCount(), 1u);
  EXPECT_EQ(own.currentMessage, own.messageList[0]);
  EXPECT_EQ(own.sourcePath, outer);
  EXPECT_TRUE(own.sourceFile.isOpen());  // still open for the outer view
}

// A reader fills the list it is given, whatever list is in front: packet (and its salvage),
// folder, single stored message and the text of the current message.
TEST_F(CoreTest, ReadersFillTheListTheyAreGiven) {
  const std::string front = dir.write(
      "front.pkt", PacketBuilder().message(PackedMessage().from("Front", 1, 1)).terminator().bytes());
  std::string damaged = PacketBuilder()
                            .message(PackedMessage().from("Given1", 1, 1).line("one"))
                            .message(PackedMessage().from("Given2", 1, 1).line("x").line("two"))
                            .terminator()
                            .bytes();
  damaged[fido::kPacketHeaderSize] = 7;  // the first type word: the rest only by the salvage
  const std::string packet = dir.write("given.pkt", damaged);
  const std::string stored = dir.write(
      "1.msg", testsupport::StoredMessageBuilder().from("Stored", 1, 1).line("first").line("text").bytes());
  ASSERT_EQ(fido::readPacket(front), toolkit::kOk);
  const auto frontUntouched = [&] {
    EXPECT_EQ(&fido::state(), &own);
    ASSERT_EQ(own.messageCount(), 1u);
    EXPECT_EQ(own.messageList[0]->fromName, "Front");
    EXPECT_EQ(own.sourcePath, front);
    EXPECT_TRUE(own.sourceFile.isOpen());
  };

  fido::MessageListState given;
  ASSERT_EQ(fido::readPacket(given, packet), toolkit::kOk);
  EXPECT_TRUE(given.packetDamaged);
  EXPECT_EQ(given.messageCount(), 0u);
  fido::SalvageReport report;
  ASSERT_EQ(fido::salvageOpenPacket(given, report), toolkit::kOk);
  ASSERT_EQ(given.messageCount(), 2u);
  EXPECT_EQ(given.messageList[1]->fromName, "Given2");
  const auto lines = fido::previewLines(given, *given.messageList[1]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "two");
  frontUntouched();

  ASSERT_EQ(fido::scanNetmailFolder(given, dir.path()), toolkit::kOk);
  ASSERT_EQ(given.messageCount(), 1u);
  EXPECT_EQ(given.messageList[0]->fromName, "Stored");
  frontUntouched();

  ASSERT_EQ(fido::readStoredMessage(given, stored, true, 79), toolkit::kOk);
  ASSERT_EQ(given.messageCount(), 1u);
  ASSERT_EQ(given.textLines.size(), 2u);
  EXPECT_EQ(given.textLines[1].text, "text");
  given.textLines.clear();
  ASSERT_EQ(fido::readMessageText(given, false, 79), toolkit::kOk);
  EXPECT_EQ(given.textLines.size(), 2u);
  EXPECT_TRUE(own.textLines.empty());
  frontUntouched();
}

// Damage reaches the reporter with its status code and the offset where it was found; what was read
// before it stays.
TEST_F(CoreTest, DamageIsReportedWithItsCodeAndOffset) {
  const PacketBuilder one = PacketBuilder().message(PackedMessage().from("Kept", 1, 1).line("text"));
  struct Case {
    const char* damage;
    std::string bytes;
    std::int64_t offset;
    const char* says;
  };
  const Case cases[] = {
      {"wrong type word", PacketBuilder(one).raw("\x07").raw(std::string(1, '\0')).bytes(),
       static_cast<std::int64_t>(one.size()), "Error separator: 0x07"},
      {"data behind the end", PacketBuilder(one).terminator().raw("junk").bytes(),
       static_cast<std::int64_t>(one.size() + 2), "Found more data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    reporter.problems.clear();
    const std::string path = dir.write("damaged.pkt", c.bytes);
    ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
    EXPECT_TRUE(fido::state().packetDamaged);
    ASSERT_EQ(fido::state().messageCount(), 1u);
    EXPECT_EQ(fido::state().messageList[0]->fromName, "Kept");
    ASSERT_EQ(reporter.problems.size(), 1u);
    EXPECT_EQ(reporter.problems[0].code, toolkit::kBadFormat);
    EXPECT_EQ(reporter.problems[0].offset, c.offset);
    EXPECT_NE(reporter.problems[0].text.find(c.says), std::string::npos) << reporter.problems[0].text;
    fido::clearMessageState();

    int rc = -1;
    EXPECT_EQ(senders(list(path, rc)), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(rc, fido::kListPartial);
  }
  // A file that is no packet: the reader's code, at offset 0.
  reporter.problems.clear();
  EXPECT_EQ(fido::readPacket(dir.write("text.pkt", std::string(80, 'x'))), toolkit::kBadFormat);
  ASSERT_EQ(reporter.problems.size(), 1u);
  EXPECT_EQ(reporter.problems[0].code, toolkit::kBadFormat);
  EXPECT_EQ(reporter.problems[0].offset, 0);
}

}  // namespace
