#include "toolkit/textmatch.h"

#include <locale.h>
#include <wctype.h>

#include "toolkit/compositor.h"

namespace toolkit {

namespace {

// The C library's simple lower-case mapping, from a locale object of its own (the program's locale
// is not changed). C.UTF-8 first; where a system has none, another UTF-8 locale.
locale_t lowerCaseLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (const locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

}  // namespace

char32_t foldCaseChar(char32_t ch) {
  if (ch < 0x80) return (ch >= 'A' && ch <= 'Z') ? ch + 32 : ch;
  if (ch == 0x03C2) return 0x03C3;  // final sigma matches sigma
  const locale_t locale = lowerCaseLocale();
  if (!locale || ch > 0x10FFFF) return ch;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(ch), locale));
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
