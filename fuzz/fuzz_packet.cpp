// libFuzzer target: any bytes as a packet file, read as the program reads it and salvaged behind
// its damage, with the text and the raw bytes of the first messages turned into screen lines.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fido/readers.h"
#include "fido/records.h"
#include "fido/salvage.h"
#include "toolkit/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One scratch file per process, rewritten for every input.
  static const std::string path = "/tmp/corvina-fuzz-packet-" + std::to_string(::getpid()) + ".pkt";
  static const bool quiet = [] {
    static toolkit::QuietReporter quiet;
    (void)toolkit::installReporter(&quiet);
    return true;
  }();
  (void)quiet;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (fido::readPacket(path) == 0) {
    fido::SalvageReport report;
    (void)fido::salvageOpenPacket(report);
    fido::MessageListState& s = fido::state();
    for (std::size_t i = 0; i < s.messageList.size() && i < 4; ++i) {
      s.currentMessage = s.messageList[i];
      (void)fido::readMessageText(true, 20 + static_cast<int>(i) * 20);
    }
    std::int64_t start = 0;
    std::string bytes;
    if (!s.messageList.empty()) (void)fido::readMessageBytes(*s.messageList.back(), start, bytes);
  }
  fido::clearMessageState();
  std::remove(path.c_str());
  return 0;
}
