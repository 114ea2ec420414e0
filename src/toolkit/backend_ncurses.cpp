// The terminal backend: ncursesw on /dev/tty. The only file that includes curses.
// Keys: every sequence of the key table (keys.cpp) is bound with define_key to a code of its
// own above KEY_MAX, so a sequence gives the same PC key under every terminal; keys the table
// does not know but terminfo does are mapped from curses' KEY_ codes.
#define NCURSES_WIDECHAR 1
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>

#include <langinfo.h>
#include <poll.h>

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "toolkit/backend.h"
#include "toolkit/columns.h"
#include "toolkit/compositor.h"
#include "toolkit/keys.h"

namespace toolkit {
namespace {

constexpr int kFirstTableCode = KEY_MAX + 1;

// PC colour order (black, blue, green, cyan, red, magenta, brown, light grey) in curses' numbers.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::uint32_t ext(std::uint32_t code) { return withScan(code, static_cast<std::uint8_t>((code >> 8) & 0xFF)); }

// Box-drawing and other non-ASCII characters for a terminal without UTF-8.
char asciiFallback(char32_t ch) {
  switch (ch) {
    case U'─': case U'━': case U'┄': case U'┈': return '-';
    case U'═': return '=';
    case U'│': case U'║': case U'┃': case U'┆': case U'┊': return '|';
    case U'•': case U'·': return '*';
    case U'«': return '<';
    case U'»': return '>';
    default: break;
  }
  if (ch >= 0x2500 && ch <= 0x257F) return '+';  // corners, tees and crosses
  if (ch >= 0x2580 && ch <= 0x259F) return '#';  // blocks and shades
  return '?';
}

class NcursesBackend final : public Backend {
 public:
  NcursesBackend(FILE* in, FILE* out, SCREEN* screen, bool utf8) : in_(in), out_(out), screen_(screen), utf8_(utf8) {
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    if (!std::getenv("ESCDELAY")) set_escdelay(25);
    if (has_colors()) {
      start_color();
      colors16_ = COLORS >= 16;
    }
    int code = kFirstTableCode;
    for (const auto& e : keySequenceTable()) {
      const std::string seq(e.sequence);
      define_key(seq.c_str(), 0);  // the table wins over a terminfo binding of the same sequence
      define_key(seq.c_str(), code++);
    }
    curs_set(0);
    bracketedPaste(true);
  }

  ~NcursesBackend() override {
    shutdown();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
  }

  int columns() const override { return COLS; }
  int rows() const override { return LINES; }

  void write(int col, int row, std::span<const Cell> cells) override {
    if (down_) return;
    bool wideBefore = false;  // the cell before is a wide character drawn over two columns
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      // The second half of a wide character: drawn with its first (or earlier, when the run starts
      // here); blank behind a first half that could not be drawn wide.
      const bool tail = c.ch == kWideTail;
      if (tail && (wideBefore || i == 0)) {
        wideBefore = false;
        continue;
      }
      attr_t attrs = A_NORMAL;
      const short pair = pairFor(c.attr, attrs);
      wchar_t text[4] = {tail ? L' ' : static_cast<wchar_t>(c.ch), L'\0', L'\0', L'\0'};
      wideBefore = false;
      const int want = tail ? 1 : charColumns(c.ch);
      const bool tailFollows = i + 1 == cells.size() || cells[i + 1].ch == kWideTail;
      if (!utf8_ && text[0] >= 0x80) {
        text[0] = static_cast<wchar_t>(asciiFallback(c.ch));
      } else if (want == 2 && tailFollows && wcwidth(text[0]) == 2) {
        wideBefore = true;
      } else if (text[0] >= 0x80 && (want != 1 || wcwidth(text[0]) != 1)) {
        // Whatever the terminal would draw wider or narrower than its cells would shift the row.
        text[0] = L'\uFFFD';
      }
      // Combining marks join their base where the terminal draws them over it.
      size_t n = 1;
      if (utf8_ && text[0] != L'\uFFFD')
        for (char32_t m : c.marks)
          if (m != 0 && wcwidth(static_cast<wchar_t>(m)) == 0) text[n++] = static_cast<wchar_t>(m);
      cchar_t cc;
      setcchar(&cc, text, attrs, pair, nullptr);
      mvwadd_wch(stdscr, row, col + static_cast<int>(i), &cc);
    }
  }

  void setCursor(int col, int row, bool visible) override {
    if (down_) return;
    cursorVisible_ = visible;
    curs_set(visible ? (block_ ? 2 : 1) : 0);
    wmove(stdscr, row, col);
  }

  void setCursorShape(bool block) override {
    if (down_ || block == block_) return;
    block_ = block;
    if (cursorVisible_) curs_set(block_ ? 2 : 1);
  }

  void flush() override {
    if (!down_) wrefresh(stdscr);
  }

  std::uint32_t readKey() override {
    int failures = 0;
    for (;;) {
      wint_t wc = 0;
      const int r = wget_wch(stdscr, &wc);
      if (r == ERR) {
        // A lost terminal gives ERR for ever; Esc lets the screens end instead of spinning.
        if (errno != EINTR && ++failures > 100) return keyForChar(27);
        continue;
      }
      if (auto key = keyOf(r, wc)) {
        if (keyCode(*key) == keys::PasteStart) return readPaste();
        if (keyCode(*key) != keys::PasteEnd) return *key;  // else a stray end marker
      }
      // Nothing of it was a key: the screen, left undrawn while it waited, is shown before the
      // wait goes on.
      if (!keyWaiting()) return keys::NoKey;
    }
  }

  // Bytes waiting on the terminal (ncurses's own read-ahead is not looked at: then the screen
  // is drawn, as without typeahead).
  bool keyWaiting() override {
    if (down_) return false;
    pollfd p{fileno(in_), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

  // The characters up to the end marker of a bracketed paste, handed over as one key.
  std::uint32_t readPaste() {
    constexpr size_t kMaxPaste = 1u << 20;  // more is dropped, still read to the end marker
    std::string text;
    int failures = 0;
    for (;;) {
      wint_t wc = 0;
      const int r = wget_wch(stdscr, &wc);
      if (r == ERR) {
        if (errno != EINTR && ++failures > 100) break;
        continue;
      }
      if (r == KEY_CODE_YES) {
        const std::uint32_t key = fromCurses(static_cast<int>(wc));
        if (keyCode(key) == keys::PasteEnd) break;
        continue;
      }
      if (text.size() < kMaxPaste && wc <= 0x10FFFF && (wc < 0xD800 || wc > 0xDFFF))
        detail::appendUtf8(text, static_cast<char32_t>(wc));
    }
    setPastedText(std::move(text));
    return keys::Paste;
  }

  // Asks the terminal to mark pasted text (ignored by terminals that cannot).
  void bracketedPaste(bool on) {
    std::fputs(on ? "\033[?2004h" : "\033[?2004l", out_);
    std::fflush(out_);
  }

  std::optional<std::uint32_t> pollKey() override {
    if (down_) return std::nullopt;
    nodelay(stdscr, TRUE);
    std::optional<std::uint32_t> key;
    wint_t wc = 0;
    // Drain what cannot be read as a key; stop at the first key or when nothing waits.
    for (int r; (r = wget_wch(stdscr, &wc)) != ERR;) {
      key = keyOf(r, wc);
      // A resize during a long operation is kept for the next wait for a key, which rebuilds.
      if (key && keyCode(*key) == keyCode(keys::Resize)) {
        MPUTKEY(*key);
        key.reset();
        continue;
      }
      if (key && keyCode(*key) == keys::PasteEnd) {
        key.reset();
        continue;
      }
      if (key) break;
    }
    nodelay(stdscr, FALSE);
    // A paste is read whole here too, so its text never arrives as keys.
    if (key && keyCode(*key) == keys::PasteStart) key = readPaste();
    return key;
  }

  void beep() override {
    if (!down_) ::beep();
  }

  void setMouse(bool on) override {
    if (down_) return;
    mouseinterval(on ? 250 : 0);
    mousemask(on ? (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED) : 0, nullptr);
  }

  void redrawAll() override {
    if (!down_) clearok(curscr, TRUE);
  }

  void suspend() override {
    if (down_) return;
    def_prog_mode();
    endwin();
    bracketedPaste(false);
  }

  void resume() override {
    if (down_) return;
    reset_prog_mode();
    bracketedPaste(true);
    clearok(curscr, TRUE);
    wrefresh(stdscr);
  }

  void stopProcess() override {
    // The default action stops the process; the shell's fg continues it here.
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &old);
    std::raise(SIGTSTP);
    sigaction(SIGTSTP, &old, nullptr);
  }

  void shutdown() override {
    if (down_) return;
    down_ = true;
    curs_set(1);
    endwin();
    bracketedPaste(false);
  }

 private:
  // The colour pair (and bold/reverse attributes) for a PC attribute byte.
  short pairFor(std::uint8_t attr, attr_t& attrs) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x0F;
    if (!has_colors()) {
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      return 0;
    }
    short cfg = kPcToCurses[fg & 7];
    short cbg = kPcToCurses[bg & 7];
    if (colors16_) {
      if (fg & 8) cfg = static_cast<short>(cfg + 8);
      if (bg & 8) cbg = static_cast<short>(cbg + 8);
    } else if (fg & 8) {
      attrs |= A_BOLD;  // bright foreground; a bright background falls back to its dark form
    }
    if (cfg == COLOR_WHITE && cbg == COLOR_BLACK) return 0;
    const int key = cfg * 16 + cbg;
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    if (nextPair_ >= COLOR_PAIRS || nextPair_ > 0x7FFF) return 0;
    const auto pair = static_cast<short>(nextPair_++);
    init_pair(pair, cfg, cbg);
    pairs_[key] = pair;
    return pair;
  }

  static std::uint32_t fromCurses(int code) {
    const auto table = keySequenceTable();
    if (code >= kFirstTableCode && code < kFirstTableCode + static_cast<int>(table.size()))
      return table[static_cast<size_t>(code - kFirstTableCode)].key;
    if (code >= KEY_F(1) && code <= KEY_F(10))
      return ext(keys::F1 + 0x100u * static_cast<std::uint32_t>(code - KEY_F(1)));
    switch (code) {
      case KEY_RESIZE: return keys::Resize;
      case KEY_F(19): return ext(keys::ShiftF7);  // Shift-F7 and Shift-F9 as terminfo names them
      case KEY_F(21): return ext(keys::ShiftF9);  // (F13 = Shift-F1)
      case KEY_UP: return ext(keys::Up);
      case KEY_DOWN: return ext(keys::Down);
      case KEY_LEFT: return ext(keys::Left);
      case KEY_RIGHT: return ext(keys::Right);
      case KEY_HOME: return ext(keys::Home);
      case KEY_END: return ext(keys::End);
      case KEY_PPAGE: return ext(keys::PgUp);
      case KEY_NPAGE: return ext(keys::PgDn);
      case KEY_IC: return ext(keys::Ins);
      case KEY_DC: return ext(keys::Del);
      case KEY_BTAB: return ext(keys::ShiftTab);
      case KEY_ENTER: return withScan(keys::KeypadEnter, 0xE0);
      case KEY_BACKSPACE: return keyForChar(8);
      default: return 0;
    }
  }

  // The key a wget_wch result stands for, or nothing for a code the program does not know.
  static std::optional<std::uint32_t> mouseKey() {
    MEVENT ev{};
    if (getmouse(&ev) != OK) return std::nullopt;
    MouseEvent e;
    e.column = ev.x;
    e.row = ev.y;
    if (ev.bstate & BUTTON4_PRESSED)
      e.kind = MouseEvent::Kind::WheelUp;
    else if (ev.bstate & BUTTON5_PRESSED)
      e.kind = MouseEvent::Kind::WheelDown;
    else if (ev.bstate & BUTTON1_DOUBLE_CLICKED)
      e.kind = MouseEvent::Kind::DoubleClick;
    else if (ev.bstate & BUTTON1_CLICKED)
      e.kind = MouseEvent::Kind::Click;
    else
      return std::nullopt;
    setLastMouseEvent(e);
    return keys::Mouse;
  }

  static std::optional<std::uint32_t> keyOf(int r, wint_t wc) {
    if (r == KEY_CODE_YES) {
      if (static_cast<int>(wc) == KEY_MOUSE) return mouseKey();
      const std::uint32_t key = fromCurses(static_cast<int>(wc));
      return key != 0 ? std::optional<std::uint32_t>(key) : std::nullopt;
    }
    // Backspace as the terminal sends it (0x7F; ^H when terminfo names it comes as KEY_BACKSPACE);
    // a plain ^H besides is Ctrl-Backspace, as xterm-like terminals send it.
    if (wc == 0x7F) return keyForChar(8);
    if (wc == 0x08) return withScan(keys::CtrlBackspace, 0x0E);
    if (wc < 0x80) return keyForChar(static_cast<unsigned char>(wc));
    // Every code point is a character (the key flag lies above them); surrogates are not one.
    if (wc <= 0x10FFFF && (wc < 0xD800 || wc > 0xDFFF)) return static_cast<std::uint32_t>(wc);
    return 0xFFFD;
  }

  FILE* in_;
  FILE* out_;
  SCREEN* screen_;
  bool utf8_;
  bool colors16_ = false;
  bool down_ = false;
  bool block_ = false;
  bool cursorVisible_ = false;
  std::map<int, short> pairs_;
  int nextPair_ = 1;
};

}  // namespace

std::unique_ptr<Backend> makeTerminalBackend(std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<Backend> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  // Only the character type: numbers keep the C locale's formatting.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  FILE* out = std::fopen("/dev/tty", "w");
  if (!out) return fail("no terminal to show the screen on");
  FILE* in = std::fopen("/dev/tty", "r");
  if (!in) {
    std::fclose(out);
    return fail("no terminal to show the screen on");
  }
  const char* term = std::getenv("TERM");
  const std::string termName = term ? term : "";
  SCREEN* screen = termName.empty() ? nullptr : newterm(nullptr, out, in);
  if (!screen) {
    std::fclose(in);
    std::fclose(out);
    if (termName.empty()) return fail("no terminal type is set (TERM is empty)");
    return fail("the terminal type '" + termName + "' is unknown");
  }
  set_term(screen);
  // A terminal that cannot put the cursor anywhere (dumb, hard copy) cannot hold the screen.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(screen);
    std::fclose(in);
    std::fclose(out);
    return fail("the terminal '" + termName + "' cannot show the screen");
  }
  return std::make_unique<NcursesBackend>(in, out, screen, utf8);
}

}  // namespace toolkit
