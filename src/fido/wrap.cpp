// The viewer's line wrapping: a text line cut into the pieces that fit the screen's width.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/readers.h"
#include "toolkit/columns.h"
#include "toolkit/strings.h"

namespace fido {

std::optional<size_t> findBreak(std::string_view line, size_t width, char character) {
  if (line.size() < 2) return std::nullopt;
  for (size_t p = std::min(width, line.size() - 1); p >= 1; --p) {
    if (line[p] == character) return p;
  }
  return std::nullopt;
}

void wrapLine(std::string_view line, size_t width, bool utf8, std::vector<std::string_view>& pieces) {
  WrapScratch scratch;
  wrapLine(line, width, utf8, pieces, scratch);
}

void wrapLine(std::string_view line, size_t width, bool utf8, std::vector<std::string_view>& pieces,
              WrapScratch& scratch) {
  pieces.clear();
  if (width < 1) width = 1;
  if (!utf8) {
    std::string_view rest = line;
    while (rest.size() > width) {
      std::optional<size_t> p;
      for (char c : {' ', ',', '.', ';', ':'}) {
        if ((p = findBreak(rest, width, c))) break;
      }
      const size_t cut = p ? *p + 1 : width;
      pieces.push_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
    pieces.push_back(rest);
    return;
  }
  // UTF-8: the same rule with the width counted in terminal columns (a wide character takes two, a
  // combining one none and stays with the character before); the break characters are ASCII.
  std::vector<size_t>& starts = scratch.starts;
  std::vector<size_t>& columns = scratch.columns;
  starts.clear();
  columns.clear();
  size_t total = 0;
  for (size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, line.size() - i);
    char32_t cp = len == 1 ? lead : (lead & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    starts.push_back(i);
    columns.push_back(total);
    total += static_cast<size_t>(toolkit::charColumns(cp));
    i += len;
  }
  const size_t count = starts.size();
  columns.push_back(total);
  auto byteAt = [&](size_t cp) { return cp < count ? starts[cp] : line.size(); };
  // A code point that takes no column belongs to the one before: no piece starts with it.
  auto joins = [&](size_t cp) { return cp < count && columns[cp + 1] == columns[cp]; };
  size_t first = 0;  // code point index where the rest starts
  while (total - columns[first] > width) {
    // The code points that fit in width columns.
    size_t fit = 0;
    while (first + fit < count && columns[first + fit + 1] - columns[first] <= width) ++fit;
    while (fit > 1 && joins(first + fit)) --fit;  // keep a base with its marks
    if (fit == 0) fit = 1;                          // a character wider than the width
    while (joins(first + fit)) ++fit;
    size_t cut = 0;
    for (char c : {' ', ',', '.', ';', ':'}) {
      for (size_t p = std::min(fit, count - first - 1); p >= 1; --p) {
        if (line[starts[first + p]] == c && !joins(first + p + 1)) {
          cut = p + 1;
          break;
        }
      }
      if (cut) break;
    }
    if (!cut) cut = fit;
    pieces.push_back(line.substr(byteAt(first), byteAt(first + cut) - byteAt(first)));
    first += cut;
  }
  pieces.push_back(line.substr(byteAt(first)));
}

std::string_view expandLineTabs(std::string_view line, bool utf8, std::string& storage) {
  if (line.find('\t') == std::string_view::npos) return line;
  if (utf8) {
    storage = toolkit::expandTabs(line);
    return storage;
  }
  // A byte of a single-byte charset is a character of one column.
  storage.clear();
  for (const char c : line) {
    if (c == '\t')
      storage.append(8 - storage.size() % 8, ' ');
    else
      storage += c;
  }
  return storage;
}

}  // namespace fido
