// The compositor: the screen saved at WINIT, the z-ordered stack of shown windows, and the
// rows that changed since the last flush. A screen cell is always composed from the stack
// (topmost window covering it, else the saved screen), so hiding any window, on top or not,
// gives back exactly what it covered.
#include "toolkit/compositor.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/columns.h"
#include "toolkit/keys.h"

namespace toolkit {
namespace detail {
namespace {

constexpr Cell kUnknown{U'\0', 0xFF};  // what the backend holds before the first flush

Scheme defaultScheme() {
  Scheme s{};
  s.fill(0x07);
  s[kSlotBar] = 0x70;
  s[kSlotFrame] = 0x0F;
  s[kSlotDisabled] = 0x08;
  return s;
}

struct Compositor {
  int cols = 80;
  int rows = 25;
  std::vector<Cell> base;   // the screen as saved at WINIT
  std::vector<Cell> front;  // what the backend shows
  std::vector<int> dirtyMin, dirtyMax;  // per row; min > max: clean
  std::vector<Win> stack;               // bottom first
  std::vector<std::unique_ptr<WindowData>> windows;  // handle h is windows[h - handleBase - 1]
  int handleBase = 0;  // grows when the tests start over, so an old handle names no new window
  std::array<Scheme, 24> schemes;
  Win cursor = 0;
  bool cursorShownLast = false;
  int cursorColLast = -1, cursorRowLast = -1;
  std::vector<Win> notes;  // windows removed at the next key (WRELEASEONKEY)

  Compositor() { schemes.fill(defaultScheme()); resize(80, 25); }

  void resize(int c, int r) {
    cols = std::max(c, 1);
    rows = std::max(r, 1);
    const auto n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    base.assign(n, Cell{});
    front.assign(n, kUnknown);
    dirtyMin.assign(static_cast<size_t>(rows), 0);
    dirtyMax.assign(static_cast<size_t>(rows), cols - 1);
  }

  void markRows(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, cols - 1);
    y1 = std::min(y1, rows - 1);
    if (x0 > x1) return;
    for (int y = y0; y <= y1; ++y) {
      auto& mn = dirtyMin[static_cast<size_t>(y)];
      auto& mx = dirtyMax[static_cast<size_t>(y)];
      if (mn > mx) {
        mn = x0;
        mx = x1;
      } else {
        mn = std::min(mn, x0);
        mx = std::max(mx, x1);
      }
    }
  }

  Cell compose(int x, int y) const {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      const WindowData& wd = *windows[static_cast<size_t>(*it - handleBase - 1)];
      if (x >= wd.left && x <= wd.right && y >= wd.top && y <= wd.bottom)
        return wd.cells[static_cast<size_t>((y - wd.top) * wd.outerWidth() + (x - wd.left))];
    }
    return base[static_cast<size_t>(y * cols + x)];
  }
};

Compositor& comp() {
  static Compositor c;
  return c;
}

using Clock = std::chrono::steady_clock;
// When the screen was last sent to the terminal or a key last arrived: a long operation's
// drawing is flushed once 50 ms have passed since then.
Clock::time_point& lastSeen() {
  static Clock::time_point t = Clock::now();
  return t;
}

struct RepaintHooks {
  std::size_t nextId = 1;
  std::vector<std::pair<std::size_t, std::function<void()>>> hooks;  // registration order
};
RepaintHooks& repaintHooks() {
  static RepaintHooks h;
  return h;
}

struct MinimumScreen {
  int columns = 0, rows = 0;
  std::string name;
  std::function<void()> leave;
};
MinimumScreen& minimumScreen() {
  static MinimumScreen m;
  return m;
}

// Everything is sent again at the next flush.
void forgetFront() {
  auto& c = comp();
  std::fill(c.front.begin(), c.front.end(), kUnknown);
  c.markRows(0, 0, c.cols - 1, c.rows - 1);
  c.cursorShownLast = !c.cursorShownLast;  // forces the cursor to be set again
}

}  // namespace

WindowData* window(Win w) {
  auto& c = comp();
  if (w <= c.handleBase || static_cast<size_t>(w - c.handleBase) > c.windows.size()) return nullptr;
  return c.windows[static_cast<size_t>(w - c.handleBase - 1)].get();
}

void damage(const WindowData& wd, int x0, int y0, int x1, int y1) {
  if (!wd.active) return;
  comp().markRows(wd.left + x0, wd.top + y0, wd.left + x1, wd.top + y1);
}

void damageAll(const WindowData& wd) { damage(wd, 0, 0, wd.outerWidth() - 1, wd.outerHeight() - 1); }

void putOuter(WindowData& wd, int x, int y, char32_t ch, std::uint8_t attr) {
  if (x < 0 || y < 0 || x >= wd.outerWidth() || y >= wd.outerHeight()) return;
  if (ch < 0x20 || ch == 0x7F) ch = U' ';  // control characters would move the terminal's cursor
  Cell& cell = wd.cells[static_cast<size_t>(y * wd.outerWidth() + x)];
  const Cell next{ch, attr};
  if (cell == next) return;
  // Half a wide character overwritten: its other half goes too, so none is left orphaned.
  const size_t at = static_cast<size_t>(y * wd.outerWidth() + x);
  if (ch != cell.ch && x + 1 < wd.outerWidth() && wd.cells[at + 1].ch == kWideTail && charColumns(cell.ch) == 2) {
    wd.cells[at + 1].ch = U' ';
    damage(wd, x + 1, y, x + 1, y);
  }
  if (cell.ch == kWideTail && ch != kWideTail && x > 0 && charColumns(wd.cells[at - 1].ch) == 2) {
    wd.cells[at - 1] = Cell{U' ', wd.cells[at - 1].attr};
    damage(wd, x - 1, y, x - 1, y);
  }
  cell = next;
  damage(wd, x, y, x, y);
}

void putInner(WindowData& wd, int x, int y, char32_t ch, std::uint8_t attr) {
  if (x < 0 || y < 0 || x >= wd.innerWidth() || y >= wd.innerHeight()) return;
  putOuter(wd, x + wd.insetLeft, y + wd.insetTop, ch, attr);
}

int putRun(WindowData& wd, int x, int y, std::u32string_view text, std::uint8_t attr, bool inner) {
  const int dx = inner ? wd.insetLeft : 0, dy = inner ? wd.insetTop : 0;
  const int limit = inner ? wd.innerWidth() : wd.outerWidth();
  const int rows = inner ? wd.innerHeight() : wd.outerHeight();
  auto put = [&](int at, char32_t ch) {
    if (at >= 0 && at < limit && y >= 0 && y < rows) putOuter(wd, at + dx, y + dy, ch, attr);
  };
  for (char32_t ch : text) {
    const int columns = charColumns(ch);
    if (columns == 0 && ch >= 0x20) {
      int base = x - 1;
      if (base >= 0 && base < limit && y >= 0 && y < rows &&
          wd.cells[static_cast<size_t>((y + dy) * wd.outerWidth() + base + dx)].ch == kWideTail)
        --base;
      if (base < 0) {
        put(x, U' ');  // nothing to join: the mark stands on a blank
        base = x++;
      }
      if (base < 0 || base >= limit || y < 0 || y >= rows) continue;
      Cell& cell = wd.cells[static_cast<size_t>((y + dy) * wd.outerWidth() + base + dx)];
      for (char32_t& m : cell.marks) {
        if (m == 0) {
          m = ch;
          damage(wd, base + dx, y + dy, base + dx, y + dy);
          break;
        }
      }
      continue;
    }
    if (columns == 2) {
      if (x + 1 >= limit) {
        put(x++, U' ');  // half a character would not show
        continue;
      }
      put(x, ch);
      put(x + 1, kWideTail);
      x += 2;
      continue;
    }
    put(x++, ch);
  }
  return x;
}

void drawFrame(WindowData& wd) {
  const int w = wd.outerWidth();
  const int h = wd.outerHeight();
  const std::uint8_t attr = slotColor(wd, kSlotFrame);
  const auto& f = wd.frame;
  // A corner exists only where both its row and its column exist; a side row without side
  // columns runs the full width.
  if (wd.insetTop) {
    for (int x = 0; x < w; ++x) putOuter(wd, x, 0, f[1], attr);
    if (wd.insetLeft) putOuter(wd, 0, 0, f[0], attr);
    if (wd.insetRight) putOuter(wd, w - 1, 0, f[2], attr);
  }
  if (wd.insetBottom) {
    for (int x = 0; x < w; ++x) putOuter(wd, x, h - 1, f[5], attr);
    if (wd.insetLeft) putOuter(wd, 0, h - 1, f[6], attr);
    if (wd.insetRight) putOuter(wd, w - 1, h - 1, f[4], attr);
  }
  for (int y = wd.insetTop; y < h - wd.insetBottom; ++y) {
    if (wd.insetLeft) putOuter(wd, 0, y, f[7], attr);
    if (wd.insetRight) putOuter(wd, w - 1, y, f[3], attr);
  }
  if (wd.insetTop && !wd.title.empty()) {
    const int len = static_cast<int>(wd.title.size());
    const int x0 = std::max(0, (w - len) / 2);
    for (int i = 0; i < len; ++i) putOuter(wd, x0 + i, 0, wd.title[static_cast<size_t>(i)], attr);
  }
}

std::uint8_t schemeColor(int scheme, int slot) {
  if (scheme < 0 || scheme >= 24 || slot < 0 || slot >= 17) return 0x07;
  return comp().schemes[static_cast<size_t>(scheme)][static_cast<size_t>(slot)];
}

std::uint8_t slotColor(const WindowData& wd, int slot) { return schemeColor(wd.scheme, slot); }

void raise(Win w) {
  auto& c = comp();
  WindowData* wd = window(w);
  if (!wd) return;
  std::erase(c.stack, w);
  c.stack.push_back(w);
  wd->active = true;
  damageAll(*wd);
}

void lower(Win w) {
  auto& c = comp();
  WindowData* wd = window(w);
  if (!wd || !wd->active) return;
  damageAll(*wd);  // while still active, so the rectangle is marked
  wd->active = false;
  std::erase(c.stack, w);
}

void noteKeyArrived() { lastSeen() = Clock::now(); }

std::vector<Win>& notes() { return comp().notes; }

void releaseNotes() {
  for (Win w : notes()) removeWindow(w);
  notes().clear();
}

void setCursorOwner(Win w) { comp().cursor = w; }
Win cursorOwner() { return comp().cursor; }

void beep() {
  if (Backend* b = currentBackend()) b->beep();
}

std::u32string decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((b & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += static_cast<size_t>(len);
    } else {
      out.push_back(U'\uFFFD');
      ++i;
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = U'\uFFFD';
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t ch : text) appendUtf8(out, ch);
  return out;
}

// Window registry for window.cpp.
Win addWindow(std::unique_ptr<WindowData> wd) {
  auto& c = comp();
  c.windows.push_back(std::move(wd));
  return static_cast<Win>(c.windows.size()) + c.handleBase;
}

void removeWindow(Win w) {
  auto& c = comp();
  lower(w);
  if (c.cursor == w) c.cursor = 0;
  if (detail::window(w)) c.windows[static_cast<size_t>(w - c.handleBase - 1)].reset();
}

}  // namespace detail

using detail::comp;

void WINIT(int) {
  auto& c = comp();
  Backend* b = currentBackend();
  if (b) c.resize(b->columns(), b->rows());
  else c.resize(c.cols, c.rows);
  // Shown windows stay shown over the new screen.
  for (Win w : c.stack) detail::damageAll(*detail::window(w));
}

void WRESTORE(int) {
  auto& c = comp();
  for (Win w : c.stack) detail::window(w)->active = false;
  c.stack.clear();
  c.cursor = 0;
  c.markRows(0, 0, c.cols - 1, c.rows - 1);
  WREFRESH();
  if (Backend* b = currentBackend()) b->shutdown();
}

int WSCRMAXX() { return comp().cols; }
int WSCRMAXY() { return comp().rows; }

void WENABLECURSOR() {}

void WSETSCHEME(int n, const Scheme& attributes) {
  auto& c = comp();
  if (n < 0 || n >= 24) return;
  c.schemes[static_cast<size_t>(n)] = attributes;
}

void WREFRESH() {
  auto& c = comp();
  Backend* b = currentBackend();
  if (!b) return;
  if (b->columns() != c.cols || b->rows() != c.rows) {
    // The terminal changed its size: start over on a blank screen of the new size.
    c.resize(b->columns(), b->rows());
  }
  std::vector<Cell> run;
  bool wrote = false;
  for (int y = 0; y < c.rows; ++y) {
    auto& mn = c.dirtyMin[static_cast<size_t>(y)];
    auto& mx = c.dirtyMax[static_cast<size_t>(y)];
    if (mn > mx) continue;
    int runStart = -1;
    run.clear();
    // One column more on either side: a wide character is written whole, its first half with a
    // changed second half (a box's edge that cut it went away) and the other way round.
    const int last = std::min(mx + 1, c.cols - 1);
    const auto shown = [&c, y](int x) {
      Cell cell = c.compose(x, y);
      // The second half of a wide character whose first half another window covers.
      if (cell.ch == kWideTail && (x == 0 || charColumns(c.compose(x - 1, y).ch) != 2))
        cell = Cell{U' ', cell.attr};
      return cell;
    };
    for (int x = std::max(mn - 1, 0); x <= last + 1; ++x) {
      bool differs = false;
      Cell cell;
      if (x <= last) {
        cell = shown(x);
        differs = !(c.front[static_cast<size_t>(y * c.cols + x)] == cell);
        if (!differs && x < last && charColumns(cell.ch) == 2)
          differs = !(c.front[static_cast<size_t>(y * c.cols + x + 1)] == shown(x + 1));
      }
      if (differs) {
        if (runStart < 0) runStart = x;
        run.push_back(cell);
        c.front[static_cast<size_t>(y * c.cols + x)] = cell;
      } else if (runStart >= 0) {
        b->write(runStart, y, run);
        wrote = true;
        run.clear();
        runStart = -1;
      }
    }
    mn = 1;
    mx = 0;
  }
  // The terminal cursor follows the window that asked for it while that window is shown.
  bool visible = false;
  int col = 0, row = 0;
  if (const detail::WindowData* wd = detail::window(c.cursor); wd && wd->active) {
    col = wd->left + wd->insetLeft + wd->curX;
    row = wd->top + wd->insetTop + wd->curY;
    visible = col >= 0 && row >= 0 && col < c.cols && row < c.rows && wd->curX < wd->innerWidth() &&
              wd->curY < wd->innerHeight();
  }
  if (wrote || visible != c.cursorShownLast || col != c.cursorColLast || row != c.cursorRowLast) {
    b->setCursor(visible ? col : 0, visible ? row : 0, visible);
    c.cursorShownLast = visible;
    c.cursorColLast = col;
    c.cursorRowLast = row;
  }
  b->flush();
  detail::lastSeen() = detail::Clock::now();
}

void WRELEASEONKEY(Win w) { detail::notes().push_back(w); }

void WREFRESHDUE() {
  if (detail::Clock::now() - detail::lastSeen() >= std::chrono::milliseconds(50)) WREFRESH();
}

void WREPAINTALL() {
  if (Backend* b = currentBackend()) b->redrawAll();
  detail::forgetFront();
  WREFRESH();
}

RepaintScope::RepaintScope(std::function<void()> fn) {
  auto& h = detail::repaintHooks();
  id_ = h.nextId++;
  h.hooks.emplace_back(id_, std::move(fn));
}

RepaintScope::~RepaintScope() {
  auto& h = detail::repaintHooks().hooks;
  std::erase_if(h, [this](const auto& e) { return e.first == id_; });
}

void setMinimumScreen(int columns, int rows, std::string_view name, std::function<void()> leave) {
  auto& m = detail::minimumScreen();
  m.columns = columns;
  m.rows = rows;
  m.name = std::string(name);
  m.leave = std::move(leave);
}

bool screenLargeEnough() {
  const Backend* b = currentBackend();
  const auto& m = detail::minimumScreen();
  return !b || (b->columns() >= m.columns && b->rows() >= m.rows);
}

namespace {
// Lines of at most width characters, broken at blanks (a longer word is cut).
std::vector<std::u32string> wrapWords(std::u32string_view text, int width) {
  const auto w = static_cast<size_t>(width);
  std::vector<std::u32string> lines;
  std::u32string line;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == U' ') ++at;
    size_t end = text.find(U' ', at);
    if (end == std::u32string_view::npos) end = text.size();
    std::u32string_view word = text.substr(at, end - at);
    at = end;
    while (!word.empty()) {
      const size_t room = line.empty() ? w : (line.size() + 1 < w ? w - line.size() - 1 : 0);
      if (word.size() <= room) {
        if (!line.empty()) line += U' ';
        line += word;
        word = {};
      } else if (line.empty()) {
        lines.emplace_back(word.substr(0, w));
        word.remove_prefix(w);
      } else {
        lines.push_back(std::move(line));
        line.clear();
      }
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}
}  // namespace

void waitForUsableScreen() {
  Backend* b = currentBackend();
  if (!b || screenLargeEnough()) return;
  const auto& m = detail::minimumScreen();
  while (!screenLargeEnough()) {
    const int cols = b->columns(), rows = b->rows();
    const std::string text = "The terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + "; " +
                             m.name + " needs at least " + std::to_string(m.columns) + "x" +
                             std::to_string(m.rows) + ".";
    std::vector<Cell> row(static_cast<size_t>(std::max(cols, 1)), Cell{U' ', 0x07});
    for (int y = 0; y < rows; ++y) b->write(0, y, row);
    // Wrapped at blanks to the width and centred, so the size needed always shows.
    const std::vector<std::u32string> lines = wrapWords(detail::decodeUtf8(text), std::max(cols, 1));
    const int y0 = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
    for (size_t n = 0; n < lines.size() && y0 + static_cast<int>(n) < rows; ++n) {
      const std::u32string& line = lines[n];
      std::vector<Cell> msg;
      for (char32_t ch : line) msg.push_back(Cell{ch, 0x07});
      b->write(std::max(0, (cols - static_cast<int>(line.size())) / 2), y0 + static_cast<int>(n), msg);
    }
    b->setCursor(0, 0, false);
    b->flush();
    const std::uint32_t key = b->readKey();
    if (keyCode(key) == keys::CtrlC) std::raise(SIGINT);
    if (keyCode(key) == keyCode(altKey('x')) && m.leave) m.leave();
  }
  detail::forgetFront();
}

namespace {
int& resizing() {
  static int depth = 0;
  return depth;
}
}  // namespace

void screenResized() {
  auto& c = comp();
  Backend* b = currentBackend();
  if (!b) return;
  waitForUsableScreen();
  const int oldW = c.cols, oldH = c.rows;
  c.resize(b->columns(), b->rows());
  // Boxes and dialogs are placed around the centre: they keep that place. A window at the left
  // or top edge stays at that edge; the screen's own windows are moved by their owners' hooks.
  const int dx = c.cols / 2 - oldW / 2, dy = c.rows / 2 - oldH / 2;
  for (auto& wdp : c.windows) {
    if (!wdp) continue;
    detail::WindowData& wd = *wdp;
    if (wd.left == 0 && wd.right == oldW - 1) continue;  // full width: its owner's
    int nx = wd.left > 0 ? wd.left + dx : wd.left;
    int ny = wd.top > 0 ? wd.top + dy : wd.top;
    if (nx + wd.outerWidth() > c.cols) nx = c.cols - wd.outerWidth();
    if (ny + wd.outerHeight() > c.rows) ny = c.rows - wd.outerHeight();
    nx = std::max(nx, 0);
    ny = std::max(ny, 0);
    wd.right += nx - wd.left;
    wd.bottom += ny - wd.top;
    wd.left = nx;
    wd.top = ny;
  }
  for (Win w : detail::notes())
    WMOVE(w, 0, c.rows - 1, c.cols - 1, c.rows - 1);
  // A hook may end a scope (and so change the list) only after this loop: run a copy.
  const auto hooks = detail::repaintHooks().hooks;
  {
    struct Resizing {
      Resizing() { ++resizing(); }
      ~Resizing() { --resizing(); }
    } during;
    for (const auto& [id, fn] : hooks)
      if (fn) fn();
  }
  detail::forgetFront();
}

bool WRESIZING() { return resizing() > 0; }

void suspendScreen() {
  WREFRESH();
  if (Backend* b = currentBackend()) b->suspend();
}

void resumeScreen() {
  auto& c = comp();
  if (Backend* b = currentBackend()) b->resume();
  // The terminal may have changed its size meanwhile.
  if (const Backend* b = currentBackend(); b && (b->columns() != c.cols || b->rows() != c.rows)) screenResized();
  detail::forgetFront();
  WREFRESH();
}

void resetScreenForTests() {
  auto& c = comp();
  c.stack.clear();
  c.handleBase += static_cast<int>(c.windows.size());
  c.windows.clear();
  c.cursor = 0;
  c.cursorShownLast = false;
  c.cursorColLast = c.cursorRowLast = -1;
  c.schemes.fill(detail::defaultScheme());
  clearKeyQueue();
  detail::notes().clear();
  detail::minimumScreen() = {};
  WINIT(0);
}

}  // namespace toolkit
