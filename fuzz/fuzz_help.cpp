// libFuzzer target: any bytes as the help file and the product list.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzztargets::helpAndProducts(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
