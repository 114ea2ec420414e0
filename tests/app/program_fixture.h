#pragma once
// The readers' fixture with the program's settings that app's listing and the fuzz targets read
// (quick view on, no load-time sorting; the sorting switch is restored after).
#include "config/config.h"
#include "fido/fido_fixture.h"
#include "frame/program.h"

namespace apptest {

class ProgramReaderTest : public fidotest::ReaderTest {
 protected:
  ProgramReaderTest() {
    frame::program().quickView = true;
    savedSort_ = config::live().sortEnabled;
    config::live().sortEnabled = 0;
  }
  ~ProgramReaderTest() override { config::live().sortEnabled = savedSort_; }

 private:
  std::int16_t savedSort_ = 0;
};

}  // namespace apptest
