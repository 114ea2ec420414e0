#pragma once
// Finding typed text in message bytes without decoding them: for a single-byte charset the pattern
// becomes, position by position, the set of bytes whose decoded (and case-folded) character is the
// pattern's, and the bytes are scanned for it directly. Multi-byte charsets (UTF-8, CP932) are
// decoded and searched as code points. Either way a match is what TextPattern::find would find.
#include <array>
#include <bitset>
#include <memory>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/charset.h"
#include "toolkit/textmatch.h"

namespace toolkit {

class ByteSearch {
 public:
  ByteSearch(std::string_view utf8Pattern, bool caseSensitive, CharsetId charset);
  bool empty() const { return empty_; }
  // Whether the pattern occurs in bytes (decoded with the charset given at construction).
  bool contains(std::string_view bytes) const;

 private:
  bool containsSingleByte(std::string_view bytes) const;
  bool verify(const unsigned char* p) const;

  bool empty_ = true;
  bool decoded_ = false;     // multi-byte charset: search the decoded text
  bool impossible_ = false;  // a pattern character no byte of the charset gives
  CharsetId charset_;
  TextPattern pattern_;
  std::vector<std::bitset<256>> sets_;  // per pattern position, the bytes that match it
  // The bytes of the first and last positions, when few enough for a vector compare.
  std::vector<unsigned char> first_, last_;
};

// The searches of one typed text, one per charset met, built when first needed.
class ByteSearchCache {
 public:
  ByteSearchCache(std::string_view utf8Pattern, bool caseSensitive)
      : pattern_(utf8Pattern), caseSensitive_(caseSensitive) {}
  const ByteSearch& forCharset(CharsetId charset);

 private:
  std::string pattern_;
  bool caseSensitive_;
  std::array<std::unique_ptr<ByteSearch>, 256> byCharset_;
};

}  // namespace toolkit
