#pragma once
// Charsets: message bytes are decoded only when drawn or exported. Names as in FTS-5003 CHRS
// kludges ("CP866", "UTF-8", "IBMPC" with a CODEPAGE kludge, "LATIN-1", "FIDO7", ...).
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace toolkit {

// A charset id; kDefaultCharset stands for the run's default (CP437, or CORVINA_CHARSET).
using CharsetId = std::uint16_t;  // ids from 192 on: CHRS names no table has
inline constexpr CharsetId kDefaultCharset = 0;
inline constexpr CharsetId kCharsetCp437 = 1, kCharsetCp850 = 2, kCharsetCp866 = 3, kCharsetCp1251 = 4,
                           kCharsetCp1252 = 5, kCharsetKoi8r = 6, kCharsetLatin1 = 7, kCharsetIso88595 = 8,
                           kCharsetUtf8 = 9, kCharsetAscii = 10, kCharsetCp852 = 11, kCharsetCp862 = 12,
                           kCharsetCp865 = 13, kCharsetCp1250 = 14, kCharsetLatin2 = 15, kCharsetLatin9 = 16,
                           kCharsetKoi8u = 17, kCharsetCp848 = 18, kCharsetMac = 19, kCharsetCp932 = 20;

// The charset of a CHRS kludge value ("CP866 2": the level is ignored) and, for IBMPC or no CHRS
// at all (an empty value), of the CODEPAGE kludge value (may be empty). An unknown name gives an id
// that decodes as the default and remembers the name (unknownCharsetName); an empty value without
// a known code page gives kDefaultCharset.
CharsetId charsetFromKludge(std::string_view chrsValue, std::string_view codepageValue = {});
// The CHRS name an id from charsetFromKludge stands for when that name was not known; empty for
// every other id.
std::string_view unknownCharsetName(CharsetId id);
// Forgets the unknown names met so far (their ids decode as the default, unnamed): room for as many
// again. For tests, whose run meets many made-up names; the views unknownCharsetName gave end.
void forgetUnknownCharsetNames();
// The charset named (e.g. "CP866"): the FTS-5003 names and their aliases first, then any charset
// iconv knows by that name (of one byte a character or more, keeping ASCII); none: kDefaultCharset.
CharsetId charsetByName(std::string_view name);
std::string_view charsetName(CharsetId id);
// Sets the default from the environment (CORVINA_CHARSET), else CP437. Called once at start;
// returns the variable's value when it names no charset known here (CP437 is used then), else empty.
[[nodiscard]] std::string initDefaultCharset();
void setDefaultCharset(CharsetId id);  // kDefaultCharset here means CP437
CharsetId defaultCharset();            // the charset kDefaultCharset stands for now (never 0)

// Decodes bytes to UTF-8; undefined bytes and broken UTF-8 give U+FFFD; control characters below
// 0x20 are kept as they are (the caller decides how to draw them).
std::string decodeToUtf8(std::string_view bytes, CharsetId id);
// A header field's bytes on one line: each line end in them (CR, CR LF or LF) becomes one blank.
std::string oneLine(std::string_view bytes);
bool hasLineEnd(std::string_view bytes);
// A header field (a name, subject, area, date) as every view shows it and every search and
// selection compares it: decoded, each line end one blank, every other control character (a tab
// too) U+FFFD.
std::string fieldText(std::string_view bytes, CharsetId id);
void appendDecoded(std::string& utf8, std::string_view bytes, CharsetId id);
namespace detail {
// The iconv decoding of appendDecoded with output room given piece bytes at a time (tests split a
// conversion at every boundary with it).
void appendFromIconvInPieces(std::string& out, std::string_view bytes, const char* iconvName, size_t piece);
}  // namespace detail
// The UTF-8 of each byte from 0x80 on of a single-byte charset (what appendDecoded gives for it),
// made once per charset and run: bytes[0..length).
struct Utf8Char {
  char bytes[3];
  std::uint8_t length;
};
using UpperUtf8 = std::array<Utf8Char, 128>;
// The table of id's upper half; null for UTF-8 and the charsets decoded by iconv.
const UpperUtf8* singleByteTable(CharsetId id);
// The same when none of its characters is a C1 control (U+0080..U+009F), which a writer must
// replace: its runs of upper-half bytes can go straight through putUpperRun. Null otherwise.
const UpperUtf8* c1FreeTable(CharsetId id);
// The UTF-8 of the run of bytes from 0x80 on at the start of the n bytes at p, through table, put
// at out (which moves behind it; four-byte stores: the room must hold one byte more than the
// result); the bytes taken. Runs are found sixteen bytes at a time: words of Cyrillic text are
// runs of several bytes.
inline size_t putUpperRun(const char* p, size_t n, const UpperUtf8& table, char*& out) {
  size_t run = 0;
#if defined(__SSE2__)
  while (run + 16 <= n) {
    const unsigned high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run))));
    if (high != 0xFFFFu) {
      run += static_cast<size_t>(__builtin_ctz(~high));
      break;
    }
    run += 16;
  }
  if (run + 16 > n)
#endif
    while (run < n && static_cast<unsigned char>(p[run]) >= 0x80) ++run;
  char* o = out;
  for (size_t i = 0; i < run; ++i) {
    const Utf8Char& c = table[static_cast<unsigned char>(p[i]) - 0x80];
    std::memcpy(o, &c, 4);
    o += c.length;
  }
  out = o;
  return run;
}
// The number of printable ASCII bytes (0x20..0x7E) at the start of bytes: text that every charset
// keeping ASCII decodes to itself, with no control to replace and no tab to expand.
size_t printableAsciiRun(std::string_view bytes);
// Copies bytes to out when they are all printable ASCII (as printableAsciiRun tells) and returns
// true; false, out's first bytes.size() bytes undefined, otherwise. Inline and without a call to the
// library: the listing and the export copy every header field of every message this way, and most
// are shorter than sixteen bytes.
// Whether any of eight bytes is outside 0x20..0x7E: a high bit, a byte below 0x20, a DEL each set
// the high bit of some byte (exact for "any").
inline bool hasNonPrintableAscii(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const std::uint64_t del = w ^ (kOnes * 0x7F);
  return ((w | ((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHigh) != 0;
}
inline bool copyPrintableAscii(char* out, std::string_view bytes) {
  const char* const p = bytes.data();
  const size_t n = bytes.size();
  const auto bad = hasNonPrintableAscii;
  if (n >= 8) {
    std::uint64_t w;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (bad(w)) return false;
      std::memcpy(out + i, &w, 8);
    }
    if (i < n) {  // the last eight bytes, over some already copied
      std::memcpy(&w, p + n - 8, 8);
      if (bad(w)) return false;
      std::memcpy(out + n - 8, &w, 8);
    }
    return true;
  }
  if (n >= 4) {  // the first four and the last four, overlapping
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if (bad(a | (static_cast<std::uint64_t>(b) << 32))) return false;
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i] - 0x20) >= 0x5F) return false;
    out[i] = p[i];
  }
  return true;
}
// Whether decoding gives every ASCII byte as it stands (true for all but the multi-byte charsets
// decoded by iconv, whose bytes below 0x80 may stand for other characters).
bool keepsAscii(CharsetId id);

// The charset archive member names are decoded with when they are not UTF-8 (ZIP names without
// the UTF-8 flag, ARJ and LHA names): kDefaultCharset, the run's default, until set.
void setArchiveNameCharset(CharsetId id);
CharsetId archiveNameCharset();

// Whether the charset has a byte (or, for UTF-8, a sequence) for the character.
bool canEncode(char32_t ch, CharsetId id);
// UTF-8 text encoded in the charset; a character it cannot hold (or broken UTF-8) gives
// `missing` and makes the result's second part false.
struct Encoded {
  std::string bytes;
  bool whole = true;
};
Encoded encodeFromUtf8(std::string_view utf8, CharsetId id, char missing = '?');
// The bytes of a stored field after editing its decoded text: left as it was shown, the old bytes
// are kept exactly (a byte shown as U+FFFD is not lost); else the text encoded, cut to maxBytes
// without splitting a character.
std::string editedBytes(std::string_view text, std::string_view shownBefore, std::string_view before,
                        CharsetId id, size_t maxBytes);

}  // namespace toolkit
