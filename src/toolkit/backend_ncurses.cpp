// The terminal backend: ncursesw on /dev/tty. The only file that includes curses.
// Keys: the bytes of the terminal go through the toolkit's KeyDecoder (one table for every
// terminal, plus the terminal's own names for keys the table lacks).
#define NCURSES_WIDECHAR 1
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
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

// SIGWINCH writes a byte here; the wait for a key watches it (poll is never restarted).
int* resizePipe() {
  static int fds[2] = {-1, -1};
  return fds;
}

void onResizeSignal(int) {
  const int saved = errno;
  const char b = 1;
  (void)!::write(resizePipe()[1], &b, 1);
  errno = saved;
}

// Installed before newterm, so curses leaves the signal to us.
void catchResize() {
  if (resizePipe()[0] >= 0) return;
  if (::pipe2(resizePipe(), O_NONBLOCK | O_CLOEXEC) != 0) return;
  struct sigaction act {};
  act.sa_handler = onResizeSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &act, nullptr);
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
    // Keys are read from the bytes here (KeyDecoder), not by curses: curses knows only whole
    // sequences of its terminal and would hand on the rest of any other as typed keys. Keypad
    // mode stays on for what it sends the terminal (cursor keys as the terminal's entry names them).
    typeahead(-1);
    KeyDecoderSetup setup;
    setup.utf8 = utf8_;
    setup.escDelayMs = get_escdelay();
    if (!utf8_)
      for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        wchar_t wc = 0;
        std::mbstate_t state{};
        if (std::mbrtowc(&wc, &byte, 1, &state) == 1 && wc >= 0xA0)
          setup.upper[static_cast<size_t>(b - 0x80)] = static_cast<char32_t>(wc);
      }
    decoder_ = KeyDecoder(setup);
    addTerminfoKeys();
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
    for (;;) {
      if (takeResize()) return keys::Resize;
      if (lost_ > 100) return keyForChar(27);  // a lost terminal: Esc lets the screens end
      if (!decoder_.hasPending() && !waitInput(-1)) continue;
      const KeyDecoder::Result r = decoder_.read(source_);
      if (r.undecodable) beep();
      if (r.key) {
        if (keyCode(*r.key) == keys::PasteStart) return readPaste();
        if (keyCode(*r.key) != keys::PasteEnd) return *r.key;  // else a stray end marker
      }
      // Nothing of it was a key: the screen, left undrawn while it waited, is shown before the
      // wait goes on.
      if (!keyWaiting()) return keys::NoKey;
    }
  }

  // Bytes waiting on the terminal or read ahead.
  bool keyWaiting() override {
    if (down_) return false;
    return decoder_.hasPending() || at_ < buffer_.size() || waitInput(0);
  }

  // The characters up to the end marker of a bracketed paste, handed over as one key.
  std::uint32_t readPaste() {
    constexpr size_t kMaxPaste = 1u << 20;  // more is dropped, still read to the end marker
    // A paste whose end marker never comes ends after two seconds of silence.
    constexpr auto kSilence = std::chrono::seconds(2);
    auto heard = std::chrono::steady_clock::now();
    std::string text;
    while (lost_ <= 100) {
      if (!decoder_.hasPending() && !waitInput(200)) {
        if (std::chrono::steady_clock::now() - heard > kSilence) break;
        continue;
      }
      heard = std::chrono::steady_clock::now();
      const KeyDecoder::Result r = decoder_.read(source_);
      if (!r.key) continue;
      if (keyCode(*r.key) == keys::PasteEnd) break;
      if (isCharacter(*r.key) && text.size() < kMaxPaste)
        detail::appendUtf8(text, static_cast<char32_t>(keyCode(*r.key)));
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
    // A resize during a long operation is kept for the next wait for a key, which rebuilds.
    if (takeResize()) MPUTKEY(keys::Resize);
    // Read what waits; stop at the first key or when nothing more does.
    while (decoder_.hasPending() || at_ < buffer_.size() || waitInput(0)) {
      const KeyDecoder::Result r = decoder_.read(source_);
      if (r.undecodable) beep();
      if (!r.key || keyCode(*r.key) == keys::PasteEnd) continue;
      // A paste is read whole here too, so its text never arrives as keys.
      if (keyCode(*r.key) == keys::PasteStart) return readPaste();
      return r.key;
    }
    return std::nullopt;
  }

  void beep() override {
    if (!down_) ::beep();
  }

  // Button reports, in the SGR form where the terminal has it (X10's otherwise).
  void setMouse(bool on) override {
    if (down_) return;
    mouse_ = on;
    decoder_.setMouse(on);
    mouseReporting(on);
  }

  void mouseReporting(bool on) {
    std::fputs(on ? "\033[?1000h\033[?1006h" : "\033[?1006l\033[?1000l", out_);
    std::fflush(out_);
  }

  void redrawAll() override {
    if (!down_) clearok(curscr, TRUE);
  }

  void suspend() override {
    if (down_) return;
    def_prog_mode();
    endwin();
    bracketedPaste(false);
    if (mouse_) mouseReporting(false);
  }

  void resume() override {
    if (down_) return;
    reset_prog_mode();
    bracketedPaste(true);
    if (mouse_) mouseReporting(true);
    // The terminal may have changed its size while another program had it.
    const int columns = COLS, rows = LINES;
    if (followTerminalSize() && (columns != COLS || rows != LINES)) MPUTKEY(keys::Resize);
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
    if (mouse_) mouseReporting(false);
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

  // Waits up to waitMs (negative: for ever) for bytes of the terminal; false when none came or a
  // signal cut the wait short. Only the wait for a new key ends at a resize (readKey takes it
  // first): the rest of a sequence is waited for whatever comes.
  bool waitInput(int waitMs) {
    if (at_ < buffer_.size()) return true;
    pollfd p[2] = {{fileno(in_), POLLIN, 0}, {resizePipe()[0], POLLIN, 0}};
    const int n = ::poll(p, waitMs < 0 ? 2 : 1, waitMs);
    if (n <= 0) return false;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(fileno(in_), chunk, sizeof chunk);
    if (got <= 0) {
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) ++lost_;
      return false;
    }
    lost_ = 0;
    buffer_.erase(0, at_);
    at_ = 0;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int readByte(int waitMs) {
    if (at_ >= buffer_.size() && !waitInput(waitMs)) return -1;
    return static_cast<unsigned char>(buffer_[at_++]);
  }

  // True once after the terminal changed its size: curses is told the new one.
  bool takeResize() {
    bool signalled = false;
    char drain[64];
    while (::read(resizePipe()[0], drain, sizeof drain) > 0) signalled = true;
    if (!signalled || down_) return false;
    return followTerminalSize();
  }

  bool followTerminalSize() {
    winsize ws{};
    if (::ioctl(fileno(out_), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    if (ws.ws_row != LINES || ws.ws_col != COLS) resizeterm(ws.ws_row, ws.ws_col);
    return true;
  }

  // The terminal's own names for keys the table lacks (an unusual terminal's F-keys).
  void addTerminfoKeys() {
    const struct {
      const char* cap;
      std::uint32_t key;
    } caps[] = {{"kf1", keys::F1},     {"kf2", keys::F2},     {"kf3", keys::F3},    {"kf4", keys::F4},
                {"kf5", keys::F5},     {"kf6", keys::F6},     {"kf7", keys::F7},    {"kf8", keys::F8},
                {"kf9", keys::F9},     {"kf10", keys::F10},   {"kcuu1", keys::Up},  {"kcud1", keys::Down},
                {"kcub1", keys::Left}, {"kcuf1", keys::Right}, {"khome", keys::Home}, {"kend", keys::End},
                {"kpp", keys::PgUp},   {"knp", keys::PgDn},   {"kich1", keys::Ins}, {"kdch1", keys::Del},
                {"kcbt", keys::ShiftTab}};
    for (const auto& c : caps) {
      const char* seq = tigetstr(const_cast<char*>(c.cap));
      if (seq == nullptr || seq == reinterpret_cast<char*>(-1) || seq[0] != '\033') continue;
      decoder_.addSequence(seq, ext(c.key));
    }
  }

  FILE* in_;
  FILE* out_;
  SCREEN* screen_;
  bool utf8_;
  bool colors16_ = false;
  bool down_ = false;
  bool block_ = false;
  bool cursorVisible_ = false;
  bool mouse_ = false;
  KeyDecoder decoder_;
  const KeyDecoder::ByteSource source_ = [this](int waitMs) { return readByte(waitMs); };
  std::string buffer_;  // bytes read from the terminal, from at_ on not yet decoded
  size_t at_ = 0;
  int lost_ = 0;  // reads in a row that found the terminal gone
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
  catchResize();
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
