#pragma once
// Text helpers. Texts are bytes; none of these decode them.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace toolkit {

// Path helpers: add/remove one trailing '/' (the root "/" keeps its slash).
void STRADDSLASH(std::string& path);
void STRDELSLASH(std::string& path);
// Drops a trailing "\r\n", "\n" or "\r".
void STRDELCR(std::string& line);
// Copies the first word of text (up to maxLength characters) into word; returns the text behind
// the word (from the first blank behind it).
std::string_view STRGETWORD(std::string_view text, std::string& word, size_t maxLength = 31, int = 0);
// The text from its first non-blank character; empty when the text is blank.
std::string_view STRSKIPSPACE(std::string_view text);
// The text from its first decimal digit; empty when it has none.
std::string_view STRSKIPNONNUM(std::string_view text);
// The text from the first blank behind the leading run of non-blank characters.
std::string_view STRSKIPCHAR(std::string_view text);
// The value as text right-aligned in 11 columns.
std::string STRNUM2STR(long value, int = 9);

// The C library's atoi rule on a view: optional sign, digits; no digits gives 0. Never overflows.
long parseLong(std::string_view text);
// ASCII-only case folding and comparison (bytes unsigned).
// A date's two-digit year as a full year: 70..99 are 1970..1999, 0..69 are 2000..2069; a larger
// value counts years since 1900 (100 is 2000).
inline int fullYear(int twoDigits) {
  return twoDigits >= 0 && twoDigits <= 69 ? 2000 + twoDigits : 1900 + twoDigits;
}
int compareNoCase(std::string_view a, std::string_view b);
bool equalNoCase(std::string_view a, std::string_view b);
std::string toLowerAscii(std::string_view text);

// UTF-8 display helpers for output already decoded to UTF-8: the number of code points, and the
// text cut or padded with blanks to exactly width terminal columns (a wide character takes two,
// a combining one none; neither is ever cut in half or from its base).
size_t utf8Length(std::string_view text);
std::string fitColumns(std::string_view utf8, size_t width);
std::string cutColumns(std::string_view utf8, size_t width);  // cut, never padded
// A file name (or path) as every screen draws it: control characters (a newline, ESC) and bytes
// that are not UTF-8 each become '?', so a name can never steer the terminal or hide its start.
std::string displayName(std::string_view name);
// The same, but a text longer than width ends in "…" (so the cut can be seen).
std::string cutMarked(std::string_view utf8, size_t width);
std::string fitMarked(std::string_view utf8, size_t width);

// Decoded text (UTF-8) made safe to write to a terminal or a text file: every C0 control, DEL and
// every C1 control (U+0080..U+009F) becomes U+FFFD, except the ASCII controls listed in keep.
std::string withoutControls(std::string_view utf8, std::string_view keep = {});
void appendWithoutControls(std::string& out, std::string_view utf8, std::string_view keep = {});

// Formats like snprintf into a std::string (no length limit).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// format with the arguments taken from a variadic caller (args is used up).
std::string vformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// A message of a box as one line of standard error: "corvina: ", the text with the square bullet
// of a configuration message left out, its second line (the cause) behind ": " and any further
// line behind a blank; ends with a line feed.
std::string errorLine(std::string_view text);

// Quotes a value for /bin/sh: single quotes, ' as '\''.
std::string shellQuote(std::string_view value);

// The path cut to width for display ("/.../" in place of leading directories); a path that
// cannot be cut further is returned as far as it got. Control characters and bytes that are not
// UTF-8 come back as '?' (displayName): the result is for the screen.
std::string shortenPath(std::string_view path, std::size_t width);

// value in decimal at out, two digits at a time from a table; returns the end. For the address
// parts and numbers the listing and the export write for every message, where a library call and
// its length loop cost more than the digits.
inline char* putDecimal16(char* out, std::uint16_t value) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
      pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
      pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  const auto pair = [](char* to, unsigned two) { std::memcpy(to, &kPairs[2 * two], 2); };
  unsigned v = value;
  size_t length;
  if (v < 100) {
    length = v < 10 ? 1 : 2;
    if (v < 10) out[0] = static_cast<char>('0' + v); else pair(out, v);
  } else if (v < 10000) {
    length = v < 1000 ? 3 : 4;
    pair(out + length - 2, v % 100);
    v /= 100;
    if (v < 10) out[0] = static_cast<char>('0' + v); else pair(out, v);
  } else {
    length = 5;
    pair(out + 3, v % 100);
    pair(out + 1, v / 100 % 100);
    out[0] = static_cast<char>('0' + v / 10000);
  }
  return out + length;
}

}  // namespace toolkit
