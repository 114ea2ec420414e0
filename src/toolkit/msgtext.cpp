#include "toolkit/msgtext.h"

#include <cstring>
#include <vector>

namespace toolkit {

namespace {

constexpr size_t kBlock = 64 * 1024;

// The one reader state of the program (see msgtext.h).
struct LineReader {
  std::uint64_t serial = 0;   // the File opening read ahead from; 0 = none
  std::uint64_t changes = 0;  // its File::changes() when the held bytes were read
  std::int64_t base = 0;      // file offset of buffer[0]
  std::vector<char> buffer;
  size_t start = 0;  // next byte to deliver
  size_t end = 0;    // end of the bytes read ahead
  // Index of the first NUL at or behind start among the held bytes, end when there is none;
  // kUnknown after the held bytes changed. Texts hold few NULs, so it is searched once per block.
  size_t nul = 0;
};

constexpr size_t kUnknown = static_cast<size_t>(-1);

LineReader reader;

void restart(File& stream, std::int64_t offset) {
  if (offset < 0) offset = 0;
  if (stream.isOpen()) (void)stream.seek(offset, 0);
  // The held bytes stay when they are still the file's: the readers seek back and forth within a
  // few kilobytes (one message after another, look-ahead), and reading 64 KiB again for each seek
  // would cost more than the reading itself.
  if (reader.serial != 0 && reader.serial == stream.serial() && reader.changes == stream.changes() &&
      offset >= reader.base && offset <= reader.base + static_cast<std::int64_t>(reader.end)) {
    const auto start = static_cast<size_t>(offset - reader.base);
    if (start < reader.start) reader.nul = kUnknown;  // a NUL may lie before the one found
    reader.start = start;
    return;
  }
  reader.serial = stream.serial();
  reader.changes = stream.changes();
  reader.base = offset;
  reader.start = reader.end = 0;
  reader.nul = kUnknown;
}

// Reads more bytes behind those held, keeping the undelivered ones; false when none arrived.
bool fill(File& stream, size_t want) {
  if (reader.start > 0) {
    std::memmove(reader.buffer.data(), reader.buffer.data() + reader.start, reader.end - reader.start);
    reader.base += static_cast<std::int64_t>(reader.start);
    reader.end -= reader.start;
    reader.start = 0;
  }
  const size_t size = std::max(kBlock, want);
  if (reader.buffer.size() < size) reader.buffer.resize(size);
  // The file's own position is the caller's business; the reader reads from behind its bytes.
  if (!stream.seek(reader.base + static_cast<std::int64_t>(reader.end), 0)) return false;
  const size_t got = stream.read(reader.buffer.data() + reader.end, reader.buffer.size() - reader.end);
  reader.end += got;
  reader.nul = kUnknown;
  return got > 0;
}

}  // namespace

int FIDOMSGGETSTR(std::string& line, size_t capacity, File& stream, bool& more) {
  line.clear();
  more = false;
  // A reader handed another file than it read ahead from starts at that file's position.
  if (reader.serial != stream.serial() || reader.serial == 0) [[unlikely]]
    restart(stream, stream.tell());
  if (reader.changes != stream.changes()) [[unlikely]]
    restart(stream, FIDOMSGGETSTRTELL());
  if (!stream.isOpen() || capacity == 0) return 0;

  // Look at up to capacity + 1 bytes: a terminator right behind a full piece belongs to it, so a
  // line of exactly capacity bytes is one line, not a line and an empty one. The reader's fields
  // are read into locals once: this runs for every line of every message read.
  for (;;) {
    const char* const data = reader.buffer.data();
    const size_t start = reader.start;
    const size_t held = reader.end - start;
    size_t nul = reader.nul;
    if (nul == kUnknown || nul < start) [[unlikely]] {
      const void* found = held ? std::memchr(data + start, '\0', held) : nullptr;
      nul = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : reader.end;
      reader.nul = nul;
    }
    const char* p = data + start;
    const size_t nulAt = nul - start;  // held when no NUL is held
    const size_t window = std::min(held, capacity + 1);
    const size_t crWindow = std::min(window, nulAt);
    const void* cr = crWindow ? std::memchr(p, '\r', crWindow) : nullptr;
    if (cr != nullptr || nulAt < window) [[likely]] {
      const size_t at = cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : nulAt;
      line.append(p, at);
      more = cr != nullptr;
      reader.start = start + at + 1;
      return 1;
    }
    if (window > capacity) {
      line.append(p, capacity);  // a piece of a long line
      more = true;
      reader.start = start + capacity;
      return 1;
    }
    if (!fill(stream, capacity + 1)) {
      // End of the file: what is held is the last line of the text.
      if (held == 0) return 0;
      line.append(reader.buffer.data() + reader.start, held);
      reader.start += held;
      return 1;
    }
  }
}

void FIDOMSGGETSTRSEEK(File& stream, std::int64_t offset, int origin) {
  const std::int64_t position = origin == 1 ? stream.tell() + offset : offset;
  restart(stream, position);
}

std::int64_t FIDOMSGGETSTRTELL(int) {
  return reader.base + static_cast<std::int64_t>(reader.start);
}

}  // namespace toolkit
