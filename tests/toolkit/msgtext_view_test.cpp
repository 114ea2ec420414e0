// The copy-free calls of the line reader: views into its buffer and raw bytes between texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "toolkit/msgtext.h"

namespace toolkit {
namespace {

class LineViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvina-msgview-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  File openWith(const std::string& bytes) {
    const std::string path = dir_ + "/text";
    File out = File::open(path, OpenMode::Create);
    EXPECT_TRUE(out.write(bytes));
    EXPECT_TRUE(out.close());
    return File::open(path, OpenMode::Read);
  }

  std::string dir_;
};

// Records as in a packet (a fixed header, then a text up to its NUL) read with raw bytes and
// views, many of them straddling the read-ahead blocks at every phase: each header, line and
// offset must come out as written.
TEST_F(LineViewTest, HeadersAndLinesAcrossBlocks) {
  std::string bytes;
  std::vector<std::int64_t> starts;
  for (int i = 0; bytes.size() < 700000; ++i) {
    starts.push_back(static_cast<std::int64_t>(bytes.size()));
    bytes += std::string("H") + static_cast<char>('a' + i % 26) + std::string(5, '\0');
    for (int line = 0; line < i % 5; ++line) bytes += "line " + std::to_string(i) + "." + std::to_string(line) + "\r";
    bytes += "last " + std::to_string(i);
    bytes.push_back('\0');
  }
  File file = openWith(bytes);
  FIDOMSGGETSTRSEEK(file, 0, 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    ASSERT_EQ(FIDOMSGGETSTRTELL(), starts[i]);
    char header[7];
    ASSERT_EQ(FIDOMSGGETBYTES(header, sizeof header, file), sizeof header);
    ASSERT_EQ(std::string(header, 2), std::string("H") + static_cast<char>('a' + i % 26));
    std::string_view line;
    bool more = false;
    for (size_t n = 0; n < i % 5; ++n) {
      ASSERT_EQ(FIDOMSGGETVIEW(line, 8191, file, more), 1);
      ASSERT_EQ(line, "line " + std::to_string(i) + "." + std::to_string(n));
      ASSERT_TRUE(more);
    }
    ASSERT_EQ(FIDOMSGGETVIEW(line, 8191, file, more), 1);
    ASSERT_EQ(line, "last " + std::to_string(i));
    ASSERT_FALSE(more);
  }
  EXPECT_EQ(FIDOMSGGETSTRTELL(), static_cast<std::int64_t>(bytes.size()));
  char rest[4];
  EXPECT_EQ(FIDOMSGGETBYTES(rest, sizeof rest, file), 0u);
}

TEST_F(LineViewTest, BytesStopAtEndOfFileAndAfterSeek) {
  File file = openWith(std::string("abc\rdef\0xy", 10));
  FIDOMSGGETSTRSEEK(file, 8, 0);
  char out[4] = {};
  EXPECT_EQ(FIDOMSGGETBYTES(out, sizeof out, file), 2u);  // fewer only at the end of the file
  EXPECT_EQ(std::string(out, 2), "xy");
  EXPECT_EQ(FIDOMSGGETSTRTELL(), 10);
  // Back to the start: the view and the copying call see the same lines.
  FIDOMSGGETSTRSEEK(file, 0, 0);
  std::string_view view;
  bool more = false;
  ASSERT_EQ(FIDOMSGGETVIEW(view, 2, file, more), 1);
  EXPECT_EQ(view, "ab");
  EXPECT_TRUE(more);
  std::string copy;
  ASSERT_EQ(FIDOMSGGETSTR(copy, 8191, file, more), 1);
  EXPECT_EQ(copy, "c");
  ASSERT_EQ(FIDOMSGGETBYTES(out, 3, file), 3u);
  EXPECT_EQ(std::string(out, 3), "def");
  ASSERT_EQ(FIDOMSGGETVIEW(view, 8191, file, more), 1);
  EXPECT_EQ(view, "");  // the NUL right behind the raw bytes
  EXPECT_FALSE(more);
}

}  // namespace
}  // namespace toolkit
