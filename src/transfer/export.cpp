// The text export: messages as a UTF-8 text file (LF line ends), formatted as corvina --export
// (app/export.cpp) writes them too.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fido/store.h"
#include "fido/readers.h"
#include "toolkit/charset.h"
#include "toolkit/columns.h"
#include "toolkit/files.h"
#include "toolkit/msgtext.h"
#include "toolkit/reporter.h"
#include "toolkit/room.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer/commands.h"
#include "transfer/export.h"
#include "transfer/internal.h"

namespace transfer {

using detail::selected;
using detail::shortPath;

namespace {

constexpr std::string_view kLine = "─";  // the separator's and the rule's character
constexpr size_t kWidth = 79;

// The longest rule, built once: a rule is one append, not one per character.
const std::string& fullRule() {
  static const std::string rule = [] {
    std::string r;
    for (size_t i = 0; i < kWidth; ++i) r += kLine;
    return r;
  }();
  return rule;
}

void appendLine(std::string& out, size_t count) {
  const std::string& rule = fullRule();
  for (; count > kWidth; count -= kWidth) out += rule;
  out.append(rule, 0, count * kLine.size());
}

}  // namespace

int readEntryText(fido::MessageEntry& entry, std::string& text, fido::SourceAccess access) {
  bool cutShort = false;  // a packet's text shorter than listed is exported as it is now
  return fido::state().store().readText(fido::state(), entry, text, access, cutShort);
}

namespace {

// The bytes at p that come out of the decoding, the tab expansion and the control replacement as
// they went in (in a charset that keeps ASCII): most lines of most texts are made of nothing else.
size_t printableRun(const char* p, size_t n) {
  return toolkit::printableAsciiRun(std::string_view(p, n));
}

// The index of the first CR or LF among the n bytes at p, n when there is none.
size_t lineEnd(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
  return i;
}

bool cleaningByte(unsigned char u) {
  return u < 0x20 || u == 0x7F || u == 0xC2;
}

// Whether UTF-8 text would come out of expandTabs and appendWithoutControls unchanged: no control
// (tab included), no DEL, no lead byte of a C1 control.
bool needsNoCleaning(std::string_view utf8) {
  const char* p = utf8.data();
  const size_t n = utf8.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), minus = _mm_set1_epi8(-1);
  const __m128i del = _mm_set1_epi8(0x7F), c1 = _mm_set1_epi8(static_cast<char>(0xC2));
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(bytes, minus), _mm_cmplt_epi8(bytes, space));
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(bytes, del), _mm_cmpeq_epi8(bytes, c1));
    if (_mm_movemask_epi8(_mm_or_si128(control, other)) != 0) return false;
  }
#endif
  for (; i < n; ++i)
    if (cleaningByte(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// A header field decoded on one line with its controls replaced.
std::string decodedField(std::string_view bytes, toolkit::CharsetId cs, bool keepsAscii) {
  if (keepsAscii && printableRun(bytes.data(), bytes.size()) == bytes.size()) return std::string(bytes);
  return toolkit::fieldText(bytes, cs);
}

// toolkit::fitColumns, without its scan for text of printable ASCII (a column a byte).
void appendFitted(std::string& out, std::string_view utf8, size_t width) {
  if (printableRun(utf8.data(), utf8.size()) == utf8.size()) {
    const size_t n = std::min(utf8.size(), width);
    out.append(utf8.data(), n);
    out.append(width - n, ' ');
  } else {
    out += toolkit::fitColumns(utf8, width);
  }
}

void appendNumber(std::string& out, std::int16_t value) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint16_t>(value)).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

// The form of toolkit::FIDOADDR2STR ("z:n/f", ".p" when not 0, "@domain") without a format call.
void appendAddress(std::string& out, const toolkit::FidoAddress& a) {
  appendNumber(out, a.zone);
  out += ':';
  appendNumber(out, a.net);
  out += '/';
  appendNumber(out, a.node);
  if (a.point != 0) {
    out += '.';
    appendNumber(out, a.point);
  }
  if (!a.domain.empty()) {
    out += '@';
    out += a.domain;
  }
}

// The writers of appendPlainHeader: each puts its bytes at o and returns the end.
char* put(char* o, std::string_view bytes) {
  std::memcpy(o, bytes.data(), bytes.size());
  return o + bytes.size();
}

char* putNumber(char* o, std::int16_t value) {
  return toolkit::putDecimal16(o, static_cast<std::uint16_t>(value));
}

// As appendAddress.
char* putAddress(char* o, const toolkit::FidoAddress& a) {
  o = putNumber(o, a.zone);
  *o++ = ':';
  o = putNumber(o, a.net);
  *o++ = '/';
  o = putNumber(o, a.node);
  if (a.point != 0) {
    *o++ = '.';
    o = putNumber(o, a.point);
  }
  if (!a.domain.empty()) {
    *o++ = '@';
    o = put(o, a.domain);
  }
  return o;
}

// As appendFitted for printable ASCII: cut at width, or filled with blanks to it.
char* putFitted(char* o, std::string_view ascii, size_t width) {
  const size_t n = std::min(ascii.size(), width);
  o = put(o, ascii.substr(0, n));
  std::memset(o, ' ', width - n);
  return o + (width - n);
}

using toolkit::Room;

// The header appendExport writes, for a message whose fields are all printable ASCII in a charset
// that keeps ASCII (nothing to decode, replace or measure): written at once through a pointer.
// False, nothing written, for any other message.
bool appendPlainHeader(Room& out, const fido::MessageEntry& e) {
  const std::string_view area = e.hasArea ? std::string_view(e.area) : std::string_view("Netmail");
  const auto plain = [](std::string_view bytes) {
    return printableRun(bytes.data(), bytes.size()) == bytes.size();
  };
  constexpr size_t kDomainRoom = 32;  // longer domains (none that a reader takes) go the general way
  if (!plain(area) || !plain(e.fromName) || !plain(e.toName) || !plain(e.subject) || !plain(e.dateTime) ||
      e.orig.domain.size() > kDomainRoom || e.dest.domain.size() > kDomainRoom || !plain(e.orig.domain) ||
      !plain(e.dest.domain))
    return false;
  const std::string& rule = fullRule();
  const size_t start = out.size();
  out.resize(start + area.size() + e.fromName.size() + e.toName.size() + e.subject.size() +
             e.dateTime.size() + 2 * rule.size() + 256);
  char* o = out.data() + start;
  o = put(o, kLine);
  *o++ = ' ';
  o = put(o, area);
  *o++ = ' ';
  if (const size_t used = 3 + area.size(); used < kWidth)
    o = put(o, std::string_view(rule).substr(0, (kWidth - used) * kLine.size()));
  o = put(o, "\n From : ");
  o = putFitted(o, e.fromName, 36);
  char address[5 * 6 + kDomainRoom + 4];
  o = putFitted(o, std::string_view(address, static_cast<size_t>(putAddress(address, e.orig) - address)), 15);
  *o++ = ' ';
  o = put(o, e.dateTime);
  o = put(o, "\n To   : ");
  o = putFitted(o, e.toName, 36);
  o = putFitted(o, std::string_view(address, static_cast<size_t>(putAddress(address, e.dest) - address)), 20);
  o = put(o, "\n Subj : ");
  o = put(o, e.subject);
  *o++ = '\n';
  o = put(o, rule);
  *o++ = '\n';
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

// One text line, decoded, its controls replaced and its tabs expanded; column: where the line
// starts (1 behind the '@' of a kludge's SOH). decoded: the caller's scratch, reused line by line.
void appendTextLine(Room& out, std::string& decoded, std::string_view line, toolkit::CharsetId cs, size_t column) {
  // Decoded first: when the result has nothing to expand or replace it is final.
  decoded.clear();
  toolkit::appendDecoded(decoded, line, cs);
  if (needsNoCleaning(decoded)) {
    out += decoded;
    return;
  }
  // Tabs go to the next multiple of 8 columns, counted with the controls as they are shown.
  out += toolkit::expandTabs(toolkit::withoutControls(decoded, "\t"), column);
}

// The length of a line end at p[i] (CR, LF, or CR LF counted once) in the n bytes at p.
size_t lineEndLength(const char* p, size_t i, size_t n) {
  return i + 1 < n && p[i] == '\r' && p[i + 1] == '\n' ? 2 : 1;
}

// The text's lines in a charset that does not keep ASCII: each decoded on its own.
[[gnu::noinline]] void appendDecodedLines(Room& out, std::string_view text, toolkit::CharsetId cs) {
  const char* const p = text.data();
  const size_t n = text.size();
  std::string decoded;
  for (size_t i = 0; i < n;) {
    size_t column = 0;
    if (p[i] == '\x01') {
      out += '@';
      ++i;
      column = 1;
    }
    const size_t end = i + lineEnd(p + i, n - i);
    appendTextLine(out, decoded, std::string_view(p + i, end - i), cs, column);
    out += '\n';
    i = end + lineEndLength(p, end, n);
  }
}

// Puts the run of upper-half bytes from p[j] on at w through table, up to the first C1 control
// (U+0080..U+009F, which needs replacing): false when one stopped it. j and w end behind what was put.
[[gnu::always_inline]] inline bool putUpperBytes(const toolkit::UpperUtf8& table, const char* p, size_t n,
                                                 size_t& j, char*& w) {
  for (; j < n && static_cast<unsigned char>(p[j]) >= 0x80; ++j) {
    const toolkit::Utf8Char& u = table[static_cast<unsigned char>(p[j]) - 0x80];
    if (u.bytes[0] == '\xC2' && static_cast<unsigned char>(u.bytes[1]) <= 0x9F) return false;
    std::memcpy(w, u.bytes, 3);
    w += u.length;
  }
  return true;
}

// Where appendTextLines stands in a text whose charset keeps ASCII, shared by its steps. The steps
// are inline: the positions stay in registers, as in one loop.
struct AsciiCopy {
  Room& out;
  const char* const p;
  const size_t n;
  // In a single-byte charset, its table of the upper half's UTF-8 (else null), and the same when
  // it holds no C1 controls: a run of upper-half bytes then needs no look at each character.
  const toolkit::UpperUtf8* const table;
  const toolkit::UpperUtf8* const c1Free;
  std::string& decoded;  // a line that needs cleaning, decoded (the message's scratch)
  size_t i = 0;          // the next byte of the text
  char* o = nullptr;     // the next byte of the output
  // The output has room for the rest of the text and a last LF, `expansion` bytes a byte: one
  // while only ASCII came, three (the longest UTF-8 of a table) from the first upper-half byte on.
  size_t expansion = 1;
  size_t start = 0;    // the current line's first byte in the text
  size_t lineOut = 0;  // and in the output

  void makeRoom(size_t used) {
    out.resize(used + expansion * (i < n ? n - i : 0) + 1);
    o = out.data() + used;
  }
  size_t used() const { return static_cast<size_t>(o - out.data()); }
};

// How the copy of a line through printable ASCII stopped.
enum class LineCopy {
  TextEnded,  // at the end of the text, behind a line end: no last LF to add
  RanOut,     // at the end of the text, inside its last line
  Unclean,    // at a byte that needs decoding or cleaning: the line goes the general way
};

#if defined(__SSE2__)
// In a block copied whole, the upper-half run that stopped it at k, when the room for three bytes
// a byte is made: put in here, the copy then going on behind it. false: the byte-wise way takes it.
[[gnu::always_inline]] inline bool putUpperRunInBlock(AsciiCopy& s, size_t k) {
  if (s.expansion != 3 || static_cast<unsigned char>(s.p[s.i + k]) < 0x80) return false;
  char* w = s.o + k;
  if (s.c1Free != nullptr) {
    s.i += k + toolkit::putUpperRun(s.p + s.i + k, s.n - s.i - k, *s.c1Free, w);
    s.o = w;
    return true;
  }
  size_t j = s.i + k;
  if (!putUpperBytes(*s.table, s.p, s.n, j, w)) return false;
  s.i = j;
  s.o = w;
  return true;
}

// Sixty-four bytes at a time, stored whole, with one mask of the bytes that are no printable
// ASCII. A CR alone is put right where it stands (an LF of the same length) and a SOH behind it as
// '@': the common line ends cost a few instructions. Any other byte stops the blocks.
[[gnu::always_inline]] inline void copyBlocksOf64(AsciiCopy& s) {
  const char* const p = s.p;
  const size_t n = s.n;
  while (s.i + 64 <= n) {
    // Plus one, the printable bytes 0x20..0x7E are 0x21..0x7F and all others below 0x21 as
    // signed bytes: one compare finds them.
    const __m128i one = _mm_set1_epi8(1), limit = _mm_set1_epi8(0x21);
    const auto badIn = [&](size_t q) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + s.i + 16 * q));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s.o + 16 * q), chunk);
      return static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(chunk, one), limit))))
             << (16 * q);
    };
    std::uint64_t bad = badIn(0) | badIn(1) | badIn(2) | badIn(3);
    size_t advance = 64;
    bool resumed = false;  // an upper-half run was put in: the next block starts behind it
    for (; bad != 0; bad &= bad - 1) {
      const auto k = static_cast<size_t>(__builtin_ctzll(bad));
      const size_t next = s.i + k + 1;
      // A byte other than a CR, a CR LF (one byte less) or a CR that ends the text: the bytes
      // from it on go the byte-wise way.
      if (p[s.i + k] != '\r' || next == n || p[next] == '\n') {
        advance = k;
        resumed = putUpperRunInBlock(s, k);
        break;
      }
      s.o[k] = '\n';
      s.start = next;
      if (p[next] == '\x01') {
        s.o[k + 1] = '@';
        ++s.start;
        if (k == 63) {
          advance = 65;  // the next block starts behind the SOH
          break;
        }
        bad &= ~(std::uint64_t{1} << (k + 1));
      }
      s.lineOut = s.used() + (s.start - s.i);
    }
    if (resumed) continue;
    if (advance == 65) s.lineOut = s.used() + 65;
    s.i += advance;
    s.o += advance;
    if (advance < 64) return;
  }
}

// Sixteen bytes at a time up to the first that is no printable ASCII.
[[gnu::always_inline]] inline void copyBlocksOf16(AsciiCopy& s) {
  const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
  for (; s.i + 16 <= s.n; s.i += 16, s.o += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.p + s.i));
    // Stored whole: the bytes behind a stop are written over later.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.o), chunk);
    const __m128i good = _mm_and_si128(_mm_cmpgt_epi8(chunk, below), _mm_cmplt_epi8(chunk, above));
    const unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(good)) & 0xFFFFu;
    if (bad != 0) {
      const auto k = static_cast<size_t>(__builtin_ctz(bad));
      s.i += k;
      s.o += k;
      return;
    }
  }
}
#endif

// The line end at s.i as an LF, and the next line begun (its SOH as '@'); false when the text
// ended with it.
[[gnu::always_inline]] inline bool takeLineEnd(AsciiCopy& s) {
  *s.o++ = '\n';
  s.i += lineEndLength(s.p, s.i, s.n);
  if (s.i == s.n) return false;
  if (s.p[s.i] == '\x01') {
    *s.o++ = '@';
    ++s.i;
  }
  s.start = s.i;
  s.lineOut = s.used();
  return true;
}

// Copies the line from s.i, and the lines behind it, as long as they hold only printable ASCII
// and, in a single-byte charset, upper-half bytes that need no replacing.
[[gnu::always_inline]] inline LineCopy copyPlainLines(AsciiCopy& s) {
  const char* const p = s.p;
  const size_t n = s.n;
  for (;;) {
#if defined(__SSE2__)
    copyBlocksOf64(s);
    copyBlocksOf16(s);
#endif
    while (s.i < n && static_cast<unsigned char>(p[s.i] - 0x20) < 0x5F) *s.o++ = p[s.i++];
    if (s.i == n) return LineCopy::RanOut;
    const auto c = static_cast<unsigned char>(p[s.i]);
    if (c == '\r' || c == '\n') {
      if (!takeLineEnd(s)) return LineCopy::TextEnded;
      continue;
    }
    if (s.table == nullptr || c < 0x80) return LineCopy::Unclean;
    if (s.expansion == 1) {
      s.expansion = 3;
      s.makeRoom(s.used());
    }
    // A run of upper-half bytes (a word); a C1 control would need replacing.
    if (s.c1Free != nullptr) {
      s.i += toolkit::putUpperRun(p + s.i, n - s.i, *s.c1Free, s.o);
      continue;
    }
    if (!putUpperBytes(*s.table, p, n, s.i, s.o)) return LineCopy::Unclean;
  }
}

// The line from s.start, which holds more than printable ASCII: decoded and cleaned on its own,
// in place of what the copy put of it.
[[gnu::always_inline]] inline void appendUncleanLine(AsciiCopy& s, toolkit::CharsetId cs) {
  const size_t end = s.i + lineEnd(s.p + s.i, s.n - s.i);
  s.out.resize(s.lineOut);
  const size_t column = s.start > 0 && s.p[s.start - 1] == '\x01' ? 1 : 0;  // behind the '@'
  appendTextLine(s.out, s.decoded, std::string_view(s.p + s.start, end - s.start), cs, column);
  s.out += '\n';
  s.i = end + lineEndLength(s.p, end, s.n);
  s.makeRoom(s.out.size());
}

// The text's lines, each behind an LF. A line ends at CR, CR LF or LF, counted once; a line end
// that ends the text ends its last line (it starts no empty one). A kludge's SOH shows as '@'.
void appendTextLines(Room& out, std::string_view text, toolkit::CharsetId cs, bool keepsAscii) {
  if (!keepsAscii) {
    appendDecodedLines(out, text, cs);
    return;
  }
  // Lines of printable ASCII are copied sixteen bytes at a time straight into the output, and in a
  // single-byte charset the upper-half bytes go in through the charset's table of their UTF-8.
  std::string decoded;
  AsciiCopy s{out, text.data(), text.size(), toolkit::singleByteTable(cs), toolkit::c1FreeTable(cs), decoded};
  s.makeRoom(out.size());
  while (s.i < s.n) {
    // A line starts at i; a line that ends in the bulk copy goes straight on to the next one.
    if (s.p[s.i] == '\x01') {
      *s.o++ = '@';
      ++s.i;
    }
    s.start = s.i;
    s.lineOut = s.used();
    const LineCopy copied = copyPlainLines(s);
    if (copied == LineCopy::TextEnded) break;
    if (copied == LineCopy::RanOut) {  // the last line, without a line end
      *s.o++ = '\n';
      break;
    }
    appendUncleanLine(s, cs);
  }
  out.resize(s.used());
}

}  // namespace

void appendExportHead(Room& out, const fido::MessageEntry& e) {
  const auto cs = e.charset;
  const bool keepsAscii = toolkit::keepsAscii(cs);
  if (keepsAscii && appendPlainHeader(out, e)) return;
  // No control character of a message reaches the file (or the terminal it is shown on) raw.
  const auto decode = [cs, keepsAscii](std::string_view bytes) {
    return decodedField(bytes, cs, keepsAscii);
  };
  std::string head;
  const std::string area = e.hasArea ? decode(e.area) : std::string("Netmail");
  head += kLine;
  head += ' ';
  head += area;
  head += ' ';
  const size_t used =
      3 + (printableRun(area.data(), area.size()) == area.size() ? area.size() : toolkit::textColumns(area));
  if (used < kWidth) appendLine(head, kWidth - used);
  head += "\n From : ";
  appendFitted(head, decode(e.fromName), 36);
  std::string address;
  appendAddress(address, e.orig);
  appendFitted(head, address, 15);
  head += ' ';
  head += decode(e.dateTime);
  head += "\n To   : ";
  appendFitted(head, decode(e.toName), 36);
  address.clear();
  appendAddress(address, e.dest);
  appendFitted(head, address, 20);
  head += "\n Subj : ";
  head += decode(e.subject);
  head += '\n';
  appendLine(head, kWidth);
  head += '\n';
  out += head;
}

void appendExportLines(Room& out, const fido::MessageEntry& e, std::string_view lines) {
  appendTextLines(out, lines, e.charset, toolkit::keepsAscii(e.charset));
}

void appendExport(Room& out, const fido::MessageEntry& e, std::string_view text) {
  appendExportHead(out, e);
  appendExportLines(out, e, text);
  out += '\n';
}

std::string formatExport(const fido::MessageEntry& e, std::string_view text) {
  Room out;
  appendExport(out, e, text);
  return std::string(out.data(), out.size());
}

int exportText(const std::string& targetGiven, int choice) {
  auto& st = fido::state();
  const std::string target = toolkit::resolveLink(targetGiven);
  const bool append = choice == kChoiceAppend;
  // An append, too, is made whole in the scratch file: the old text copied in (in the kernel),
  // the new behind it, then renamed over the target, which is the old file or the new one at every
  // moment. The target stays locked meanwhile.
  toolkit::File old;
  toolkit::File::Identity before;
  if (append) {
    old = toolkit::File::open(target, toolkit::OpenMode::ReadWrite);
    if (!old.isOpen()) {
      toolkit::reportError("%s", detail::withCause("Can't open file '%s'", targetGiven, errno).c_str());
      return toolkit::kOpenFailed;
    }
    if (!old.lockWrite()) {
      toolkit::reportError("%s\nIt is open in another program.",
                           toolkit::Status::openErrorText(shortPath(targetGiven)).c_str());
      return toolkit::kOpenFailed;
    }
    before = old.identity();
  }
  detail::Scratch scratch;
  if (!scratch.create(detail::directoryOf(target), targetGiven,
                      choice == kChoiceOverwrite ? "Can't overwrite file '%s'" : "Can't create file '%s'"))
    return toolkit::kOpenFailed;
  toolkit::File& out = scratch.file();
  bool ok = !append || out.appendFrom(old, 0, before.size);

  int result = toolkit::kOk;
  int count = 0;
  std::string text;
  for (size_t i = 0; ok && i < st.messageList.size(); ++i) {
    fido::MessageEntry& e = *st.messageList[i];
    if (!selected(e)) continue;
    showWriteProgress(count++);
    if ((result = readEntryText(e, text)) != toolkit::kOk) break;
    ok = out.write(formatExport(e, text));
  }
  showWriteProgress(-1);
  if (result != toolkit::kOk) return result;
  if (!ok) {
    scratch.reportWriteError();
    return toolkit::kWriteFault;
  }
  if (!append)
    return scratch.place(target, choice == kChoiceNew ? detail::Place::New : detail::Place::Replace);
  if (const int rc = scratch.finish(); rc != toolkit::kOk) return rc;
  if (!(toolkit::identityOf(target) == before)) {
    toolkit::reportError("The file '%s' was changed by another program; nothing was written.",
                         shortPath(targetGiven).c_str());
    return toolkit::kWriteFault;
  }
  return detail::placeFile(scratch.release(), target, detail::Place::ReplaceOwn, true).code();
}

}  // namespace transfer
