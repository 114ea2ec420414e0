#include "toolkit/bytesearch.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolkit/compositor.h"

namespace toolkit {

namespace {

// UTF-8 and the charsets iconv decodes as their bytes come take more than one byte for a
// character; every other charset one.
bool multiByte(CharsetId charset) {
  return singleByteTable(charset) == nullptr;
}

}  // namespace

ByteSearch::ByteSearch(std::string_view utf8Pattern, bool caseSensitive, CharsetId charset)
    : charset_(charset), pattern_(utf8Pattern, caseSensitive) {
  std::u32string pattern = detail::decodeUtf8(utf8Pattern);
  empty_ = pattern.empty();
  if (empty_) return;
  if (multiByte(charset)) {
    decoded_ = true;
    return;
  }
  if (!caseSensitive) pattern = foldCase(pattern);
  sets_.resize(pattern.size());
  for (int b = 0; b < 256; ++b) {
    const std::u32string ch = detail::decodeUtf8(decodeToUtf8(std::string(1, static_cast<char>(b)), charset));
    if (ch.size() != 1) continue;
    const char32_t c = caseSensitive ? ch[0] : foldCaseChar(ch[0]);
    for (size_t j = 0; j < pattern.size(); ++j)
      if (pattern[j] == c) sets_[j].set(static_cast<size_t>(b));
  }
  for (const auto& s : sets_) impossible_ = impossible_ || s.none();
  for (int b = 0; b < 256; ++b) {
    if (sets_.front()[static_cast<size_t>(b)]) first_.push_back(static_cast<unsigned char>(b));
    if (sets_.back()[static_cast<size_t>(b)]) last_.push_back(static_cast<unsigned char>(b));
  }
}

bool ByteSearch::verify(const unsigned char* p) const {
  for (size_t j = 0; j < sets_.size(); ++j)
    if (!sets_[j][p[j]]) return false;
  return true;
}

bool ByteSearch::containsSingleByte(std::string_view bytes) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t m = sets_.size();
  if (n < m) return false;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen places at a time: those whose first and last bytes both fit are verified whole.
  if (first_.size() <= 4 && last_.size() <= 4) {
    __m128i f[4], l[4];
    for (size_t k = 0; k < 4; ++k) {
      f[k] = _mm_set1_epi8(static_cast<char>(first_[std::min(k, first_.size() - 1)]));
      l[k] = _mm_set1_epi8(static_cast<char>(last_[std::min(k, last_.size() - 1)]));
    }
    for (; i + m - 1 + 16 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
      const __m128i ea = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, f[0]), _mm_cmpeq_epi8(a, f[1])),
                                      _mm_or_si128(_mm_cmpeq_epi8(a, f[2]), _mm_cmpeq_epi8(a, f[3])));
      const __m128i ez = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(z, l[0]), _mm_cmpeq_epi8(z, l[1])),
                                      _mm_or_si128(_mm_cmpeq_epi8(z, l[2]), _mm_cmpeq_epi8(z, l[3])));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ea, ez)));
      while (mask != 0) {
        if (verify(p + i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i + m <= n; ++i)
    if (sets_[0][p[i]] && verify(p + i)) return true;
  return false;
}

bool ByteSearch::contains(std::string_view bytes) const {
  if (empty_) return true;
  if (decoded_) return pattern_.find(bytes, charset_) != TextPattern::npos;
  if (impossible_) return false;
  return containsSingleByte(bytes);
}

const ByteSearch& ByteSearchCache::forCharset(CharsetId charset) {
  // The ids from 256 on are all names no table has, decoded as the default.
  auto& slot = byCharset_[charset < byCharset_.size() ? charset : kDefaultCharset];
  if (!slot) slot = std::make_unique<ByteSearch>(pattern_, caseSensitive_, charset);
  return *slot;
}

}  // namespace toolkit
