#include "toolkit/strings.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "toolkit/columns.h"

namespace toolkit {

namespace {

// Blanks as the C library's isspace sees them in the "C" locale; bytes >= 0x80 are never blank.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void STRADDSLASH(std::string& path) {
  // An empty path stays empty: "" + name stays relative, whereas "/" + name would be the root.
  if (!path.empty() && path.back() != '/') path.push_back('/');
}

void STRDELSLASH(std::string& path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
}

void STRDELCR(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

std::string_view STRGETWORD(std::string_view text, std::string& word, size_t maxLength, int) {
  text = STRSKIPSPACE(text);
  size_t end = 0;
  while (end < text.size() && !isBlank(text[end])) ++end;
  word.assign(text.substr(0, end < maxLength ? end : maxLength));
  return text.substr(end);
}

std::string_view STRSKIPSPACE(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

std::string_view STRSKIPNONNUM(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !isDigit(text[i])) ++i;
  return text.substr(i);
}

std::string_view STRSKIPCHAR(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !isBlank(text[i])) ++i;
  return text.substr(i);
}

std::string STRNUM2STR(long value, int) {
  return format("%11ld", value);
}

long parseLong(std::string_view text) {
  text = STRSKIPSPACE(text);
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so LONG_MIN is reachable; saturate instead of overflowing.
  long value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (value < (LONG_MIN + digit) / 10) {
      value = LONG_MIN;
    } else {
      value = value * 10 - digit;
    }
  }
  if (negative) return value;
  return value == LONG_MIN ? LONG_MAX : -value;
}

int compareNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compareNoCase(a, b) == 0;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

namespace {
bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte length of the longest prefix of utf8 that takes at most width terminal columns, a base
// character with the marks that join it, never half a wide one; columns: what it takes.
size_t prefixBytes(std::string_view utf8, size_t width, size_t& columns) {
  columns = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, utf8.size() - i);
    for (size_t k = 1; k < len; ++k)
      if (!isContinuation(utf8[i + k])) len = k;
    char32_t cp = len == 1 ? lead : (lead & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    const size_t w = lead >= 0x80 && len == 1 ? 1 : static_cast<size_t>(charColumns(cp));
    if (columns + w > width) break;
    columns += w;
    i += len;
  }
  return i;
}
}  // namespace

size_t utf8Length(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += isContinuation(c) ? 0 : 1;
  return n;
}

std::string cutColumns(std::string_view utf8, size_t width) {
  size_t columns = 0;
  return std::string(utf8.substr(0, prefixBytes(utf8, width, columns)));
}

std::string fitColumns(std::string_view utf8, size_t width) {
  size_t columns = 0;
  std::string out(utf8.substr(0, prefixBytes(utf8, width, columns)));
  out.append(width - columns, ' ');
  return out;
}

void appendWithoutControls(std::string& out, std::string_view utf8, std::string_view keep) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  out.reserve(out.size() + utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      if (keep.find(static_cast<char>(c)) != std::string_view::npos) {
        out.push_back(static_cast<char>(c));
      } else {
        out += kReplacement;
      }
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      out += kReplacement;  // a C1 control: ESC [ and the rest in one code
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string withoutControls(std::string_view utf8, std::string_view keep) {
  std::string out;
  appendWithoutControls(out, utf8, keep);
  return out;
}

std::string displayName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const auto b0 = static_cast<unsigned char>(name[i]);
    if (b0 < 0x80) {
      out.push_back(b0 < 0x20 || b0 == 0x7F ? '?' : static_cast<char>(b0));
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence of a printable character stays; a broken one is one '?' a byte.
    size_t len = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len > 0 && i + len <= name.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(name[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      // A C1 control (U+0080..U+009F) is one character: one '?'.
      if (cp < 0xA0)
        out.push_back('?');
      else
        out.append(name.substr(i, len));
      i += len;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

std::string cutMarked(std::string_view utf8, size_t width) {
  if (utf8Length(utf8) <= width) return std::string(utf8);
  if (width == 0) return {};
  return cutColumns(utf8, width - 1) + "\u2026";
}

std::string fitMarked(std::string_view utf8, size_t width) {
  const std::string cut = cutMarked(utf8, width);
  return cut + std::string(width - utf8Length(cut), ' ');
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

std::string vformat(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

std::string shellQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string shortenPath(std::string_view path, std::size_t width) {
  std::string text(path);
  // A path that cannot be made to fit is given in its shortest form seen (never longer than
  // the path itself: "/.../" can be longer than the short name it replaces).
  std::string best = text;
  int skip = 1;
  while (text.size() > width) {
    const std::size_t first = text.find('/');
    if (first == std::string::npos) break;  // nothing to take out
    // Pass over `skip` further separators behind the first one, each with the name before it.
    // Every pass after the first removes one separator, so the loop ends.
    std::size_t rest = first + 1;
    bool found = true;
    for (int k = 0; k < skip && found; ++k) {
      const std::size_t sep = text.find('/', rest);
      found = sep != std::string::npos;
      if (found) rest = sep + 1;
    }
    if (!found) break;  // only the last name is left behind "/.../"
    text = text.substr(0, first) + "/.../" + text.substr(rest);
    if (text.size() < best.size()) best = text;
    skip = 2;
  }
  // Every shortened path is for the screen: one rule for the characters a name may not show.
  return displayName(text.size() <= width ? text : best);
}

}  // namespace toolkit

namespace toolkit {

std::string errorLine(std::string_view text) {
  constexpr std::string_view kBullet = "\xE2\x96\xA0 ";
  if (text.starts_with(kBullet)) text.remove_prefix(kBullet.size());
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line = "corvina: ";
  bool first = true;
  for (char c : text) {
    if (c != '\n') {
      line += c;
    } else {
      line += first ? ": " : " ";
      first = false;
    }
  }
  line += '\n';
  return line;
}

}  // namespace toolkit
