// The internal unzip on archives made here with Debian's zip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "toolkit/archives/archives.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

class Funzip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!run("command -v zip >/dev/null 2>&1")) GTEST_SKIP() << "zip not installed";
    root_ = fs::temp_directory_path() / ("corvina-funzip-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "src/sub");
    fs::create_directories(root_ / "src/zz");
    fs::create_directories(root_ / "out");
    writeAll(root_ / "src/a.pkt", std::string(3000, 'A') + "packet");
    writeAll(root_ / "src/sub/b.txt", "inner text\n");
    writeAll(root_ / "src/zz/evil", "evil\n");
    const std::string src = (root_ / "src").string();
    ASSERT_TRUE(run("cd '" + src + "' && zip -q ../t.zip a.pkt sub/ sub/b.txt zz/evil"));
    ASSERT_TRUE(run("cd '" + src + "' && zip -q -P secret ../e.zip a.pkt"));
    // zip will not store "../", so the name is patched in (the same length, no name CRC in ZIP).
    std::string bytes = readAll(root_ / "t.zip");
    for (size_t at; (at = bytes.find("zz/evil")) != std::string::npos;) bytes.replace(at, 7, "../evil");
    writeAll(root_ / "t.zip", bytes);
    zip_ = (root_ / "t.zip").string();
    out_ = (root_ / "out").string();
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  // The names in the output directory.
  std::vector<std::string> outNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root_;
  std::string zip_, out_;
};

TEST_F(Funzip, UnpacksUnderTheFileNameOnly) {
  ASSERT_EQ(toolkit::FUNZIP(zip_, "a.pkt", out_), 0);
  EXPECT_EQ(readAll(root_ / "out/a.pkt"), std::string(3000, 'A') + "packet");
  ASSERT_EQ(toolkit::FUNZIP(zip_, "sub/b.txt", out_), 0);
  EXPECT_EQ(readAll(root_ / "out/b.txt"), "inner text\n");
  // "../evil" lands inside the directory as "evil", never beside it.
  ASSERT_EQ(toolkit::FUNZIP(zip_, "../evil", out_), 0);
  EXPECT_EQ(readAll(root_ / "out/evil"), "evil\n");
  EXPECT_FALSE(fs::exists(root_ / "evil"));
  EXPECT_EQ(outNames(), (std::vector<std::string>{"a.pkt", "b.txt", "evil"}));  // no scratch left
  // Unpacking again replaces the file.
  writeAll(root_ / "out/a.pkt", "old");
  ASSERT_EQ(toolkit::FUNZIP(zip_, "a.pkt", out_), 0);
  EXPECT_EQ(readAll(root_ / "out/a.pkt").size(), 3006u);
}

TEST_F(Funzip, NeverWritesThroughALinkInTheDirectory) {
  writeAll(root_ / "outside", "untouched");
  fs::create_symlink(root_ / "outside", root_ / "out/evil");
  ASSERT_EQ(toolkit::FUNZIP(zip_, "../evil", out_), 0);
  EXPECT_EQ(readAll(root_ / "outside"), "untouched");
  EXPECT_FALSE(fs::is_symlink(root_ / "out/evil"));
  EXPECT_EQ(readAll(root_ / "out/evil"), "evil\n");
}

TEST_F(Funzip, WhatItCannotDoIsLeftToTheExternalCommand) {
  EXPECT_EQ(toolkit::FUNZIP((root_ / "e.zip").string(), "a.pkt", out_), toolkit::kArchiveNotHandled);  // encrypted
  EXPECT_EQ(toolkit::FUNZIP(zip_, "missing.pkt", out_), toolkit::kArchiveNotHandled);
  EXPECT_EQ(toolkit::FUNZIP(zip_, "sub/", out_), toolkit::kArchiveNotHandled);  // a directory
  EXPECT_TRUE(outNames().empty());
  EXPECT_EQ(toolkit::FUNZIP((root_ / "none.zip").string(), "a.pkt", out_), toolkit::kArchiveOpenFailed);
  EXPECT_EQ(toolkit::FUNZIP(zip_, "a.pkt", (root_ / "no-dir").string()), toolkit::kArchiveOpenFailed);
}

TEST_F(Funzip, RefusesEmptyDotAndDotDotNames) {
  // Stored under placeholder names, patched to names whose file name part is "..", "." or empty
  // (the same length; each name is in the local header and in the central directory).
  const std::string src = (root_ / "src").string();
  writeAll(root_ / "src/QQQQQ1", "1"), writeAll(root_ / "src/QQQQQ2", "2"), writeAll(root_ / "src/QQQQQ3", "3");
  ASSERT_TRUE(run("cd '" + src + "' && zip -q ../n.zip QQQQQ1 QQQQQ2 QQQQQ3"));
  std::string bytes = readAll(root_ / "n.zip");
  const std::pair<std::string, std::string> patches[] = {{"QQQQQ1", "abc/.."}, {"QQQQQ2", "abcd/."}, {"QQQQQ3", "abcde\\"}};
  for (const auto& [from, to] : patches)
    for (size_t at; (at = bytes.find(from)) != std::string::npos;) bytes.replace(at, from.size(), to);
  writeAll(root_ / "n.zip", bytes);
  const std::string n = (root_ / "n.zip").string();
  EXPECT_EQ(toolkit::FUNZIP(n, "abc/..", out_), toolkit::kArchiveNotHandled);
  EXPECT_EQ(toolkit::FUNZIP(n, "abcd/.", out_), toolkit::kArchiveNotHandled);
  EXPECT_EQ(toolkit::FUNZIP(n, "abcde\\", out_), toolkit::kArchiveNotHandled);
  EXPECT_TRUE(outNames().empty());
  EXPECT_FALSE(fs::exists(root_ / "abc"));
}

TEST_F(Funzip, DamagedDataLeavesNoFile) {
  std::string bytes = readAll(zip_);
  // a.pkt is deflated and first; spoil its compressed data behind its local header.
  const auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) |
                                                               (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
  ASSERT_EQ(u16(8), 8u);  // deflated
  const size_t data = 30 + u16(26) + u16(28);
  for (size_t i = data + 2; i < data + 12; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  writeAll(root_ / "bad.zip", bytes);
  const int status = toolkit::FUNZIP((root_ / "bad.zip").string(), "a.pkt", out_);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, toolkit::kArchiveNotHandled);
  EXPECT_TRUE(outNames().empty());
}

}  // namespace
