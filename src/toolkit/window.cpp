// Window operations: definition, showing and hiding, and output into the window's own buffer.
// Everything is clipped to the window; the compositor takes care of the screen.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "toolkit/backend.h"
#include "toolkit/columns.h"
#include "toolkit/compositor.h"

namespace toolkit {

using detail::WindowData;

namespace {

void blankInner(WindowData& wd, std::uint8_t attr) {
  for (int y = 0; y < wd.innerHeight(); ++y)
    for (int x = 0; x < wd.innerWidth(); ++x) detail::putInner(wd, x, y, U' ', attr);
}

std::uint8_t current(const WindowData& wd) { return detail::slotColor(wd, wd.slot); }

// Writes text at the window's cursor in the current colour; '\n' starts the next row.
void putText(WindowData& wd, std::string_view text) {
  const std::uint8_t attr = current(wd);
  const std::u32string chars = detail::decodeUtf8(text);
  std::u32string_view rest = chars;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(U"\n\r");
    wd.curX = detail::putRun(wd, wd.curX, wd.curY, rest.substr(0, end), attr);
    if (end == std::u32string_view::npos) break;
    wd.curX = 0;
    if (rest[end] == U'\n') ++wd.curY;
    rest.remove_prefix(end + 1);
  }
}

// A blank side takes no row or column; a window too small for its frame keeps no inner area
// rather than a negative one.
void setInsets(WindowData& wd) {
  wd.insetTop = wd.frame[1] != U' ' ? 1 : 0;
  wd.insetRight = wd.frame[3] != U' ' ? 1 : 0;
  wd.insetBottom = wd.frame[5] != U' ' ? 1 : 0;
  wd.insetLeft = wd.frame[7] != U' ' ? 1 : 0;
  if (wd.outerHeight() < wd.insetTop + wd.insetBottom) wd.insetBottom = 0;
  if (wd.outerWidth() < wd.insetLeft + wd.insetRight) wd.insetRight = 0;
}

}  // namespace

Win WDEFINE(int left, int top, int right, int bottom, int scheme, int style, std::string_view frame,
            std::string_view title) {
  auto wd = std::make_unique<WindowData>();
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  wd->left = left;
  wd->top = top;
  wd->right = right;
  wd->bottom = bottom;
  wd->scheme = scheme;
  wd->style = style;
  wd->frame.fill(U' ');
  const std::u32string f = detail::decodeUtf8(frame);
  for (size_t i = 0; i < f.size() && i < 8; ++i) wd->frame[i] = f[i];
  setInsets(*wd);
  wd->title = detail::decodeUtf8(title);
  wd->cells.assign(static_cast<size_t>(wd->outerWidth()) * static_cast<size_t>(wd->outerHeight()),
                   Cell{U' ', detail::slotColor(*wd, detail::kSlotText)});
  detail::drawFrame(*wd);
  return detail::addWindow(std::move(wd));
}

void WMOVE(Win w, int left, int top, int right, int bottom) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const WindowData old = *wd;
  const bool shown = wd->active;
  if (shown) detail::damageAll(*wd);  // what it covered before comes back
  wd->left = left;
  wd->top = top;
  wd->right = right;
  wd->bottom = bottom;
  setInsets(*wd);
  wd->cells.assign(static_cast<size_t>(wd->outerWidth()) * static_cast<size_t>(wd->outerHeight()),
                   Cell{U' ', detail::slotColor(*wd, detail::kSlotText)});
  // The inner area keeps what it held, from its top-left corner.
  const int w0 = std::min(old.innerWidth(), wd->innerWidth());
  const int h0 = std::min(old.innerHeight(), wd->innerHeight());
  for (int y = 0; y < h0; ++y)
    for (int x = 0; x < w0; ++x)
      wd->cells[static_cast<size_t>((y + wd->insetTop) * wd->outerWidth() + x + wd->insetLeft)] =
          old.cells[static_cast<size_t>((y + old.insetTop) * old.outerWidth() + x + old.insetLeft)];
  detail::drawFrame(*wd);
  // Joins of side-to-side lines come along with their rows; on the right only while the lines
  // still reach the side.
  const auto isJoin = [](char32_t c) { return c == U'├' || c == U'╟' || c == U'┤' || c == U'╢'; };
  for (int y = 0; y < h0; ++y) {
    const int oldRow = (y + old.insetTop) * old.outerWidth(), newY = y + wd->insetTop;
    if (old.insetLeft && wd->insetLeft && isJoin(old.cells[static_cast<size_t>(oldRow)].ch))
      detail::putOuter(*wd, 0, newY, old.cells[static_cast<size_t>(oldRow)].ch,
                       old.cells[static_cast<size_t>(oldRow)].attr);
    const Cell right = old.cells[static_cast<size_t>(oldRow + old.outerWidth() - 1)];
    if (old.insetRight && wd->insetRight && wd->innerWidth() <= old.innerWidth() && isJoin(right.ch))
      detail::putOuter(*wd, wd->outerWidth() - 1, newY, right.ch, right.attr);
  }
  if (shown) detail::damageAll(*wd);
}

void WGETRECT(Win w, int& left, int& top, int& right, int& bottom) {
  const WindowData* wd = detail::window(w);
  left = wd ? wd->left : 0;
  top = wd ? wd->top : 0;
  right = wd ? wd->right : -1;
  bottom = wd ? wd->bottom : -1;
}

void WACTIVE(Win w) { detail::raise(w); }
void WDEACTIVE(Win w) { detail::lower(w); }
void WRELEASE(Win w) { detail::removeWindow(w); }

bool WISACTIVE(Win w) {
  const WindowData* wd = detail::window(w);
  return wd && wd->active;
}

void WGETSIZE(Win w, int& width, int& height) {
  const WindowData* wd = detail::window(w);
  width = wd ? wd->innerWidth() : 0;
  height = wd ? wd->innerHeight() : 0;
}

void WSETTITLE(Win w, std::string_view title) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  wd->title = detail::decodeUtf8(title);
  // Redraw the top row only: pieces callers put on the other borders stay.
  if (!wd->insetTop) return;
  const std::uint8_t attr = detail::slotColor(*wd, detail::kSlotFrame);
  const int width = wd->outerWidth();
  for (int x = 0; x < width; ++x) detail::putOuter(*wd, x, 0, wd->frame[1], attr);
  if (wd->insetLeft) detail::putOuter(*wd, 0, 0, wd->frame[0], attr);
  if (wd->insetRight) detail::putOuter(*wd, width - 1, 0, wd->frame[2], attr);
  const int len = static_cast<int>(wd->title.size());
  const int x0 = std::max(0, (width - len) / 2);
  for (int i = 0; i < len; ++i) detail::putOuter(*wd, x0 + i, 0, wd->title[static_cast<size_t>(i)], attr);
}

void WSETCURCOLOR(Win w, int slot) {
  if (WindowData* wd = detail::window(w); wd && slot >= 0 && slot < 17) wd->slot = slot;
}

std::uint8_t WGETSCHCOLOR(Win w, int slot) {
  const WindowData* wd = detail::window(w);
  return wd ? detail::slotColor(*wd, slot) : 0x07;
}

void WSETXY(Win w, int column, int row) {
  if (WindowData* wd = detail::window(w)) {
    wd->curX = column;
    wd->curY = row;
  }
}

void WPRINTF(Win w, const char* format, ...) {
  WindowData* wd = detail::window(w);
  if (!wd || !format) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    putText(*wd, text);
  }
  va_end(again);
}

void WPUTS(Win w, std::string_view text) {
  if (WindowData* wd = detail::window(w)) putText(*wd, text);
}

void WPUTSTR(Win w, std::string_view text) { WPUTS(w, text); }

void WPRINTS(Win w, int column, int row, std::string_view text) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  wd->curX = column;
  wd->curY = row;
  putText(*wd, text);
}

void WCPUTS(Win w, int row, std::string_view text) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  const int len = static_cast<int>(textColumns(text));
  WPRINTS(w, std::max(0, (wd->innerWidth() - len) / 2), row, text);
}

void WPUTBS(Win w, int side, int position, std::uint8_t attribute, std::string_view text) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  int y;
  if (side == 0 && wd->insetTop) y = 0;
  else if (side == 2 && wd->insetBottom) y = wd->outerHeight() - 1;
  else return;
  (void)detail::putRun(*wd, position, y, detail::decodeUtf8(text), attribute, false);
}

void WPUT(Win w, int ch) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  if (ch == 7) {
    detail::beep();
    return;
  }
  if (ch == '\n') {
    wd->curX = 0;
    ++wd->curY;
    return;
  }
  detail::putInner(*wd, wd->curX, wd->curY, static_cast<char32_t>(ch), current(*wd));
  ++wd->curX;
}

void WCLEAR(Win w) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  blankInner(*wd, current(*wd));
  wd->curX = 0;
  wd->curY = 0;
}

void WCLEARLINE(Win w) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  for (int x = 0; x < wd->innerWidth(); ++x) detail::putInner(*wd, x, wd->curY, U' ', current(*wd));
}

void WHLINE(Win w, int column, int row, int length, int) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  const std::uint8_t attr = current(*wd);
  for (int i = 0; i < length; ++i) detail::putInner(*wd, column + i, row, U'─', attr);
  if (row < 0 || row >= wd->innerHeight()) return;
  // A line from side to side joins the frame.
  const int y = row + wd->insetTop;
  const std::uint8_t frameAttr = detail::slotColor(*wd, detail::kSlotFrame);
  if (column <= 0 && column + length > 0 && wd->insetLeft) {
    const char32_t side = wd->frame[7];
    if (side == U'│') detail::putOuter(*wd, 0, y, U'├', frameAttr);
    else if (side == U'║') detail::putOuter(*wd, 0, y, U'╟', frameAttr);
  }
  if (column + length >= wd->innerWidth() && column < wd->innerWidth() && wd->insetRight) {
    const char32_t side = wd->frame[3];
    if (side == U'│') detail::putOuter(*wd, wd->outerWidth() - 1, y, U'┤', frameAttr);
    else if (side == U'║') detail::putOuter(*wd, wd->outerWidth() - 1, y, U'╢', frameAttr);
  }
}

namespace {
Cell innerCell(const WindowData& wd, int x, int y) {
  return wd.cells[static_cast<size_t>((y + wd.insetTop) * wd.outerWidth() + x + wd.insetLeft)];
}
}  // namespace

void WSCROLLUP(Win w, int) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  const int h = wd->innerHeight();
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x < wd->innerWidth(); ++x) {
      const Cell c = innerCell(*wd, x, y + 1);
      detail::putInner(*wd, x, y, c.ch, c.attr);
    }
  for (int x = 0; x < wd->innerWidth(); ++x) detail::putInner(*wd, x, h - 1, U' ', current(*wd));
}

void WSCROLLDOWN(Win w, int) {
  WindowData* wd = detail::window(w);
  if (!wd) return;
  for (int y = wd->innerHeight() - 1; y > 0; --y)
    for (int x = 0; x < wd->innerWidth(); ++x) {
      const Cell c = innerCell(*wd, x, y - 1);
      detail::putInner(*wd, x, y, c.ch, c.attr);
    }
  for (int x = 0; x < wd->innerWidth(); ++x) detail::putInner(*wd, x, 0, U' ', current(*wd));
}

void WHIDECURSOR(Win w) {
  if (detail::cursorOwner() == w) detail::setCursorOwner(0);
}

void WSHOWCURSOR(Win w) {
  if (detail::window(w)) detail::setCursorOwner(w);
}

void WSETCURSORSHAPE(bool block) {
  if (Backend* b = currentBackend()) b->setCursorShape(block);
}

void WPUTCELL(Win w, int column, int row, char32_t ch, std::uint8_t attribute) {
  if (WindowData* wd = detail::window(w)) detail::putInner(*wd, column, row, ch, attribute);
}

void WSETATTRS(Win w, int column, int row, int count, std::uint8_t attribute) {
  WindowData* wd = detail::window(w);
  if (!wd || row < 0 || row >= wd->innerHeight()) return;
  const int from = std::max(0, column), to = std::min(wd->innerWidth(), column + count);
  if (from >= to) return;
  const int y = row + wd->insetTop;
  for (int x = from; x < to; ++x) {
    wd->cells[static_cast<size_t>(y * wd->outerWidth() + x + wd->insetLeft)].attr = attribute;
  }
  detail::damage(*wd, from + wd->insetLeft, y, to - 1 + wd->insetLeft, y);
}

std::string WGETROWTEXT(Win w, int row) {
  const WindowData* wd = detail::window(w);
  std::string out;
  if (!wd || row < 0 || row >= wd->innerHeight()) return out;
  for (int x = 0; x < wd->innerWidth(); ++x) detail::appendUtf8(out, innerCell(*wd, x, row).ch);
  return out;
}

}  // namespace toolkit
