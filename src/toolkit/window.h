#pragma once
// Windows over a compositor: each window has its inclusive rectangle, a colour scheme of 17
// attributes, a style, 8 frame characters, a title, its own cell buffer, cursor and current colour.
// The toolkit owns windows; callers hold handles (0 is no window).
// Text arguments are UTF-8; bytes that are not UTF-8 show as U+FFFD. Message bytes are decoded
// with charset.h before they are drawn.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace toolkit {

using Win = int;
using Scheme = std::array<std::uint8_t, 17>;

// Frames: top-left, top, top-right, right, bottom-right, bottom, bottom-left, left.
// A side whose character is a blank takes no row or column.
inline constexpr std::string_view kFrameDouble = "╔═╗║╝═╚║";
inline constexpr std::string_view kFrameBox = "╒═╕│╛═╘│";
inline constexpr std::string_view kFrameUpperPanel = " ─   ═  ";
inline constexpr std::string_view kFrameLowerPanel = " ═   ─  ";

// Screen. WINIT saves the screen (the backend must be installed); WRESTORE gives it back.
void WINIT(int);
void WRESTORE(int);
int WSCRMAXX();
int WSCRMAXY();
void WENABLECURSOR();
void WSETSCHEME(int n, const Scheme& attributes);
// Writes what changed to the backend (MGETKEYF does this before waiting).
void WREFRESH();

// Windows. A window is hidden until WACTIVE. frame: empty = none, else 8 characters (UTF-8).
Win WDEFINE(int left, int top, int right, int bottom, int scheme, int style, std::string_view frame,
            std::string_view title);
// Gives a window a new rectangle (the terminal changed its size): its inner area keeps what it
// held from the top-left corner, the frame and title are drawn again; border texts are the
// caller's to put back.
void WMOVE(Win w, int left, int top, int right, int bottom);
void WGETRECT(Win w, int& left, int& top, int& right, int& bottom);  // outer, inclusive
void WACTIVE(Win w);    // show on top (raise if shown)
void WDEACTIVE(Win w);  // hide; what it covered comes back, also when it is not on top
void WRELEASE(Win w);   // hide and destroy
// A note: the window is released when the next key arrives (MGETKEYF); a resize keeps it on the
// last row.
void WRELEASEONKEY(Win w);
bool WISACTIVE(Win w);
void WGETSIZE(Win w, int& width, int& height);  // inner size
void WSETTITLE(Win w, std::string_view title);   // empty: none

// Output, inside the frame, clipped to the window.
void WSETCURCOLOR(Win w, int slot);  // slot 0..16 of the window's scheme
std::uint8_t WGETSCHCOLOR(Win w, int slot);
void WSETXY(Win w, int column, int row);
void WPRINTF(Win w, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WPUTS(Win w, std::string_view text);    // at the cursor, cursor advances
void WPUTSTR(Win w, std::string_view text);  // same as WPUTS
void WPRINTS(Win w, int column, int row, std::string_view text);
void WCPUTS(Win w, int row, std::string_view text);  // centred on the row
// On the border: side 0 top, 2 bottom; position counts from the window's left edge.
void WPUTBS(Win w, int side, int position, std::uint8_t attribute, std::string_view text);
void WPUT(Win w, int ch);  // 7 beeps; another character is written at the cursor
void WCLEAR(Win w);        // fill with blanks in the current colour, cursor to 0,0
void WCLEARLINE(Win w);    // the cursor row
void WHLINE(Win w, int column, int row, int length, int kind);  // a single horizontal line
void WSCROLLUP(Win w, int);    // contents up one row, blank last row
void WSCROLLDOWN(Win w, int);  // contents down one row, blank first row
void WHIDECURSOR(Win w);
void WSHOWCURSOR(Win w);  // the terminal cursor at the window's cursor
void WSETCURSORSHAPE(bool block);  // block: a text field in overwrite mode
// Paints one cell with an explicit attribute (inner coordinates).
void WPUTCELL(Win w, int column, int row, char32_t ch, std::uint8_t attribute);
// Gives count cells of a row from column the attribute, their characters kept (highlights).
void WSETATTRS(Win w, int column, int row, int count, std::uint8_t attribute);

// The characters of an inner row as UTF-8 (tests and pick lists).
std::string WGETROWTEXT(Win w, int row);

// Flushes what a long operation drew when 50 ms have passed since the screen was last sent or
// since the last key arrived, so short operations cost nothing and long ones are seen.
void WREFRESHDUE();
// Sends the whole screen again (Ctrl-L): the terminal may show something else.
void WREPAINTALL();

// The terminal changed its size: the screen is started again at the new size, windows that are
// not full-screen keep their place relative to the centre, then every repaint hook runs in the
// order of registration (bottom screen first), so each screen rebuilds its windows and redraws.
// MGETKEYF does this when the backend reports a resize; a resize is never returned as a key.
void screenResized();
// True while the repaint hooks of a resize run (a lower screen's hook then draws under what
// is in force above it).
bool WRESIZING();
// While it lives, fn is called after every resize (see screenResized).
class RepaintScope {
 public:
  explicit RepaintScope(std::function<void()> fn);
  ~RepaintScope();
  RepaintScope(const RepaintScope&) = delete;
  RepaintScope& operator=(const RepaintScope&) = delete;

 private:
  std::size_t id_;
};
// The smallest usable screen: below it the terminal shows only a centred message
// ("The terminal is WxH; <name> needs at least CxR.") until it grows; leave (Alt-X) is called
// when the user presses Alt-X there. columns 0: no minimum.
void setMinimumScreen(int columns, int rows, std::string_view name, std::function<void()> leave);
// True while the terminal is at least the minimum size (or none is set).
bool screenLargeEnough();
// Waits (showing the message above) until the terminal is large enough; at once when it is.
void waitForUsableScreen();

// Hands the terminal to another full-screen program and takes it back; resumeScreen repaints
// everything (the other program may have drawn anywhere).
void suspendScreen();
void resumeScreen();

// Tests: releases every window, forgets queued keys, restores the default schemes and starts the
// screen again on the current backend (WINIT), so each test begins on a blank screen.
void resetScreenForTests();

}  // namespace toolkit
