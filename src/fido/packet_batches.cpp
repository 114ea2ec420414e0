// The packet reader for the command-line outputs: one thread reads the packet and finds where its
// messages lie (a NUL search, about as fast as the reading), worker threads parse and format
// them in batches, and the calling thread hands the output on in file order. What each message
// becomes is what PacketReader makes of it; only the work is divided.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "fido/reader_detail.h"
#include "fido/writers.h"
#include "toolkit/msgtext.h"
#include "toolkit/room.h"

namespace fido {

FormattedReading& formattedReading() {
  static FormattedReading settings;
  return settings;
}

namespace detail {

namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;

// Where one packed message held whole lies in its batch's bytes. Field 0..2 are the to, from and
// subject fields, 3 the text; each runs from begin to end, its NUL or the end of the file.
struct HeldMessage {
  std::size_t at = 0;  // the type word
  std::array<std::size_t, 4> begin{}, end{};
  std::size_t next = 0;  // behind the text's NUL, or the end of the file
};

// Bytes read from the file, each at the same place within a memory page as within the file: the
// kernel copies a read many times faster into a destination so placed than into a shifted one.
class FileBytes {
 public:
  static constexpr std::size_t kPage = 4096;

  // Empty, for the bytes from file offset base on.
  void startAt(std::int64_t base) {
    gap_ = static_cast<std::size_t>(base % static_cast<std::int64_t>(kPage));
    size_ = 0;
  }
  std::size_t size() const { return size_; }
  const char* data() const { return bytes_.get() + gap_; }
  // Room for n more bytes behind the size, which stays: write them, then resize.
  char* reserveMore(std::size_t n) {
    if (gap_ + size_ + n > capacity_) grow(gap_ + size_ + n);
    return bytes_.get() + gap_ + size_;
  }
  void resize(std::size_t n) { size_ = n; }
  void append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(reserveMore(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
  }

 private:
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t(kPage)); }
  };
  void grow(std::size_t n) {
    const std::size_t capacity = std::max(n, 2 * capacity_);
    std::unique_ptr<char[], Free> bytes(static_cast<char*>(::operator new[](capacity, std::align_val_t(kPage))));
    if (size_ != 0) std::memcpy(bytes.get() + gap_, bytes_.get() + gap_, size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  std::unique_ptr<char[], Free> bytes_;
  std::size_t gap_ = 0, size_ = 0, capacity_ = 0;
};

// A run of whole messages and, once a worker is done with it, their output.
struct Batch {
  std::int64_t base = 0;  // the file offset of bytes[0]
  FileBytes bytes;
  std::vector<HeldMessage> messages;
  std::size_t firstNumber = 1;
  toolkit::Room out;
  bool ready = false;      // out is complete (under the pool's lock)
  bool outOfMemory = false;
};

// The messages of a batch made into output: what PacketReader::run does for each, from memory.
class BatchFormatter {
 public:
  BatchFormatter(const MessageListState& list, std::int64_t fileSize, const MessageFormat& format)
      : list_(list), fileSize_(fileSize), format_(format) {}

  void run(Batch& b) {
    b.out.clear();
    std::size_t number = b.firstNumber;
    for (const HeldMessage& m : b.messages) one(b, m, number++);
  }

 private:
  void one(Batch& b, const HeldMessage& m, std::size_t number) {
    const char* const p = b.bytes.data();
    entry_ = MessageEntry();
    texts_.rewind();
    entry_.bodyOffset = b.base + static_cast<std::int64_t>(m.at) + 2;
    takeFixedHeader(entry_,
                    std::span<const std::uint8_t, kPackedHeaderSize>(
                        reinterpret_cast<const std::uint8_t*>(p + m.at), kPackedHeaderSize),
                    texts_);
    const auto part = [&](std::size_t i) { return std::string_view(p + m.begin[i], m.end[i] - m.begin[i]); };
    placeField(entry_.toName, part(0), 36, texts_, scratch_);
    placeField(entry_.fromName, part(1), 36, texts_, scratch_);
    placeField(entry_.subject, part(2), 72, texts_, scratch_);
    entry_.textOffset = b.base + static_cast<std::int64_t>(m.begin[3]);
    const std::string_view text = part(3);
    const bool nul = m.next > m.end[3];
    if (nul && text.size() <= kLineCapacity) {
      parseHeldText(text, entry_, &texts_);
    } else {
      std::string_view rest = text;
      parseTextLines(
          [&rest](std::string_view& line, bool& more) {
            return toolkit::nextTextLine(rest, line, kLineCapacity, more) != 0;
          },
          entry_, &texts_);
    }
    endControlParse(entry_, &texts_, &list_);
    // As PacketReader::endedAtNul: before the end of the file a text ends only at a NUL.
    const std::int64_t end = b.base + static_cast<std::int64_t>(m.next);
    const bool endedAtNul = end < fileSize_ || (m.next > 0 && p[m.next - 1] == '\0');
    entry_.size = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(end - entry_.textOffset - (endedAtNul ? 1 : 0), 0, INT32_MAX));
    format_(entry_, text, number, b.out);
  }

  const MessageListState& list_;
  std::int64_t fileSize_;
  const MessageFormat& format_;
  MessageEntry entry_;
  toolkit::TextArena texts_;
  std::string scratch_;
};

// Reads the packet from a type word on and cuts it into batches of whole messages, by the rules
// of PacketReader::run: a message is a type word, the fixed header, three NUL-terminated fields
// and a NUL-terminated text; the end of the file cuts a field or the text short.
class Splitter {
 public:
  enum class Result { Batch, Stopped, TooLong };

  Splitter(toolkit::File& file, std::int64_t start, const FormattedReading& settings)
      : file_(file), base_(start), settings_(settings) {}

  // Fills b with the next messages. Batch: more follow. Stopped: stop says where the packet ended
  // (b may hold the last messages). TooLong: a message longer than heldLimit starts at tooLongAt.
  Result next(Batch& b) {
    b.base = base_;
    b.bytes.startAt(base_);
    b.bytes.append(carry_.view());
    carry_.clear();
    b.messages.clear();
    std::size_t pos = 0;  // the first message not yet whole
    for (;;) {
      if (b.bytes.size() - pos < settings_.batchBytes && !eof_) read(b, settings_.batchBytes);
      scan(b, pos);
      if (stopped_) return Result::Stopped;
      if (!b.messages.empty() && b.bytes.size() >= settings_.batchBytes) {
        carry_ += std::string_view(b.bytes.data() + pos, b.bytes.size() - pos);
        base_ = b.base + static_cast<std::int64_t>(pos);
        return Result::Batch;
      }
      if (b.bytes.size() - pos > settings_.heldLimit) {
        tooLongAt = b.base + static_cast<std::int64_t>(pos);
        return Result::TooLong;
      }
      read(b, std::max(settings_.batchBytes, b.bytes.size() - pos));  // a long message: more of it
    }
  }

  PacketStop stop;
  std::int64_t tooLongAt = -1;

 private:
  // Reads up to n more bytes behind b's.
  void read(Batch& b, std::size_t n) {
    const std::size_t had = b.bytes.size();
    char* const to = b.bytes.reserveMore(n);
    const std::size_t got = file_.readAt(b.base + static_cast<std::int64_t>(had), to, n);
    b.bytes.resize(had + got);
    if (got < n) eof_ = true;
  }

  void stopAt(PacketStop::Kind kind, std::int64_t offset) {
    stop.kind = kind;
    stop.offset = offset;
    stopped_ = true;
  }

  // The whole messages from pos on into b.messages, pos behind them, until it needs more bytes
  // or stopped_ is set at the end of the packet.
  void scan(Batch& b, std::size_t& pos) {
    const char* const p = b.bytes.data();
    const std::size_t n = b.bytes.size();
    for (;;) {
      const std::int64_t offset = b.base + static_cast<std::int64_t>(pos);
      const std::size_t held = n - pos;
      if (held < 2) {
        if (eof_) stopAt(PacketStop::Kind::Incomplete, offset);
        return;
      }
      const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(p[pos]) |
                                                   (static_cast<unsigned char>(p[pos + 1]) << 8));
      if (type == 0) {
        if (held < 3 && !eof_) return;
        stopAt(held >= 3 ? PacketStop::Kind::MoreData : PacketStop::Kind::End, offset);
        return;
      }
      if (type != 2) {
        stop.type = type;
        stopAt(PacketStop::Kind::BadType, offset);
        return;
      }
      if (held < kPackedHeaderSize) {
        if (eof_) stopAt(PacketStop::Kind::Incomplete, offset);
        return;
      }
      HeldMessage m;
      m.at = pos;
      std::size_t c = pos + kPackedHeaderSize;
      for (std::size_t i = 0; i < 4; ++i) {
        m.begin[i] = c;
        const void* nul = std::memchr(p + c, '\0', n - c);
        if (nul == nullptr && !eof_) return;
        m.end[i] = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : n;
        c = nul ? m.end[i] + 1 : n;
      }
      m.next = c;
      b.messages.push_back(m);
      stop.lastStart = offset;
      pos = c;
    }
  }

  toolkit::File& file_;
  std::int64_t base_;  // the file offset of carry_[0]
  const FormattedReading& settings_;
  toolkit::Room carry_;  // the bytes read behind the last whole message
  bool eof_ = false;
  bool stopped_ = false;
};

// Worker threads that format the batches queued to them, each with a formatter of its own.
class Pool {
 public:
  Pool(unsigned workers, const MessageListState& list, std::int64_t fileSize, const MessageFormat& format) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
      threads_.emplace_back([this, &list, fileSize, &format] { work(BatchFormatter(list, fileSize, format)); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void queue(Batch& b) {
    {
      std::lock_guard lock(mutex_);
      b.ready = false;
      todo_.push_back(&b);
    }
    queued_.notify_one();
  }
  void waitFor(const Batch& b) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&b] { return b.ready; });
  }
  bool isReady(const Batch& b) {
    std::lock_guard lock(mutex_);
    return b.ready;
  }

 private:
  void work(BatchFormatter formatter) {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [this] { return closing_ || !todo_.empty(); });
        if (todo_.empty()) return;
        b = todo_.front();
        todo_.pop_front();
      }
      try {
        formatter.run(*b);
      } catch (const std::bad_alloc&) {
        b->outOfMemory = true;
      }
      {
        std::lock_guard lock(mutex_);
        b->ready = true;
      }
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<Batch*> todo_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

unsigned workerCount(const FormattedReading& settings) {
  if (settings.workers != 0) return settings.workers;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors <= 1 ? 0 : std::min(processors - 1, 8u);
}

// The messages from start on through PacketReader, formatted on this thread.
PacketStop runThroughReader(MessageListState& s, std::int64_t start, std::size_t firstNumber,
                            const MessageFormat& format, const FormattedWrite& write, bool needsText) {
  toolkit::Room out;
  std::size_t number = firstNumber, messages = 0;
  std::string text;
  const PacketSink sink = [&](const MessageEntry& e, std::optional<std::string_view> held) {
    std::string_view body;
    if (held) {
      body = *held;
    } else if (needsText) {
      // Read behind the reader's back; it then goes on where it stood.
      const std::int64_t resume = toolkit::FIDOMSGGETSTRTELL();
      toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, e.textOffset, 0);
      (void)readText(s.sourceFile, text);
      toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, resume, 0);
      body = text;
    }
    format(e, body, number++, out);
    ++messages;
    if (out.size() >= kOutputChunk) {
      write(out.view(), messages);
      out.clear();
      messages = 0;
    }
  };
  PacketReader reader(s.sourceFile, s, sink, false);
  const PacketStop stop = reader.run(start, false);
  if (messages > 0 || !out.empty()) write(out.view(), messages);
  return stop;
}

}  // namespace

PacketStop runFormatted(MessageListState& s, std::int64_t start, const MessageFormat& format,
                        const FormattedWrite& write, bool needsText) {
  const FormattedReading& settings = formattedReading();
  const unsigned workers = workerCount(settings);
  const std::int64_t fileSize = s.sourceFile.size();
  if (workers == 0 || fileSize < settings.smallFile)
    return runThroughReader(s, start, 1, format, write, needsText);

  // Enough batches in flight to keep every worker busy while the oldest is written.
  const std::size_t inFlight = 2 * static_cast<std::size_t>(workers) + 2;
  std::vector<std::unique_ptr<Batch>> batches;
  for (std::size_t i = 0; i < inFlight; ++i) batches.push_back(std::make_unique<Batch>());
  std::deque<Batch*> spare, queued;
  for (auto& b : batches) spare.push_back(b.get());

  Splitter splitter(s.sourceFile, start, settings);
  std::size_t number = 1;
  bool outOfMemory = false;
  {
    Pool pool(workers, s, fileSize, format);
    // The oldest batch out: its output written, the batch free again.
    const auto writeOldest = [&] {
      Batch& b = *queued.front();
      pool.waitFor(b);
      if (b.outOfMemory) outOfMemory = true;
      if (!outOfMemory) write(b.out.view(), b.messages.size());
      queued.pop_front();
      spare.push_back(&b);
    };
    for (Splitter::Result result = Splitter::Result::Batch; result == Splitter::Result::Batch && !outOfMemory;) {
      if (spare.empty()) writeOldest();
      Batch& b = *spare.front();
      spare.pop_front();
      result = splitter.next(b);
      if (b.messages.empty()) {
        spare.push_back(&b);
      } else {
        b.firstNumber = number;
        number += b.messages.size();
        pool.queue(b);
        queued.push_back(&b);
      }
      while (!queued.empty() && pool.isReady(*queued.front())) writeOldest();
    }
    while (!queued.empty()) writeOldest();
  }
  if (outOfMemory) throw std::bad_alloc();
  if (splitter.tooLongAt >= 0) {
    // From a message too long to hold on, the line reader's way, which holds a line at a time.
    return runThroughReader(s, splitter.tooLongAt, number, format, write, needsText);
  }
  return splitter.stop;
}

}  // namespace detail

}  // namespace fido
