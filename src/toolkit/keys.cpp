// PC key codes: the one table of terminal sequences, synthesised scan codes and the key queue.
#include "toolkit/keys.h"

#include <algorithm>
#include <array>
#include <chrono>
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
    {"\033[23~", ext(keys::F11)}, {"\033[24~", ext(keys::F12)},
    // Shift with F1..F10: xterm (and tmux, st, VTE) add ;2, rxvt counts on from F11
    {"\033[1;2P", ext(keys::ShiftF1)}, {"\033[1;2Q", ext(keys::ShiftF2)}, {"\033[1;2R", ext(keys::ShiftF3)},
    {"\033[1;2S", ext(keys::ShiftF4)}, {"\033[15;2~", ext(keys::ShiftF5)}, {"\033[17;2~", ext(keys::ShiftF6)},
    {"\033[19;2~", ext(keys::ShiftF8)}, {"\033[21;2~", ext(keys::ShiftF10)},
    {"\033[25~", ext(keys::ShiftF3)}, {"\033[26~", ext(keys::ShiftF4)}, {"\033[28~", ext(keys::ShiftF5)},
    {"\033[29~", ext(keys::ShiftF6)}, {"\033[32~", ext(keys::ShiftF8)}, {"\033[34~", ext(keys::ShiftF10)},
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
    // The keypad in application mode gives its digits and signs; its 5 without NumLock is the
    // PC's centre key (no screen acts on it)
    {"\033Op", withScan('0', 82)}, {"\033Oq", withScan('1', 79)}, {"\033Or", withScan('2', 80)},
    {"\033Os", withScan('3', 81)}, {"\033Ot", withScan('4', 75)}, {"\033Ou", withScan('5', 76)},
    {"\033Ov", withScan('6', 77)}, {"\033Ow", withScan('7', 71)}, {"\033Ox", withScan('8', 72)},
    {"\033Oy", withScan('9', 73)}, {"\033On", withScan('.', 83)}, {"\033Oo", withScan('/', 53)},
    {"\033Ol", withScan(',', 51)}, {"\033OX", withScan('=', 13)},
    {"\033[E", ext(keys::KeypadCenter)}, {"\033OE", ext(keys::KeypadCenter)}, {"\033[G", ext(keys::KeypadCenter)},
    // Alt-Backspace (either Backspace), ESC Tab as some terminals send Shift-Tab
    {"\033\177", ext(keys::AltBackspace)}, {"\033\010", ext(keys::AltBackspace)}, {"\033\t", ext(keys::ShiftTab)},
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

// Keys put back or sent by the program, read before the terminal's; and the text of the last
// paste the terminal sent, taken by the field it goes into.
struct PendingInput {
  std::deque<std::uint32_t> keys;
  std::string pasted;
};
PendingInput& pendingInput() {
  static PendingInput p;
  return p;
}
std::deque<std::uint32_t>& queue() { return pendingInput().keys; }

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

KeyDecoder::KeyDecoder(KeyDecoderSetup setup) : setup_(setup) {}

void KeyDecoder::addSequence(std::string sequence, std::uint32_t key) {
  if (sequence.size() < 2 || lookup(sequence)) return;
  extra_.emplace_back(std::move(sequence), key);
}

int KeyDecoder::next(const ByteSource& source, int waitMs) {
  if (!pending_.empty()) {
    const int b = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return b;
  }
  return source(waitMs);
}

void KeyDecoder::putBack(int byte) {
  if (byte >= 0) pending_.insert(pending_.begin(), static_cast<char>(byte));
}

std::optional<std::uint32_t> KeyDecoder::lookup(std::string_view sequence) const {
  for (const auto& e : kTable)
    if (e.sequence == sequence) return e.key;
  for (const auto& [seq, key] : extra_)
    if (seq == sequence) return key;
  return std::nullopt;
}

// The rest of a CSI or SS3 sequence behind ESC and its introducer, whole; nothing when it broke
// off (the byte that broke it is put back: it starts the next key).
std::optional<std::string> KeyDecoder::sequence(const ByteSource& source, char introducer) {
  constexpr size_t kLongest = 64;  // longer parameters are read to the end but not kept
  std::string seq{'\033', introducer};
  const int wait = std::max(setup_.escDelayMs, 1);
  int b = next(source, wait);
  // The sequence ended by one more byte, when it is a printable one.
  const auto endedBy = [this, &seq](int last) -> std::optional<std::string> {
    if (last < 0x20 || last > 0x7E) {
      putBack(last);
      return std::nullopt;
    }
    seq += static_cast<char>(last);
    return seq;
  };
  if (introducer == 'O') {
    // SS3 takes one byte; some terminals put a modifier digit before it.
    if (b >= '0' && b <= '9') {
      seq += static_cast<char>(b);
      b = next(source, wait);
    }
    return endedBy(b);
  }
  // The Linux console's F1..F5: ESC [ [ and a letter.
  if (b == '[') {
    seq += '[';
    return endedBy(next(source, wait));
  }
  bool intermediates = false;
  bool malformed = false;  // a parameter behind an intermediate: read to its end, known as nothing
  for (;; b = next(source, wait)) {
    if (b < 0) return std::nullopt;
    const bool parameter = b >= 0x30 && b <= 0x3F;
    const bool intermediate = b >= 0x20 && b <= 0x2F;
    const bool final = b >= 0x40 && b <= 0x7E;
    if (!parameter && !intermediate && !final) {
      putBack(b);
      return std::nullopt;
    }
    if (parameter && intermediates) malformed = true;
    if (seq.size() < kLongest) seq += static_cast<char>(b);
    if (final) return malformed ? std::nullopt : std::optional<std::string>(seq);
    // rxvt ends its Shift-variants with '$' behind the number.
    if (b == '$' && !intermediates && seq.size() > 3 && seq[2] >= '0' && seq[2] <= '9') return seq;
    if (intermediate) intermediates = true;
  }
}

namespace {
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The numbers of a CSI sequence's parameters, split at ';' (missing ones are 0).
std::vector<int> parameters(std::string_view text) {
  std::vector<int> out{0};
  for (char c : text) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9' && out.back() < 100000) {
      out.back() = out.back() * 10 + (c - '0');
    }
  }
  return out;
}
}  // namespace

// A mouse report (SGR: ESC [ < b ; x ; y M or m; X10: ESC [ M and three bytes): keys::Mouse
// with lastMouseEvent() set, or nothing (reporting off, or a press, a move, another button).
std::optional<std::uint32_t> KeyDecoder::mouseReport(const ByteSource& source, std::string_view seq) {
  int button = 0, column = 0, row = 0;
  bool release = false;
  if (seq == "\033[M") {
    int b[3];
    for (int& v : b) {
      v = next(source, std::max(setup_.escDelayMs, 1));
      if (v < 0) return std::nullopt;
    }
    button = b[0] - 32;
    column = b[1] - 33;
    row = b[2] - 33;
    release = (button & 3) == 3 && (button & 64) == 0;
  } else {
    const auto p = parameters(seq.substr(3, seq.size() - 4));
    if (p.size() != 3) return std::nullopt;
    button = p[0];
    column = p[1] - 1;
    row = p[2] - 1;
    release = seq.back() == 'm';
  }
  if (!mouse_ || (button & 32) != 0) return std::nullopt;  // off, or a move
  MouseEvent e;
  e.column = column;
  e.row = row;
  if ((button & 64) != 0) {
    if (release || (button & 3) > 1) return std::nullopt;
    e.kind = (button & 1) ? MouseEvent::Kind::WheelDown : MouseEvent::Kind::WheelUp;
  } else if (!release) {
    leftDown_ = (button & 3) == 0;
    return std::nullopt;
  } else {
    // A click is a press and release of the left button; a second one soon after on the same
    // cell is a double click.
    if (!leftDown_) return std::nullopt;
    leftDown_ = false;
    const std::int64_t now = nowMs();
    const bool twice = lastClickMs_ >= 0 && now - lastClickMs_ <= 400 && column == lastClickColumn_ &&
                       row == lastClickRow_;
    e.kind = twice ? MouseEvent::Kind::DoubleClick : MouseEvent::Kind::Click;
    lastClickMs_ = twice ? -1 : now;
    lastClickColumn_ = column;
    lastClickRow_ = row;
  }
  setLastMouseEvent(e);
  return keys::Mouse;
}

KeyDecoder::Result KeyDecoder::escape(const ByteSource& source) {
  const int b = next(source, std::max(setup_.escDelayMs, 0));
  if (b < 0) return {keyForChar(27), false};  // a lone Esc
  if (b == '[' || b == 'O') {
    const auto seq = sequence(source, static_cast<char>(b));
    if (!seq) return {};
    if (b == '[' && (*seq == "\033[M" ||
                     (seq->size() > 3 && (*seq)[2] == '<' && (seq->back() == 'M' || seq->back() == 'm'))))
      return {mouseReport(source, *seq), false};
    return {lookup(*seq), false};
  }
  if (b == 27) {
    // ESC before a sequence is Alt with it (rxvt's Alt-F1); ESC ESC alone is two Escs.
    const int c = next(source, std::max(setup_.escDelayMs, 0));
    if (c == '[' || c == 'O') {
      const auto seq = sequence(source, static_cast<char>(c));
      if (!seq) return {};
      return {lookup("\033" + *seq), false};
    }
    putBack(c);
    putBack(27);
    return {keyForChar(27), false};
  }
  if (b >= 0x80) {
    (void)character(source, b);  // Alt with a character of no command: read whole, dropped
    return {};
  }
  const char pair[2] = {'\033', static_cast<char>(b)};
  return {lookup(std::string_view(pair, 2)), false};
}

KeyDecoder::Result KeyDecoder::character(const ByteSource& source, int first) {
  if (first < 0x80) {
    // Backspace as terminals send it (0x7F); a plain ^H besides is Ctrl-Backspace, as
    // xterm-like terminals send it.
    if (first == 0x7F) return {keyForChar(8), false};
    if (first == 0x08) return {withScan(keys::CtrlBackspace, 0x0E), false};
    return {keyForChar(static_cast<unsigned char>(first)), false};
  }
  if (!setup_.utf8) {
    const char32_t ch = setup_.upper[static_cast<size_t>(first - 0x80)];
    if (ch == 0) return {std::nullopt, true};
    return {static_cast<std::uint32_t>(ch), false};
  }
  int length = 0;
  char32_t ch = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    ch = static_cast<char32_t>(first & 0x1F);
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    ch = static_cast<char32_t>(first & 0x0F);
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    ch = static_cast<char32_t>(first & 0x07);
  } else {
    return {std::nullopt, true};
  }
  for (int i = 1; i < length; ++i) {
    const int b = next(source, std::max(setup_.escDelayMs, 1));
    // The second byte's range also refuses overlong forms, surrogates and code points past U+10FFFF.
    int low = 0x80, high = 0xBF;
    if (i == 1) {
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    }
    if (b < low || b > high) {
      putBack(b);  // not part of the character: it starts the next key
      return {std::nullopt, true};
    }
    ch = (ch << 6) | static_cast<char32_t>(b & 0x3F);
  }
  return {static_cast<std::uint32_t>(ch), false};
}

KeyDecoder::Result KeyDecoder::read(const ByteSource& source) {
  const int first = next(source, -1);
  if (first < 0) return {};
  if (first == 27) return escape(source);
  return character(source, first);
}

std::vector<std::uint32_t> decodeKeys(std::string_view bytes, KeyDecoderSetup setup) {
  KeyDecoder decoder(setup);
  size_t at = 0;
  const KeyDecoder::ByteSource source = [&](int) {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1;
  };
  std::vector<std::uint32_t> keys;
  while (at < bytes.size() || decoder.hasPending())
    if (const auto r = decoder.read(source); r.key) keys.push_back(*r.key);
  return keys;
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
// A paste whose key is dropped has no field to go into either.
void clearKeyQueue() { pendingInput() = {}; }

void setPastedText(std::string text) { pendingInput().pasted = std::move(text); }

std::string takePastedText() {
  std::string text = std::move(pendingInput().pasted);
  pendingInput().pasted.clear();
  return text;
}

}  // namespace toolkit
