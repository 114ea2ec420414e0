// Replays the archive fuzz seeds through every reader, whole, cut at every length and with
// single bytes spoiled: readers must never crash, and each seed reads as its own kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "toolkit/archives/archives.h"

namespace {

namespace fs = std::filesystem;

void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void readAsEveryKind(const std::string& path) {
  for (int kind : {3, 4, 5, 6}) {
    std::vector<toolkit::ArchiveMember> members;
    const int status = toolkit::readArchiveMembers(kind, path, members, nullptr);
    ASSERT_TRUE(status == 0 || status == toolkit::kArchiveReadFault || status == toolkit::kArchiveDamaged) << status;
    for (const auto& m : members) (void)toolkit::formatArchiveLine("%s %s  %3d%%  %02d-%02d-%02d  %02d:%02d:%02d  %-29.29s", m);
  }
}

TEST(ArchiveFuzzCorpus, SeedsReadAndMutationsNeverCrash) {
  const fs::path seeds = fs::path(CORVINA_SOURCE_DIR) / "fuzz/corpus/archive";
  ASSERT_TRUE(fs::is_directory(seeds));
  const std::map<std::string, int> kindOf = {{".zip", 3}, {".arj", 4}, {".lzh", 5}, {".rar", 6}};
  const fs::path scratch = fs::temp_directory_path() / ("corvina-arcfuzz-" + std::to_string(getpid()));
  int count = 0;
  for (const auto& entry : fs::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto kind = kindOf.find(entry.path().extension().string());
    ASSERT_NE(kind, kindOf.end());
    std::vector<toolkit::ArchiveMember> members;
    EXPECT_EQ(toolkit::readArchiveMembers(kind->second, entry.path().string(), members, nullptr), 0);
    EXPECT_FALSE(members.empty());
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      writeAll(scratch, std::string_view(bytes).substr(0, cut));
      readAsEveryKind(scratch.string());
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      std::string spoiled = bytes;
      spoiled[at] = static_cast<char>(spoiled[at] ^ 0xFF);
      writeAll(scratch, spoiled);
      readAsEveryKind(scratch.string());
    }
    ++count;
  }
  fs::remove(scratch);
  EXPECT_GE(count, 4);
}

}  // namespace
