// The packet reader for large packets. Threads read the packet in blocks, each finding the messages
// of its block (in file order, each once the block before is done with) and formatting them for the
// command line or making the list's entries; the calling thread hands the batches on in file order.
// What each message becomes is what PacketReader makes of it; only the work is divided.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "fido/packed.h"
#include "fido/reader_detail.h"
#include "fido/writers.h"
#include "toolkit/msgtext.h"
#include "toolkit/processors.h"
#include "toolkit/room.h"

namespace fido {

FormattedReading& formattedReading() {
  static FormattedReading settings;
  return settings;
}

namespace detail {

namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;

// Where one packed message held whole lies: from p, the to, from and subject fields (0..2) and
// the text (3) each run from begin to end, their NUL or the end of the file.
struct HeldMessage {
  const char* p = nullptr;  // the type word
  std::int64_t offset = 0;  // its file offset
  std::array<std::size_t, 4> begin{}, end{};
  std::size_t length = 0;  // up to behind the text's NUL, or the end of the file
};

// The message held at p (n bytes; atEnd: the file ends behind them) by the rules of
// PacketReader::run: packedMessageAt's type word and fixed header, three NUL-terminated fields and a
// NUL-terminated text, the end of the file cutting any of them short.
Found findMessage(const char* p, std::size_t n, bool atEnd, std::int64_t offset, HeldMessage& m,
                  PacketStop& stop) {
  if (const Found at = packedMessageAt(reinterpret_cast<const unsigned char*>(p), n, atEnd, offset, false, stop);
      at != Found::Message)
    return at;
  std::size_t c = kPackedHeaderSize;
  for (std::size_t i = 0; i < 4; ++i) {
    m.begin[i] = c;
    const void* nul = std::memchr(p + c, '\0', n - c);
    if (nul == nullptr && !atEnd) return Found::NeedMore;
    m.end[i] = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : n;
    c = nul ? m.end[i] + 1 : n;
  }
  m.p = p;
  m.offset = offset;
  m.length = c;
  return Found::Message;
}

// One block of the file and the batch of the messages that start in it, found and formatted by the
// thread that read it, delivered in turn by the calling thread.
struct Block {
  const char* bytes = nullptr;  // the reading thread's, while it searches and formats
  std::size_t capacity = 0;
  std::int64_t offset = 0;  // of bytes[0] in the file
  std::size_t size = 0;     // read; fewer than capacity: the file ends behind them
  std::vector<HeldMessage> messages;
  toolkit::Room spill;  // the last message when it runs on behind the block, whole
  std::size_t firstNumber = 1;
  toolkit::Room out;                  // formatted, for the command line
  // or kept, for a list: the entries, one a message, handed to the list as they are
  std::unique_ptr<MessageEntry[]> entries;
  // and their texts, those of every batch of the slot: handed to the list whole at the end
  // (takeTexts), not copied, with the repeats within it shared.
  toolkit::TextArena texts{true};
  std::atomic<bool> done{false};  // searched and formatted, until delivered
  std::condition_variable baton;  // its taker's wait for the block before to be searched
  bool outOfMemory = false;

  bool last() const { return size < capacity; }
};

// The messages of a batch made into output, or into entries for a list (format empty): what
// PacketReader::run does for each, from memory.
class BatchFormatter {
 public:
  BatchFormatter(const MessageListState& list, std::int64_t fileSize, const MessageFormat& format)
      : list_(list), fileSize_(fileSize), format_(format) {}

  void run(Block& b) {
    if (!format_) {
      // Made here, not by the calling thread, which would spend its time on their fresh pages.
      b.entries = std::make_unique<MessageEntry[]>(b.messages.size());
      for (std::size_t i = 0; i < b.messages.size(); ++i) (void)parse(b.messages[i], b.entries[i], b.texts);
      return;
    }
    b.out.clear();
    std::size_t number = b.firstNumber;
    for (const HeldMessage& m : b.messages) {
      entry_ = MessageEntry();
      texts_.rewind();
      const std::string_view text = parse(m, entry_, texts_);
      format_(entry_, text, number++, b.out);
    }
  }

 private:
  // The message into entry, its texts into texts; its text.
  std::string_view parse(const HeldMessage& m, MessageEntry& entry, toolkit::TextArena& texts) {
    const char* const p = m.p;
    entry.bodyOffset = m.offset + 2;
    takeFixedHeader(entry,
                    std::span<const std::uint8_t, kPackedHeaderSize>(reinterpret_cast<const std::uint8_t*>(p),
                                                                     kPackedHeaderSize),
                    texts);
    const auto part = [&](std::size_t i) { return std::string_view(p + m.begin[i], m.end[i] - m.begin[i]); };
    placeField(entry.toName, part(0), 36, texts, scratch_);
    placeField(entry.fromName, part(1), 36, texts, scratch_);
    placeField(entry.subject, part(2), 72, texts, scratch_);
    entry.textOffset = m.offset + static_cast<std::int64_t>(m.begin[3]);
    const std::string_view text = part(3);
    const bool nul = m.length > m.end[3];
    if (nul && text.size() <= kLineCapacity) {
      parseHeldText(parser_, text, entry, &texts);
    } else {
      std::string_view rest = text;
      parseTextLines(
          parser_,
          [&rest](std::string_view& line, bool& more) {
            return toolkit::nextTextLine(rest, line, kLineCapacity, more) != 0;
          },
          entry, &texts);
    }
    parser_.end(entry, &texts, &list_);
    // As PacketReader::endedAtNul: before the end of the file a text ends only at a NUL.
    const std::int64_t end = m.offset + static_cast<std::int64_t>(m.length);
    const bool endedAtNul = end < fileSize_ || p[m.length - 1] == '\0';
    entry.size = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(end - entry.textOffset - (endedAtNul ? 1 : 0), 0, INT32_MAX));
    return text;
  }

  const MessageListState& list_;
  std::int64_t fileSize_;
  const MessageFormat& format_;
  MessageEntry entry_;
  toolkit::TextArena texts_;
  std::string scratch_;
  ControlParser parser_;
};

// The bytes a thread reads its blocks into: its own, used again for every block it takes, so they
// are in its processor's cache when it reads, searches and formats a block.
struct Bytes {
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t(4096)); }
  };
  // Page-aligned, as the blocks' offsets in the file: the kernel copies a read many times faster so
  // placed.
  explicit Bytes(std::size_t capacity)
      : data(static_cast<char*>(::operator new[](capacity, std::align_val_t(4096)))) {}
  std::unique_ptr<char[], Free> data;
};

// Where the search for messages stands, handed on from block to block in file order with the baton.
struct Chain {
  std::int64_t frontier = 0;  // the next message starts here
  std::size_t number = 1;     // and has this number
  PacketStop stop;
  bool ended = false;  // at a stop, a message too long to hold, or memory run out
  std::int64_t tooLongAt = -1;
};

// The packet in blocks, each taken by the next thread free (the calling thread among them) from an
// atomic counter: the thread reads the block, finds the messages that start in it once the block
// before has said where its last message ends (a baton handed on in file order, waited for briefly
// by spinning), and formats them. A block's bytes are so touched by one processor only, in its cache;
// handed from thread to thread, they cost more in cache misses than the work divided gains. The
// calling thread delivers the batches in file order between blocks of its own, so when the workers
// do not get their turn (a busy machine) it does the work of the loop itself; it sleeps only when it
// has nothing to take, and the workers only when the ring of batches not yet delivered is full.
class BatchRun {
 public:
  // deliver takes each batch done, in file order, on this thread.
  using Deliver = std::function<void(Block&)>;
  BatchRun(MessageListState& s, const FormattedReading& settings, unsigned workers, const MessageFormat& format,
           Deliver deliver)
      : deliver_(std::move(deliver)),
        file_(s.sourceFile),
        own_(s, s.sourceFile.size(), format),
        blockSize_(blockSizeFor(s.sourceFile.size(), settings.batchBytes)),
        heldLimit_(settings.heldLimit),
        // Batches not yet delivered: two a thread, and two more, so the threads go on while the
        // calling thread delivers. A list takes a batch in at once and keeps every entry beside
        // them: one a thread and two more then.
        slots_((format ? 2 : 1) * (static_cast<std::size_t>(workers) + 1) + 2) {
    for (std::size_t i = 0; i <= workers; ++i) bytes_.push_back(std::make_unique<Bytes>(blockSize_));
    threads_.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this, i, &s, &format] {
          work(BatchFormatter(s, s.sourceFile.size(), format), *bytes_[i + 1]);
        });
    } catch (...) {
      stop();  // the threads started end before the error goes on
      throw;
    }
  }
  ~BatchRun() { stop(); }
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Blocks of at most batchBytes, smaller for a smaller packet (a thirty-second of it, in steps of
  // 64 KiB): a packet of a few megabytes is then still cut into batches for every thread.
  static std::size_t blockSizeFor(std::int64_t fileSize, std::size_t batchBytes) {
    constexpr std::size_t kStep = 64 * 1024;
    const auto share = static_cast<std::size_t>(std::max<std::int64_t>(fileSize, 0) / 32);
    return std::max<std::size_t>(1, std::min(batchBytes, (share / kStep + 1) * kStep));
  }

  // Reads from the type word at start. The stop, or tooLongAt set: a message too long to hold
  // starts there, and number is that of the first message not written.
  PacketStop run(std::int64_t start) {
    resumeAt = start;
    firstOffset_ = start / static_cast<std::int64_t>(blockSize_) * static_cast<std::int64_t>(blockSize_);
    chain_.frontier = start;
    {
      std::lock_guard lock(mutex_);
      begun_.store(true);
    }
    takeCv_.notify_all();
    for (std::uint64_t d = 0;; ++d) {
      Block& b = slot(d);
      while (!b.done.load(std::memory_order_acquire)) {
        if (step(own_, *bytes_[0])) continue;
        std::unique_lock lock(mutex_);
        callerWaits_.store(true);
        doneCv_.wait(lock, [&b] { return b.done.load(); });
        callerWaits_.store(false);
      }
      if (b.outOfMemory) throw std::bad_alloc();  // a worker's goes on from here as this thread's
      if (!b.messages.empty()) {
        deliver_(b);
        const HeldMessage& last = b.messages.back();
        resumeAt = last.offset + static_cast<std::int64_t>(last.length);
        resumeNumber = b.firstNumber + b.messages.size();
      }
      const bool end = endBlock_.load() == static_cast<std::int64_t>(d);
      b.done.store(false, std::memory_order_relaxed);
      delivered_.store(d + 1);
      if (takersAsleep_.load() > 0) {
        std::lock_guard lock(mutex_);
        takeCv_.notify_one();  // a slot free: one block more to take
      }
      if (end) break;
    }
    // The chain's last writer handed it on before its block was done.
    tooLongAt = chain_.tooLongAt;
    number = chain_.number;
    return chain_.stop;
  }

  std::int64_t tooLongAt = -1;
  std::size_t number = 1;
  // The first message not yet delivered, and its number: where the reader's loop takes over when
  // memory runs out.
  std::int64_t resumeAt = -1;
  std::size_t resumeNumber = 1;

  // Ends the workers and moves the texts of every batch into arena (of the list the entries were
  // delivered to). Throws std::bad_alloc, the texts then left where they were.
  void takeTexts(toolkit::TextArena& arena) {
    stop();
    for (Block& b : slots_) arena.adopt(std::move(b.texts));
  }

 private:
  // Spins of the wait for the baton before the thread sleeps, some microseconds: about what a sleep
  // and a wake-up cost. The block before is as a rule being searched already, a matter of
  // microseconds; when its thread was put aside (a busy machine), spinning on would take processor
  // time from it.
  static constexpr unsigned kBatonSpins = 256;

  Block& slot(std::uint64_t k) { return slots_[k % slots_.size()]; }

  // Takes the next block and does all of it: reads, searches, formats; false when there is none to
  // take (the ring full, or the messages ended).
  bool step(BatchFormatter& formatter, Bytes& bytes) {
    std::uint64_t k = next_.load(std::memory_order_relaxed);
    do {
      if (!begun_.load() || ended_.load() || k >= delivered_.load() + slots_.size()) return false;
    } while (!next_.compare_exchange_weak(k, k + 1));
    Block& b = slot(k);
    b.offset = firstOffset_ + static_cast<std::int64_t>(k * blockSize_);
    b.bytes = bytes.data.get();
    b.capacity = blockSize_;
    b.messages.clear();
    b.outOfMemory = false;
    b.size = file_.readAt(b.offset, bytes.data.get(), b.capacity);
    awaitBaton(k);
    try {
      search(b, k);
    } catch (const std::bad_alloc&) {
      b.outOfMemory = true;
      endChain(k);
    }
    scanned_.store(k + 1);
    if (batonWaiters_.load() > 0) {
      std::lock_guard lock(mutex_);
      slot(k + 1).baton.notify_one();
    }
    if (!b.outOfMemory && !b.messages.empty()) {
      try {
        formatter.run(b);
      } catch (const std::bad_alloc&) {
        b.outOfMemory = true;
      }
    }
    b.bytes = nullptr;  // the thread's own again
    b.done.store(true);
    if (callerWaits_.load()) {
      std::lock_guard lock(mutex_);
      doneCv_.notify_all();
    }
    return true;
  }

  void awaitBaton(std::uint64_t k) {
    for (unsigned spin = 0; scanned_.load(std::memory_order_acquire) != k; ++spin) {
      if (spin < kBatonSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        continue;
      }
      std::unique_lock lock(mutex_);
      batonWaiters_.fetch_add(1);
      slot(k).baton.wait(lock, [this, k] { return scanned_.load() == k; });
      batonWaiters_.fetch_sub(1);
      return;
    }
  }

  void endChain(std::uint64_t k) {
    chain_.ended = true;
    endBlock_.store(static_cast<std::int64_t>(k));
    ended_.store(true);
  }

  // With the baton: the messages that start in b (block k), by the rules of PacketReader::run.
  void search(Block& b, std::uint64_t k) {
    if (chain_.ended) return;
    const std::int64_t blockEnd = b.offset + static_cast<std::int64_t>(b.capacity);
    if (chain_.frontier >= blockEnd) return;  // within a message that started in a block before
    std::size_t pos = static_cast<std::size_t>(chain_.frontier - b.offset);
    PacketStop& stop = chain_.stop;
    b.firstNumber = chain_.number;
    for (;;) {
      if (pos == b.size && !b.last()) {
        chain_.frontier = b.offset + static_cast<std::int64_t>(pos);  // the next message starts in the next block
        break;
      }
      HeldMessage m;
      const std::int64_t offset = b.offset + static_cast<std::int64_t>(pos);
      const Found found = findMessage(b.bytes + pos, b.size - pos, b.last(), offset, m, stop);
      if (found == Found::Message) {
        b.messages.push_back(m);
        stop.lastStart = offset;
        pos += m.length;
        continue;
      }
      if (found == Found::NeedMore) {
        // The message runs on behind the block: it is read on from the file, whole, into the spill.
        const Found gathered = gather(b, pos, offset, m, stop);
        if (gathered == Found::Message) {
          m.p = b.spill.data();
          b.messages.push_back(m);
          stop.lastStart = offset;
          chain_.frontier = offset + static_cast<std::int64_t>(m.length);
          break;
        }
        if (gathered == Found::NeedMore) chain_.tooLongAt = offset;  // too long to hold
      }
      endChain(k);
      break;
    }
    chain_.number += b.messages.size();
  }

  // The message at pos of b, which runs past its end, read whole into b's spill, a little more at a
  // time (most messages end within the first bytes behind the block). NeedMore: longer than the
  // limit.
  Found gather(Block& b, std::size_t pos, std::int64_t offset, HeldMessage& m, PacketStop& stop) {
    toolkit::Room& spill = b.spill;
    spill.clear();
    spill += std::string_view(b.bytes + pos, b.size - pos);
    std::int64_t behind = b.offset + static_cast<std::int64_t>(b.size);
    for (;;) {
      const std::size_t more = std::max<std::size_t>(4096, spill.size());
      const std::size_t got = file_.readAt(behind, spill.reserveMore(more), more);
      spill.resize(spill.size() + got);
      behind += static_cast<std::int64_t>(got);
      const Found found = findMessage(spill.data(), spill.size(), got < more, offset, m, stop);
      if (found == Found::NeedMore && spill.size() <= heldLimit_) continue;
      return found;
    }
  }

  void work(BatchFormatter formatter, Bytes& bytes) {
    for (;;) {
      if (step(formatter, bytes)) continue;
      std::unique_lock lock(mutex_);
      takersAsleep_.fetch_add(1);
      takeCv_.wait(lock, [this] {
        return closing_ ||
               (begun_.load() && !ended_.load() && next_.load() < delivered_.load() + slots_.size());
      });
      takersAsleep_.fetch_sub(1);
      if (closing_) return;
    }
  }

  // Lets the workers finish the blocks they hold and end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      ended_.store(true);
    }
    takeCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  Deliver deliver_;
  toolkit::File& file_;
  BatchFormatter own_;  // for the blocks this thread takes itself
  std::size_t blockSize_;
  std::size_t heldLimit_;
  std::vector<Block> slots_;  // block k's batch in slot k % size, until delivered
  std::vector<std::unique_ptr<Bytes>> bytes_;  // a thread's each, this thread's first
  std::int64_t firstOffset_ = 0;
  Chain chain_;  // written only by the holder of the baton
  std::atomic<std::uint64_t> next_{0}, scanned_{0}, delivered_{0};
  std::atomic<std::int64_t> endBlock_{-1};
  std::atomic<bool> begun_{false}, ended_{false}, callerWaits_{false};
  std::atomic<unsigned> takersAsleep_{0}, batonWaiters_{0};
  std::mutex mutex_;  // only to sleep and wake
  std::condition_variable takeCv_, doneCv_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

unsigned workerCount(const FormattedReading& settings) {
  if (settings.workers != 0) return settings.workers;
  // The processors this process may use, not the machine's: on one, the loop alone; else one is
  // the calling thread's. More workers gain little on a quiet machine and lose on a busy one, where
  // every thread waits its turn for a processor.
  const unsigned processors = toolkit::usableProcessors();
  return processors <= 1 ? 0 : std::min(processors - 1, 4u);
}

// The text at offset of file (up to its NUL or the end of the file) handed to lines in pieces of
// whole lines, read piece bytes at a time; its length.
std::size_t readTextInLines(toolkit::File& file, std::int64_t offset, std::size_t piece,
                            const std::function<void(std::string_view)>& lines) {
  std::string held;  // read and not yet handed on: the start of a line
  std::size_t length = 0;
  for (;;) {
    const std::size_t at = held.size();
    held.resize(at + piece);
    const std::size_t got = file.readAt(offset, held.data() + at, piece);
    offset += static_cast<std::int64_t>(got);
    held.resize(at + got);
    const void* nul = std::memchr(held.data() + at, '\0', got);
    if (nul != nullptr || got == 0) {
      if (nul != nullptr) held.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - held.data()));
      if (!held.empty()) lines(held);
      return length + held.size();
    }
    // Behind the last line end, a CR LF taken whole: a CR last may have its LF in the next piece.
    // Only the bytes just read are looked at (and a CR that ended the bytes before).
    std::size_t end = std::string::npos;
    if (held.back() == '\n') {
      end = held.size() - 1;
    } else {
      const std::size_t from = at > 0 ? at - 1 : 0;
      for (std::size_t k = held.size() - 1; k-- > from;)
        if (held[k] == '\r' || held[k] == '\n') {
          end = k;
          break;
        }
    }
    if (end == std::string::npos) continue;  // no line end yet: the line goes on
    const std::size_t cut = end + (held[end] == '\r' && held[end + 1] == '\n' ? 2 : 1);
    lines(std::string_view(held).substr(0, cut));
    length += cut;
    held.erase(0, cut);
  }
}

// The messages from start on through PacketReader, formatted on this thread.
PacketStop runThroughReader(MessageListState& s, std::int64_t start, std::size_t firstNumber,
                            const MessageFormat& format, const StreamedFormat* streamed, const FormattedWrite& write,
                            bool needsText) {
  toolkit::Room out;
  std::size_t number = firstNumber, messages = 0;
  std::string text;
  const std::size_t piece = std::max<std::size_t>(formattedReading().textPiece, 1);
  // A message whole in out: counted, and the output written on once it is large.
  const auto messageDone = [&] {
    ++number;
    ++messages;
    if (out.size() >= kOutputChunk) {
      write(out.view(), messages);
      out.clear();
      messages = 0;
    }
  };
  const PacketSink sink = [&](const MessageEntry& e, std::optional<std::string_view> held) {
    std::string_view body;
    if (!held && needsText && streamed != nullptr) {
      // Streamed: the memory of a piece, whatever the length of the text.
      std::size_t before = out.size();
      try {
        streamed->begin(e, number, out);
        const std::size_t length = readTextInLines(s.sourceFile, e.textOffset, piece, [&](std::string_view lines) {
          streamed->lines(e, lines, out);
          if (out.size() >= kOutputChunk) {
            write(out.view().substr(0, before), messages);  // the whole messages before it counted
            write(out.view().substr(before), 0);
            out.clear();
            messages = 0;
            before = 0;
          }
        });
        streamed->end(e, length, out);
      } catch (const std::bad_alloc&) {
        out.resize(before);
        throw;
      }
      messageDone();
      return;
    }
    if (held) {
      body = *held;
    } else if (needsText) {
      // Read behind the reader's back; it then goes on where it stood.
      const std::int64_t resume = toolkit::FIDOMSGGETSTRTELL(s.textReader);
      toolkit::FIDOMSGGETSTRSEEK(s.textReader, s.sourceFile, e.textOffset, 0);
      (void)readText(s.sourceFile, text);
      toolkit::FIDOMSGGETSTRSEEK(s.textReader, s.sourceFile, resume, 0);
      body = text;
    }
    const std::size_t before = out.size();
    try {
      format(e, body, number, out);
    } catch (const std::bad_alloc&) {
      out.resize(before);  // no half message: the ones before it are written, then the failure goes on
      throw;
    }
    messageDone();
  };
  PacketReader reader(s.sourceFile, s.textReader, s, sink, false);
  PacketStop stop;
  try {
    stop = reader.run(start, false);
  } catch (const std::bad_alloc&) {
    if (messages > 0) write(out.view(), messages);
    throw;
  }
  if (messages > 0 || !out.empty()) write(out.view(), messages);
  return stop;
}

// The rest of a packet read the line reader's way, which holds a line at a time: from offset on,
// number the first message's.
using RestOfPacket = std::function<PacketStop(std::int64_t offset, std::size_t number)>;

// The messages from start on in batches, each delivered in turn (deliver adds all of a batch or,
// failing, none); from a message too long to hold on, rest reads them. Without threads to be had,
// rest reads them all; when memory runs out, rest reads from the first message not delivered, with
// the batches' memory given back first.
// For a list (no format), the entries delivered keep their texts in the list's arena.
PacketStop runBatches(MessageListState& s, std::int64_t start, const FormattedReading& settings, unsigned workers,
                      const MessageFormat& format, const BatchRun::Deliver& deliver, const RestOfPacket& rest) {
  std::optional<BatchRun> batches;
  try {
    batches.emplace(s, settings, workers, format, deliver);
  } catch (const std::system_error&) {
    return rest(start, 1);
  } catch (const std::bad_alloc&) {
    batches.reset();
    return rest(start, 1);
  }
  // A list's entries delivered point into the blocks' arenas, which go to the list before the
  // blocks are freed, whatever ends the run. False: they could not (no memory), and the entries
  // that point into them are taken out of the list.
  const auto keepTexts = [&] {
    if (format) return true;
    try {
      batches->takeTexts(s.texts);
      return true;
    } catch (const std::bad_alloc&) {
      s.messageList.clear();
      return false;
    }
  };
  std::int64_t from = -1;
  std::size_t number = 1;
  PacketStop stop;
  try {
    stop = batches->run(start);
    if (batches->tooLongAt >= 0) {
      from = batches->tooLongAt;
      number = batches->number;
    }
  } catch (const std::bad_alloc&) {
    from = batches->resumeAt;
    number = batches->resumeNumber;
  } catch (...) {
    (void)keepTexts();
    throw;
  }
  if (!keepTexts()) {  // the loop reads them all
    from = start;
    number = 1;
  }
  batches.reset();  // the workers end, the blocks are freed
  return from >= 0 ? rest(from, number) : stop;
}

}  // namespace

PacketStop runFormatted(MessageListState& s, std::int64_t start, const MessageFormat& format,
                        const StreamedFormat* streamed, const FormattedWrite& write, bool needsText) {
  const FormattedReading& settings = formattedReading();
  const unsigned workers = workerCount(settings);
  if (workers == 0 || s.sourceFile.size() < settings.smallFile)
    return runThroughReader(s, start, 1, format, streamed, write, needsText);
  const auto deliver = [&write](Block& b) { write(b.out.view(), b.messages.size()); };
  const auto rest = [&](std::int64_t from, std::size_t number) {
    return runThroughReader(s, from, number, format, streamed, write, needsText);
  };
  return runBatches(s, start, settings, workers, format, deliver, rest);
}

PacketStop runIntoList(MessageListState& s, std::int64_t start) {
  const FormattedReading& settings = formattedReading();
  const unsigned workers = workerCount(settings);
  const PacketSink none;
  const auto rest = [&](std::int64_t from, std::size_t) {
    PacketReader reader(s.sourceFile, s.textReader, s, none, false);
    return reader.run(from, false);
  };
  if (workers == 0 || s.sourceFile.size() < settings.smallFile) return rest(start, 1);
  std::size_t count = 0;
  const auto deliver = [&](Block& b) {
    // Entries and texts stay where the worker put them (the texts in the block's arena, which
    // the list takes over at the end): a copy here would cost the calling thread more than the
    // workers' work. A failure adds none of the batch, which the loop then reads again.
    s.addEntries(std::move(b.entries), b.messages.size());
    count += b.messages.size();
    showScanProgress(count - count % 5);  // the counter shows every fifth
  };
  const PacketStop stop = runBatches(s, start, settings, workers, MessageFormat(), deliver, rest);
#if defined(__GLIBC__)
  // malloc's arenas keep the pages the batches' tables and working memory were freed from; the
  // list lives on (a screen holds it for the session), so they go back to the system now.
  (void)::malloc_trim(0);
#endif
  return stop;
}

}  // namespace detail

}  // namespace fido
