// Replays the seeds of the fuzz targets other than the packet reader's (tests/fido/fuzz_replay_test.cpp)
// through the targets' own bodies, which reach the program's layers. Nothing may crash, hang or read
// outside a buffer (the sanitizers watch).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../../fuzz/targets.h"
#include "program_fixture.h"

namespace {

namespace fs = std::filesystem;

class TargetFuzzCorpus : public apptest::ProgramReaderTest {};

// The seeds of the other reader targets, through the targets' own bodies: whole, cut at two dozen
// lengths and with single bytes spoiled near their start.
TEST_F(TargetFuzzCorpus, OtherTargetsReplayTheirSeeds) {
  using Target = void (*)(std::string_view);
  const std::pair<const char*, Target> targets[] = {
      {"stored", fuzztargets::storedMessage}, {"folder", fuzztargets::folderScan},
      {"control", fuzztargets::controlLines}, {"unzip", fuzztargets::unzip},
      {"help", fuzztargets::helpAndProducts},
  };
  for (const auto& [name, target] : targets) {
    const fs::path seeds = fs::path(CORVINA_SOURCE_DIR) / "fuzz/corpus" / name;
    ASSERT_TRUE(fs::is_directory(seeds)) << name;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(seeds)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      target(bytes);
      for (size_t n = 0; n < bytes.size(); n += std::max<size_t>(7, bytes.size() / 24))
        target(std::string_view(bytes).substr(0, n));
      for (size_t i = 0; i < std::min<size_t>(bytes.size(), 64); i += 3) {
        for (char c : {'\0', '\xff'}) {
          std::string spoiled = bytes;
          spoiled[i] = c;
          target(spoiled);
        }
      }
      ++count;
    }
    EXPECT_GE(count, 1) << name;
  }
  fs::remove_all(fuzztargets::scratchDir());
}

}  // namespace
