// A terminal in memory for tests.
#include "toolkit/backend_memory.h"

#include <cstdio>
#include <memory>
#include <tuple>

#include "toolkit/columns.h"
#include "toolkit/compositor.h"
#include "toolkit/keys.h"

namespace toolkit {

// Plays a scripted terminal: builder calls append steps to one queue that readKey consumes in
// order, while write fills a row-major cell grid that the two dumps read. Resize, mouse and paste
// steps queue only a marker or key; their data waits in side lists, each with its own read
// position. Keys for pollKey sit in a separate queue. A size below 1 becomes 1, so the grid has at
// least one cell.
MemoryBackend::MemoryBackend(int columns, int rows)
    : cols_(columns > 0 ? columns : 1),
      rows_(rows > 0 ? rows : 1),
      cells_(static_cast<size_t>(cols_) * static_cast<size_t>(rows_)) {}

MemoryBackend& MemoryBackend::key(std::uint32_t k) {
  script_.push_back(k);
  return *this;
}

MemoryBackend& MemoryBackend::keys(const std::vector<std::uint32_t>& ks) {
  script_.insert(script_.end(), ks.begin(), ks.end());
  return *this;
}

MemoryBackend& MemoryBackend::text(const std::string& ascii) {
  for (unsigned char ch : ascii) script_.push_back(keyForChar(ch));
  return *this;
}

MemoryBackend& MemoryBackend::capture() {
  script_.push_back(kCapture);
  return *this;
}

MemoryBackend& MemoryBackend::resize(int columns, int rows) {
  // The marker and its size go in together, because readKey takes the next size for each marker it
  // meets.
  script_.push_back(kResizeStep);
  sizes_.emplace_back(columns > 0 ? columns : 1, rows > 0 ? rows : 1);
  return *this;
}

MemoryBackend& MemoryBackend::mouse(MouseEvent::Kind kind, int column, int row) {
  script_.push_back(kMouseStep);
  mice_.push_back(MouseEvent{kind, column, row});
  return *this;
}

// As a terminal draws: a wide character's second half comes with its first (alone it draws
// nothing), and a character written over one half of a wide character blanks the other half.
void MemoryBackend::write(int col, int row, std::span<const Cell> cells) {
  if (row < 0 || row >= rows_) return;
  const auto at = [this, row](int x) -> Cell& { return cells_[static_cast<size_t>(row * cols_ + x)]; };
  for (size_t i = 0; i < cells.size(); ++i) {
    const int x = col + static_cast<int>(i);
    if (x < 0 || x >= cols_) continue;
    const Cell& c = cells[i];
    if (c.ch == kWideTail) {
      if (i > 0) at(x) = c;
      continue;
    }
    if (at(x).ch == kWideTail && x > 0) at(x - 1).ch = U' ';
    if (x + 1 < cols_ && at(x + 1).ch == kWideTail && charColumns(c.ch) != 2) at(x + 1).ch = U' ';
    at(x) = c;
  }
}

MemoryBackend& MemoryBackend::paste(const std::string& utf8) {
  pastes_.push_back(utf8);
  return key(keys::Paste);
}

void MemoryBackend::setCursor(int col, int row, bool visible) {
  cursorCol_ = col;
  cursorRow_ = row;
  cursorVisible_ = visible;
}

std::uint32_t MemoryBackend::readKey() {
  while (next_ < script_.size() && script_[next_] == kCapture) {
    captures_.push_back(dumpText());
    capturedCursors_.push_back({cursorVisible_ ? cursorCol_ : -1, cursorVisible_ ? cursorRow_ : -1});
    ++next_;
  }
  if (next_ >= script_.size()) throw ScriptExhausted();
  const std::uint32_t k = script_[next_++];
  if (k == kResizeStep) {
    // A terminal of the new size shows nothing until the program draws again.
    std::tie(cols_, rows_) = sizes_[nextSize_++];
    cells_.assign(static_cast<size_t>(cols_) * static_cast<size_t>(rows_), Cell{});
    return keys::Resize;
  }
  if (k == kMouseStep) {
    setLastMouseEvent(mice_[nextMouse_++]);
    return keys::Mouse;
  }
  if (keyCode(k) == keys::Paste && nextPaste_ < pastes_.size()) setPastedText(pastes_[nextPaste_++]);
  return k;
}

MemoryBackend& MemoryBackend::pollKeys(const std::vector<std::uint32_t>& ks) {
  polled_.insert(polled_.end(), ks.begin(), ks.end());
  return *this;
}

std::optional<std::uint32_t> MemoryBackend::pollKey() {
  // Running out is normal here and does not throw, unlike in readKey.
  if (nextPolled_ >= polled_.size()) return std::nullopt;
  return polled_[nextPolled_++];
}

std::string MemoryBackend::dumpText() const {
  std::string out;
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < cols_; ++x) {
      const Cell& c = cellAt(x, y);
      if (c.ch == kWideTail) continue;  // drawn by the wide character before it
      detail::appendUtf8(out, c.ch);
      for (char32_t m : c.marks)
        if (m != 0) detail::appendUtf8(out, m);
    }
    out.push_back('\n');
  }
  return out;
}

std::string MemoryBackend::dumpAttrs() const {
  std::string out;
  // Two digits and the terminating null; attribute 0x1F gives "1F".
  char hex[3];
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < cols_; ++x) {
      std::snprintf(hex, sizeof hex, "%02X", cellAt(x, y).attr);
      out += hex;
    }
    out.push_back('\n');
  }
  return out;
}

MemoryBackend& installMemoryBackend(int columns, int rows) {
  auto backend = std::make_unique<MemoryBackend>(columns, rows);
  // Taken before the move, which hands over the pointer but leaves the object in place.
  MemoryBackend& ref = *backend;
  setBackend(std::move(backend));
  return ref;
}

}  // namespace toolkit
