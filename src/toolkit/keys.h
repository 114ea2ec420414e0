#pragma once
// PC key codes and the key queue. A key as MGETKEYF returns it: bits 0-21 are the code, bits 24-31
// the scan code. The code is either a character (its code point, bit 21 clear) or an extended key
// (kKeyFlag with the PC code, scan code * 256), so no typed character can ever read as a key.
// Compare keys by keyCode(); the scan code tells keys apart that give the same character.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolkit {

inline constexpr std::uint32_t kKeyFlag = 0x200000;  // above every code point
inline constexpr std::uint32_t keyCode(std::uint32_t key) { return key & 0x3FFFFF; }
inline constexpr std::uint8_t keyScan(std::uint32_t key) { return static_cast<std::uint8_t>(key >> 24); }
// An extended key's code from its PC code (scan code * 256, or keypad Enter's 0xE00D).
inline constexpr std::uint32_t pcKey(std::uint16_t pc) { return kKeyFlag | pc; }
// The character a key gives, or nothing (an extended key).
inline constexpr bool isCharacter(std::uint32_t key) { return (key & kKeyFlag) == 0; }
// A code and a scan code as one key.
inline constexpr std::uint32_t withScan(std::uint32_t code, std::uint8_t scan) {
  return keyCode(code) | (static_cast<std::uint32_t>(scan) << 24);
}

namespace keys {
inline constexpr std::uint32_t Backspace = 8, Tab = 9, CtrlEnter = 10, Enter = 13, Esc = 27, Space = 32;
inline constexpr std::uint32_t CtrlC = 0x03, CtrlL = 0x0C, CtrlR = 0x12, CtrlZ = 0x1A, CtrlBackslash = 0x1C;
inline constexpr std::uint32_t F1 = pcKey(0x3B00), F2 = pcKey(0x3C00), F3 = pcKey(0x3D00), F4 = pcKey(0x3E00),
                               F5 = pcKey(0x3F00), F6 = pcKey(0x4000), F7 = pcKey(0x4100), F8 = pcKey(0x4200),
                               F9 = pcKey(0x4300), F10 = pcKey(0x4400);
inline constexpr std::uint32_t ShiftF7 = pcKey(0x5A00), ShiftF9 = pcKey(0x5C00), AltF1 = pcKey(0x6800), AltF2 = pcKey(0x6900),
                               AltF4 = pcKey(0x6B00);
inline constexpr std::uint32_t Home = pcKey(0x4700), Up = pcKey(0x4800), PgUp = pcKey(0x4900),
                               Left = pcKey(0x4B00), Right = pcKey(0x4D00), End = pcKey(0x4F00),
                               Down = pcKey(0x5000), PgDn = pcKey(0x5100), Ins = pcKey(0x5200),
                               Del = pcKey(0x5300);
inline constexpr std::uint32_t CtrlLeft = pcKey(0x7300), CtrlRight = pcKey(0x7400), CtrlEnd = pcKey(0x7500),
                               CtrlPgDn = pcKey(0x7600), CtrlHome = pcKey(0x7700), CtrlPgUp = pcKey(0x8400);
inline constexpr std::uint32_t ShiftTab = pcKey(0x0F00);
inline constexpr std::uint32_t KeypadEnter = pcKey(0xE00D);
// Alt and the letters the screens name in their key switches (altKey() gives any letter).
inline constexpr std::uint32_t AltC = pcKey(0x2E00), AltH = pcKey(0x2300), AltI = pcKey(0x1700),
                               AltL = pcKey(0x2600), AltR = pcKey(0x1300), AltS = pcKey(0x1F00),
                               AltX = pcKey(0x2D00);
inline constexpr std::uint32_t AltE = pcKey(0x1200), AltT = pcKey(0x1400);
// Alt-Backspace: deletes the word before the cursor in a text field.
inline constexpr std::uint32_t AltBackspace = pcKey(0x0E00);
// Shift-F1..Shift-F10 (Shift-F7 and Shift-F9 above), F11, F12 and the keypad's 5 without NumLock.
inline constexpr std::uint32_t ShiftF1 = pcKey(0x5400), ShiftF2 = pcKey(0x5500), ShiftF3 = pcKey(0x5600),
                               ShiftF4 = pcKey(0x5700), ShiftF5 = pcKey(0x5800), ShiftF6 = pcKey(0x5900),
                               ShiftF8 = pcKey(0x5B00), ShiftF10 = pcKey(0x5D00), F11 = pcKey(0x8500),
                               F12 = pcKey(0x8600), KeypadCenter = pcKey(0x4C00);
// Not a PC key: the terminal changed its size (MGETKEYF rebuilds the screen; never returned).
inline constexpr std::uint32_t Resize = pcKey(0xFF00);
// Not a PC key: a mouse event; lastMouseEvent() says what and where. MGETKEYF turns the wheel
// into Up and Down (three lines a notch) and a click on the key bar into its key.
inline constexpr std::uint32_t Mouse = pcKey(0xFE00);
// Not a PC key: text was pasted into the terminal (takePastedText() gives it). The markers of a
// bracketed paste only reach the backends, which collect the text between them.
inline constexpr std::uint32_t Paste = pcKey(0xFD00), PasteStart = pcKey(0xFC00), PasteEnd = pcKey(0xFB00);
// Not a PC key: the terminal sent something that is no key and nothing more waits (MGETKEYF shows
// the screen and waits on; never returned).
inline constexpr std::uint32_t NoKey = pcKey(0xFA00);
// Control keys of the text fields (their character codes); Ctrl-Backspace is the PC's 127.
inline constexpr std::uint32_t CtrlA = 0x01, CtrlE = 0x05, CtrlK = 0x0B, CtrlU = 0x15, CtrlW = 0x17,
                               CtrlY = 0x19, CtrlBackspace = 0x7F;
}  // namespace keys

// Alt and a letter (A..Z, either case): the extended key of its scan code, e.g. altKey('x') == keys::AltX.
std::uint32_t altKey(char letter);

// A plain character with the US-layout scan code synthesised into bits 24-31
// ('8' and '*' carry scan 9; Enter 0x1C; Esc 1).
std::uint32_t keyForChar(unsigned char ch);
// The keypad's '*' (scan 55), '+' (78), '-' (74).
std::uint32_t keypadKey(unsigned char ch);

// The terminal sequences the toolkit knows, decoded into PC keys (F1..F10, Shift-F7, Shift-F9, Alt-letters,
// Alt-F1/F2/F4, Ins, Del, Home, End, PgUp, PgDn, arrows, Shift-Tab, Ctrl-Enter, keypad Enter)
// under xterm, tmux/screen and rxvt. Returns the full key (code and scan), or nothing.
std::optional<std::uint32_t> decodeKeySequence(std::string_view sequence);
// Calls f(sequence, key) for every entry of that table.
template <class F>
void forEachKeySequence(F&& f);

// Reads keys from the bytes a terminal sends. Every CSI (ESC [ parameters, intermediates, a final
// byte) and SS3 (ESC O and one byte) sequence is read whole: a known one gives its key, any other
// gives nothing, so no tail of it is ever typed; only an ESC with nothing behind it within the
// Esc delay is Esc. ESC before a letter is Alt and the letter, before Backspace Alt-Backspace;
// before anything else it gives nothing. Characters are decoded in the terminal's encoding: a
// byte that does not decode gives nothing, marked undecodable (the caller beeps).
struct KeyDecoderSetup {
  bool utf8 = true;
  int escDelayMs = 25;
  // Without UTF-8: the character of each byte 0x80..0xFF in the locale, 0 for none.
  std::array<char32_t, 128> upper{};
};

class KeyDecoder {
 public:
  // The next byte, waiting at most waitMs milliseconds (negative: as long as it takes), or -1
  // when none came (also when the wait was interrupted).
  using ByteSource = std::function<int(int waitMs)>;
  struct Result {
    std::optional<std::uint32_t> key;
    bool undecodable = false;
  };
  explicit KeyDecoder(KeyDecoderSetup setup = {});
  // Reads one key (or nothing) from the bytes: those put back by an earlier read first.
  Result read(const ByteSource& source);
  // Bytes read ahead wait to be read (a sequence broken off by a byte of the next key).
  bool hasPending() const { return !pending_.empty(); }
  // A sequence of this terminal that the table lacks (the terminal's own description names it).
  void addSequence(std::string sequence, std::uint32_t key);
  // Mouse reports give keys::Mouse only while reporting is on; else they are dropped as unknown.
  void setMouse(bool on) { mouse_ = on; }

 private:
  int next(const ByteSource& source, int waitMs);
  void putBack(int byte);
  Result escape(const ByteSource& source);
  std::optional<std::string> sequence(const ByteSource& source, char introducer);
  std::optional<std::uint32_t> lookup(std::string_view sequence) const;
  std::optional<std::uint32_t> mouseReport(const ByteSource& source, std::string_view sequence);
  Result character(const ByteSource& source, int first);

  KeyDecoderSetup setup_;
  std::string pending_;
  std::vector<std::pair<std::string, std::uint32_t>> extra_;
  bool mouse_ = false;
  bool leftDown_ = false;
  std::int64_t lastClickMs_ = -1;
  int lastClickColumn_ = -1, lastClickRow_ = -1;
};

// The keys in a run of bytes (nothing more follows them); for tests and tools.
std::vector<std::uint32_t> decodeKeys(std::string_view bytes, KeyDecoderSetup setup = {});

// Waits for the next key: a queued one (MPUTKEY) first, else the backend's. The screen is flushed
// before waiting. Ctrl-C read as a key raises SIGINT (the program's break handler ends it).
std::uint32_t MGETKEYF(std::uint32_t* key = nullptr, int = 0);
// A key when one waits (queued first, then the backend's), else nothing at once; the screen is
// flushed first. For loops that wait on something else and watch for Esc.
std::optional<std::uint32_t> MPOLLKEY();
// While it lives, fn is called whenever MGETKEYF or MPOLLKEY is about to show the screen (no key
// is typed ahead): a key loop that left drawing out while keys waited draws there, once.
class BeforeShowScope {
 public:
  explicit BeforeShowScope(std::function<void()> fn);
  ~BeforeShowScope();
  BeforeShowScope(const BeforeShowScope&) = delete;
  BeforeShowScope& operator=(const BeforeShowScope&) = delete;

 private:
  std::size_t id_;
};
// The mouse event behind the last keys::Mouse: screen column and row.
struct MouseEvent {
  enum class Kind { WheelUp, WheelDown, Click, DoubleClick } kind = Kind::Click;
  int column = 0, row = 0;
};
MouseEvent lastMouseEvent();
// Backends report an event here before they return keys::Mouse (tests too).
void setLastMouseEvent(const MouseEvent& event);
// Turns a click into a key before the caller sees it (the key bar); nothing: the click goes on.
using ClickMapper = std::function<std::optional<std::uint32_t>(const MouseEvent&)>;
void setClickMapper(ClickMapper mapper);

// Queues a key to be read next (first in, first out).
void MPUTKEY(std::uint32_t key);
// Forgets queued keys (tests).
void clearKeyQueue();
// The text of the last keys::Paste (UTF-8), handed over once; a backend sets it before it
// delivers the key.
void setPastedText(std::string text);
std::string takePastedText();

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
