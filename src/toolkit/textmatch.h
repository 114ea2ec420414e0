#pragma once
// Comparing message text with typed text: the message bytes are decoded with their charset, the
// typed text is UTF-8, and both are compared as code points, with letter case folded unless asked
// not to (every script's letters alike).
#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/charset.h"

namespace toolkit {

// The simple lower-case mapping of the C library's UTF-8 locale for any script; final sigma folds to
// sigma. A code point without a lower case is kept.
char32_t foldCaseChar(char32_t ch);
std::u32string foldCase(std::u32string_view text);

// A typed pattern prepared once, tested against many message fields.
class TextPattern {
 public:
  static constexpr size_t npos = std::u32string::npos;
  TextPattern(std::string_view utf8, bool caseSensitive);
  bool empty() const { return pattern_.empty(); }
  // The whole field, decoded with its charset, equals the pattern.
  bool equals(std::string_view bytes, CharsetId charset) const;
  // Where the pattern first occurs in the decoded field at or after code point `from`, counted in
  // code points of the decoded text; npos when it does not occur.
  size_t find(std::string_view bytes, CharsetId charset, size_t from = 0) const;
  // The same for text already decoded (UTF-8).
  bool equalsText(std::string_view utf8) const;
  size_t findText(std::string_view utf8, size_t from = 0) const;

 private:
  std::u32string prepare(std::string_view utf8) const;
  std::u32string pattern_;
  bool caseSensitive_;
};

// The first count code points of a UTF-8 text (a field's capacity counts them).
std::string cutCharacters(std::string_view utf8, size_t count);

// Case-folded UTF-8 of a decoded text: the key under which values differing only in case meet.
std::string foldedKey(std::string_view utf8);

}  // namespace toolkit
