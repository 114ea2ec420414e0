#include "toolkit/msgtext.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace toolkit {

namespace {

// Large blocks: a packet is read through once, and each read costs a system call.
constexpr size_t kBlock = 256 * 1024;

}  // namespace

void LineReader::restart(File& stream, std::int64_t offset) {
  LineReader& reader = *this;
  if (offset < 0) offset = 0;
  if (stream.isOpen()) (void)stream.seek(offset, 0);
  // The held bytes stay when they are still the file's: the readers seek back and forth within a
  // few kilobytes (one message after another, look-ahead), and reading a block again for each
  // seek would cost more than the reading itself.
  if (reader.serial != 0 && reader.serial == stream.serial() && reader.changes == stream.changes() &&
      offset >= reader.base && offset <= reader.base + static_cast<std::int64_t>(reader.end)) {
    reader.start = static_cast<size_t>(offset - reader.base);
    return;
  }
  reader.serial = stream.serial();
  reader.changes = stream.changes();
  reader.base = offset;
  reader.start = reader.end = 0;
}

bool LineReader::fill(File& stream, size_t want) {
  LineReader& reader = *this;
  if (reader.start > 0) {
    std::memmove(reader.buffer.data(), reader.buffer.data() + reader.start, reader.end - reader.start);
    reader.base += static_cast<std::int64_t>(reader.start);
    reader.end -= reader.start;
    reader.start = 0;
  }
  const size_t size = std::max(kBlock, want);
  if (reader.buffer.size() < size) reader.buffer.resize(size);
  // Straight into our buffer, past the File's cache: one copy fewer for every byte.
  const std::int64_t at = reader.base + static_cast<std::int64_t>(reader.end);
  const size_t got = stream.readAt(at, reader.buffer.data() + reader.end, reader.buffer.size() - reader.end);
  reader.end += got;
  // The File stands behind the bytes read ahead, as after a read of them.
  (void)stream.seek(at + static_cast<std::int64_t>(got), 0);
  return got > 0;
}

namespace {
using detail::lineEnd;
}  // namespace

int FIDOMSGGETVIEW(LineReader& reader, std::string_view& line, size_t capacity, File& stream, bool& more) {
  line = {};
  more = false;
  reader.checkStream(stream);
  if (!stream.isOpen() || capacity == 0) return 0;

  // Look at up to capacity + 1 bytes: a terminator right behind a full piece belongs to it, so a
  // line of exactly capacity bytes is one line, not a line and an empty one. The reader's fields
  // are read into locals once: this runs for every line of every message read.
  bool atEnd = false;  // the file has no more bytes behind those held
  for (;;) {
    const size_t start = reader.start;
    const size_t held = reader.end - start;
    const char* p = reader.buffer.data() + start;
    const size_t window = std::min(held, capacity + 1);
    const size_t at = lineEnd(p, window);
    if (at < window) [[likely]] {
      const detail::LineStop stop = detail::lineStop(p + at, held - at, atEnd);
      if (stop.length != 0) [[likely]] {
        line = std::string_view(p, at);
        more = stop.more;
        reader.start = start + at + stop.length;
        return 1;
      }
    } else if (window > capacity) {
      line = std::string_view(p, capacity);  // a piece of a long line
      more = true;
      reader.start = start + capacity;
      return 1;
    } else if (atEnd) {
      // End of the file: what is held is the last line of the text.
      if (held == 0) return 0;
      line = std::string_view(p, held);
      reader.start += held;
      return 1;
    }
    // A CR LF and a NUL behind a line end are looked at too.
    if (!reader.fill(stream, capacity + 3)) atEnd = true;
  }
}

TextLineCursor::TextLineCursor(LineReader& reader, File& stream, size_t capacity)
    : reader_(reader), stream_(stream), capacity_(capacity) {
  reader.checkStream(stream);
  sync();
}

void TextLineCursor::sync() {
  const LineReader& reader = reader_;
  at_ = reader.buffer.data() + reader.start;
  end_ = reader.buffer.data() + reader.end;
  block_ = at_;
  // Fewer than 64 bytes held: every line goes through FIDOMSGGETVIEW until a refill.
  ends_ = static_cast<size_t>(end_ - at_) >= kBlock ? endsIn(at_) : 0;
}

void TextLineCursor::finish() {
  reader_.start = static_cast<size_t>(at_ - reader_.buffer.data());
}

int TextLineCursor::slow(std::string_view& line, bool& more) {
  finish();
  const int got = FIDOMSGGETVIEW(reader_, line, capacity_, stream_, more);
  sync();
  return got;
}

bool takeHeldText(LineReader& reader, std::string_view& text, size_t limit, File& stream) {
  reader.checkStream(stream);
  if (!stream.isOpen()) return false;
  for (bool filled = false;; filled = true) {
    const char* const p = reader.buffer.data() + reader.start;
    const size_t window = std::min(reader.end - reader.start, limit + 1);
    if (const void* nul = std::memchr(p, '\0', window)) {
      text = std::string_view(p, static_cast<size_t>(static_cast<const char*>(nul) - p));
      reader.start += text.size() + 1;
      return true;
    }
    // A block read ahead holds more than limit + 1 bytes unless the file ends within them.
    if (window > limit || filled || !reader.fill(stream, limit + 1)) return false;
  }
}

int nextTextLine(std::string_view& rest, std::string_view& line, size_t capacity, bool& more) {
  line = {};
  more = false;
  if (rest.empty() || capacity == 0) return 0;
  const size_t window = std::min(rest.size(), capacity + 1);
  const size_t at = lineEnd(rest.data(), window);
  if (at < window) {
    const detail::LineStop stop = detail::lineStop(rest.data() + at, rest.size() - at, true);
    line = rest.substr(0, at);
    more = stop.more;
    rest.remove_prefix(at + stop.length);
  } else if (window > capacity) {
    line = rest.substr(0, capacity);  // a piece of a long line
    more = true;
    rest.remove_prefix(capacity);
  } else {
    line = rest;  // the last line of the text
    rest = {};
  }
  return 1;
}

int FIDOMSGGETSTR(LineReader& reader, std::string& line, size_t capacity, File& stream, bool& more) {
  std::string_view view;
  const int got = FIDOMSGGETVIEW(reader, view, capacity, stream, more);
  line.assign(view);
  return got;
}

int FIDOMSGGETZPIECE(LineReader& reader, std::string_view& piece, File& stream, bool& ended) {
  piece = {};
  ended = false;
  reader.checkStream(stream);
  if (!stream.isOpen()) return 0;
  if (reader.start == reader.end && !reader.fill(stream, 1)) {
    ended = true;
    return 0;
  }
  const char* const p = reader.buffer.data() + reader.start;
  const size_t held = reader.end - reader.start;
  if (const void* nul = std::memchr(p, '\0', held)) {
    piece = std::string_view(p, static_cast<size_t>(static_cast<const char*>(nul) - p));
    reader.start += piece.size() + 1;
    ended = true;
    return 1;
  }
  piece = std::string_view(p, held);
  reader.start += held;
  return 1;
}

size_t FIDOMSGGETBYTES(LineReader& reader, void* out, size_t n, File& stream) {
  reader.checkStream(stream);
  if (!stream.isOpen()) return 0;
  auto* to = static_cast<char*>(out);
  size_t done = 0;
  while (done < n) {
    const size_t take = std::min(n - done, reader.end - reader.start);
    if (take > 0) {
      std::memcpy(to + done, reader.buffer.data() + reader.start, take);
      reader.start += take;
      done += take;
    } else if (!reader.fill(stream, n - done)) {
      break;
    }
  }
  return done;
}

void FIDOMSGGETSTRSEEK(LineReader& reader, File& stream, std::int64_t offset, int origin) {
  const std::int64_t position = origin == 1 ? stream.tell() + offset : offset;
  reader.restart(stream, position);
}

}  // namespace toolkit
