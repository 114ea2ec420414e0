#include "toolkit/text.h"

#include <algorithm>
#include <iterator>
#include <ostream>

namespace toolkit {

TextArena::TextArena(bool shareRepeats) {
  // A table of the last text of each slot, not a set of all: a text that no longer repeats is
  // taken over by another, and the table stays small.
  if (shareRepeats) shared_ = std::make_unique<std::uintptr_t[]>(kSharedSlots);  // all 0
}

void TextArena::adopt(TextArena&& other) {
  if (this == &other || other.blocks_.empty()) return;
  // In front of the block being filled, which stays the last.
  const auto at = blocks_.empty() ? blocks_.end() : blocks_.end() - 1;
  blocks_.insert(at, std::make_move_iterator(other.blocks_.begin()), std::make_move_iterator(other.blocks_.end()));
  bytes_ += other.bytes_;
  other.blocks_.clear();
  other.next_ = other.end_ = nullptr;
  other.bytes_ = 0;
  other.forgetShared();
}

void TextArena::forgetShared() {
  if (shared_) std::fill_n(shared_.get(), kSharedSlots, 0);
}

void TextArena::grow(std::size_t n) {
  // Blocks grow with the list (a small list takes little), up to 1 MiB; a larger text gets a
  // block of its own size.
  const std::size_t size = std::max(n, std::min<std::size_t>(std::size_t{1} << 20, 4096 + bytes_ / 4));
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  next_ = blocks_.back().get();
  end_ = next_ + size;
  bytes_ += size;
}

void TextArena::rewind() {
  forgetShared();
  if (blocks_.size() > 1) {
    const std::size_t total = bytes_;
    clear();
    grow(total);
  } else if (!blocks_.empty()) {
    next_ = blocks_.front().get();
  }
}

void Text::fill(char* block, std::string_view s) {
  char* p = block;
  if (s.size() < kLongLength) {
    *p++ = static_cast<char>(s.size());
  } else {
    *p++ = static_cast<char>(kLongLength);
    const auto n = static_cast<std::uint32_t>(s.size());
    std::memcpy(p, &n, sizeof n);
    p += sizeof n;
  }
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
}

void Text::assign(std::string_view s) {
  if (s.empty()) {
    clear();
    return;
  }
  // s may view this Text's own bytes: the new block is filled before the old one goes.
  char* block = new char[blockSize(s.size())];
  fill(block, s);
  release();
  bits_ = reinterpret_cast<std::uintptr_t>(block) | kOwned;
}

void Text::placeAny(TextArena& arena, std::string_view s) {
  if (s.empty()) {
    clear();
    return;
  }
  char* block = arena.allocate(blockSize(s.size()));
  fill(block, s);
  release();
  bits_ = reinterpret_cast<std::uintptr_t>(block);
}

std::ostream& operator<<(std::ostream& out, const Text& t) {
  return out << t.view();
}

}  // namespace toolkit
