#pragma once
// A terminal in memory for tests: a fixed size, a script of keys and "capture now" steps.
// A script that runs out throws ScriptExhausted, so a broken key loop fails instead of hanging.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/keys.h"

namespace toolkit {

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("key script ran out") {}
};

class MemoryBackend : public Backend {
 public:
  // A step of the script: a key to deliver, or (key == kCapture) a capture of the screen text.
  static constexpr std::uint32_t kCapture = 0xFFFFFFFFu;
  static constexpr std::uint32_t kResizeStep = 0xFFFFFFFEu;
  static constexpr std::uint32_t kMouseStep = 0xFFFFFFFDu;

  MemoryBackend(int columns, int rows);

  // Script building: keys are PC key codes (keys.h); capture() records dumpText() when reached.
  MemoryBackend& key(std::uint32_t k);
  MemoryBackend& keys(const std::vector<std::uint32_t>& ks);
  MemoryBackend& text(const std::string& ascii);  // each character as a plain key
  // A bracketed paste of the terminal: keys::Paste, with the text handed over when it is read.
  MemoryBackend& paste(const std::string& utf8);
  MemoryBackend& capture();
  // Keys that only pollKey delivers (pressed while the program waits on a child), in order.
  // With typeahead on, the script's next key counts as typed ahead (keyWaiting), as on a
  // terminal that has been sent many keys at once; a capture step is never typed ahead.
  MemoryBackend& typeahead(bool on) {
    typeahead_ = on;
    return *this;
  }
  bool keyWaiting() override { return typeahead_ && next_ < script_.size() && script_[next_] != kCapture; }
  MemoryBackend& pollKeys(const std::vector<std::uint32_t>& ks);
  // The terminal takes a new size when the script reaches this step (a resize key follows).
  MemoryBackend& resize(int columns, int rows);
  // A mouse event at a screen cell (delivered as keys::Mouse).
  MemoryBackend& mouse(MouseEvent::Kind kind, int column, int row);

  int columns() const override { return cols_; }
  int rows() const override { return rows_; }
  void write(int col, int row, std::span<const Cell> cells) override;
  void setCursor(int col, int row, bool visible) override;
  void flush() override { ++flushes_; }
  void setCursorShape(bool block) override { cursorBlock_ = block; }
  std::uint32_t readKey() override;
  std::optional<std::uint32_t> pollKey() override;
  void beep() override { ++beeps_; }
  void suspend() override { ++suspends_; }
  void stopProcess() override { ++stops_; }
  void redrawAll() override { ++redraws_; }

  // The rows as UTF-8 text, each ended by '\n', trailing blanks kept.
  std::string dumpText() const;
  // One hex digit pair per cell (the attribute), rows ended by '\n'.
  std::string dumpAttrs() const;
  const Cell& cellAt(int col, int row) const { return cells_[static_cast<size_t>(row * cols_ + col)]; }
  // Texts recorded at the capture steps, in order.
  const std::vector<std::string>& captures() const { return captures_; }
  // The cursor at each capture: column and row, both -1 while it is hidden.
  const std::vector<std::pair<int, int>>& capturedCursors() const { return capturedCursors_; }
  bool scriptDone() const { return next_ >= script_.size(); }
  int beeps() const { return beeps_; }
  int flushes() const { return flushes_; }
  int suspends() const { return suspends_; }
  int stops() const { return stops_; }
  int redraws() const { return redraws_; }
  int cursorCol() const { return cursorCol_; }
  int cursorRow() const { return cursorRow_; }
  bool cursorVisible() const { return cursorVisible_; }
  bool cursorBlock() const { return cursorBlock_; }

 private:
  int cols_;
  int rows_;
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> script_;
  size_t next_ = 0;
  std::vector<std::uint32_t> polled_;
  size_t nextPolled_ = 0;
  std::vector<std::string> captures_;
  std::vector<std::pair<int, int>> capturedCursors_;
  std::vector<std::pair<int, int>> sizes_;  // of the resize steps, in order
  size_t nextSize_ = 0;
  std::vector<MouseEvent> mice_;  // of the mouse steps, in order
  size_t nextMouse_ = 0;
  int beeps_ = 0;
  int flushes_ = 0;
  bool typeahead_ = false;
  int suspends_ = 0;
  int stops_ = 0;
  int redraws_ = 0;
  int cursorCol_ = 0;
  int cursorRow_ = 0;
  bool cursorVisible_ = false;
  bool cursorBlock_ = false;
  std::vector<std::string> pastes_;
  size_t nextPaste_ = 0;
};

// Installs a MemoryBackend of the given size as the current backend and returns it
// (owned by the toolkit until the next setBackend).
MemoryBackend& installMemoryBackend(int columns, int rows);

}  // namespace toolkit
