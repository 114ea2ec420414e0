// PC key codes: the one table of terminal sequences, synthesised scan codes and the key queue.
#include "toolkit/keys.h"

#include <array>
#include <csignal>
#include <deque>
#include <utility>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/compositor.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

// An extended key with its scan code (the PC code's high byte) in the scan bits.
constexpr std::uint32_t ext(std::uint32_t code) { return withScan(code, static_cast<std::uint8_t>((code >> 8) & 0xFF)); }

// US layout: the scan code of each printable ASCII character (0 for none).
constexpr std::array<std::uint8_t, 128> kScan = [] {
  std::array<std::uint8_t, 128> t{};
  auto row = [&t](const char* chars, std::uint8_t first) {
    for (const char* p = chars; *p; ++p, ++first) t[static_cast<unsigned char>(*p)] = first;
  };
  row("1234567890-=", 2);
  row("!@#$%^&*()_+", 2);
  row("qwertyuiop[]", 16);
  row("QWERTYUIOP{}", 16);
  row("asdfghjkl;'`", 30);
  row("ASDFGHJKL:\"~", 30);
  row("zxcvbnm,./", 44);
  row("ZXCVBNM<>?", 44);
  t['\\'] = 43;
  t['|'] = 43;
  t[' '] = 57;
  t[27] = 1;
  t[8] = 14;
  t[127] = 14;
  t[9] = 15;
  t[13] = 28;
  t[10] = 28;
  // Control letters carry the letter's scan code (Ctrl-C: 46).
  for (int c = 1; c <= 26; ++c)
    if (c != 8 && c != 9 && c != 10 && c != 13) t[static_cast<size_t>(c)] = t[static_cast<size_t>('a' + c - 1)];
  t[0x1C] = 43;  // Ctrl-Backslash
  return t;
}();


constexpr std::uint32_t alt(char letter) {
  const char lower = letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
  return ext(pcKey(static_cast<std::uint16_t>(kScan[static_cast<unsigned char>(lower)] << 8)));
}

// Sequences of xterm (and VTE, st, tmux and screen, which send the same), rxvt and the Linux console.
constexpr KeySequenceEntry kTable[] = {
    // F1..F10
    {"\033OP", ext(keys::F1)}, {"\033OQ", ext(keys::F2)}, {"\033OR", ext(keys::F3)}, {"\033OS", ext(keys::F4)},
    {"\033[11~", ext(keys::F1)}, {"\033[12~", ext(keys::F2)}, {"\033[13~", ext(keys::F3)},
    {"\033[14~", ext(keys::F4)}, {"\033[15~", ext(keys::F5)}, {"\033[17~", ext(keys::F6)},
    {"\033[18~", ext(keys::F7)}, {"\033[19~", ext(keys::F8)}, {"\033[20~", ext(keys::F9)},
    {"\033[21~", ext(keys::F10)},
    {"\033[[A", ext(keys::F1)}, {"\033[[B", ext(keys::F2)}, {"\033[[C", ext(keys::F3)}, {"\033[[D", ext(keys::F4)},
    {"\033[[E", ext(keys::F5)},
    // Bracketed paste (the backend collects what comes between)
    {"\033[200~", ext(keys::PasteStart)}, {"\033[201~", ext(keys::PasteEnd)},
    // Shift-F7 and Shift-F9: xterm (and tmux), rxvt and the Linux console
    {"\033[18;2~", ext(keys::ShiftF7)}, {"\033[31~", ext(keys::ShiftF7)},
    {"\033[20;2~", ext(keys::ShiftF9)}, {"\033[33~", ext(keys::ShiftF9)},
    // Alt-F1, Alt-F2, Alt-F4: xterm, rxvt (ESC before the plain key)
    {"\033[1;3P", ext(keys::AltF1)}, {"\033[1;3Q", ext(keys::AltF2)}, {"\033[1;3S", ext(keys::AltF4)},
    {"\033\033OP", ext(keys::AltF1)}, {"\033\033OQ", ext(keys::AltF2)}, {"\033\033OS", ext(keys::AltF4)},
    {"\033\033[11~", ext(keys::AltF1)}, {"\033\033[12~", ext(keys::AltF2)}, {"\033\033[14~", ext(keys::AltF4)},
    // Editing keys
    {"\033[2~", ext(keys::Ins)}, {"\033[3~", ext(keys::Del)},
    {"\033[1~", ext(keys::Home)}, {"\033[H", ext(keys::Home)}, {"\033OH", ext(keys::Home)}, {"\033[7~", ext(keys::Home)},
    {"\033[4~", ext(keys::End)}, {"\033[F", ext(keys::End)}, {"\033OF", ext(keys::End)}, {"\033[8~", ext(keys::End)},
    {"\033[5~", ext(keys::PgUp)}, {"\033[6~", ext(keys::PgDn)},
    // Arrows, normal and application mode
    {"\033[A", ext(keys::Up)}, {"\033[B", ext(keys::Down)}, {"\033[C", ext(keys::Right)}, {"\033[D", ext(keys::Left)},
    {"\033OA", ext(keys::Up)}, {"\033OB", ext(keys::Down)}, {"\033OC", ext(keys::Right)}, {"\033OD", ext(keys::Left)},
    // Control with arrows and paging keys: xterm, rxvt
    {"\033[1;5D", ext(keys::CtrlLeft)}, {"\033[1;5C", ext(keys::CtrlRight)}, {"\033[1;5H", ext(keys::CtrlHome)},
    {"\033[1;5F", ext(keys::CtrlEnd)}, {"\033[5;5~", ext(keys::CtrlPgUp)}, {"\033[6;5~", ext(keys::CtrlPgDn)},
    {"\033Od", ext(keys::CtrlLeft)}, {"\033Oc", ext(keys::CtrlRight)}, {"\033[7^", ext(keys::CtrlHome)},
    {"\033[8^", ext(keys::CtrlEnd)}, {"\033[5^", ext(keys::CtrlPgUp)}, {"\033[6^", ext(keys::CtrlPgDn)},
    // Shift-Tab, Ctrl-Enter (xterm modifyOtherKeys, CSI u), the keypad
    {"\033[Z", ext(keys::ShiftTab)},
    {"\033[27;5;13~", withScan(keys::CtrlEnter, 28)}, {"\033[13;5u", withScan(keys::CtrlEnter, 28)},
    {"\033OM", withScan(keys::KeypadEnter, 0xE0)},
    {"\033Oj", withScan('*', 55)}, {"\033Ok", withScan('+', 78)}, {"\033Om", withScan('-', 74)},
    // Alt and a letter: ESC then the letter
    {"\033a", alt('a')}, {"\033b", alt('b')}, {"\033c", alt('c')}, {"\033d", alt('d')}, {"\033e", alt('e')},
    {"\033f", alt('f')}, {"\033g", alt('g')}, {"\033h", alt('h')}, {"\033i", alt('i')}, {"\033j", alt('j')},
    {"\033k", alt('k')}, {"\033l", alt('l')}, {"\033m", alt('m')}, {"\033n", alt('n')}, {"\033o", alt('o')},
    {"\033p", alt('p')}, {"\033q", alt('q')}, {"\033r", alt('r')}, {"\033s", alt('s')}, {"\033t", alt('t')},
    {"\033u", alt('u')}, {"\033v", alt('v')}, {"\033w", alt('w')}, {"\033x", alt('x')}, {"\033y", alt('y')},
    {"\033z", alt('z')},
    {"\033A", alt('A')}, {"\033B", alt('B')}, {"\033C", alt('C')}, {"\033D", alt('D')}, {"\033E", alt('E')},
    {"\033F", alt('F')}, {"\033G", alt('G')}, {"\033H", alt('H')}, {"\033I", alt('I')}, {"\033J", alt('J')},
    {"\033K", alt('K')}, {"\033L", alt('L')}, {"\033M", alt('M')}, {"\033N", alt('N')}, {"\033O", alt('O')},
    {"\033P", alt('P')}, {"\033Q", alt('Q')}, {"\033R", alt('R')}, {"\033S", alt('S')}, {"\033T", alt('T')},
    {"\033U", alt('U')}, {"\033V", alt('V')}, {"\033W", alt('W')}, {"\033X", alt('X')}, {"\033Y", alt('Y')},
    {"\033Z", alt('Z')},
};


MouseEvent& mouseEvent() {
  static MouseEvent e;
  return e;
}

ClickMapper& clickMapper() {
  static ClickMapper m;
  return m;
}

std::deque<std::uint32_t>& queue() {
  static std::deque<std::uint32_t> q;
  return q;
}

struct ShowHooks {
  std::vector<std::pair<std::size_t, std::function<void()>>> hooks;
  std::size_t nextId = 0;
};

ShowHooks& showHooks() {
  static ShowHooks h;
  return h;
}

// The drawing left out while keys waited, then the screen. A copy: a hook may open a key loop
// of its own (an error box), which adds and removes hooks.
void show() {
  const auto hooks = showHooks().hooks;
  for (const auto& [id, fn] : hooks)
    if (fn) fn();
  WREFRESH();
}

}  // namespace

std::uint32_t altKey(char letter) { return keyCode(alt(letter)); }

std::uint32_t keyForChar(unsigned char ch) { return withScan(ch, ch < 128 ? kScan[ch] : 0); }

std::uint32_t keypadKey(unsigned char ch) {
  switch (ch) {
    case '*': return withScan('*', 55);
    case '+': return withScan('+', 78);
    case '-': return withScan('-', 74);
    default: return keyForChar(ch);
  }
}

std::span<const KeySequenceEntry> keySequenceTable() { return kTable; }

std::optional<std::uint32_t> decodeKeySequence(std::string_view sequence) {
  for (const auto& e : kTable)
    if (e.sequence == sequence) return e.key;
  if (sequence.size() == 1) return keyForChar(static_cast<unsigned char>(sequence[0]));
  return std::nullopt;
}

std::uint32_t MGETKEYF(std::uint32_t* key, int) {
  std::uint32_t k;
  for (;;) {
    // Keys typed ahead are handled without drawing between them: the screen is drawn once, when
    // no more wait.
    Backend* backend = currentBackend();
    if (!(queue().empty() && backend && backend->keyWaiting())) show();
    if (!queue().empty()) {
      k = queue().front();
      queue().pop_front();
    } else if (Backend* b = currentBackend()) {
      k = b->readKey();
    } else {
      k = keyForChar(27);  // no terminal: whatever waits for a key is ended
    }
    if (keyCode(k) == keys::NoKey) continue;
    // The screen follows the terminal here, for every key loop alike.
    if (keyCode(k) == keys::Resize) {
      screenResized();
      continue;
    }
    if (keyCode(k) == keys::Mouse) {
      const MouseEvent e = lastMouseEvent();
      if (e.kind == MouseEvent::Kind::WheelUp || e.kind == MouseEvent::Kind::WheelDown) {
        const std::uint32_t step = e.kind == MouseEvent::Kind::WheelUp ? keys::Up : keys::Down;
        // Three lines a notch, ahead of keys queued already.
        queue().push_front(step);
        queue().push_front(step);
        k = step;
      } else if (clickMapper()) {
        if (const auto mapped = clickMapper()(e)) k = *mapped;
      }
    }
    if (keyCode(k) == keys::CtrlL) {
      WREPAINTALL();
      continue;
    }
    if (keyCode(k) == keys::CtrlZ) {
      if (Backend* b = currentBackend()) {
        suspendScreen();
        b->stopProcess();
        resumeScreen();
      }
      continue;
    }
    break;
  }
  detail::noteKeyArrived();
  detail::releaseNotes();
  // Raw mode delivers Ctrl-C as a key; the program's break handler ends it.
  if (keyCode(k) == keys::CtrlC) std::raise(SIGINT);
  if (key) *key = k;
  return k;
}

std::optional<std::uint32_t> MPOLLKEY() {
  show();
  if (!queue().empty()) {
    const std::uint32_t k = queue().front();
    queue().pop_front();
    return k;
  }
  if (Backend* b = currentBackend()) return b->pollKey();
  return std::nullopt;
}

BeforeShowScope::BeforeShowScope(std::function<void()> fn) {
  auto& h = showHooks();
  id_ = h.nextId++;
  h.hooks.emplace_back(id_, std::move(fn));
}

BeforeShowScope::~BeforeShowScope() {
  std::erase_if(showHooks().hooks, [this](const auto& e) { return e.first == id_; });
}

void MPUTKEY(std::uint32_t key) { queue().push_back(key); }
MouseEvent lastMouseEvent() { return mouseEvent(); }
void setLastMouseEvent(const MouseEvent& event) { mouseEvent() = event; }
void setClickMapper(ClickMapper mapper) { clickMapper() = std::move(mapper); }
void clearKeyQueue() { queue().clear(); }

namespace {
std::string& pasted() {
  static std::string text;
  return text;
}
}  // namespace

void setPastedText(std::string text) { pasted() = std::move(text); }

std::string takePastedText() {
  std::string text = std::move(pasted());
  pasted().clear();
  return text;
}

}  // namespace toolkit
