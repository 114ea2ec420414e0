#pragma once
// A screen cell: one Unicode character and a PC attribute byte
// (high nibble background, low nibble foreground).
#include <cstdint>

namespace toolkit {

struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

}  // namespace toolkit
