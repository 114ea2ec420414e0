#include "toolkit/textmatch.h"

#include "toolkit/compositor.h"

namespace toolkit {

namespace {

// In these blocks upper and lower case alternate: the even code point is the capital.
bool evenIsUpper(char32_t ch) {
  return (ch >= 0x0100 && ch <= 0x012F) || (ch >= 0x0132 && ch <= 0x0137) || (ch >= 0x014A && ch <= 0x0177) ||
         (ch >= 0x0182 && ch <= 0x0185) || (ch >= 0x01A0 && ch <= 0x01A5) || (ch >= 0x01DE && ch <= 0x01EF) ||
         (ch >= 0x01F8 && ch <= 0x021F) || (ch >= 0x0222 && ch <= 0x0233) || (ch >= 0x03D8 && ch <= 0x03EF) ||
         (ch >= 0x0460 && ch <= 0x0481) || (ch >= 0x048A && ch <= 0x04BF) || (ch >= 0x04D0 && ch <= 0x052F) ||
         (ch >= 0x1E00 && ch <= 0x1E95) || (ch >= 0x1EA0 && ch <= 0x1EFF);
}

// ... and here the odd one is.
bool oddIsUpper(char32_t ch) {
  return (ch >= 0x0139 && ch <= 0x0148) || (ch >= 0x0179 && ch <= 0x017E) || (ch >= 0x01CD && ch <= 0x01DC) ||
         (ch >= 0x04C1 && ch <= 0x04CE);
}

}  // namespace

char32_t foldCaseChar(char32_t ch) {
  if (ch < 0x80) return (ch >= 'A' && ch <= 'Z') ? ch + 32 : ch;
  if (ch >= 0x00C0 && ch <= 0x00DE && ch != 0x00D7) return ch + 32;
  if (ch == 0x0178) return 0x00FF;
  if (evenIsUpper(ch)) return (ch & 1) == 0 ? ch + 1 : ch;
  if (oddIsUpper(ch)) return (ch & 1) == 1 ? ch + 1 : ch;
  // Greek
  if (ch >= 0x0391 && ch <= 0x03AB && ch != 0x03A2) return ch + 32;
  if (ch == 0x0386) return 0x03AC;
  if (ch >= 0x0388 && ch <= 0x038A) return ch + 37;
  if (ch == 0x038C) return 0x03CC;
  if (ch == 0x038E || ch == 0x038F) return ch + 63;
  if (ch == 0x03C2) return 0x03C3;  // final sigma
  // Cyrillic
  if (ch >= 0x0410 && ch <= 0x042F) return ch + 32;
  if (ch >= 0x0400 && ch <= 0x040F) return ch + 80;
  if (ch == 0x04C0) return 0x04CF;
  // Armenian
  if (ch >= 0x0531 && ch <= 0x0556) return ch + 48;
  // Fullwidth Latin
  if (ch >= 0xFF21 && ch <= 0xFF3A) return ch + 32;
  return ch;
}

std::u32string foldCase(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& ch : out) ch = foldCaseChar(ch);
  return out;
}

std::string cutCharacters(std::string_view utf8, size_t count) {
  const std::u32string text = detail::decodeUtf8(utf8);
  return detail::encodeUtf8(std::u32string_view(text).substr(0, count));
}

std::string foldedKey(std::string_view utf8) {
  return detail::encodeUtf8(foldCase(detail::decodeUtf8(utf8)));
}

TextPattern::TextPattern(std::string_view utf8, bool caseSensitive) : caseSensitive_(caseSensitive) {
  pattern_ = prepare(utf8);
}

std::u32string TextPattern::prepare(std::string_view utf8) const {
  std::u32string text = detail::decodeUtf8(utf8);
  return caseSensitive_ ? text : foldCase(text);
}

bool TextPattern::equalsText(std::string_view utf8) const {
  return prepare(utf8) == pattern_;
}

size_t TextPattern::findText(std::string_view utf8, size_t from) const {
  const std::u32string text = prepare(utf8);
  if (from > text.size()) return npos;
  return text.find(pattern_, from);
}

bool TextPattern::equals(std::string_view bytes, CharsetId charset) const {
  return equalsText(decodeToUtf8(bytes, charset));
}

size_t TextPattern::find(std::string_view bytes, CharsetId charset, size_t from) const {
  return findText(decodeToUtf8(bytes, charset), from);
}

}  // namespace toolkit
