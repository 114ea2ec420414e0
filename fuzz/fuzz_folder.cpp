// libFuzzer target: any bytes as a netmail folder of one to four *.msg files, scanned, read, listed
// and exported.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzztargets::folderScan(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
