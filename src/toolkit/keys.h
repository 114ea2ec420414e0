#pragma once
// PC key codes and the key queue. A key as MGETKEYF returns it: the low 16 bits are the code
// (a character's code, or scan code * 256 for an extended key), bits 16-23 the scan code.
// Compare keys by keyCode(); the scan code tells keys apart that give the same character.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace toolkit {

inline constexpr std::uint16_t keyCode(std::uint32_t key) { return static_cast<std::uint16_t>(key & 0xFFFF); }
inline constexpr std::uint8_t keyScan(std::uint32_t key) { return static_cast<std::uint8_t>((key >> 16) & 0xFF); }

namespace keys {
inline constexpr std::uint16_t Backspace = 8, Tab = 9, CtrlEnter = 10, Enter = 13, Esc = 27, Space = 32;
inline constexpr std::uint16_t CtrlC = 0x03, CtrlR = 0x12, CtrlBackslash = 0x1C;
inline constexpr std::uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000,
                               F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
inline constexpr std::uint16_t ShiftF9 = 0x5C00, AltF1 = 0x6800, AltF2 = 0x6900, AltF4 = 0x6B00;
inline constexpr std::uint16_t Home = 0x4700, Up = 0x4800, PgUp = 0x4900, Left = 0x4B00, Right = 0x4D00,
                               End = 0x4F00, Down = 0x5000, PgDn = 0x5100, Ins = 0x5200, Del = 0x5300;
inline constexpr std::uint16_t CtrlLeft = 0x7300, CtrlRight = 0x7400, CtrlEnd = 0x7500, CtrlPgDn = 0x7600,
                               CtrlHome = 0x7700, CtrlPgUp = 0x8400;
inline constexpr std::uint16_t ShiftTab = 0x0F00;
inline constexpr std::uint16_t KeypadEnter = 0xE00D;
// Not a PC key: the terminal changed its size (the screen is rebuilt by whoever reads it).
inline constexpr std::uint16_t Resize = 0xFF00;
}  // namespace keys

// Alt and a letter (A..Z, either case): its scan code * 256, e.g. altKey('x') == 0x2D00.
std::uint16_t altKey(char letter);

// A plain character with the US-layout scan code synthesised into bits 16-23
// ('8' and '*' carry scan 9; Enter 0x1C; Esc 1).
std::uint32_t keyForChar(unsigned char ch);
// The keypad's '*' (scan 55), '+' (78), '-' (74).
std::uint32_t keypadKey(unsigned char ch);

// The terminal sequences the toolkit knows, decoded into PC keys (F1..F10, Shift-F9, Alt-letters,
// Alt-F1/F2/F4, Ins, Del, Home, End, PgUp, PgDn, arrows, Shift-Tab, Ctrl-Enter, keypad Enter)
// under xterm, tmux/screen and rxvt. Returns the full key (code and scan), or nothing.
std::optional<std::uint32_t> decodeKeySequence(std::string_view sequence);
// Calls f(sequence, key) for every entry of that table (the terminal backend registers them).
template <class F>
void forEachKeySequence(F&& f);

// Waits for the next key: a queued one (MPUTKEY) first, else the backend's. The screen is flushed
// before waiting. Ctrl-C read as a key raises SIGINT (the program's break handler ends it).
std::uint32_t MGETKEYF(std::uint32_t* key = nullptr, int = 0);
// Queues a key to be read next (first in, first out).
void MPUTKEY(std::uint32_t key);
// Forgets queued keys (tests).
void clearKeyQueue();

// ---- implementation detail of forEachKeySequence
struct KeySequenceEntry {
  std::string_view sequence;
  std::uint32_t key;
};
std::span<const KeySequenceEntry> keySequenceTable();
template <class F>
void forEachKeySequence(F&& f) {
  for (const auto& e : keySequenceTable()) f(e.sequence, e.key);
}

}  // namespace toolkit
