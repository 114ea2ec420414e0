// libFuzzer target: any bytes as a ZIP archive unpacked by the internal unzip.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzztargets::unzip(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
