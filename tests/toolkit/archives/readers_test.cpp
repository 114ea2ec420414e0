// The archive directory readers against real archives. Expected names, sizes and dates were
// written from listings of Debian's tools: zipinfo -v (its "DOS date/time" line) and unzip -v for
// ZIP, arj v for ARJ, lha v (lhasa) and lsar -l for LHA, 7z l for RAR. Where a tool shows
// something else than the archive's own record, the record wins (noted at the case).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/archives/archives.h"
#include "toolkit/archives/common.h"

namespace {

namespace fs = std::filesystem;
using toolkit::ArchiveMember;

constexpr const char* kLineFormat = "%s %s  %3d%%  %02d-%02d-%02d  %02d:%02d:%02d  %-29.29s";

struct Expected {
  const char* name;
  std::uint64_t original, packed;
  const char* when;   // "YYYY-MM-DD HH:MM:SS"
  const char* flags;  // "E" encrypted, "D" directory
};

struct Case {
  int kind;
  const char* file;  // below the corpus folder "archives"
  std::vector<Expected> members;
};

std::string corpus() { return std::string(CORVINA_CORPUS_DIR) + "/archives/"; }

std::string when(const ArchiveMember& m) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", m.year, m.month, m.day, m.hour, m.minute, m.second);
  return b;
}

std::string flags(const ArchiveMember& m) {
  return std::string(m.encrypted ? "E" : "") + (m.isDirectory ? "D" : "") + (m.isLink ? "L" : "");
}

// Unix times of LHA levels 2/3, ARJ Unix hosts and RAR 5 are shown in local time: the tables are in UTC.
class ArchiveReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(corpus())) GTEST_SKIP() << "corpus not present";
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz, hadTz_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string oldTz_;
  bool hadTz_ = false;
};

void expectMembers(const Case& c) {
  SCOPED_TRACE(c.file);
  std::vector<ArchiveMember> got;
  unsigned lastProgress = 0;
  ASSERT_EQ(toolkit::readArchiveMembers(c.kind, corpus() + c.file, got, [&](unsigned n) { lastProgress = n; }), 0);
  ASSERT_EQ(got.size(), c.members.size());
  EXPECT_EQ(lastProgress, got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].name, c.members[i].name);
    EXPECT_EQ(got[i].originalSize, c.members[i].original);
    EXPECT_EQ(got[i].packedSize, c.members[i].packed);
    EXPECT_EQ(when(got[i]), c.members[i].when);
    EXPECT_EQ(flags(got[i]), c.members[i].flags);
  }
}

TEST_F(ArchiveReaders, ZipCentralDirectory) {
  const std::vector<Case> cases = {
      // The two real mail bundles.
      {3, "bundles/fido4java_0000FF8F.FR0",
       {{"BFD49B48.PKT", 48429, 18970, "2011-09-02 22:11:06", ""},
        {"BFE24972.PKT", 19225, 4043, "2011-09-03 00:01:46", ""},
        {"BFE3702F.PKT", 1296, 897, "2011-09-03 00:11:06", ""},
        {"BFF9AF7E.PKT", 2905, 1702, "2011-09-03 03:11:06", ""},
        {"C04B424C.PKT", 2842, 1694, "2011-09-03 14:11:06", ""},
        {"C05A1730.PKT", 46631, 17743, "2011-09-03 16:11:06", ""},
        {"C06181A1.PKT", 12582, 5761, "2011-09-03 17:11:06", ""},
        {"C08695D5.PKT", 1009, 703, "2011-09-03 22:11:06", ""},
        {"C08E0041.PKT", 4309, 2301, "2011-09-03 23:11:06", ""},
        {"C09A5A3F.PKT", 16443, 3645, "2011-09-04 00:51:02", ""},
        {"C0C59DFF.PKT", 12327, 5249, "2011-09-04 06:41:06", ""},
        {"C0DF930C.PKT", 1676, 1091, "2011-09-04 10:11:06", ""},
        {"C0E6FD7C.PKT", 5142, 2880, "2011-09-04 11:11:06", ""},
        {"C10C11B4.PKT", 16658, 7334, "2011-09-04 16:11:06", ""}}},
      // unzip -v shows 23:50, the extended timestamp; the DOS record says 15:50:38.
      {3, "bundles/wwiv_00000001.we0", {{"0d73f767.pkt", 320, 244, "2021-12-22 15:50:38", ""}}},
      {3, "zip/test_read_format_zip.zip",
       {{"dir/", 0, 0, "2007-05-19 12:50:50", "D"},
        {"file1", 18, 10, "2007-05-19 12:51:30", ""},
        {"file2", 18, 10, "2007-05-19 13:18:52", ""}}},
      // No UTF-8 flag: CP437 (these bytes were written as CP866; CP437 is the rule for such names).
      {3, "zip/test_read_format_zip_filename_cp866.zip",
       {{"\u00c5\u00c9\u00ea\u00e9\u00e0\u00c6", 6, 6, "2011-04-07 20:42:58", ""},
        {"\u00bb\u03b1\u00bf\u00f3\u00d1\u0393", 6, 6, "2011-04-07 20:42:58", ""}}},
      {3, "zip/test_read_format_zip_filename_utf8_ru.zip",
       {{"ПРИВЕТ", 6, 6, "2011-01-31 20:30:22", ""}, {"привет", 6, 6, "2011-01-31 20:43:22", ""}}},
      // Unicode path fields are used only where their CRC matches the stored name (as unzip does).
      {3, "zip/test_read_format_zip_7075_utf8_paths.zip",
       {{"File 1.txt", 9, 11, "2014-11-06 07:54:02", ""},
        {"File 2 - \u00f6.txt", 9, 11, "2014-11-06 07:54:02", ""},
        {"File 3 - \u00e4.txt", 9, 11, "2014-11-06 07:54:02", ""},
        {"File 4 - \u00e5.txt", 9, 11, "2014-11-06 07:54:02", ""}}},
      {3, "zip/test_read_format_zip_zip64a.zip", {{"-", 6, 8, "2013-11-24 15:10:30", ""}}},
      {3, "zip/test_read_format_zip_zip64b.zip", {{"-", 6, 8, "2013-11-24 15:10:30", ""}}},
      // 89 bytes in front of the archive.
      {3, "zip/test_read_format_zip_padded1.zip",
       {{"file0", 6, 6, "2013-11-23 15:15:46", ""}, {"file1", 6, 6, "2013-11-23 15:15:48", ""}}},
      {3, "zip/test_read_format_zip_with_invalid_traditional_eocd.zip",
       {{"test1.txt", 0, 0, "2017-04-02 14:38:52", ""}, {"test2.txt", 0, 0, "2017-04-02 14:38:52", ""}}},
      // Directories by their DOS attribute too (zipinfo shows "def" and "jkl" as directories).
      {3, "zip/test_read_format_zip_msdos.zip",
       {{"abc", 0, 0, "2016-04-02 18:16:32", ""},
        {"def", 0, 0, "2016-04-02 18:39:32", "D"},
        {"def/foo", 0, 0, "2016-04-02 18:39:30", ""},
        {"ghi/", 0, 0, "2016-04-02 18:16:44", "D"},
        {"jkl", 0, 0, "2016-04-02 18:40:42", "D"},
        {"mno/", 0, 0, "2016-04-02 18:16:44", "D"}}},
      // Packed size as recorded, the 12-byte encryption header included (7z shows 14; unzip -v
      // takes the header off and shows 2).
      {3, "misc/patool/p.zip",
       {{"t/", 0, 0, "2010-02-19 08:49:56", "D"}, {"t/t.txt", 2, 14, "2010-02-19 08:48:58", "E"}}},
  };
  for (const Case& c : cases) expectMembers(c);
}

TEST_F(ArchiveReaders, ArjHeaders) {
  const std::vector<Case> cases = {
      // The same files archived on a Unix host (Unix time) and as MS-DOS host (DOS time).
      {4, "made-here/debian-arj-unixhost.arj",
       {{"A.TXT", 12, 12, "2020-03-04 05:06:08", ""}, {"B.PKT", 5000, 1409, "2020-03-04 05:06:08", ""}}},
      {4, "made-here/debian-arj-2d-doshost.arj",
       {{"A.TXT", 12, 12, "2020-03-04 05:06:08", ""}, {"B.PKT", 5000, 1409, "2020-03-04 05:06:08", ""}}},
      {4, "arj/sharpcompress_Arj.method1.arj",
       {{"EXE/TEST.EXE", 45056, 18963, "2024-03-23 19:12:46", ""},
        {"JPG/TEST.JPG", 40372, 38930, "2024-03-23 19:12:46", ""},
        {"EXE", 0, 0, "2025-11-14 15:21:52", "D"},
        {"JPG", 0, 0, "2025-11-14 15:21:52", "D"},
        {"TECT.TXT", 15498, 2752, "2022-08-01 19:23:04", ""}}},
      {4, "arj/sharpcompress_Arj.encrypted.arj",
       {{"EXE/TEST.EXE", 45056, 20512, "2024-03-23 19:12:46", "E"},
        {"JPG/TEST.JPG", 40372, 43330, "2024-03-23 19:12:46", "E"},
        {"EXE", 0, 0, "2025-10-31 09:16:48", "ED"},
        {"JPG", 0, 0, "2025-10-31 09:16:48", "ED"},
        {"TECT.TXT", 15498, 3076, "2022-08-01 19:23:04", "E"}}},
      {4, "arj/sharpcompress_Arj.store.arj",
       {{"TECT.TXT", 15498, 15498, "2022-08-01 19:23:04", ""},
        {"EXE/TEST.EXE", 45056, 45056, "2024-03-23 19:12:46", ""},
        {"JPG/TEST.JPG", 40372, 40372, "2024-03-23 19:12:46", ""}}},
      // First and a middle volume of a set: the part each volume holds.
      {4, "arj/sharpcompress_Arj.store.split.arj", {{"EXE/TEST.EXE", 19261, 19261, "2024-03-23 19:12:46", ""}}},
      {4, "arj/sharpcompress_Arj.store.split.a02",
       {{"EXE/TEST.EXE", 6534, 6534, "2024-03-23 19:12:46", ""},
        {"JPG/TEST.JPG", 12657, 12657, "2024-03-23 19:12:46", ""}}},
      {4, "misc/patool/t.arj", {{"t/t.txt", 2, 2, "2010-02-19 06:48:58", ""}}},
  };
  for (const Case& c : cases) expectMembers(c);
}

TEST_F(ArchiveReaders, LhaHeaderLevels) {
  // The same tree at each header level. Dates: the Unix time wherever the header records one
  // (level 0 'U' extension, level 1 extended header 0x54, levels 2 and 3), as lhasa shows them;
  // lsar shows level 0 from the DOS field instead.
  const std::vector<Expected> tree = {
      {"dir/", 0, 0, "1970-01-02 00:00:01", "D"},
      {"dir2/", 0, 0, "1970-01-02 00:00:01", "D"},
      {"dir2/symlink1 -> ../file1", 0, 0, "1970-01-03 00:00:02", "L"},
      {"dir2/symlink2 -> ../file2", 0, 0, "1970-01-03 00:00:02", "L"},
      {"file1", 60, 34, "1970-01-02 00:00:01", ""},
      {"file2", 78, 34, "1970-01-02 00:00:01", ""},
  };
  // Level 0 stores MS-DOS separators ("dir2\\symlink1|..\\file1"): lhasa lists them as '/'.
  const std::vector<Case> cases = {
      {5, "lha/test_read_format_lha_header0.lzh", tree},
      {5, "lha/test_read_format_lha_header1.lzh", tree},
      {5, "lha/test_read_format_lha_header2.lzh", tree},
      {5, "lha/test_read_format_lha_lh0.lzh", tree},
      // Bytes behind the end-of-archive mark are not read (lhasa and lsar list the six too).
      {5, "lha/test_read_format_lha_withjunk.lzh", tree},
      {5, "lha/test_read_format_lha_header3.lzh",
       {{"dir/", 0, 0, "1970-01-02 00:00:01", "D"},
        {"dir2/", 0, 0, "1970-01-02 00:00:01", "D"},
        {"file1", 60, 36, "1970-01-02 00:00:01", ""},
        {"file2", 78, 36, "1970-01-02 00:00:01", ""}}},
      {5, "lha/test_read_format_lha_bugfix_0.lzh", {{"f", 776, 637, "2014-07-03 11:44:18", ""}}},
      {5, "made-here/debian-jlha-level2.lzh",
       {{"A.TXT", 12, 12, "2020-03-04 05:06:08", ""}, {"B.PKT", 5000, 1409, "2020-03-04 05:06:08", ""}}},
      // UTF-16 name headers (lsar shows the same names).
      {5, "lha/test_read_format_lha_filename_utf16.lzh",
       {{"\u00dc\u00d6\u00c4\u00fc\u00f6\u00e4/\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc.txt", 12, 12, "2019-08-18 06:52:32", ""},
        {"\u00dc\u00d6\u00c4\u00fc\u00f6\u00e4/", 0, 0, "2019-10-14 14:05:55", "D"},
        {"\u00dc\u00d6\u00c4\u00fc\u00f6\u00e4/\u00e2e\u00e2X\u00e2g.txt", 25, 25, "2019-11-07 14:13:10", ""},
        {"テスト/\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc.txt", 12, 12, "2019-08-18 06:52:32", ""},
        {"\u00e2e\u00e2X\u00e2g/", 0, 0, "2019-11-06 12:47:16", "D"},
        {"\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc.txt", 12, 12, "2019-08-18 06:52:32", ""}}},
      {5, "misc/patool/t.lzh",
       {{"t/", 0, 0, "2010-02-19 06:49:56", "D"}, {"t/t.txt", 3, 3, "2010-02-19 06:48:58", ""}}},
  };
  for (const Case& c : cases) expectMembers(c);
}

TEST_F(ArchiveReaders, RarFourAndFive) {
  // Dates: RAR 4 from the DOS field (7z shows the extended-time record, up to a second later),
  // RAR 5 from the Unix mtime.
  const std::vector<Case> cases = {
      {6, "rar4/test_read_format_rar.rar",
       {{"test.txt", 20, 20, "2011-06-26 14:53:46", ""},
        {"testlink", 8, 8, "2011-06-24 09:38:34", ""},
        {"testdir/test.txt", 20, 20, "2011-06-26 14:59:06", ""},
        {"testdir", 0, 0, "2011-06-26 14:59:06", "D"},
        {"testemptydir", 0, 0, "2011-06-21 21:28:58", "D"}}},
      {6, "rar4/test_read_format_rar_unicode.rar",
       {{"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0, 0, "2011-07-01 13:09:04", ""},
        {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, 5, "2011-03-20 10:37:44", ""},
        {"表だよ/新しいフォルダ", 0, 0, "2011-07-01 13:09:04", "D"},
        {"表だよ", 0, 0, "2011-07-01 13:08:30", "D"},
        {"表だよ/ファイル", 54, 54, "2011-08-11 10:34:48", ""},
        {"abcdefghijklmnopqrsテスト.txt", 16, 15, "2012-03-07 16:38:58", ""}}},
      {6, "rar4/test_read_format_rar_encryption_data.rar",
       {{"foo.txt", 16, 32, "2013-09-17 09:37:10", "E"}, {"bar.txt", 16, 32, "2013-09-17 09:37:12", "E"}}},
      // First volume of a set: the packed size of the part in this volume (7z adds up the set).
      {6, "rar4/test_read_format_rar_multivolume.part0001.rar",
       {{"ppmd_lzss_conversion_test.txt", 241647978, 59889, "2011-08-18 13:47:48", ""}}},
      {6, "rar-other/sharpcompress/Rar15.rar",
       {{"EXE", 0, 0, "2023-02-19 09:20:50", "D"},
        {"EXE/TEST.EXE", 45056, 18672, "2022-08-01 19:23:04", ""},
        {"JPG", 0, 0, "2023-02-19 09:20:50", "D"},
        {"JPG/TEST.JPG", 40372, 38760, "2022-08-01 19:23:04", ""},
        {"TECT.TXT", 15498, 2815, "2022-08-01 19:23:04", ""}}},
      {6, "rar-other/sharpcompress/Rar.encrypted_filesOnly.rar",
       {{"exe/test.exe", 45056, 18032, "2002-05-19 08:43:42", "E"},
        {"jpg/test.jpg", 40372, 38976, "2011-07-05 17:00:16", "E"},
        {"тест.txt", 15498, 2736, "2011-06-23 21:35:52", "E"},
        {"Empty", 0, 0, "2011-07-05 16:39:52", "D"},
        {"exe", 0, 0, "2011-07-05 16:58:08", "D"},
        {"jpg", 0, 0, "2011-07-05 17:00:52", "D"}}},
      {6, "rar5/test_read_format_rar5_stored.rar", {{"helloworld.txt", 29, 29, "2018-09-26 04:43:42", ""}}},
      {6, "rar5/test_read_format_rar5_multiple_files.rar",
       {{"test1.bin", 4096, 356, "2018-09-27 04:41:11", ""},
        {"test2.bin", 4096, 356, "2018-09-27 04:41:30", ""},
        {"test3.bin", 4096, 368, "2018-09-27 04:41:34", ""},
        {"test4.bin", 4096, 368, "2018-09-27 04:41:37", ""}}},
      {6, "rar5/test_read_format_rar5_unicode.rar",
       {{"👋🌎.txt", 13, 13, "2023-09-20 18:43:24", ""},
        {"Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt", 13, 0, "2023-09-20 18:43:24", ""},
        {"𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt", 0, 0, "2023-09-20 20:54:16", ""}}},
      {6, "rar-other/sharpcompress/Rar5.encrypted_filesOnly.rar",
       {{"exe/test.exe", 45056, 17952, "2002-05-19 12:43:42", "E"},
        {"jpg/test.jpg", 40372, 38992, "2011-07-05 21:00:17", "E"},
        {"тест.txt", 15498, 2736, "2011-06-24 01:35:53", "E"},
        {"Empty", 0, 0, "2011-07-05 20:39:52", "D"},
        {"exe", 0, 0, "2011-07-05 20:58:09", "D"},
        {"jpg", 0, 0, "2011-07-05 21:00:53", "D"}}},
  };
  for (const Case& c : cases) expectMembers(c);
}

TEST_F(ArchiveReaders, DamagedHeaderEncryptedAndForeignArchivesFail) {
  const std::vector<std::pair<int, const char*>> bad = {
      {3, "zip/test_read_format_zip_encryption_header.zip"},  // unzip and 7z: central directory broken
      {3, "zip/test_read_format_zip_extra_padding.zip"},      // no central directory to be found
      {6, "rar4/test_read_format_rar_encryption_header.rar"},
      {6, "rar4/test_read_format_rar4_encrypted_filenames.rar"},
      {6, "rar4/test_read_format_rar_invalid1.rar"},
      {6, "rar5/test_read_format_rar5_encrypted_filenames.rar"},
      {6, "rar5/test_read_format_rar5_dirdata.rar"},
      {6, "rar-other/sharpcompress/Rar.encrypted_filesAndHeader.rar"},
      {6, "rar-other/sharpcompress/Rar5.encrypted_filesAndHeader.rar"},
      {6, "rar-other/sharpcompress/Rar.malformed_512byte.rar"},
  };
  for (const auto& [kind, file] : bad) {
    SCOPED_TRACE(file);
    std::vector<ArchiveMember> got;
    EXPECT_EQ(toolkit::readArchiveMembers(kind, corpus() + file, got, nullptr), toolkit::kArchiveReadFault);
    EXPECT_TRUE(got.empty());
  }
  // ARC and ZOO are none of the four kinds; neither is one kind read as another.
  for (const char* file : {"misc/patool/t.arc", "misc/patool/t.zoo", "made-here/debian-arj-unixhost.arj"}) {
    for (int kind : {3, 4, 5, 6}) {
      if (kind == 4 && std::string(file).ends_with(".arj")) continue;
      SCOPED_TRACE(std::string(file) + " as " + std::to_string(kind));
      std::vector<ArchiveMember> got;
      EXPECT_EQ(toolkit::readArchiveMembers(kind, corpus() + file, got, nullptr), toolkit::kArchiveReadFault);
    }
  }
  std::vector<ArchiveMember> got;
  // A level-3 header whose size runs far past the file behind eighteen sound members (levels 0
  // to 2, as lhasa lists them): those are kept, the damage is told.
  EXPECT_EQ(toolkit::readArchiveMembers(5, corpus() + "lha/test_read_format_lha_oversize_header.lzh", got, nullptr),
            toolkit::kArchiveDamaged);
  EXPECT_EQ(got.size(), 18u);
  EXPECT_EQ(toolkit::readArchiveMembers(3, corpus() + "no-such.zip", got, nullptr), toolkit::kArchiveOpenFailed);
  EXPECT_EQ(toolkit::readArchiveMembers(3, corpus(), got, nullptr), toolkit::kArchiveOpenFailed);  // a directory
}

// Every real archive cut short must give the error, never a crash; an LHA archive, read header by
// header, keeps the members before the cut.
TEST_F(ArchiveReaders, TruncatedArchivesFail) {
  const std::vector<std::pair<int, const char*>> whole = {
      {3, "bundles/fido4java_0000FF8F.FR0"},
      {4, "made-here/debian-arj-unixhost.arj"},
      {5, "made-here/debian-jlha-level2.lzh"},
      {6, "rar4/test_read_format_rar.rar"},
      {6, "rar5/test_read_format_rar5_multiple_files.rar"},
  };
  const fs::path dir = fs::temp_directory_path() / ("corvina-arc-trunc-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& [kind, file] : whole) {
    std::ifstream in(corpus() + file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut inside the data of a member (ZIP: inside the central directory).
    for (size_t cut : {bytes.size() - 30, bytes.size() / 2}) {
      SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut));
      const fs::path p = dir / "cut";
      std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
      std::vector<ArchiveMember> got;
      const int status = toolkit::readArchiveMembers(kind, p.string(), got, nullptr);
      if (kind == 5) {
        EXPECT_EQ(status, toolkit::kArchiveDamaged);
        EXPECT_EQ(got.size(), 1u);  // A.TXT, before the cut inside B.PKT
      } else {
        EXPECT_EQ(status, toolkit::kArchiveReadFault);
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace
