#pragma once
// A screen cell: one Unicode character, the combining marks drawn over it, and a PC attribute
// byte (high nibble background, low nibble foreground). A wide character takes its cell and the
// next one, which holds kWideTail.
#include <array>
#include <cstdint>

namespace toolkit {

inline constexpr char32_t kWideTail = 0x110000;  // above every code point

struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
  std::array<char32_t, 2> marks{};  // combining characters joined to ch; 0: none
  friend bool operator==(const Cell&, const Cell&) = default;
};

}  // namespace toolkit
