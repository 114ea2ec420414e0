// libFuzzer target: any bytes as a configuration file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "toolkit/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One scratch file per process, rewritten for every input.
  static const std::string path = "/tmp/corvina-fuzz-config-" + std::to_string(::getpid()) + ".cfg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The message of each rejected input would flood the log.
  static toolkit::QuietReporter quiet;
  (void)toolkit::installReporter(&quiet);
  config::copyConfig(config::live(), config::defaults());
  (void)config::readConfigFile(path);
  std::remove(path.c_str());
  return 0;
}
