/*
 * Hands out the paths of generated packets, writing each message count once per process: a map
 * remembers what was made, and a static temporary directory keeps the files until static
 * destruction removes it.
 */
#include "bench_packets.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "packet_generator.h"

namespace benchdata {

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvina-bench-XXXXXX").string();
    // mkdtemp fills in the X's in place, so templ is the real name only after the call.
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
    path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& generatedPacket(std::size_t count) {
  static TempDir dir;
  static std::map<std::size_t, std::string> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  const std::string path = (dir.path / ("gen" + std::to_string(count) + ".pkt")).string();
  if (packetgen::writeGeneratedPacket(path, count) == 0) throw std::runtime_error("cannot write " + path);
  return made.emplace(count, path).first->second;
}

}  // namespace benchdata
