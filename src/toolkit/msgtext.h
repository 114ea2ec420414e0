#pragma once
// The message-text line reader. Its state is a LineReader its caller holds and passes to every
// call: whoever reads a file through it owns one (the list one for its source file, a worker its
// own), positions it (FIDOMSGGETSTRSEEK) before use, and never shares it between threads. It reads
// the file in large blocks; FIDOMSGGETSTRTELL tells the logical offset of the next byte it will deliver.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace toolkit {

namespace detail {
// The index of the first CR, LF or NUL among the n bytes at p, n when there is none. One pass for
// all three: lines are short (some 40 bytes), so a library search per line and terminator would
// cost more in calls than in looking.
inline size_t lineEnd(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)), _mm_cmpeq_epi8(bytes, zero)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') return i;
  }
  return n;
}

// How a line ends at a terminator (p[0], a CR, LF or NUL, with n bytes held from it): the bytes
// the end takes and whether the text goes on. CR LF is one line end; a NUL ends the text, and so
// does a line end right before a NUL (taken with it) or before the end of the file (atEnd: no
// bytes follow the held ones), so that the text's last line end opens no empty line. length 0:
// the held bytes do not tell yet.
struct LineStop {
  size_t length;
  bool more;
};
inline LineStop lineStop(const char* p, size_t n, bool atEnd) {
  if (p[0] == '\0') return {1, false};
  size_t k = 1;
  if (p[0] == '\r') {
    if (n < 2) return {atEnd ? size_t{1} : 0, false};
    if (p[1] == '\n') k = 2;
  }
  if (n <= k) return {atEnd ? k : 0, false};
  if (p[k] == '\0') return {k + 1, false};
  return {k, true};
}
}  // namespace detail

class LineReader;
int FIDOMSGGETVIEW(LineReader& reader, std::string_view& line, size_t capacity, File& stream, bool& more);
bool takeHeldText(LineReader& reader, std::string_view& text, size_t limit, File& stream);
int FIDOMSGGETZPIECE(LineReader& reader, std::string_view& piece, File& stream, bool& ended);
size_t FIDOMSGGETBYTES(LineReader& reader, void* out, size_t n, File& stream);
void FIDOMSGGETSTRSEEK(LineReader& reader, File& stream, std::int64_t offset, int origin);
inline std::int64_t FIDOMSGGETSTRTELL(const LineReader& reader);

// The state of one line reader: the bytes read ahead of one File and where delivery stands. A
// fresh (or reassigned LineReader{}) one starts at its File's current position.
class LineReader {
 private:
  friend int FIDOMSGGETVIEW(LineReader&, std::string_view&, size_t, File&, bool&);
  friend bool takeHeldText(LineReader&, std::string_view&, size_t, File&);
  friend int FIDOMSGGETZPIECE(LineReader&, std::string_view&, File&, bool&);
  friend size_t FIDOMSGGETBYTES(LineReader&, void*, size_t, File&);
  friend void FIDOMSGGETSTRSEEK(LineReader&, File&, std::int64_t, int);
  friend std::int64_t FIDOMSGGETSTRTELL(const LineReader&);
  friend class TextLineCursor;

  void restart(File& stream, std::int64_t offset);
  // Reads more bytes behind those held, keeping the undelivered ones; false when none arrived.
  bool fill(File& stream, size_t want);
  // A File other than the one read ahead from, or written since, restarts the reader.
  void checkStream(File& stream) {
    if (serial != stream.serial() || serial == 0) [[unlikely]]
      restart(stream, stream.tell());
    if (changes != stream.changes()) [[unlikely]]
      restart(stream, base + static_cast<std::int64_t>(start));
  }

  std::uint64_t serial = 0;   // the File opening read ahead from; 0 = none
  std::uint64_t changes = 0;  // its File::changes() when the held bytes were read
  std::int64_t base = 0;      // file offset of buffer[0]
  std::vector<char> buffer;
  size_t start = 0;  // next byte to deliver
  size_t end = 0;    // end of the bytes read ahead
};

// Reads the next line into line (replacing its contents), without its end: a line ends at CR,
// CR LF or LF (once), the text at NUL or at the end of the file. more = true when the text goes on
// behind the line, false when the line was its last: it ended at the NUL or the end of the file,
// or its line end stood right before them (a text's final CR opens no empty last line). A line
// longer than capacity comes in pieces of capacity bytes (more = true after each but the last); a
// line end or NUL right behind a full piece ends that piece, so a line of exactly capacity bytes
// comes whole. Returns 1 when a line was
// delivered (possibly empty, e.g. the NUL right behind a CR), 0 when nothing was left to read (and
// when capacity is 0). It reads ahead and so moves the File's own position; a File other than the
// one it last read is read from that File's current position.
int FIDOMSGGETSTR(LineReader& reader, std::string& line, size_t capacity, File& stream, bool& more);
// FIDOMSGGETSTR without the copy: line views the reader's own buffer and stays valid until the
// next call of any of the reader's functions (or the File's end).
int FIDOMSGGETVIEW(LineReader& reader, std::string_view& line, size_t capacity, File& stream, bool& more);
// FIDOMSGGETVIEW line after line without a call per line: the lines held in the reader's buffer
// are taken here, inline; the rest (a refill, a piece of a long line, the end) goes through
// FIDOMSGGETVIEW. The same lines, the same more, the same position after each. No other call of
// the reader's functions may come between its making and its end, when it hands the position back.
class TextLineCursor {
 public:
  TextLineCursor(LineReader& reader, File& stream, size_t capacity);
  ~TextLineCursor() { finish(); }
  TextLineCursor(const TextLineCursor&) = delete;
  TextLineCursor& operator=(const TextLineCursor&) = delete;

  // As FIDOMSGGETVIEW(line, capacity, stream, more).
  int next(std::string_view& line, bool& more) {
    for (;;) {
      if (ends_ != 0) [[likely]] {
        const char* const end = block_ + __builtin_ctzll(ends_);
        const auto length = static_cast<size_t>(end - at_);
        if (length > capacity_) break;  // a piece of a long line
        // Near the end of the held bytes the reader decides (it reads on to see the end whole).
        const detail::LineStop stop = detail::lineStop(end, static_cast<size_t>(end_ - end), false);
        if (stop.length == 0) break;
        line = std::string_view(at_, length);
        more = stop.more;
        at_ = end + stop.length;
        dropEndsBefore();
        return 1;
      }
      // The next 64 bytes, while they are held and within a line's capacity.
      if (static_cast<size_t>(end_ - block_) < 2 * kBlock ||
          static_cast<size_t>(block_ + 2 * kBlock - at_) > capacity_)
        break;
      block_ += kBlock;
      ends_ = endsIn(block_);
      if (at_ > block_) dropEndsBefore();  // the LF or NUL of a line end at the block's edge
    }
    return slow(line, more);
  }

 private:
  static constexpr size_t kBlock = 64;
  // Forgets the line ends in block_ before at_.
  void dropEndsBefore() {
    const auto off = static_cast<size_t>(at_ - block_);
    ends_ = off >= kBlock ? 0 : ends_ & (~std::uint64_t{0} << off);
  }
  // A bit for each CR, LF or NUL among the 64 bytes at p.
  static std::uint64_t endsIn(const char* p) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)), _mm_cmpeq_epi8(bytes, zero))));
      bits |= static_cast<std::uint64_t>(mask) << (16 * k);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (size_t k = 0; k < kBlock; ++k)
      if (p[k] == '\r' || p[k] == '\n' || p[k] == '\0') bits |= std::uint64_t{1} << k;
    return bits;
#endif
  }
  int slow(std::string_view& line, bool& more);
  void sync();    // takes the reader's position and held bytes
  void finish();  // gives the reader its position

  LineReader& reader_;
  File& stream_;
  size_t capacity_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  const char* block_ = nullptr;  // the 64 bytes whose line ends are in ends_
  std::uint64_t ends_ = 0;       // the line ends in block_ at or behind at_, a bit each
};

// The bytes at the reader's position up to the next NUL, when it lies within the next limit + 1
// bytes and the file holds them: text views the reader's buffer (valid until the next call of any
// of the reader's functions) and the reader stands behind the NUL, as after the text's last line.
// Reads ahead at most once. false, the reader at the same position, when the text is longer or
// the end of the file ends it: FIDOMSGGETVIEW's lines then tell what there is. A text of at most
// capacity bytes has no line that would come in pieces.
bool takeHeldText(LineReader& reader, std::string_view& text, size_t limit, File& stream);
// FIDOMSGGETVIEW's rule over a text already in memory: takes the next line (or piece) from the
// front of rest into line, which views rest's bytes. Returns 1 or 0 as FIDOMSGGETVIEW does, the
// end of rest standing for the end of the file.
int nextTextLine(std::string_view& rest, std::string_view& line, size_t capacity, bool& more);
// The bytes at the reader's position up to the next NUL, as many as are held at a time: piece
// views the reader's buffer (valid until the next call of any of the reader's functions); ended
// when the NUL (taken, not in piece) or the end of the file came. Returns 0 when nothing was left.
// Header fields are read so: their line ends are bytes of the field.
int FIDOMSGGETZPIECE(LineReader& reader, std::string_view& piece, File& stream, bool& ended);
// Takes up to n raw bytes (record headers between texts) at the reader's position into out and
// moves behind them; returns how many there were (fewer only at the end of the file).
size_t FIDOMSGGETBYTES(LineReader& reader, void* out, size_t n, File& stream);
// Restarts the reader at offset (origin 0 from the start of the file, 1 from the
// stream's own current position, File::tell()). The File is positioned at offset too. Bytes read
// ahead that are still the file's (no write through this File since) are kept, so seeking back and
// forth within a packet costs no reading.
void FIDOMSGGETSTRSEEK(LineReader& reader, File& stream, std::int64_t offset, int origin);
// The file offset of the next byte FIDOMSGGETSTR will deliver.
inline std::int64_t FIDOMSGGETSTRTELL(const LineReader& reader) {
  return reader.base + static_cast<std::int64_t>(reader.start);
}

}  // namespace toolkit
