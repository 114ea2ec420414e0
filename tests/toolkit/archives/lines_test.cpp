// Display lines of archive members, the list readers, and 64-bit sizes of hand-built headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/archives/archives.h"
#include "toolkit/archives/common.h"
#include "toolkit/charset.h"

namespace {

namespace fs = std::filesystem;
using toolkit::ArchiveMember;

constexpr const char* kLineFormat = "%s %s  %3d%%  %02d-%02d-%02d  %02d:%02d:%02d  %-29.29s";

ArchiveMember member(std::string name, std::uint64_t original, std::uint64_t packed) {
  ArchiveMember m;
  m.name = std::move(name);
  m.originalSize = original;
  m.packedSize = packed;
  m.day = 2, m.month = 9, m.year = 2011, m.hour = 22, m.minute = 11, m.second = 6;
  return m;
}

TEST(ArchiveLine, ColumnsRatioAndYear) {
  const std::string line = toolkit::formatArchiveLine(kLineFormat, member("BFD49B48.PKT", 48429, 18970));
  EXPECT_EQ(line, "      48429       18970   39%  02-09-11  22:11:06  BFD49B48.PKT                 ");
  EXPECT_EQ(line.find("02-09-11"), 31u);  // the date starts at column 31, the sort reads from 30
  EXPECT_EQ(line.size(), 80u);
  // An empty member has ratio 0; a member larger packed than unpacked shows over 100.
  EXPECT_NE(toolkit::formatArchiveLine(kLineFormat, member("e", 0, 0)).find("    0%"), std::string::npos);
  EXPECT_NE(toolkit::formatArchiveLine(kLineFormat, member("s", 6, 8)).find("  133%"), std::string::npos);
  // Size text order is size order.
  EXPECT_LT(toolkit::formatArchiveLine(kLineFormat, member("a", 999, 1)).substr(0, 11),
            toolkit::formatArchiveLine(kLineFormat, member("a", 1000, 1)).substr(0, 11));
  ArchiveMember y2k = member("x", 1, 1);
  y2k.year = 2000;
  EXPECT_NE(toolkit::formatArchiveLine(kLineFormat, y2k).find("02-09-00"), std::string::npos);
}

TEST(ArchiveLine, NameColumnCountsCharactersAndHidesControls) {
  // 40 Cyrillic letters (2 bytes each): cut at 29 letters, never inside one.
  std::string longName;
  for (int i = 0; i < 40; ++i) longName += "ж";
  const std::string line = toolkit::formatArchiveLine(kLineFormat, member(longName, 1, 1));
  std::string cut;
  for (int i = 0; i < 29; ++i) cut += "ж";
  EXPECT_EQ(line.substr(line.size() - cut.size()), cut);
  EXPECT_EQ(line.size(), 51u + cut.size());
  // A short multi-byte name is padded to 29 columns, not 29 bytes.
  const std::string shortLine = toolkit::formatArchiveLine(kLineFormat, member("тест.txt", 1, 1));
  EXPECT_EQ(shortLine.substr(51), "тест.txt" + std::string(21, ' '));
  // Control characters and broken UTF-8 of a hostile name cannot reach the screen.
  const std::string hostile = toolkit::formatArchiveLine(kLineFormat, member("a\x1b[2Jb\n\xff", 1, 1));
  EXPECT_EQ(hostile.substr(51, 9), "a?[2Jb?\xEF\xBF");
  EXPECT_EQ(hostile.find('\x1b'), std::string::npos);
}

class ArchiveListReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvina-arclines-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  fs::path dir_;
};

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A central directory of one entry whose sizes are in the zip64 extra field.
std::string zip64Archive(std::uint64_t original, std::uint64_t packed) {
  std::string cd = "PK\x01\x02";
  put16(cd, 45), put16(cd, 45), put16(cd, 0), put16(cd, 8);
  put16(cd, 0x5A00), put16(cd, 0x3F22);  // 2011-09-02 11:16:00
  put32(cd, 0), put32(cd, 0xFFFFFFFF), put32(cd, 0xFFFFFFFF);
  const std::string name = "BIG.PKT";
  put16(cd, static_cast<unsigned>(name.size())), put16(cd, 20), put16(cd, 0), put16(cd, 0), put16(cd, 0);
  put32(cd, 0), put32(cd, 0);
  cd += name;
  put16(cd, 0x0001), put16(cd, 16), put64(cd, original), put64(cd, packed);
  std::string eocd = "PK\x05\x06";
  put16(eocd, 0), put16(eocd, 0), put16(eocd, 1), put16(eocd, 1);
  put32(eocd, static_cast<std::uint32_t>(cd.size())), put32(eocd, 0), put16(eocd, 0);
  return cd + eocd;
}

// A RAR 4 archive of one member with the large-size flag (high 32 bits behind the name size).
std::string rar4LargeArchive() {
  std::string a("Rar!\x1a\x07\x00", 7);
  std::string main;
  main += '\x73', put16(main, 0), put16(main, 13), put16(main, 0), put32(main, 0);
  std::string file;
  const std::string name = "HUGE.PKT";
  file += '\x74';
  put16(file, 0x8100);
  put16(file, static_cast<unsigned>(2 + 5 + 25 + 8 + name.size()));
  put32(file, 3), put32(file, 16);  // low 32 bits of packed and original size
  file += '\x02';
  put32(file, 0), put32(file, 0x3F225A00), file += '\x1d', file += '\x30';
  put16(file, static_cast<unsigned>(name.size())), put32(file, 0x20);
  put32(file, 0), put32(file, 2);  // high 32 bits: original = 2 << 32 | 16
  file += name;
  std::string fileBlock;
  put16(fileBlock, toolkit::crc32Of(file) & 0xFFFF);
  fileBlock += file;
  std::string endBlock;
  put16(endBlock, 0), endBlock += '\x7b', put16(endBlock, 0x4000), put16(endBlock, 7);
  std::string mainBlock;
  put16(mainBlock, toolkit::crc32Of(main) & 0xFFFF);
  mainBlock += main;
  return a + mainBlock + fileBlock + "xyz" + endBlock;
}

TEST_F(ArchiveListReaders, SixtyFourBitSizes) {
  std::vector<ArchiveMember> got;
  ASSERT_EQ(toolkit::readArchiveMembers(3, write("big.zip", zip64Archive(5ull << 30, 9ull << 29)), got, nullptr), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "BIG.PKT");
  EXPECT_EQ(got[0].originalSize, 5ull << 30);
  EXPECT_EQ(got[0].packedSize, 9ull << 29);
  EXPECT_EQ(got[0].year, 2011);
  EXPECT_EQ(got[0].hour, 11);
  ASSERT_EQ(toolkit::readArchiveMembers(6, write("big.rar", rar4LargeArchive()), got, nullptr), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "HUGE.PKT");
  EXPECT_EQ(got[0].originalSize, (2ull << 32) | 16);
  EXPECT_EQ(got[0].packedSize, 3u);
  // A header whose CRC does not match is damage.
  std::string broken = rar4LargeArchive();
  broken[7 + 13 + 10] ^= 1;
  EXPECT_EQ(toolkit::readArchiveMembers(6, write("broken.rar", broken), got, nullptr), toolkit::kArchiveReadFault);
}

// A central directory of one stored entry named by the given bytes (general flags as given).
std::string zipNamed(const std::string& name, unsigned flags) {
  std::string cd = "PK\x01\x02";
  put16(cd, 20), put16(cd, 20), put16(cd, flags), put16(cd, 0);
  put16(cd, 0x5A00), put16(cd, 0x3F22);
  put32(cd, 0), put32(cd, 1), put32(cd, 1);
  put16(cd, static_cast<unsigned>(name.size())), put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0);
  put32(cd, 0), put32(cd, 0);
  cd += name;
  std::string eocd = "PK\x05\x06";
  put16(eocd, 0), put16(eocd, 0), put16(eocd, 1), put16(eocd, 1);
  put32(eocd, static_cast<std::uint32_t>(cd.size())), put32(eocd, 0), put16(eocd, 0);
  return cd + eocd;
}

// Names without the UTF-8 flag are decoded with the archive-name charset (the run's default until
// one is chosen); the stored bytes stay what the archivers get.
TEST_F(ArchiveListReaders, NamesDecodedWithTheArchiveNameCharset) {
  struct Case {
    toolkit::CharsetId charset;
    std::string stored;
    unsigned flags;
    const char* shown;
  };
  const Case cases[] = {
      {toolkit::kDefaultCharset, "\x8F\xE0\xA8\xA2\xA5\xE2.TXT", 0, "Åα¿óÑΓ.TXT"},  // CP437
      {toolkit::kCharsetCp866, "\x8F\xE0\xA8\xA2\xA5\xE2.TXT", 0, "Привет.TXT"},
      {toolkit::kCharsetKoi8r, "\xF0\xD2\xC9\xD7\xC5\xD4.TXT", 0, "Привет.TXT"},
      {toolkit::kCharsetCp932, "\x93\xFA\x96\x7B.TXT", 0, "日本.TXT"},
      {toolkit::kCharsetCp932, "\x93.TXT", 0, "\uFFFD.TXT"},  // a character cut short
      {toolkit::kCharsetCp866, "Привет.TXT", 0x0800, "Привет.TXT"},  // the UTF-8 flag wins
  };
  for (const Case& c : cases) {
    toolkit::setArchiveNameCharset(c.charset);
    std::vector<ArchiveMember> got;
    ASSERT_EQ(toolkit::readArchiveMembers(3, write("n.zip", zipNamed(c.stored, c.flags)), got, nullptr), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, c.shown) << c.shown;
    EXPECT_EQ(got[0].storedName.empty() ? got[0].name : got[0].storedName, c.stored) << c.shown;
  }
  toolkit::setArchiveNameCharset(toolkit::kDefaultCharset);
}

TEST_F(ArchiveListReaders, NodesAppendedOnlyOnSuccess) {
  toolkit::List list;
  toolkit::MLISTADD(list, 2, "kept", "line");
  const std::string zip = write("big.zip", zip64Archive(100, 50));
  std::vector<unsigned> progress;
  ASSERT_EQ(toolkit::FREADZIP(list, zip, kLineFormat, [&](unsigned n) { progress.push_back(n); }), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].flag, 0);
  EXPECT_EQ(list[1].text, "BIG.PKT");
  EXPECT_EQ(list[1].data.substr(0, 31), "        100          50   50%  ");
  EXPECT_EQ(progress, std::vector<unsigned>{1});
  // The wrong reader for the file: an error and nothing appended.
  EXPECT_EQ(toolkit::FREADARJ(list, zip, kLineFormat, nullptr), toolkit::kArchiveReadFault);
  EXPECT_EQ(toolkit::FREADLHA(list, zip, kLineFormat, nullptr), toolkit::kArchiveReadFault);
  EXPECT_EQ(toolkit::FREADRAR(list, zip, kLineFormat, nullptr), toolkit::kArchiveReadFault);
  EXPECT_EQ(list.size(), 2u);
  // An archive with no members reads as empty.
  std::string empty = "PK\x05\x06";
  empty += std::string(18, '\0');
  toolkit::List none;
  EXPECT_EQ(toolkit::FREADZIP(none, write("empty.zip", empty), kLineFormat, nullptr), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
