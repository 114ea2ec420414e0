// corvina_mkpacket N FILE [SEED]: writes a generated packet of N messages (for timing the reader
// and `corvina --list` against `cat`).
// corvina_mkpacket --folder N DIR: writes a netmail folder of N stored messages into DIR.
// corvina_mkpacket --sorted-config FILE: writes a configuration with the "Date & Time" sort on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "packet_generator.h"
#include "select/select.h"

namespace {

bool readCount(const char* text, unsigned long long& count) {
  char* end = nullptr;
  count = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "corvina_mkpacket: N must be a number\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--sorted-config") == 0) {
    config::live() = config::defaults();
    config::live().sortEnabled = 1;
    config::live().messageSortKey = selection::kByDateTime;
    if (config::writeConfigFile(argv[2]) != 0) {
      std::fprintf(stderr, "corvina_mkpacket: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  unsigned long long count = 0;
  if (argc == 4 && std::strcmp(argv[1], "--folder") == 0) {
    if (!readCount(argv[2], count)) return 1;
    std::error_code ec;
    std::filesystem::create_directories(argv[3], ec);
    if (!packetgen::writeGeneratedFolder(argv[3], static_cast<std::size_t>(count))) {
      std::fprintf(stderr, "corvina_mkpacket: cannot write the folder %s\n", argv[3]);
      return 1;
    }
    std::printf("%s: %llu stored messages\n", argv[3], count);
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: corvina_mkpacket N FILE [SEED] | --folder N DIR | --sorted-config FILE\n");
    return 1;
  }
  if (!readCount(argv[1], count)) return 1;
  const unsigned long long seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const auto size = packetgen::writeGeneratedPacket(argv[2], static_cast<std::size_t>(count), seed);
  if (size == 0) {
    std::fprintf(stderr, "corvina_mkpacket: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %llu messages, %llu bytes\n", argv[2], count, static_cast<unsigned long long>(size));
  return 0;
}
