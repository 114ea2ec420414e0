// The packet read in batches on worker threads gives every message exactly as the packet reader's
// own loop does, for the command line and into a list, wherever the batches are cut and whatever
// ends the packet.
#include <atomic>
#include <cctype>
#include <climits>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fido/listing.h"
#include "fido/writers.h"
#include "fido_fixture.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

// Writes one message as text, so comparing two reads is comparing two strings. The text is a
// parameter of its own because an entry holds only its offset. The number is part of the line, so
// a skipped, doubled or reordered message shows up as a difference.
std::string describe(const fido::MessageEntry& e, std::string_view text, std::size_t number) {
  const auto address = [](const fido::FidoAddress& a) {
    // The "@" is written even without a domain, as in "2:5020/11.3@".
    return toolkit::format("%d:%d/%d.%d@", a.zone, a.net, a.node, a.point) + std::string(a.domain);
  };
  return toolkit::format("#%zu body=%lld text=%lld size=%d attr=%u cs=%d area=%d:", number,
                         static_cast<long long>(e.bodyOffset), static_cast<long long>(e.textOffset), e.size,
                         static_cast<unsigned>(e.attributes), static_cast<int>(e.charset), e.hasArea ? 1 : 0) +
         std::string(e.area) + "|" + std::string(e.fromName) + "|" + address(e.orig) + "|" +
         std::string(e.toName) + "|" + address(e.dest) + "|" + std::string(e.subject) + "|" +
         std::string(e.dateTime) + "|" + std::string(text) + "\n";
}

// What a read gave: every message described, the errors told and the state it left.
struct Read {
  std::string messages;
  std::vector<std::string> errors;
  int rc = -1;
  std::string end;
  // Member by member, so a difference in the errors, the status or the end state fails as a lost
  // message does.
  bool operator==(const Read&) const = default;
};

class PacketBatchesTest : public fidotest::ReaderTest {
 protected:
  // The settings outlive a test, so they go back to their defaults here, or the next test would
  // read with the last way tried.
  ~PacketBatchesTest() override { fido::formattedReading() = {}; }

  Read finish(int rc) {
    // Call this once the messages are described: it copies the stop state and then closes the
    // source. The result has an empty messages field, which the caller fills in.
    Read r;
    r.rc = rc;
    const fido::PacketStop& stop = s().packetStop;
    r.end = toolkit::format("kind=%d at=%lld last=%lld type=%u damaged=%d unread=%lld",
                            static_cast<int>(stop.kind), static_cast<long long>(stop.offset),
                            static_cast<long long>(stop.lastStart), static_cast<unsigned>(stop.type),
                            s().packetDamaged ? 1 : 0, static_cast<long long>(s().unreadOffset));
    r.errors = errors;
    // Every read shares the fixture's error list; left full, it would add this read's errors to
    // the next one's.
    errors.clear();
    (void)fido::closeSource();
    return r;
  }

  // Through the reader's own loop, the texts it does not hold read from the file.
  Read byReader(const std::string& path) {
    Read r;
    std::size_t number = 0;
    const int rc = fido::readPacket(path, [&](const fido::MessageEntry& e, std::optional<std::string_view> held) {
      std::string text;
      if (held) {
        text = *held;
      } else {
        // A second handle, so the seek does not move the position the reader is working from.
        auto file = toolkit::File::open(path, toolkit::OpenMode::Read);
        (void)file.seek(e.textOffset, 0);
        (void)fido::readText(file, text);
      }
      r.messages += describe(e, text, ++number);
    });
    // The assignment below replaces the whole struct, messages included, so they are kept aside
    // first.
    const std::string messages = r.messages;
    r = finish(rc);
    r.messages = messages;
    return r;
  }

  Read inBatches(const std::string& path, const fido::FormattedReading& how) {
    fido::formattedReading() = how;
    std::string messages;
    std::size_t told = 0;
    // Atomic because several workers may be formatting at once. The other two totals are plain
    // variables, which relies on the second callback being called one at a time.
    std::atomic<std::size_t> formatted = 0;
    const int rc = fido::readPacketFormatted(
        s(), path,
        [&formatted](const fido::MessageEntry& e, std::string_view text, std::size_t number, toolkit::Room& out) {
          out += describe(e, text, number);
          ++formatted;
        },
        [&](std::string_view bytes, std::size_t count) {
          messages += bytes;
          told += count;
        },
        true);
    Read r = finish(rc);
    r.messages = messages;
    // The counts passed along with the bytes must add up to the messages formatted; a batch
    // dropped or reported twice breaks this.
    EXPECT_EQ(told, formatted.load());
    return r;
  }

  // Read into the list, as the screen reads.
  Read intoList(const std::string& path, const fido::FormattedReading& how) {
    fido::formattedReading() = how;
    const int rc = fido::readPacket(path, fido::ReadOptions{});
    std::string messages;
    std::size_t number = 0;
    // The text is left empty, so this result compares only with another list read, never with
    // byReader. It has to run before the state is cleared below.
    for (const fido::MessageEntry* e : s().messageList) messages += describe(*e, "", ++number);
    Read r = finish(rc);
    r.messages = messages;
    fido::clearMessageState();
    return r;
  }

  // The ways of cutting the work: batches of one message, of a few, messages too long to hold.
  void expectSameEveryWay(const std::string& path) {
    const Read reference = byReader(path);
    fido::FormattedReading byItsLoop;
    // With this limit every packet counts as small and is read by the plain loop, which gives the
    // list reads their own reference. The ways below set the limit to 0, so even the shortest
    // packet goes through the batches.
    byItsLoop.smallFile = INT64_MAX;
    const Read listed = intoList(path, byItsLoop);
    // In order: workers, bytes in a batch, longest message held, small file limit. 7 bytes are
    // fewer than any message has, so each batch gets one; a limit of 300 makes the 9000-byte line
    // of the sample too long to hold; 1 << 20 takes the whole sample in one batch on one worker.
    const fido::FormattedReading ways[] = {
        {3, 7, 16 << 20, 0},
        {2, 200, 16 << 20, 0},
        {4, 4096, 300, 0},
        {1, 1 << 20, 16 << 20, 0},
    };
    for (const fido::FormattedReading& how : ways) {
      SCOPED_TRACE(toolkit::format("%s: %u workers, batches of %zu, held up to %zu", path.c_str(), how.workers,
                                   how.batchBytes, how.heldLimit));
      EXPECT_EQ(inBatches(path, how), reference);
      EXPECT_EQ(intoList(path, how), listed);
    }
  }
};

std::string sample() {
  std::string longLine(9000, 'w');
  // Lines ended by LF alone (tossers on Unix) and by CR LF, a CR LF in the subject.
  PackedMessage lf;
  lf.subj("ctrl\r\nCRLF");
  lf.text = "AREA:LFX\n\x01MSGID: 3:33/44 abc\n\x01" "CHRS: CP866 2\nhi \x8f\n";
  PackedMessage crlf;
  crlf.text = "line\r\n\x01" "FMPT 4\r\n * Origin: o (1:2/3)\r\n";
  return PacketBuilder()
      .message(lf)
      .message(crlf)
      .message(PackedMessage()
                   .from("Ann", 5020, 11)
                   .to("Bob", 5030, 22)
                   .subj("Carriage\rreturn")
                   .kludge("MSGID: 2:5020/11.3@fidonet abcd")
                   .kludge("CHRS: CP866 2")
                   .line("\xE0\xA2\xAE line"))
      .message(PackedMessage().echo("ECHO.TAG").kludge("INTL 1:2/3 4:5/6").line("y").line(" * Origin: x (3:4/5)"))
      .message(PackedMessage().subj(std::string(80, 's')).line(longLine).kludge("TOPT 7").line("z"))
      .message(PackedMessage().line("\n\x01" "FMPT 9").line(" * Origin: far (1:2/3.4)"))
      .message(PackedMessage().echo("   ").line(std::string(8191, 'x')))
      .terminator()
      .bytes();
}

TEST_F(PacketBatchesTest, SameMessagesWhereverTheBatchesAreCut) {
  expectSameEveryWay(dir.write("a.pkt", sample()));
}

// Every way the end of a file can cut a packet: in a header, a field, a text, the terminator.
TEST_F(PacketBatchesTest, SameMessagesAtEveryCutOfThePacket) {
  const std::string whole = sample();
  // 58 bytes are the packet header alone; anything shorter is refused before a message is read. Up
  // to 400 every length is tried, then 400, 497, 594 and so on, since long lines make up most of
  // the rest.
  for (std::size_t size = 58; size <= whole.size(); size += size < 400 ? 1 : 97)
    expectSameEveryWay(dir.write("cut.pkt", whole.substr(0, size)));
}

TEST_F(PacketBatchesTest, SameStopsAtStructureErrors) {
  // Has no terminator, so the bytes added in the first case stand where the next type word is
  // expected.
  const std::string one = PacketBuilder().message(PackedMessage().line("a")).bytes();
  const std::string cases[] = {
      one + std::string("\x03\x00", 2) + std::string(40, 'q'),                   // a bad type word
      PacketBuilder().message(PackedMessage().line("a")).terminator().raw("more").bytes(),  // data behind
      PacketBuilder().terminator().bytes(),                                      // no message
      PacketBuilder().message(PackedMessage().line("no NUL").noNul()).bytes(),   // text cut by the end
  };
  for (const std::string& bytes : cases) expectSameEveryWay(dir.write("e.pkt", bytes));
}

TEST_F(PacketBatchesTest, SameMessagesInEveryPacketOfTheCorpus) {
  if (!fs::is_directory(CORVINA_CORPUS_DIR)) GTEST_SKIP() << "no corpus";
  int packets = 0;
  for (const auto& f : fs::recursive_directory_iterator(CORVINA_CORPUS_DIR)) {
    std::string ext = f.path().extension().string();
    // Lets ".PKT" count too. The cast to unsigned char is needed because tolower is undefined for
    // negative values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!f.is_regular_file() || ext != ".pkt") continue;
    expectSameEveryWay(f.path().string());
    ++packets;
  }
  // A corpus folder without packets must fail, not pass with nothing compared.
  EXPECT_GT(packets, 0);
}

// The listing's lines are numbered on in file order across the batches and behind them the
// salvaged messages.
TEST_F(PacketBatchesTest, ListingNumbersRunOnAcrossBatches) {
  PacketBuilder packet;
  for (int i = 0; i < 40; ++i) packet.message(PackedMessage().subj("s" + std::to_string(i)).line("t"));
  const std::string path = dir.write("n.pkt", packet.terminator().bytes());
  const auto listing = [&] {
    return fidotest::capture([&](std::FILE* out, std::FILE* err) { return fido::listFile(path, out, err); });
  };
  const fidotest::Listed reference = listing();
  fido::formattedReading() = {3, 64, 16 << 20, 0};
  const fidotest::Listed batched = listing();
  EXPECT_EQ(batched.out, reference.out);
  EXPECT_EQ(batched.err, reference.err);
  EXPECT_EQ(batched.rc, reference.rc);
  EXPECT_NE(reference.out.find("\n40\t"), std::string::npos);
}

// Memory that runs out while a batch is formatted: the reader's loop goes on from the first message
// not written, so nothing is lost or written twice; when the loop fails too, the messages before the
// failing one are written and the read says out of memory.
TEST_F(PacketBatchesTest, MemoryRunningOutGoesOnInTheReadersLoop) {
  PacketBuilder packet;
  for (int i = 0; i < 40; ++i) packet.message(PackedMessage().subj("s" + std::to_string(i)).line("t"));
  const std::string path = dir.write("m.pkt", packet.terminator().bytes());
  const Read reference = byReader(path);
  for (const bool always : {false, true}) {
    SCOPED_TRACE(always ? "the loop fails too" : "once");
    fido::formattedReading() = {3, 64, 16 << 20, 0};
    std::atomic<bool> failed = false;
    std::string messages;
    const int rc = fido::readPacketFormatted(
        s(), path,
        [&](const fido::MessageEntry& e, std::string_view text, std::size_t number, toolkit::Room& out) {
          out += describe(e, text, number);
          if (number == 17 && (always || !failed.exchange(true))) throw std::bad_alloc();
        },
        [&](std::string_view bytes, std::size_t) { messages += bytes; }, true);
    const Read r = finish(rc);
    if (always) {
      EXPECT_EQ(rc, toolkit::kNoMemory);
      EXPECT_EQ(messages, reference.messages.substr(0, reference.messages.find("#17 ")));
    } else {
      EXPECT_EQ(rc, toolkit::kOk);
      EXPECT_EQ(messages, reference.messages);
      EXPECT_EQ(r.end, reference.end);
    }
  }
}

// A run into the list that something other than memory ends (here the progress shown) leaves the
// entries delivered so far whole: their texts, which the workers placed, stay with the list.
TEST_F(PacketBatchesTest, AListCutShortKeepsTheTextsOfItsEntries) {
  PacketBuilder packet;
  for (int i = 0; i < 60; ++i)
    packet.message(PackedMessage().from("From " + std::to_string(i), 1, 2).subj("subject " + std::to_string(i)).line("t"));
  const std::string path = dir.write("m.pkt", packet.terminator().bytes());
  fido::FormattedReading byItsLoop;
  byItsLoop.smallFile = INT64_MAX;
  const std::string whole = intoList(path, byItsLoop).messages;
  struct Stop {};
  struct Stopping : toolkit::Reporter {
    void report(const toolkit::Status&, std::string_view, std::int64_t) override {}
    void progress(std::size_t count) override {
      if (count >= 20) throw Stop{};
    }
  } stopping;
  fido::formattedReading() = {3, 300, 16 << 20, 0};
  {
    const toolkit::ReportTo reportTo(stopping);  // the one of the run back afterwards
    EXPECT_THROW((void)fido::readPacket(path, fido::ReadOptions{}), Stop);
  }
  ASSERT_GE(s().messageCount(), 20u);
  std::string messages;
  std::size_t number = 0;
  for (const fido::MessageEntry* e : s().messageList) messages += describe(*e, "", ++number);
  EXPECT_EQ(messages, whole.substr(0, messages.size()));
  EXPECT_LT(messages.size(), whole.size());
}

}  // namespace
