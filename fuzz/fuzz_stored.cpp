// libFuzzer target: any bytes as a stored message (*.MSG), read for the screen, listed and
// exported.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzztargets::storedMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
