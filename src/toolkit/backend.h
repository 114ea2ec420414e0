#pragma once
// The one narrow interface between the compositor and a terminal.
// backend_ncurses.cpp serves real terminals, backend_memory.* serves tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "toolkit/cell.h"

namespace toolkit {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int columns() const = 0;
  virtual int rows() const = 0;
  // Writes a run of cells on one row, starting at column col.
  virtual void write(int col, int row, std::span<const Cell> cells) = 0;
  virtual void setCursor(int col, int row, bool visible) = 0;
  // A block cursor (overwrite mode of a text field) or the normal one.
  virtual void setCursorShape(bool block) { (void)block; }
  virtual void flush() = 0;
  // Waits for a key and returns it as a PC key code (see keys.h); keys::NoKey when what came
  // was no key and nothing more waits.
  virtual std::uint32_t readKey() = 0;
  // A key when one is waiting, else nothing at once (while the program waits on something else).
  virtual std::optional<std::uint32_t> pollKey() { return std::nullopt; }
  // True when a key surely waits to be read (typed ahead), so drawing the screen before reading
  // it can be left out; false when unsure.
  virtual bool keyWaiting() { return false; }
  virtual void beep() {}
  // Mouse reporting on or off (off: the terminal's own selection works).
  virtual void setMouse(bool) {}
  // The next flush sends every cell again (the terminal shows something else: Ctrl-L).
  virtual void redrawAll() {}
  // Give the terminal to another full-screen program and take it back.
  virtual void suspend() {}
  virtual void resume() {}
  // Stops the program as the shell's job control does (Ctrl-Z), between suspend and resume.
  virtual void stopProcess() {}
  // Leave the terminal as it was before the program started (also from a signal handler path).
  virtual void shutdown() {}
};

// The backend in use; the compositor draws through it. Installing a new one replaces the old.
void setBackend(std::unique_ptr<Backend> backend);
Backend* currentBackend();

// Opens the ncurses terminal backend on /dev/tty. Returns null when no terminal can be had,
// with the reason in error ("the terminal type 'x' is unknown", ...).
std::unique_ptr<Backend> makeTerminalBackend(std::string* error = nullptr);

}  // namespace toolkit
