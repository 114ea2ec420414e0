#include "toolkit/msgtext.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace toolkit {
namespace {

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvina-msgtext-XXXXXX";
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

  // Every delivered line as "text|more", then "end@offset" with the reader's offset at the end.
  std::vector<std::string> readAll(const std::string& bytes, size_t capacity, bool stopAtLast = false) {
    File file = openWith(bytes);
    FIDOMSGGETSTRSEEK(reader, file, 0, 0);
    std::vector<std::string> out;
    std::string line;
    bool more = false;
    for (int guard = 0; guard < 1000 && FIDOMSGGETSTR(reader, line, capacity, file, more); ++guard) {
      out.push_back(line + (more ? "|+" : "|."));
      if (stopAtLast && !more) break;
    }
    out.push_back("end@" + std::to_string(FIDOMSGGETSTRTELL(reader)));
    return out;
  }

  // The same through a TextLineCursor, the reader's offset taken once it has ended.
  std::vector<std::string> cursorAll(const std::string& bytes, size_t capacity, bool stopAtLast) {
    File file = openWith(bytes);
    FIDOMSGGETSTRSEEK(reader, file, 0, 0);
    std::vector<std::string> out;
    {
      TextLineCursor lines(reader, file, capacity);
      std::string_view line;
      bool more = false;
      for (int guard = 0; guard < 1000 && lines.next(line, more); ++guard) {
        out.push_back(std::string(line) + (more ? "|+" : "|."));
        if (stopAtLast && !more) break;
      }
    }
    out.push_back("end@" + std::to_string(FIDOMSGGETSTRTELL(reader)));
    return out;
  }

  // The same through nextTextLine over the bytes in memory; the offset is how much was taken.
  static std::vector<std::string> splitAll(const std::string& bytes, size_t capacity, bool stopAtLast) {
    std::string_view rest = bytes, line;
    std::vector<std::string> out;
    bool more = false;
    for (int guard = 0; guard < 1000 && nextTextLine(rest, line, capacity, more); ++guard) {
      out.push_back(std::string(line) + (more ? "|+" : "|."));
      if (stopAtLast && !more) break;
    }
    out.push_back("end@" + std::to_string(bytes.size() - rest.size()));
    return out;
  }

  std::string dir_;
  LineReader reader;  // the tests' own line reader
};

using Lines = std::vector<std::string>;

TEST_F(LineReaderTest, SplitsLinesAtLineEndsAndEndsAtNul) {
  struct Case {
    std::string bytes;
    size_t capacity;
    bool stopAtLast;
    Lines expected;
  } cases[] = {
      // A line end right before the NUL or the end of the file ends the text: no empty last line.
      {std::string("AREA:TEST\rHello\r\0", 17), 8191, true, {"AREA:TEST|+", "Hello|.", "end@17"}},
      {std::string("one\rtwo\0next", 12), 8191, true, {"one|+", "two|.", "end@8"}},
      {std::string("one\rtwo", 7), 8191, false, {"one|+", "two|.", "end@7"}},  // end of file without NUL
      {std::string("\r\r\0", 3), 8191, true, {"|+", "|.", "end@3"}},        // empty lines
      {std::string("\0", 1), 8191, true, {"|.", "end@1"}},
      {std::string(""), 8191, false, {"end@0"}},
      {std::string("one\r", 4), 8191, false, {"one|.", "end@4"}},
      // CR, CR LF and a lone LF each end a line once; LF CR is two line ends.
      {std::string("a\nb\r\nc\rd\n\re\n\0", 13), 8191, true, {"a|+", "b|+", "c|+", "d|+", "|+", "e|.", "end@13"}},
      {std::string("a\r\n\r\nb\r\n", 9), 8191, false, {"a|+", "|+", "b|.", "end@9"}},
      {std::string("x\n", 2), 8191, false, {"x|.", "end@2"}},
      // Pieces of capacity bytes; a terminator right behind a full piece ends it.
      {std::string("abcdefg\r", 8), 3, false, {"abc|+", "def|+", "g|.", "end@8"}},
      {std::string("abcdef\rgh\0", 10), 3, true, {"abc|+", "def|+", "gh|.", "end@10"}},
      {std::string("abc\r\nde\0", 8), 3, true, {"abc|+", "de|.", "end@8"}},
      {std::string("abc\r\n\0", 6), 3, true, {"abc|.", "end@6"}},
      {std::string("abcdef\0", 7), 3, true, {"abc|+", "def|.", "end@7"}},
      {std::string("abcdefg", 7), 3, false, {"abc|+", "def|+", "g|.", "end@7"}},
      {std::string("ab\0cd", 5), 0, false, {"end@0"}},  // no room: nothing delivered, no endless loop
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAll(c.bytes, c.capacity, c.stopAtLast), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_EQ(splitAll(c.bytes, c.capacity, c.stopAtLast), c.expected)
        << "in memory " << testing::PrintToString(c.bytes);
    EXPECT_EQ(cursorAll(c.bytes, c.capacity, c.stopAtLast), c.expected)
        << "by cursor " << testing::PrintToString(c.bytes);
  }
}

TEST_F(LineReaderTest, CursorAgreesWithReaderAcrossBlocks) {
  // Texts of lines of every length up to past the capacity, over several read-ahead blocks, so
  // that refills fall inside lines and at their ends (inside a CR LF too); NULs end texts between
  // them.
  std::string bytes;
  for (size_t i = 0; bytes.size() < 700000; ++i) {
    bytes.append(i % 97 == 0 ? 9000 + i % 300 : i % 61, static_cast<char>('a' + i % 26));
    // Every kind of line end, also split between blocks and right before a NUL.
    static const std::string ends[] = {"\r", "\n", "\r\n", std::string("\r\0", 2), std::string("\r\n\0", 3)};
    bytes += i % 50 == 49 ? std::string(1, '\0') : ends[i % 5];
  }
  bytes += "last line without an end";
  File file = openWith(bytes);
  std::vector<std::string> expected;
  std::vector<std::int64_t> expectedAt;
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  std::string_view view;
  bool more = false;
  while (FIDOMSGGETVIEW(reader, view, 8191, file, more)) {
    expected.push_back(std::string(view) + (more ? "|+" : "|."));
    expectedAt.push_back(FIDOMSGGETSTRTELL(reader));
  }
  ASSERT_GT(expected.size(), 5000u);

  // One cursor a text, as the packet reader makes them; the reader's position after each text.
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  size_t k = 0;
  for (bool any = true; any;) {
    any = false;
    {
      TextLineCursor lines(reader, file, 8191);
      while (lines.next(view, more)) {
        any = true;
        ASSERT_LT(k, expected.size());
        ASSERT_EQ(std::string(view) + (more ? "|+" : "|."), expected[k]) << "line " << k;
        ++k;
        if (!more) break;
      }
    }
    if (any) {
      EXPECT_EQ(FIDOMSGGETSTRTELL(reader), expectedAt[k - 1]) << "after line " << k - 1;
    }
  }
  EXPECT_EQ(k, expected.size());
}

TEST_F(LineReaderTest, LongLineAcrossBlocks) {
  // A line far longer than the read-ahead block and than the capacity, then a short one.
  std::string bytes(300000, 'x');
  bytes += "\rtail";
  bytes.push_back('\0');
  File file = openWith(bytes);
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  std::string line, joined;
  bool more = false;
  int pieces = 0;
  while (FIDOMSGGETSTR(reader, line, 8191, file, more)) {
    ++pieces;
    ASSERT_LE(line.size(), 8191u);
    joined += line;
    if (!more) break;
  }
  EXPECT_EQ(joined, std::string(300000, 'x') + "tail");
  EXPECT_EQ(pieces, 300000 / 8191 + 1 + 1);
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), static_cast<std::int64_t>(bytes.size()));
}

TEST_F(LineReaderTest, SeekAndTellAgree) {
  // Two texts back to back, as in a packet; each read after positioning the reader.
  std::string bytes = std::string("HDR") + std::string("first\rline\0", 11) + std::string("second\0", 7);
  File file = openWith(bytes);
  char hdr[3];
  ASSERT_EQ(file.read(hdr, 3), 3u);
  FIDOMSGGETSTRSEEK(reader, file, 0, 1);  // relative to the file's own position: behind the header
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), 3);
  std::string line;
  bool more = false;
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), 9);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_FALSE(more);
  const std::int64_t behindNul = FIDOMSGGETSTRTELL(reader);
  EXPECT_EQ(behindNul, 14);
  // The file itself has read ahead; the reader's offset is what counts.
  EXPECT_GT(file.tell(), behindNul);
  ASSERT_TRUE(file.seek(behindNul));
  FIDOMSGGETSTRSEEK(reader, file, 0, 1);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "second");
  // Back to an absolute offset, with read-ahead dropped.
  FIDOMSGGETSTRSEEK(reader, file, 9, 0);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "line");
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), 14);
  // A look-ahead restores the position exactly.
  const std::int64_t mark = FIDOMSGGETSTRTELL(reader);
  FIDOMSGGETSTRSEEK(reader, file, mark, 0);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  FIDOMSGGETSTRSEEK(reader, file, mark, 0);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "second");
}

TEST_F(LineReaderTest, SeekBackSeesEarlierNulAndWrites) {
  const std::string path = dir_ + "/rw";
  {
    File out = File::open(path, OpenMode::Create);
    ASSERT_TRUE(out.write(std::string_view("xx\0yy\rzz\0", 9)));
  }
  File file = File::open(path, OpenMode::ReadWrite);
  std::string line;
  bool more = false;
  FIDOMSGGETSTRSEEK(reader, file, 3, 0);
  EXPECT_EQ(file.tell(), 3);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "yy");
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);  // back, within the bytes read ahead
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "xx");
  EXPECT_FALSE(more);
  // A write through the same file makes the reader read again.
  ASSERT_TRUE(file.seek(3));
  ASSERT_TRUE(file.write("YY"));
  FIDOMSGGETSTRSEEK(reader, file, 3, 0);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, file, more), 1);
  EXPECT_EQ(line, "YY");
}

TEST_F(LineReaderTest, AnotherFileStartsAtItsOwnPosition) {
  File a = openWith(std::string("aaa\rbbb\0", 8));
  FIDOMSGGETSTRSEEK(reader, a, 0, 0);
  std::string line;
  bool more = false;
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, a, more), 1);
  const std::string path = dir_ + "/other";
  {
    File out = File::open(path, OpenMode::Create);
    ASSERT_TRUE(out.write(std::string_view("xyz\r", 4)));
  }
  File b = File::open(path, OpenMode::Read);
  // No stale read-ahead of the first file.
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 8191, b, more), 1);
  EXPECT_EQ(line, "xyz");
  File closed;
  EXPECT_EQ(FIDOMSGGETSTR(reader, line, 8191, closed, more), 0);
}

// The copy-free calls: views into the reader's buffer and raw bytes between texts.

// Records as in a packet (a fixed header, then a text up to its NUL) read with raw bytes and
// views, many of them straddling the read-ahead blocks at every phase: each header, line and
// offset must come out as written.
TEST_F(LineReaderTest, HeadersAndLinesAcrossBlocks) {
  std::string bytes;
  std::vector<std::int64_t> starts;
  for (int i = 0; bytes.size() < 700000; ++i) {
    starts.push_back(static_cast<std::int64_t>(bytes.size()));
    bytes += std::string("H") + static_cast<char>('a' + i % 26) + std::string(5, '\0');
    for (int line = 0; line < i % 5; ++line)
      bytes += "line " + std::to_string(i) + "." + std::to_string(line) + "\r";
    bytes += "last " + std::to_string(i);
    bytes.push_back('\0');
  }
  File file = openWith(bytes);
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    ASSERT_EQ(FIDOMSGGETSTRTELL(reader), starts[i]);
    char header[7];
    ASSERT_EQ(FIDOMSGGETBYTES(reader, header, sizeof header, file), sizeof header);
    ASSERT_EQ(std::string(header, 2), std::string("H") + static_cast<char>('a' + i % 26));
    std::string_view line;
    bool more = false;
    for (size_t n = 0; n < i % 5; ++n) {
      ASSERT_EQ(FIDOMSGGETVIEW(reader, line, 8191, file, more), 1);
      ASSERT_EQ(line, "line " + std::to_string(i) + "." + std::to_string(n));
      ASSERT_TRUE(more);
    }
    ASSERT_EQ(FIDOMSGGETVIEW(reader, line, 8191, file, more), 1);
    ASSERT_EQ(line, "last " + std::to_string(i));
    ASSERT_FALSE(more);
  }
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), static_cast<std::int64_t>(bytes.size()));
  char rest[4];
  EXPECT_EQ(FIDOMSGGETBYTES(reader, rest, sizeof rest, file), 0u);
}

// Threads read their own files at once, each through a reader of its own, and leave the
// screen thread's position where it was; a reset reader starts at its File's position.
TEST_F(LineReaderTest, EachThreadHasItsOwnReader) {
  std::string mine;
  for (int i = 0; i < 200; ++i) mine += "main " + std::to_string(i) + "\r";
  File file = openWith(mine);
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  std::string line;
  bool more = false;
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 80, file, more), 1);
  const std::int64_t resume = FIDOMSGGETSTRTELL(reader);

  auto readOwn = [&](int id, bool& ok) {
    const std::string path = dir_ + "/worker" + std::to_string(id);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(id) + ":" + std::to_string(i) + "\r";
    File out = File::open(path, OpenMode::Create);
    ok = out.write(text) && out.close();
    File in = File::open(path, OpenMode::Read);
    LineReader own;
    FIDOMSGGETSTRSEEK(own, in, 0, 0);
    std::string got;
    bool goesOn = false;
    for (int i = 0; ok && i < 20000; ++i)
      ok = FIDOMSGGETSTR(own, got, 80, in, goesOn) == 1 && got == std::to_string(id) + ":" + std::to_string(i);
  };
  bool ok1 = false, ok2 = false;
  std::thread a(readOwn, 1, std::ref(ok1)), b(readOwn, 2, std::ref(ok2));
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), resume);
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 80, file, more), 1);
  EXPECT_EQ(line, "main 1");

  reader = LineReader{};
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), 0);
  ASSERT_TRUE(file.seek(7, 0));
  ASSERT_EQ(FIDOMSGGETSTR(reader, line, 80, file, more), 1);
  EXPECT_EQ(line, "main 1");
}

TEST_F(LineReaderTest, BytesStopAtEndOfFileAndAfterSeek) {
  File file = openWith(std::string("abc\rdef\0xy", 10));
  FIDOMSGGETSTRSEEK(reader, file, 8, 0);
  char out[4] = {};
  EXPECT_EQ(FIDOMSGGETBYTES(reader, out, sizeof out, file), 2u);  // fewer only at the end of the file
  EXPECT_EQ(std::string(out, 2), "xy");
  EXPECT_EQ(FIDOMSGGETSTRTELL(reader), 10);
  // Back to the start: the view and the copying call see the same lines.
  FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  std::string_view view;
  bool more = false;
  ASSERT_EQ(FIDOMSGGETVIEW(reader, view, 2, file, more), 1);
  EXPECT_EQ(view, "ab");
  EXPECT_TRUE(more);
  std::string copy;
  ASSERT_EQ(FIDOMSGGETSTR(reader, copy, 8191, file, more), 1);
  EXPECT_EQ(copy, "c");
  ASSERT_EQ(FIDOMSGGETBYTES(reader, out, 3, file), 3u);
  EXPECT_EQ(std::string(out, 3), "def");
  ASSERT_EQ(FIDOMSGGETVIEW(reader, view, 8191, file, more), 1);
  EXPECT_EQ(view, "");  // the NUL right behind the raw bytes
  EXPECT_FALSE(more);
}

}  // namespace
}  // namespace toolkit
