#pragma once
// Inside the screen layer: the window records and the compositor that owns them.
// Only the toolkit's screen files (window, form, menu, picklist, keys) include this.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/cell.h"
#include "toolkit/window.h"

namespace toolkit::detail {

// Colour slots the toolkit itself draws with (every other slot is the callers').
inline constexpr int kSlotText = 0;      // plain text, labels, pick-list lines
inline constexpr int kSlotBar = 1;       // cursor bar, edit areas, the chosen menu item
inline constexpr int kSlotFrame = 2;     // frame, title; flagged pick-list lines
inline constexpr int kSlotMarked = 3;    // pick-list lines with flag 2
inline constexpr int kSlotMarkedFallback = 5;  // ... when slot 3 cannot be read
inline constexpr int kSlotBarFlag = 6;   // the bar over a flagged line (when not 0, else kSlotBar)
inline constexpr int kSlotDisabled = 7;  // form fields switched off by their controlling box

struct WindowData {
  int left = 0, top = 0, right = 0, bottom = 0;  // outer rectangle, inclusive, screen coordinates
  int scheme = 0;
  int style = 0;
  std::array<char32_t, 8> frame{};  // all blanks: no frame
  std::u32string title;
  // Rows and columns the frame takes on each side (0 or 1).
  int insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
  std::vector<Cell> cells;  // outer rectangle, row by row
  int curX = 0, curY = 0;   // inner coordinates
  int slot = 0;             // current colour slot
  bool active = false;

  int outerWidth() const { return right - left + 1; }
  int outerHeight() const { return bottom - top + 1; }
  int innerWidth() const { return outerWidth() - insetLeft - insetRight; }
  int innerHeight() const { return outerHeight() - insetTop - insetBottom; }
};

// The window of a handle, or null for 0, a released or an unknown handle.
WindowData* window(Win w);

// Marks an outer-relative rectangle of a window as changed (only matters while it is shown).
void damage(const WindowData& wd, int x0, int y0, int x1, int y1);
void damageAll(const WindowData& wd);

// Writes one cell at outer-relative coordinates, clipped to the window.
void putOuter(WindowData& wd, int x, int y, char32_t ch, std::uint8_t attr);
// Writes one cell at inner coordinates, clipped to the inner area.
void putInner(WindowData& wd, int x, int y, char32_t ch, std::uint8_t attr);
// Writes text from (x, y) as a terminal draws it: a wide character takes two cells (a blank
// where only one is left), a combining one joins the cell before. Inner or outer-relative
// coordinates, clipped likewise. Returns the column behind the text.
int putRun(WindowData& wd, int x, int y, std::u32string_view text, std::uint8_t attr, bool inner = true);
// Draws the frame and the title into the window's buffer.
void drawFrame(WindowData& wd);

std::uint8_t schemeColor(int scheme, int slot);
std::uint8_t slotColor(const WindowData& wd, int slot);

// The registry: a new window's handle; releasing hides it and frees its handle's record.
Win addWindow(std::unique_ptr<WindowData> wd);
void removeWindow(Win w);

// The compositor's stack.
void raise(Win w);
void lower(Win w);
// MGETKEYF tells when a key arrived (the time a long operation's flushing counts from).
void noteKeyArrived();
// Releases the windows WRELEASEONKEY named.
void releaseNotes();
void setCursorOwner(Win w);  // 0: no cursor
Win cursorOwner();
void beep();

// UTF-8 in and out; broken input gives U+FFFD for each bad byte.
std::u32string decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t ch);
std::string encodeUtf8(std::u32string_view text);

}  // namespace toolkit::detail
