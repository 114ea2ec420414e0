// libFuzzer target: any bytes as the lines of a message text, through the control-line parser, the
// line classes and the wrapper.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzztargets::controlLines(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
