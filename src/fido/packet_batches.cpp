// The packet reader for large packets. Worker threads read the packet in blocks and parse the
// messages of each block, formatting them for the command line or making the list's entries; the
// calling thread finds where the messages lie (a NUL search, faster than the reading) and hands the
// batches on in file order. What each message
// becomes is what PacketReader makes of it; only the work is divided.
#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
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

// One block of the file, read by a worker into page-aligned memory at its page-aligned offset (the
// kernel copies a read many times faster so placed), and the batch of the messages that start in
// it, formatted by a worker.
struct Block {
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t(4096)); }
  };
  explicit Block(std::size_t capacity)
      : bytes(static_cast<char*>(::operator new[](capacity, std::align_val_t(4096)))), capacity(capacity) {}

  std::unique_ptr<char[], Free> bytes;
  std::size_t capacity;
  std::int64_t offset = 0;  // of bytes[0] in the file
  std::size_t size = 0;     // read; fewer than capacity: the file ends behind them
  std::vector<HeldMessage> messages;
  toolkit::Room spill;  // the last message when it runs on into the next blocks, whole
  std::size_t firstNumber = 1;
  toolkit::Room out;                  // formatted, for the command line
  // or kept, for a list: the entries, one a message, handed to the list as they are
  std::unique_ptr<MessageEntry[]> entries;
  // and their texts, those of every batch of the block: handed to the list whole at the end
  // (takeTexts), not copied, with the repeats within the block shared.
  toolkit::TextArena texts{true};
  bool done = false;  // read, or formatted (under the pool's lock)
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
      parseHeldText(text, entry, &texts);
    } else {
      std::string_view rest = text;
      parseTextLines(
          [&rest](std::string_view& line, bool& more) {
            return toolkit::nextTextLine(rest, line, kLineCapacity, more) != 0;
          },
          entry, &texts);
    }
    endControlParse(entry, &texts, &list_);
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
};

// Worker threads that read blocks and format batches, the reads first: the messages are found
// in the blocks read ahead while the batches found earlier are formatted.
class Pool {
 public:
  Pool(unsigned workers, toolkit::File& file, const MessageListState& list, std::int64_t fileSize,
       const MessageFormat& format)
      : file_(file) {
    threads_.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this, &list, fileSize, &format] { work(BatchFormatter(list, fileSize, format)); });
    } catch (...) {
      close();  // the threads started end before the error goes on
      throw;
    }
  }
  ~Pool() { close(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void read(Block& b) { queue(b, true); }
  void format(Block& b) { queue(b, false); }
  // b's task done: by this thread when no worker has taken it yet (on a busy machine the workers
  // may not run for a while; the calling thread then does the work itself rather than wait), else
  // by the worker that took it. run: false, a task not taken is dropped.
  void finish(Block& b, BatchFormatter& own, bool run = true) {
    std::optional<Task> task;
    {
      std::unique_lock lock(mutex_);
      for (std::deque<Block*>* from : {&reads_, &formats_}) {
        if (const auto at = std::find(from->begin(), from->end(), &b); at != from->end()) {
          task = Task{&b, from == &reads_};
          from->erase(at);
          break;
        }
      }
      if (!task) {
        finished_.wait(lock, [&b] { return b.done; });
        return;
      }
    }
    if (run) perform(*task, own);
    std::lock_guard lock(mutex_);
    b.done = true;
  }
  bool isDone(const Block& b) {
    std::lock_guard lock(mutex_);
    return b.done;
  }

 private:
  struct Task {
    Block* block;
    bool read;
  };
  // Lets the workers finish what is queued and end.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  void queue(Block& b, bool read) {
    {
      std::lock_guard lock(mutex_);
      b.done = false;
      if (read) {
        reads_.push_back(&b);
      } else {
        formats_.push_back(&b);
      }
    }
    queued_.notify_one();
  }
  void work(BatchFormatter formatter) {
    for (;;) {
      Task task{};
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [this] { return closing_ || !reads_.empty() || !formats_.empty(); });
        std::deque<Block*>& from = !reads_.empty() ? reads_ : formats_;
        if (from.empty()) return;  // closing, nothing left
        task = {from.front(), &from == &reads_};
        from.pop_front();
      }
      perform(task, formatter);
      {
        std::lock_guard lock(mutex_);
        task.block->done = true;
      }
      finished_.notify_all();
    }
  }

  void perform(const Task& task, BatchFormatter& formatter) {
    Block& b = *task.block;
    if (task.read) {
      b.size = file_.readAt(b.offset, b.bytes.get(), b.capacity);
      return;
    }
    try {
      formatter.run(b);
    } catch (const std::bad_alloc&) {
      b.outOfMemory = true;
    }
  }

  toolkit::File& file_;
  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<Block*> reads_, formats_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Cuts the packet into batches, a block's worth of messages each, by the rules of PacketReader::run,
// on the calling thread; delivers the batches done in file order.
class BatchRun {
 public:
  // deliver takes each batch done, in file order, on this thread.
  using Deliver = std::function<void(Block&)>;
  BatchRun(MessageListState& s, const FormattedReading& settings, unsigned workers, const MessageFormat& format,
           Deliver deliver)
      : deliver_(std::move(deliver)),
        own_(s, s.sourceFile.size(), format),
        blockSize_(blockSizeFor(s.sourceFile.size(), settings.batchBytes)),
        heldLimit_(settings.heldLimit) {
    // Enough blocks that every worker has one to read or format while the oldest is written and
    // the next are read ahead. A list (no format) takes a batch in at once, and keeps every entry
    // beside the blocks: two more than the workers then, not four.
    const std::size_t count = static_cast<std::size_t>(workers) + (format ? 4 : 2);
    for (std::size_t i = 0; i < count; ++i) {
      blocks_.push_back(std::make_unique<Block>(blockSize_));
      spare_.push_back(blocks_.back().get());
    }
    pool_.emplace(workers, s.sourceFile, s, s.sourceFile.size(), format);
  }
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Blocks of at most batchBytes, smaller for a smaller packet (a thirty-second of it, in steps of
  // 64 KiB): fresh memory costs a page fault a page, and a packet of a few megabytes is read
  // before the first page of a large block would be used again.
  static std::size_t blockSizeFor(std::int64_t fileSize, std::size_t batchBytes) {
    constexpr std::size_t kStep = 64 * 1024;
    const auto share = static_cast<std::size_t>(std::max<std::int64_t>(fileSize, 0) / 32);
    return std::max<std::size_t>(1, std::min(batchBytes, (share / kStep + 1) * kStep));
  }

  // Reads from the type word at start. The stop, or tooLongAt set: a message too long to hold
  // starts there, and number is that of the first message not written.
  PacketStop run(std::int64_t start) {
    resumeAt = start;
    nextRead_ = start / static_cast<std::int64_t>(blockSize_) * static_cast<std::int64_t>(blockSize_);
    Block* current = nextBlock();
    std::size_t pos = static_cast<std::size_t>(start - current->offset);
    PacketStop stop;
    for (;;) {
      HeldMessage m;
      const std::int64_t offset = current->offset + static_cast<std::int64_t>(pos);
      const Found found = findMessage(current->bytes.get() + pos, current->size - pos, current->last(), offset, m, stop);
      if (found == Found::Message) {
        current->messages.push_back(m);
        stop.lastStart = offset;
        pos += m.length;
        continue;
      }
      if (found == Found::NeedMore) {
        // The message runs on into the next blocks: it is gathered whole in the spill.
        Block* into = current;
        std::size_t used = 0;
        const Found gathered = gather(current, pos, offset, m, stop, into, used);
        if (gathered == Found::Message) {
          m.p = current->spill.data();
          current->messages.push_back(m);
          stop.lastStart = offset;
          finishBatch(current);
          current = into;
          pos = used;
          continue;
        }
        if (gathered == Found::NeedMore) tooLongAt = offset;  // too long to hold
        finishBatch(current);
        if (into != current) spare_.push_back(into);
        break;
      }
      finishBatch(current);
      break;
    }
    while (!written_.empty()) writeOldest();
    return stop;
  }

  std::int64_t tooLongAt = -1;
  std::size_t number = 1;
  // The first message not yet delivered, and its number: where the reader's loop takes over when
  // memory runs out.
  std::int64_t resumeAt = -1;
  std::size_t resumeNumber = 1;

  // Ends the workers and moves the texts of every block into arena (of the list the entries were
  // delivered to). Throws std::bad_alloc, the texts then left where they were.
  void takeTexts(toolkit::TextArena& arena) {
    pool_.reset();
    for (const std::unique_ptr<Block>& b : blocks_) arena.adopt(std::move(b->texts));
  }

 private:
  // The next block of the file, read; the reads ahead of it issued into the blocks free.
  Block* nextBlock() {
    for (;;) {
      while (!spare_.empty() && !endIssued_) {
        Block* b = spare_.front();
        spare_.pop_front();
        b->offset = nextRead_;
        b->messages.clear();
        nextRead_ += static_cast<std::int64_t>(blockSize_);
        pool_->read(*b);
        reading_.push_back(b);
      }
      if (!reading_.empty()) break;
      // Every block waits to be written: the oldest makes room. (Never asked for behind the last
      // block: a message ends there.)
      writeOldest();
    }
    Block* b = reading_.front();
    reading_.pop_front();
    pool_->finish(*b, own_);
    if (b->last()) {
      // Nothing behind it: the reads issued after it are of no use.
      endIssued_ = true;
      for (Block* behind : reading_) {
        pool_->finish(*behind, own_, false);
        spare_.push_back(behind);
      }
      reading_.clear();
    }
    return b;
  }

  // The message at pos of current, which runs past its end, gathered in current's spill from the
  // blocks behind: into is the block it ends in, used how many of its bytes it takes. NeedMore:
  // longer than the limit.
  Found gather(Block* current, std::size_t pos, std::int64_t offset, HeldMessage& m, PacketStop& stop,
               Block*& into, std::size_t& used) {
    toolkit::Room& spill = current->spill;
    spill.clear();
    spill += std::string_view(current->bytes.get() + pos, current->size - pos);
    Block* from = current;
    std::size_t taken = current->size;  // of from's bytes
    for (;;) {
      if (taken == from->size) {
        if (from != current) spare_.push_back(from);  // wholly in the spill
        from = nextBlock();
        taken = 0;
      }
      // A little more at a time: most messages end within the first bytes of the next block.
      const std::size_t more = std::min(from->size - taken, std::max<std::size_t>(4096, spill.size()));
      spill += std::string_view(from->bytes.get() + taken, more);
      taken += more;
      const Found found =
          findMessage(spill.data(), spill.size(), from->last() && taken == from->size, offset, m, stop);
      if (found == Found::NeedMore && spill.size() <= heldLimit_) continue;
      into = from;
      // The spill ends where from's bytes taken end; the message ends within the last of them.
      const std::int64_t end = offset + static_cast<std::int64_t>(found == Found::Message ? m.length : spill.size());
      used = static_cast<std::size_t>(std::clamp<std::int64_t>(end - from->offset, 0, static_cast<std::int64_t>(taken)));
      return found;
    }
  }

  // current's batch is complete: formatted by a worker, written in turn.
  void finishBatch(Block* b) {
    if (b->messages.empty()) {
      spare_.push_back(b);
    } else {
      b->firstNumber = number;
      b->outOfMemory = false;
      number += b->messages.size();
      pool_->format(*b);
      written_.push_back(b);
    }
    while (!written_.empty() && pool_->isDone(*written_.front())) writeOldest();
  }

  // Delivers the oldest batch; a worker's allocation failure goes on from here as this thread's.
  void writeOldest() {
    Block& b = *written_.front();
    pool_->finish(b, own_);
    if (b.outOfMemory) throw std::bad_alloc();
    deliver_(b);
    const HeldMessage& last = b.messages.back();
    resumeAt = last.offset + static_cast<std::int64_t>(last.length);
    resumeNumber = b.firstNumber + b.messages.size();
    written_.pop_front();
    spare_.push_back(&b);
  }

  Deliver deliver_;
  BatchFormatter own_;  // for the batches this thread formats itself
  std::size_t blockSize_;
  std::size_t heldLimit_;
  std::vector<std::unique_ptr<Block>> blocks_;  // outlive the pool, whose workers use them
  std::deque<Block*> spare_, reading_, written_;
  std::int64_t nextRead_ = 0;
  bool endIssued_ = false;
  std::optional<Pool> pool_;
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
