#include "toolkit/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolkit/strings.h"

namespace toolkit {

namespace {

// The number of ASCII bytes at the start of the n bytes at p, eight at a time: texts are mostly
// ASCII, and copying a run in one append costs far less than a byte at a time.
inline size_t asciiRun(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (const std::uint64_t high = word & 0x8080808080808080u; high != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<size_t>(std::countr_zero(high)) / 8;
      break;
    }
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// The upper halves of the single-byte code pages, from their published mappings; undefined
// positions hold U+FFFD. The lower half of every one of them is ASCII, control characters included.
// CP437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// CP866, bytes 0x80 to 0xFF.
constexpr char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// CP850, bytes 0x80 to 0xFF.
constexpr char16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// CP1251, bytes 0x80 to 0xFF.
constexpr char16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// KOI8-R, bytes 0x80 to 0xFF.
constexpr char16_t kKoi8r[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580, 0x2584,
    0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248, 0x2264, 0x2265,
    0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555,
    0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E, 0x255F, 0x2560, 0x2561, 0x0401,
    0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9, 0x044E,
    0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433, 0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C,
    0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437,
    0x0448, 0x044D, 0x0449, 0x0447, 0x044A, 0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422,
    0x0423, 0x0416, 0x0412, 0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

// CP1252, bytes 0x80 to 0xFF.
constexpr char16_t kCp1252[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// ISO8859-5, bytes 0x80 to 0xFF.
constexpr char16_t kIso88595[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406,
    0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x00AD, 0x040E, 0x040F, 0x0410, 0x0411, 0x0412, 0x0413,
    0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420,
    0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D,
    0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A,
    0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x2116, 0x0451, 0x0452, 0x0453, 0x0454,
    0x0455, 0x0456, 0x0457, 0x0458, 0x0459, 0x045A, 0x045B, 0x045C, 0x00A7, 0x045E, 0x045F,
};

// MAC (Mac OS Roman), bytes 0x80 to 0xFF, as Apple's current table has them: 0xC6 is U+2206 (the
// increment, once U+0394) and 0xF0 the Apple logo U+F8FF (a private-use character; once U+E01E).
// The C library's MACINTOSH keeps the old mapping of those two bytes, so the table is our own.
constexpr char16_t kMac[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

struct Charset {
  CharsetId id;
  std::string_view name;  // as written in a CHRS kludge
  const char16_t* upper;  // bytes 0x80-0xFF; nullptr for the charsets decoded by rule or by iconv
  const char* iconvName;  // the upper half is built from iconv's table (once, at first use)
  bool stream = false;    // more than one byte a character: iconv decodes the bytes as they come
};

constexpr Charset kCharsets[] = {
    {kCharsetCp437, "CP437", kCp437, nullptr},
    {kCharsetCp850, "CP850", kCp850, nullptr},
    {kCharsetCp866, "CP866", kCp866, nullptr},
    {kCharsetCp1251, "CP1251", kCp1251, nullptr},
    {kCharsetCp1252, "CP1252", kCp1252, nullptr},
    {kCharsetKoi8r, "KOI8-R", kKoi8r, nullptr},
    {kCharsetLatin1, "LATIN-1", nullptr, nullptr},
    {kCharsetIso88595, "ISO-8859-5", kIso88595, nullptr},
    {kCharsetUtf8, "UTF-8", nullptr, nullptr},
    {kCharsetAscii, "ASCII", nullptr, nullptr},
    {kCharsetCp852, "CP852", nullptr, "CP852"},
    {kCharsetCp862, "CP862", nullptr, "CP862"},
    {kCharsetCp865, "CP865", nullptr, "CP865"},
    {kCharsetCp1250, "CP1250", nullptr, "CP1250"},
    {kCharsetLatin2, "LATIN-2", nullptr, "ISO-8859-2"},
    {kCharsetLatin9, "LATIN-9", nullptr, "ISO-8859-15"},
    {kCharsetKoi8u, "KOI8-U", nullptr, "KOI8-U"},
    {kCharsetCp848, "CP848", nullptr, "IBM848"},
    {kCharsetMac, "MAC", kMac, nullptr},
    {kCharsetCp932, "CP932", nullptr, "CP932", true},
};

using UpperHalf = std::array<char16_t, 128>;

// Charsets that no table here has but iconv knows, made when their name is first met (a CHRS or
// CODEPAGE kludge, CORVINA_CHARSET, Setup) and kept for the run with ids of their own. A charset
// of one byte a character gets its table from iconv once; any other is decoded by iconv as its
// bytes come. Readers on worker threads may meet names at once: they are made under a lock and
// found by id without one.
constexpr CharsetId kFirstIconv = 64, kIconvSlots = 128;  // the ids of CHRS names unknown follow
struct IconvCharsets {
  std::mutex lock;
  std::deque<std::string> names;  // shown and given to iconv; deques: what is handed out stays
  std::deque<UpperHalf> tables;
  std::deque<Charset> charsets;
  std::unordered_set<std::string> refused;  // names iconv has no charset for (a packet repeats them)
  std::array<std::atomic<const Charset*>, kIconvSlots> byId{};
};
IconvCharsets& iconvCharsets() {
  static IconvCharsets all;
  return all;
}

const Charset* iconvCharset(CharsetId id) {
  if (id < kFirstIconv || id >= kFirstIconv + kIconvSlots) return nullptr;
  return iconvCharsets().byId[id - kFirstIconv].load(std::memory_order_acquire);
}

// Charsets of more than one byte a character, decoded by iconv as they come.
bool decodedByIconv(CharsetId id) {
  if (id == kCharsetCp932) return true;
  const Charset* c = iconvCharset(id);
  return c != nullptr && c->stream;
}

// The iconv conversions of one thread, one a charset (a conversion has state), opened at first
// use and closed when the thread ends. Names are the charsets' own, so they compare as pointers.
class ThreadConversions {
 public:
  ThreadConversions() = default;
  ThreadConversions(const ThreadConversions&) = delete;
  ThreadConversions& operator=(const ThreadConversions&) = delete;
  ~ThreadConversions() {
    for (const auto& [name, cd] : open_)
      if (cd != kNone) iconv_close(cd);
  }
  iconv_t toUtf8(const char* name) {
    for (const auto& [known, cd] : open_)
      if (known == name) return cd;
    return open_.emplace_back(name, iconv_open("UTF-8", name)).second;
  }
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

 private:
  std::vector<std::pair<const char*, iconv_t>> open_;
};

}  // namespace

namespace detail {

void appendFromIconvInPieces(std::string& out, std::string_view bytes, const char* name, size_t piece) {
  thread_local ThreadConversions conversions;
  const iconv_t cd = conversions.toUtf8(name);
  if (cd == ThreadConversions::kNone) {
    for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
    return;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv's input is not const, but it only reads it.
  char* inp = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t at = out.size();  // what is written; out is longer while room is lent to iconv
  size_t room = std::max<size_t>(piece, 1);
  while (inLeft > 0) {
    out.resize(at + room);
    char* const start = out.data() + at;
    char* outp = start;
    size_t outLeft = room;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Read before anything else runs: a later allocation may set errno (ENOMEM after a failed
    // mmap that malloc then got round), and a full buffer must not be taken for a bad byte.
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    at += static_cast<size_t>(outp - start);
    if (error == E2BIG) {
      if (outp == start) room *= 2;  // not even one character fitted
      continue;
    }
    if (error != 0) {  // a byte that starts no character, or a character cut short
      out.resize(at);
      out += "\xEF\xBF\xBD";
      at = out.size();
      ++inp;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(at);
}

}  // namespace detail

namespace {

// A multi-byte charset decoded by iconv; a byte it cannot take gives U+FFFD and decoding goes on
// behind it. Room for the whole result at once for a line, in pieces of 64 KiB for a long text.
void appendFromIconv(std::string& out, std::string_view bytes, const char* name) {
  detail::appendFromIconvInPieces(out, bytes, name, std::min<size_t>(3 * bytes.size() + 16, 64 * 1024));
}

// How iconv decodes each byte alone (iconv's name): the upper half of a code page, U+FFFD where
// iconv refuses a byte; whether the bytes below 0x80 are ASCII, and whether some byte starts a
// longer character (or stands for more than one). Nothing when iconv has no such charset.
struct IconvProbe {
  UpperHalf upper;
  bool asciiKept = true;
  bool multiByte = false;
};
std::optional<IconvProbe> probeIconv(const char* name) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  IconvProbe probe;
  probe.upper.fill(0xFFFD);
  for (int b = 0; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[16] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    if (error == 0) iconv(cd, nullptr, nullptr, &outp, &outLeft);  // what a composing decoder holds back
    const size_t got = (sizeof out - outLeft) / 4;
    const char32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    if (b < 0x80) {
      if (error != 0 || got != 1 || cp != static_cast<char32_t>(b)) probe.asciiKept = false;
    } else if (error == EINVAL || (error == 0 && (got != 1 || cp > 0xFFFF))) {
      probe.multiByte = true;
    } else if (error == 0) {
      probe.upper[static_cast<size_t>(b - 0x80)] = static_cast<char16_t>(cp);
    }
  }
  iconv_close(cd);
  return probe;
}

// The upper half of a code page as iconv decodes it; a byte iconv rejects (or a code page it does
// not have) gives U+FFFD.
UpperHalf tableFromIconv(const char* name) {
  if (const std::optional<IconvProbe> probe = probeIconv(name)) return probe->upper;
  UpperHalf t;
  t.fill(0xFFFD);
  return t;
}

// The tables iconv gives, built on first use and kept for the run (one per charset id).
const char16_t* builtTable(const Charset& c) {
  static const std::vector<UpperHalf> tables = [] {
    std::vector<UpperHalf> v(256);
    for (const Charset& k : kCharsets)
      if (k.iconvName != nullptr && !decodedByIconv(k.id)) v[k.id] = tableFromIconv(k.iconvName);
    return v;
  }();
  return tables[c.id].data();
}

const char16_t* upperHalf(const Charset& c) {
  if (c.upper != nullptr) return c.upper;
  if (c.iconvName != nullptr && !decodedByIconv(c.id)) return builtTable(c);
  return nullptr;
}

std::string capitals(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The charset iconv has under iconvName, made once with an id of its own and shown as name; the
// default when iconv has none, when its bytes below 0x80 are not ASCII (the kludges, the lines and
// the quotes of a message are read as ASCII), or when the ids are used up.
CharsetId iconvCharsetId(std::string_view name, std::string_view iconvName) {
  // A name, not a path or iconv's "//" suffixes.
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':' || c == '+';
  };
  if (iconvName.empty() || iconvName.size() > 32 || !std::all_of(iconvName.begin(), iconvName.end(), plain))
    return kDefaultCharset;
  std::string key = capitals(iconvName);
  IconvCharsets& all = iconvCharsets();
  std::lock_guard lock(all.lock);
  for (const Charset& c : all.charsets)
    if (c.iconvName == key) return c.id;
  if (all.refused.contains(key) || all.charsets.size() >= kIconvSlots) return kDefaultCharset;
  const std::optional<IconvProbe> probe = probeIconv(key.c_str());
  if (!probe || !probe->asciiKept) {
    if (all.refused.size() < 4096) all.refused.insert(std::move(key));
    return kDefaultCharset;
  }
  all.names.push_back(capitals(name));
  all.names.push_back(std::move(key));
  const std::string& shown = all.names[all.names.size() - 2];
  const char16_t* upper = nullptr;
  if (!probe->multiByte) upper = all.tables.emplace_back(probe->upper).data();
  const auto id = static_cast<CharsetId>(kFirstIconv + all.charsets.size());
  const Charset& made =
      all.charsets.emplace_back(Charset{id, shown, upper, all.names.back().c_str(), probe->multiByte});
  all.byId[id - kFirstIconv].store(&made, std::memory_order_release);
  return id;
}

// CHRS names that no table has, given ids of their own (decoded as the default) so the viewer
// can say which name it did not know. Damaged packets carry many (every changed byte of a name
// makes another), so there are ids for tens of thousands, found by a hash rather than a walk.
// Readers on worker threads may meet new names at once: the names are kept under a lock, in a
// deque so that a name handed out stays where it is.
constexpr CharsetId kFirstUnknown = 192;
std::mutex unknownLock;
struct UnknownNames {
  std::deque<std::string> names;                   // as met, cut to 32 bytes; id kFirstUnknown + index
  std::unordered_map<std::string, CharsetId> ids;  // by the name in capitals
};
UnknownNames& unknownNames() {
  static UnknownNames names;
  return names;
}

CharsetId unknownId(std::string_view name) {
  name = name.substr(0, 32);  // as kept: a longer name looked up whole would take a new id each time
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::lock_guard lock(unknownLock);
  auto& [names, ids] = unknownNames();
  if (const auto known = ids.find(key); known != ids.end()) return known->second;
  if (names.size() >= std::numeric_limits<CharsetId>::max() - kFirstUnknown) return kDefaultCharset;  // no room: unnamed
  const auto id = static_cast<CharsetId>(kFirstUnknown + names.size());
  names.emplace_back(name);
  ids.emplace(std::move(key), id);
  return id;
}

// Other names met in CHRS kludges and in the environment. FIDO7 and +7_FIDO name the Russian
// alternative code page, which is CP866; ALT is its common short name.
struct Alias {
  std::string_view name;
  CharsetId id;
};
constexpr Alias kAliases[] = {
    {"IBMPC", kCharsetCp437},         {"IBM437", kCharsetCp437},        {"IBM850", kCharsetCp850},
    {"IBM866", kCharsetCp866},        {"FIDO7", kCharsetCp866},         {"+7_FIDO", kCharsetCp866},
    {"ALT", kCharsetCp866},           {"WINDOWS-1251", kCharsetCp1251}, {"WIN1251", kCharsetCp1251},
    {"WINDOWS-1252", kCharsetCp1252}, {"KOI8", kCharsetKoi8r},          {"ISO-8859-1", kCharsetLatin1},
    {"LATIN1", kCharsetLatin1},       {"ISO8859-1", kCharsetLatin1},    {"ISO8859-5", kCharsetIso88595},
    {"UTF8", kCharsetUtf8},           {"US-ASCII", kCharsetAscii},      {"IBM852", kCharsetCp852},
    {"IBM862", kCharsetCp862},        {"IBM865", kCharsetCp865},        {"WINDOWS-1250", kCharsetCp1250},
    {"ISO-8859-2", kCharsetLatin2},   {"ISO8859-2", kCharsetLatin2},    {"LATIN2", kCharsetLatin2},
    {"ISO-8859-15", kCharsetLatin9},  {"ISO8859-15", kCharsetLatin9},   {"LATIN9", kCharsetLatin9},
    {"KOI8U", kCharsetKoi8u},         {"IBM848", kCharsetCp848},        {"MACINTOSH", kCharsetMac},
    {"SHIFT_JIS", kCharsetCp932},     {"SJIS", kCharsetCp932},          {"WINDOWS-31J", kCharsetCp932},
    {"CP10000", kCharsetMac},
};

CharsetId currentDefault = kCharsetCp437;
CharsetId archiveNames = kDefaultCharset;

// The charset of an id; the default stands in for kDefaultCharset and for unknown names.
const Charset* find(CharsetId id) {
  for (int pass = 0; pass < 2; ++pass) {
    if (id == kDefaultCharset) id = currentDefault;
    if (const Charset* made = iconvCharset(id)) return made;
    for (const Charset& c : kCharsets) {
      if (c.id == id) return &c;
    }
    id = currentDefault;
  }
  return &kCharsets[0];
}

void appendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Tolerant UTF-8: every ill-formed sequence (stray continuation, overlong form, surrogate, above
// U+10FFFF, cut short) gives one U+FFFD for its longest valid-looking prefix, and decoding goes on.
void appendUtf8(std::string& out, std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    if (const size_t run = asciiRun(bytes.data() + i, n - i); run > 0) {
      out.append(bytes.data() + i, run);
      if ((i += run) == n) break;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      appendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < length && i + j < n; ++j) {
      const auto c = static_cast<unsigned char>(bytes[i + j]);
      if (c < (j == 1 ? low : 0x80) || c > (j == 1 ? high : 0xBF)) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (j == length) {
      appendCodePoint(out, cp);
    } else {
      appendCodePoint(out, kReplacement);
    }
    i += j;
  }
}

}  // namespace

CharsetId charsetByName(std::string_view name) {
  name = STRSKIPSPACE(name);
  for (const Charset& c : kCharsets) {
    if (equalNoCase(c.name, name)) return c.id;
  }
  for (const Alias& a : kAliases) {
    if (equalNoCase(a.name, name)) return a.id;
  }
  // The FTS-5003 names first: iconv spells LATIN-n without the hyphen. Then whatever iconv knows.
  if (name.size() > 6 && equalNoCase(name.substr(0, 6), "LATIN-"))
    return iconvCharsetId(name, "LATIN" + std::string(name.substr(6)));
  return iconvCharsetId(name, name);
}

CharsetId charsetFromKludge(std::string_view chrsValue, std::string_view codepageValue) {
  std::string name;
  (void)STRGETWORD(chrsValue, name, 64);  // the level number behind the name is ignored
  if (name.empty()) {
    // CODEPAGE without CHRS names the code page on its own.
    std::string page;
    (void)STRGETWORD(codepageValue, page, 16);
    const long number = parseLong(page);
    return number > 0 ? charsetByName(format("CP%ld", number)) : kDefaultCharset;
  }
  if (equalNoCase(name, "IBMPC")) {
    std::string page;
    (void)STRGETWORD(codepageValue, page, 16);
    const long number = parseLong(page);
    if (number > 0) {
      const CharsetId id = charsetByName(format("CP%ld", number));
      if (id != kDefaultCharset) return id;
    }
    return kCharsetCp437;
  }
  const CharsetId id = charsetByName(name);
  return id != kDefaultCharset ? id : unknownId(name);
}

void forgetUnknownCharsetNames() {
  std::lock_guard lock(unknownLock);
  unknownNames().names.clear();
  unknownNames().ids.clear();
}

std::string_view unknownCharsetName(CharsetId id) {
  std::lock_guard lock(unknownLock);
  const auto& names = unknownNames().names;
  if (id < kFirstUnknown || id - kFirstUnknown >= static_cast<int>(names.size())) return {};
  return names[id - kFirstUnknown];
}

std::string_view charsetName(CharsetId id) {
  return find(id)->name;
}

void setDefaultCharset(CharsetId id) {
  currentDefault = (id == kDefaultCharset) ? kCharsetCp437 : find(id)->id;
}

CharsetId defaultCharset() {
  return currentDefault;
}

std::string initDefaultCharset() {
  const char* value = std::getenv("CORVINA_CHARSET");
  const CharsetId id = value != nullptr ? charsetByName(value) : kDefaultCharset;
  setDefaultCharset(id);
  if (id == kDefaultCharset && value != nullptr && !STRSKIPSPACE(value).empty()) return value;
  return {};
}

namespace {

// Whether a charset's table has no C1 control, set before its table is published.
std::array<bool, 256> c1Free{};

// Built on first use, by whichever thread asks first; read without a lock once built.
const UpperUtf8& upperUtf8(const Charset& charset, const char16_t* upper) {
  static std::array<std::atomic<const UpperUtf8*>, 256> built{};
  if (const UpperUtf8* ready = built[charset.id].load(std::memory_order_acquire)) return *ready;
  static std::mutex building;
  std::lock_guard lock(building);
  static std::array<std::unique_ptr<UpperUtf8>, 256> tables;
  std::unique_ptr<UpperUtf8>& table = tables[charset.id];
  if (!table) {
    table = std::make_unique<UpperUtf8>();
    for (int b = 0; b < 128; ++b) {
      // As decoded one by one: the code page's table, LATIN-1 itself, else (ASCII) U+FFFD.
      const char32_t cp = upper != nullptr               ? upper[b]
                          : charset.id == kCharsetLatin1 ? static_cast<char32_t>(0x80 + b)
                                                         : kReplacement;
      std::string encoded;
      appendCodePoint(encoded, cp);
      Utf8Char& c = (*table)[static_cast<size_t>(b)];
      c = Utf8Char{};
      std::memcpy(c.bytes, encoded.data(), encoded.size());
      c.length = static_cast<std::uint8_t>(encoded.size());
    }
    c1Free[charset.id] = std::none_of(table->begin(), table->end(), [](const Utf8Char& c) {
      return c.bytes[0] == '\xC2' && static_cast<unsigned char>(c.bytes[1]) <= 0x9F;
    });
  }
  built[charset.id].store(table.get(), std::memory_order_release);
  return *table;
}

}  // namespace

const UpperUtf8* singleByteTable(CharsetId id) {
  const Charset* charset = find(id);
  if (decodedByIconv(charset->id) || charset->id == kCharsetUtf8) return nullptr;
  return &upperUtf8(*charset, upperHalf(*charset));
}

const UpperUtf8* c1FreeTable(CharsetId id) {
  const Charset* charset = find(id);
  if (decodedByIconv(charset->id) || charset->id == kCharsetUtf8) return nullptr;
  const UpperUtf8& table = upperUtf8(*charset, upperHalf(*charset));
  return c1Free[charset->id] ? &table : nullptr;
}

void appendDecoded(std::string& utf8, std::string_view bytes, CharsetId id) {
  const Charset* charset = find(id);
  if (decodedByIconv(charset->id)) {
    appendFromIconv(utf8, bytes, charset->iconvName);
    return;
  }
  const char16_t* upper = upperHalf(*charset);
  if (charset->id == kCharsetUtf8) {
    appendUtf8(utf8, bytes);
    return;
  }
  const UpperUtf8& table = upperUtf8(*charset, upper);
  // Written through a pointer into room for the longest result (three bytes a byte, and one for
  // the four-byte stores), cut after.
  const char* const p = bytes.data();
  const size_t n = bytes.size();
  const size_t at = utf8.size();
  utf8.resize(at + 3 * n + 1);
  char* out = utf8.data() + at;
  size_t i = 0;
  while (i < n) {
    for (; i + 8 <= n; i += 8, out += 8) {  // ASCII eight at a time
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080u) != 0) break;
      std::memcpy(out, &word, 8);
    }
    if (i == n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      *out++ = p[i++];
    } else {
      i += putUpperRun(p + i, n - i, table, out);
    }
  }
  utf8.resize(static_cast<size_t>(out - utf8.data()));
}

namespace {

// The byte of a character in a single-byte charset; -1 when it has none.
int byteOf(char32_t ch, const Charset& charset) {
  if (ch < 0x80) return static_cast<int>(ch);
  if (const char16_t* upper = upperHalf(charset)) {
    if (ch == kReplacement) return -1;  // what undefined positions hold, never a character to store
    for (int b = 0; b < 128; ++b)
      if (upper[b] == ch) return 0x80 + b;
    return -1;
  }
  if (charset.id == kCharsetLatin1 && ch <= 0xFF) return static_cast<int>(ch);
  return -1;
}

}  // namespace

void setArchiveNameCharset(CharsetId id) { archiveNames = id; }
CharsetId archiveNameCharset() { return archiveNames; }

bool canEncode(char32_t ch, CharsetId id) {
  const Charset* charset = find(id);
  if (charset->id == kCharsetUtf8) return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
  return byteOf(ch, *charset) >= 0;
}

Encoded encodeFromUtf8(std::string_view utf8, CharsetId id, char missing) {
  const Charset* charset = find(id);
  Encoded out;
  if (charset->id == kCharsetUtf8) {
    out.bytes = decodeToUtf8(utf8, kCharsetUtf8);  // broken sequences become U+FFFD
    out.whole = out.bytes == utf8;
    return out;
  }
  // UTF-8 in: decode it to code points on the way.
  std::string check;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, utf8.size() - i);
    check.clear();
    appendUtf8(check, utf8.substr(i, len));
    char32_t cp = kReplacement;
    if (check.size() == len && check == utf8.substr(i, len)) {
      cp = len == 1 ? lead : (lead & (0x7F >> len));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    const int b = cp == kReplacement ? -1 : byteOf(cp, *charset);
    if (b < 0) {
      out.bytes.push_back(missing);
      out.whole = false;
    } else {
      out.bytes.push_back(static_cast<char>(b));
    }
    i += len;
  }
  return out;
}

std::string editedBytes(std::string_view text, std::string_view shownBefore, std::string_view before,
                        CharsetId id, size_t maxBytes) {
  if (text == shownBefore) return std::string(before);
  std::string bytes = encodeFromUtf8(text, id).bytes;
  if (bytes.size() > maxBytes) {
    size_t cut = maxBytes;
    if (find(id)->id == kCharsetUtf8)
      while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.resize(cut);
  }
  return bytes;
}

size_t printableAsciiRun(std::string_view bytes) {
  const char* const p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    // Signed compares: the bytes from 0x80 on are negative, below 0x20 too.
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i good = _mm_and_si128(_mm_cmpgt_epi8(chunk, below), _mm_cmplt_epi8(chunk, above));
    const unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(good)) & 0xFFFFu;
    if (bad != 0) return i + static_cast<size_t>(std::countr_zero(bad));
  }
#endif
  // Header fields are mostly shorter than sixteen bytes: eight at a time for them and the tail.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (hasNonPrintableAscii(w)) break;
  }
  while (i < n && static_cast<unsigned char>(p[i] - 0x20) < 0x5F) ++i;
  return i;
}

bool keepsAscii(CharsetId id) {
  return !decodedByIconv(find(id)->id);
}

bool hasLineEnd(std::string_view bytes) {
  return bytes.find_first_of("\r\n") != std::string_view::npos;
}

std::string oneLine(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;  // the LF stands for both
    out += c == '\r' || c == '\n' ? ' ' : c;
  }
  return out;
}

std::string fieldText(std::string_view bytes, CharsetId id) {
  return withoutControls(hasLineEnd(bytes) ? decodeToUtf8(oneLine(bytes), id) : decodeToUtf8(bytes, id));
}

std::string decodeToUtf8(std::string_view bytes, CharsetId id) {
  std::string out;
  appendDecoded(out, bytes, id);
  return out;
}

}  // namespace toolkit
