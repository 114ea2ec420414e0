// corvina_mkpacket N FILE [SEED]: writes a generated packet of N messages (for timing the reader
// and `corvina --list` against `cat`).
// corvina_mkpacket --folder N DIR: writes a netmail folder of N stored messages into DIR.
// corvina_mkpacket --sorted-config FILE: writes a configuration with the "Date & Time" sort on.
// corvina_mkpacket --real N FILE DIR: a packet of N real messages, those of every packet under DIR
// (the test corpus) repeated, as they were stored.
// corvina_mkpacket --long MIB FILE: a packet with one CP866 text of MIB MiB between two short ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "packet_generator.h"
#include "select/select.h"
#include "toolkit/reporter.h"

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

// The bytes of every whole message (ended by its NUL) of the packets under dir, as stored.
std::vector<std::string> realMessages(const std::string& dir) {
  std::vector<std::string> messages;
  static toolkit::QuietReporter quiet;
  (void)toolkit::installReporter(&quiet);
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string ext = f.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!f.is_regular_file() || ext != ".pkt") continue;
    std::ifstream in(f.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (fido::readPacket(f.path().string(), fido::ReadOptions{false, false, fido::SourceAccess::Read}) == 0) {
      for (const fido::MessageEntry* e : fido::state().messageList) {
        const auto from = static_cast<std::size_t>(e->bodyOffset - 2);
        const auto end = static_cast<std::size_t>(e->textOffset) + static_cast<std::size_t>(e->size);
        if (end < bytes.size() && bytes[end] == '\0' && e->salvagedAt < 0)
          messages.push_back(bytes.substr(from, end + 1 - from));
      }
    }
    fido::clearMessageState();
  }
  return messages;
}

bool writePacket(const std::string& path, const std::vector<std::string>& messages, unsigned long long count) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || messages.empty()) return false;
  std::string header(58, '\0');
  header[18] = 2;  // packet type 2
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  for (unsigned long long i = 0; ok && i < count; ++i) {
    const std::string& m = messages[i % messages.size()];
    ok = std::fwrite(m.data(), 1, m.size(), f) == m.size();
  }
  ok = ok && std::fwrite("\0\0", 1, 2, f) == 2;
  return std::fclose(f) == 0 && ok;
}

std::string packedMessage(const std::string& text) {
  std::string m("\x02\x00\x01\x00\x02\x00\x9C\x13\x9C\x13\x00\x00\x00\x00", 14);
  m += std::string("01 Jan 24  12:00:00", 19) + '\0';
  m += std::string("To\0From\0Subject\0", 16);
  return m + text + '\0';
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
  if (argc == 5 && std::strcmp(argv[1], "--real") == 0) {
    if (!readCount(argv[2], count)) return 1;
    const std::vector<std::string> messages = realMessages(argv[4]);
    if (!writePacket(argv[3], messages, count)) {
      std::fprintf(stderr, "corvina_mkpacket: no messages under %s, or cannot write %s\n", argv[4], argv[3]);
      return 1;
    }
    std::printf("%s: %llu messages, %zu of them different\n", argv[3], count, messages.size());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--long") == 0) {
    if (!readCount(argv[2], count)) return 1;
    const std::string line = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! A line of a long text, CP866 and ASCII.\r";
    std::string text = "\x01" "CHRS: CP866 2\r";
    while (text.size() < count << 20) text += line;
    if (!writePacket(argv[3], {packedMessage("short\r"), packedMessage(text), packedMessage("after it\r")}, 3)) {
      std::fprintf(stderr, "corvina_mkpacket: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: corvina_mkpacket N FILE [SEED] | --folder N DIR | --sorted-config FILE | --real N FILE DIR"
                 " | --long MIB FILE\n");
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
