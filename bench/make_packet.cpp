// corvina_mkpacket N FILE [SEED]: writes a generated packet of N messages (for timing the reader
// and `corvina --list` against `cat`).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "packet_generator.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: corvina_mkpacket N FILE [SEED]\n");
    return 1;
  }
  char* end = nullptr;
  const unsigned long long count = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "corvina_mkpacket: N must be a number\n");
    return 1;
  }
  const unsigned long long seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const auto size = packetgen::writeGeneratedPacket(argv[2], static_cast<std::size_t>(count), seed);
  if (size == 0) {
    std::fprintf(stderr, "corvina_mkpacket: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %llu messages, %llu bytes\n", argv[2], count, static_cast<unsigned long long>(size));
  return 0;
}
