#pragma once
// A fixture for screen tests: a fresh MemoryBackend of 80 x 25 (or the size given), WINIT done,
// no windows and no queued keys. Script keys on `term` before running the screen under test.
#include <gtest/gtest.h>

#include "toolkit/backend_memory.h"
#include "toolkit/keys.h"
#include "toolkit/window.h"

namespace testsupport {

class ScreenTest : public ::testing::Test {
 protected:
  explicit ScreenTest(int columns = 80, int rows = 25)
      : term(toolkit::installMemoryBackend(columns, rows)) {
    toolkit::resetScreenForTests();
  }
  ~ScreenTest() override { toolkit::resetScreenForTests(); }

  // The screen as the user would see it now (flushes first).
  std::string screenText() {
    toolkit::WREFRESH();
    return term.dumpText();
  }
  // One screen row, trailing blanks kept.
  std::string screenRow(int row) {
    const std::string all = screenText();
    size_t start = 0;
    for (int i = 0; i < row; ++i) start = all.find('\n', start) + 1;
    return all.substr(start, all.find('\n', start) - start);
  }

  toolkit::MemoryBackend& term;
};

}  // namespace testsupport
