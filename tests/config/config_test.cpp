// The configuration file: round trip, a file laid out by another writer, damaged files.
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/settings.h"
#include "frame/program.h"
#include "toolkit/reporter.h"

namespace fs = std::filesystem;

namespace {

// A private directory for one test, removed afterwards; the live record starts as the defaults.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvina-cfgtest-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    config::copyConfig(config::live(), config::defaults());
  }
  void TearDown() override {
    config::copyConfig(config::live(), config::defaults());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static void writeBytes(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string readBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Reads path with standard output captured; returns the status and sets out.
  static int readCaptured(const std::string& p, std::string& out) {
    ::testing::internal::CaptureStderr();
    int rc = config::readConfigFile(p);
    out = ::testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string dir_;
  // The file messages as the command line writes them.
  toolkit::StreamReporter onStandardError{stderr, stdout};
  const toolkit::ReportTo reportTo{onStandardError};
};

// Stores v low byte first: 0x1234 at 36 puts 0x34 in byte 36 and 0x12 in byte 37. Nothing is
// appended, so b must already reach at + 1.
void put16(std::string& b, size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Same byte order as put16, over four bytes: 0x10000 becomes 00 00 01 00.
void put32(std::string& b, size_t at, std::uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A file laid out by hand, the way another program may write it: texts in the area in any order,
// one text shared by several offsets, and every text of the record given by its index 0..67.
struct HandBuilt {
  // The header ends with the table of text offsets: 514 + 68 * 4 = 786. The text area follows
  // directly.
  std::string header = std::string(786, '\0');
  std::string area;
  // The offsets need no setting here: the header is filled with zeros, and 0 is where the empty
  // text lies.
  HandBuilt() {
    header.replace(0, 16, "Corvina/2 Config");
    put32(header, 16, 2);
    // An empty text at offset 0 that every offset names until set.
    area.push_back('\0');
  }
  // Takes the offset before appending, so it names the first byte of the value. The first text
  // added gets offset 1, after the empty text. Index = set * 34 + 0 for tempDir, + 1 for the
  // viewer, or + 2 + kind * 8 + slot for an archive command.
  void text(int index, const std::string& value) {
    put32(header, 514 + 4 * static_cast<size_t>(index), static_cast<std::uint32_t>(area.size()));
    area += value;
    area.push_back('\0');
  }
  // Points an entry at text already in the area, or at any other number, without adding bytes.
  void offset(int index, std::uint32_t offset) {
    put32(header, 514 + 4 * static_cast<size_t>(index), offset);
  }
  // Stores the area size as it is now, so call it after the last text(). It may be called again
  // after further changes, since the size is worked out anew each time.
  std::string bytes() {
    put32(header, 20, static_cast<std::uint32_t>(area.size()));
    return header + area;
  }
};

TEST_F(ConfigFile, RoundTripOfAChangedRecordReproducesIt) {
  config::Config& c = config::live();
  c.internalUnzip = 0;
  c.fileSortKey = 3;
  c.messageSortKey = -2;  // kept as it is; users of a key outside its table select none
  c.sortFromCurrent = 1;
  // This is the last byte of the colour table, at 106 + 23 * 17 + 16 = 513, just before the
  // offsets. A table cut one byte short or shifted would show here.
  c.colorSchemes[23][16] = 0xAB;
  c.commandSets[1].viewerCommand = "view \"%f\" äöü";
  c.commandSets[0].archiveCommands[3][7] = "spare slot";
  // c refers to the live record, which is reset below, so the expected values have to be a copy.
  const config::Config expected = c;
  ASSERT_EQ(config::writeConfigFile(path("corvina.cfg")), 0);

  // Without this reset the comparison would hold even if reading changed nothing.
  config::copyConfig(config::live(), config::defaults());
  ASSERT_EQ(config::readConfigFile(path("corvina.cfg")), 0);
  EXPECT_EQ(config::live(), expected);
}

TEST_F(ConfigFile, DefaultsWriteSixtyEightTextsWithTheUnusedSlotsAndTemporaryDirectoriesEmpty) {
  ASSERT_EQ(config::writeConfigFile(path("d.cfg")), 0);
  const std::string bytes = readBytes(path("d.cfg"));
  ASSERT_GE(bytes.size(), 786u);
  EXPECT_EQ(bytes.substr(0, 16), "Corvina/2 Config");
  // Only the low three bytes of the size at 20 are put together. That is enough below 16 MB, and
  // the exact check of the file length below depends on it.
  std::uint32_t areaSize = static_cast<std::uint8_t>(bytes[20]) | static_cast<std::uint8_t>(bytes[21]) << 8 |
                           static_cast<std::uint8_t>(bytes[22]) << 16;
  ASSERT_EQ(bytes.size(), 786u + areaSize);
  const std::string area = bytes.substr(786);
  size_t zeros = 0, emptyTexts = 0;
  for (size_t i = 0; i < area.size(); ++i) {
    if (area[i] != '\0') continue;
    ++zeros;
    // A terminator at the very start, or right after another one, closes a text of length zero.
    if (i == 0 || area[i - 1] == '\0') ++emptyTexts;
  }
  EXPECT_EQ(zeros, 68u);
  // 2 sets * 4 kinds * 5 slots = 40, plus one temporary directory per set, gives 42.
  EXPECT_EQ(emptyTexts, 42u);  // slots 3 to 7 of every kind and the two temporary directories

  config::copyConfig(config::live(), config::defaults());
  // Moves one field away from what the file holds, so that the equality below shows the file's
  // value was applied.
  config::live().fileSortKey = 4;
  ASSERT_EQ(config::readConfigFile(path("d.cfg")), 0);
  EXPECT_EQ(config::live(), config::defaults());
}

TEST_F(ConfigFile, AFileLaidOutByAnotherWriterReadsTheSame) {
  HandBuilt f;
  // The empty text takes byte 0, so this one starts at offset 1. The shared offset set below
  // counts on this being the first text added.
  f.text(67, "last first");                     // set 1, RAR slot 7, placed at the front of the area
  f.text(0, "/var/spool/mail-tmp");             // set 0 tempDir
  f.text(1, "most %f");                         // set 0 viewer
  f.text(2 + 1 * 8 + 0, "arj e -y %a %t/ %N");  // set 0 ARJ Unpack
  f.text(34 + 1, "view %f");                    // set 1 viewer
  f.offset(34 + 2 + 3 * 8 + 2, 1);              // set 1 RAR Delete shares "last first"
  put16(f.header, 32, 0);                       // internalUnzip
  put16(f.header, 34, 0);                       // sortEnabled
  put16(f.header, 36, 2);                       // fileSortKey
  put16(f.header, 38, 99);                      // archiveSortKey outside its table
  put16(f.header, 40, 6);                       // messageSortKey
  put16(f.header, 42, 1);                       // sortFromCurrent
  // The colour table is 24 schemes of 17 bytes, 408 in all. Each byte holds its own index modulo
  // 256, so scheme 1 starts with 17 and the last byte is 407 & 0xFF = 151.
  for (size_t i = 0; i < 408; ++i) f.header[106 + i] = static_cast<char>(i & 0xFF);
  put32(f.header, 24, 0xDEADBEEF);  // ignored on reading
  // The area size in the header marks the end of the texts, so bytes after it must not turn the
  // file into a damaged one.
  writeBytes(path("other.cfg"), f.bytes() + "trailing bytes are not looked at");

  ASSERT_EQ(config::readConfigFile(path("other.cfg")), 0);
  const config::Config& c = config::live();
  const config::Config d = config::defaults();
  EXPECT_EQ(c.internalUnzip, 0);
  EXPECT_EQ(c.sortEnabled, 0);
  EXPECT_EQ(c.fileSortKey, 2);
  EXPECT_EQ(c.archiveSortKey, 99);
  // The reader keeps a key outside the table as it is, and the name lookup answers it with a null
  // pointer. Whoever shows the name has to expect that.
  EXPECT_EQ(config::fileKeyName(c.archiveSortKey), nullptr);
  EXPECT_EQ(c.messageSortKey, 6);
  EXPECT_EQ(c.sortFromCurrent, 1);
  EXPECT_EQ(c.colorSchemes[0][0], 0);
  EXPECT_EQ(c.colorSchemes[1][0], 17);
  EXPECT_EQ(c.colorSchemes[23][16], 407 & 0xFF);
  EXPECT_EQ(c.commandSets[0].tempDir, "/var/spool/mail-tmp");
  EXPECT_EQ(c.commandSets[0].viewerCommand, "most %f");
  EXPECT_EQ(c.commandSets[0].archiveCommands[1][0], "arj e -y %a %t/ %N");
  // This slot was never set, so its offset names the empty text and the default stays in force.
  EXPECT_EQ(c.commandSets[0].archiveCommands[0], d.commandSets[0].archiveCommands[0]);
  EXPECT_EQ(c.commandSets[1].viewerCommand, "view %f");
  EXPECT_EQ(c.commandSets[1].tempDir, d.commandSets[1].tempDir);
  EXPECT_EQ(c.commandSets[1].archiveCommands[3][2], "last first");
  EXPECT_EQ(c.commandSets[1].archiveCommands[3][7], "last first");

  // Written again, the file is in our own layout and reads back to the same record; the
  // reserved fields are repeated.
  const config::Config read = c;
  // Bytes 28 and 105 lie outside the fields set above. They must pass from the file read to the
  // file written, yet they take no part in comparing records: read was copied before they were set
  // and still equals the live record at the end.
  f.header[28] = 'R';
  f.header[105] = 'S';
  writeBytes(path("other.cfg"), f.bytes());
  ASSERT_EQ(config::readConfigFile(path("other.cfg")), 0);
  ASSERT_EQ(config::writeConfigFile(path("again.cfg")), 0);
  const std::string again = readBytes(path("again.cfg"));
  EXPECT_EQ(again[28], 'R');
  EXPECT_EQ(again[105], 'S');
  // The file just read held 0xDEADBEEF here, so these four bytes are written as zero and not
  // repeated.
  EXPECT_EQ(again.substr(24, 4), std::string(4, '\0'));
  config::copyConfig(config::live(), config::defaults());
  ASSERT_EQ(config::readConfigFile(path("again.cfg")), 0);
  EXPECT_EQ(config::live(), read);
}

TEST_F(ConfigFile, EmptyTextsGiveTheDefaultsButTheFieldsAndColoursAreTheFiles) {
  HandBuilt f;  // every offset names the one empty text
  put16(f.header, 32, 0);
  put16(f.header, 36, 4);
  // First byte of scheme 5, at 106 + 85 = 191. All other colours in the file are zero.
  f.header[106 + 17 * 5] = 0x12;
  writeBytes(path("empty.cfg"), f.bytes());
  config::live().commandSets[0].viewerCommand = "set before";
  ASSERT_EQ(config::readConfigFile(path("empty.cfg")), 0);
  config::Config expected = config::defaults();
  expected.commandSets[0].viewerCommand = "set before";  // an empty text keeps the text in force
  expected.internalUnzip = 0;
  // Numbers have no "empty" form as texts do: a zero in the file is taken as zero. The sort keys
  // not set here and sortFromCurrent are zero in the file too, so the comparison also needs their
  // defaults to be 0.
  expected.sortEnabled = 0;
  expected.fileSortKey = 4;
  for (auto& s : expected.colorSchemes) s.fill(0);
  expected.colorSchemes[5][0] = 0x12;
  EXPECT_EQ(config::live(), expected);
}

TEST_F(ConfigFile, DamagedFilesAreRejectedWithTheirMessageAndChangeNothing) {
  HandBuilt good;
  good.text(1, "changed viewer");
  put16(good.header, 32, 0);
  const std::string valid = good.bytes();

  auto damaged = [&](auto&& change) {
    std::string b = valid;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"bad signature", damaged([](std::string& b) { b[8] = 'c'; }), 11, "version"},
      {"version 1", damaged([](std::string& b) { put32(b, 16, 1); }), 11, "version"},
      {"short header", valid.substr(0, 785), 30, "read"},
      {"empty file", "", 30, "read"},
      {"area cut short", valid.substr(0, valid.size() - 1), 30, "read"},
      {"area size beyond 4 GB of file", damaged([](std::string& b) { put32(b, 20, 0xFFFFFFFF); }), 30,
       "read"},
      {"offset outside the area", damaged([](std::string& b) { put32(b, 514 + 4 * 40, 0x10000); }), 30,
       "read"},
      {"offset at the end of the area", damaged([&](std::string& b) {
         put32(b, 514 + 4 * 67, static_cast<std::uint32_t>(valid.size() - 786));
       }),
       30, "read"},
      {"text without its terminator", damaged([](std::string& b) { b.back() = 'x'; }), 30, "read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::copyConfig(config::live(), config::defaults());
    writeBytes(path("bad.cfg"), c.bytes);
    std::string out;
    EXPECT_EQ(readCaptured(path("bad.cfg"), out), c.status);
    EXPECT_EQ(out, std::string("corvina: Error ") + c.message + " config file " + path("bad.cfg") + "\n");
    EXPECT_EQ(config::live(), config::defaults());
  }

  std::string out;
  EXPECT_EQ(readCaptured(path("missing.cfg"), out), 110);
  EXPECT_EQ(out, "corvina: Error open config file " + path("missing.cfg") + ": No such file or directory\n");
  // Neither a directory nor a FIFO is read (the FIFO would wait for a writer for ever).
  ASSERT_EQ(::mkfifo(path("fifo.cfg").c_str(), 0600), 0);
  EXPECT_EQ(readCaptured(path("fifo.cfg"), out), 110);
  EXPECT_EQ(out, "corvina: Error open config file " + path("fifo.cfg") + ": not a regular file\n");
  EXPECT_EQ(readCaptured(dir_, out), 110);
  EXPECT_EQ(out, "corvina: Error open config file " + dir_ + ": Is a directory\n");
  EXPECT_EQ(config::live(), config::defaults());
  // The valid file itself is taken.
  writeBytes(path("bad.cfg"), valid);
  EXPECT_EQ(readCaptured(path("bad.cfg"), out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(config::live().commandSets[0].viewerCommand, "changed viewer");
}

TEST_F(ConfigFile, WritingCreatesTheDirectoryAndReportsAFileThatCannotBeMade) {
  ASSERT_EQ(config::writeConfigFile(path("xdg/corvina/corvina.cfg")), 0);
  EXPECT_TRUE(fs::exists(path("xdg/corvina/corvina.cfg")));

  writeBytes(path("plain"), "a file, not a directory");
  const std::string target = path("plain/corvina.cfg");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(config::writeConfigFile(target), 110);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "corvina: Error create config file " + target + ": Not a directory\n");
}

// Shift-F9 writes through a symbolic link and keeps the file's mode; a new file holds no secret.
TEST_F(ConfigFile, WritingKeepsTheLinkAndTheMode) {
  // The mode of a new file depends on the umask, so it is fixed for the test: 0666 without 022 is
  // 0644.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(config::writeConfigFile(path("new.cfg")), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path("new.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  writeBytes(path("real.cfg"), "old settings");
  // 0664 has the group write bit that umask 022 takes from a new file. A writer that put a new
  // file in place of the old one would leave 0644.
  ASSERT_EQ(::chmod(path("real.cfg").c_str(), 0664), 0);
  // The link's target is relative and is resolved from the link's own directory, not from the
  // current one.
  fs::create_symlink("real.cfg", path("link.cfg"));
  ASSERT_EQ(config::writeConfigFile(path("link.cfg")), 0);
  EXPECT_TRUE(fs::is_symlink(path("link.cfg")));
  ASSERT_EQ(::stat(path("real.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // Both files were written from the same record, so equal sizes show that nothing of the old
  // content is left behind.
  EXPECT_EQ(fs::file_size(path("real.cfg")), fs::file_size(path("new.cfg")));
  ::umask(mask);
}

TEST_F(ConfigFile, CreateWritesTheDefaultsInTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  config::live().fileSortKey = 2;
  const int rc = config::createConfigFile();
  // The way back comes before the ASSERT: a failure must not leave the process in a directory that
  // TearDown removes.
  fs::current_path(before);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(config::live(), config::defaults());
  // The first comparison showed that creating the file resets the live record. The key is changed
  // again so that the second one tests what the file holds.
  config::live().fileSortKey = 2;
  ASSERT_EQ(config::readConfigFile(path("corvina.cfg")), 0);
  EXPECT_EQ(config::live(), config::defaults());
}

TEST_F(ConfigFile, ThePrivateTemporaryDirectoryIsTheUsersAlone) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(config::privateTempDir(), path("corvina"));
  EXPECT_EQ(config::defaults().commandSets[0].tempDir, path("corvina"));
  EXPECT_EQ(config::defaults().commandSets[1].tempDir, path("corvina"));
  // privateTempDir only gives the name; this call makes the directory, and returns its path or an
  // empty string when it refuses.
  EXPECT_EQ(config::ensurePrivateTempDir(), path("corvina"));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a directory could not pass for the directory.
  ASSERT_EQ(::lstat(path("corvina").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(path("corvina").c_str(), 0777);
  // A directory that already exists with wider rights is accepted, but it is narrowed to 0700
  // first.
  EXPECT_EQ(config::ensurePrivateTempDir(), path("corvina"));
  ASSERT_EQ(::lstat(path("corvina").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symbolic link in its place is refused.
  fs::remove(path("corvina"));
  fs::create_directory(path("elsewhere"));
  fs::create_directory_symlink(path("elsewhere"), path("corvina"));
  EXPECT_EQ(config::ensurePrivateTempDir(), "");

  ::unsetenv("XDG_RUNTIME_DIR");
  // Without a runtime directory the name carries the user id, which keeps users apart in the
  // shared /tmp.
  EXPECT_EQ(config::privateTempDir(), "/tmp/corvina-" + std::to_string(::getuid()));
  if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

// The private temporary directory belongs to one user and session: a file keeps only a typed one.
TEST_F(ConfigFile, TheTemporaryDirectoryIsWrittenOnlyWhenTyped) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", path("writer").c_str(), 1);
  struct Case {
    // inForce is the directory while writing, written the text expected in the file, and
    // readByAnother what a reader with a different runtime directory ends up with.
    std::string inForce, written, readByAnother;
  } cases[] = {
      {path("writer/corvina"), "", path("reader/corvina")},                // the default of the writing run
      {"/var/spool/corvina", "/var/spool/corvina", "/var/spool/corvina"},  // typed in Setup
      {path("writer"), path("writer"), path("writer")},
      {"", "", path("reader/corvina")},  // cleared in Setup
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inForce);
    config::copyConfig(config::live(), config::defaults());
    config::live().commandSets[0].tempDir = c.inForce;
    config::live().commandSets[1].tempDir = c.inForce;
    // An empty setting still gives a usable directory: tempDirectory falls back to the default of
    // this run.
    EXPECT_EQ(config::tempDirectory(config::live().commandSets[0]),
              c.inForce.empty() ? path("writer/corvina") : c.inForce);
    ASSERT_EQ(config::writeConfigFile(path("t.cfg")), 0);
    const std::string bytes = readBytes(path("t.cfg"));
    ASSERT_GT(bytes.size(), 786u);
    // Set 0's tempDir is written first, so it starts at byte 786. Comparing one byte more than its
    // length takes in the terminator; for an empty text that single zero byte is all there is.
    EXPECT_EQ(bytes.substr(786, c.written.size() + 1), c.written + '\0');  // the area's first text
    // Looks through the whole file, so set 1 is covered too. The third case, the parent of the
    // default directory, does not match and must be kept as typed.
    EXPECT_EQ(bytes.find(path("writer/corvina")), std::string::npos);

    // Another user or session reads the file with its own defaults.
    ::setenv("XDG_RUNTIME_DIR", path("reader").c_str(), 1);
    // The defaults are worked out from the environment at this moment, so they now name the
    // reader's directory. An empty text in the file leaves that in place.
    config::copyConfig(config::live(), config::defaults());
    ASSERT_EQ(config::readConfigFile(path("t.cfg")), 0);
    EXPECT_EQ(config::live().commandSets[0].tempDir, c.readByAnother);
    EXPECT_EQ(config::live().commandSets[1].tempDir, c.readByAnother);
    ::setenv("XDG_RUNTIME_DIR", path("writer").c_str(), 1);
  }
  if (saved.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(ConfigDefaults, OnlySetZeroIsInForceAndColoursMatchTheScreenTable) {
  const config::Config d = config::defaults();
  EXPECT_EQ(&config::commandsInForce(), &config::live().commandSets[0]);
  EXPECT_EQ(d.commandSets[0].viewerCommand, "less %f");
  EXPECT_EQ(d.commandSets[0].archiveCommands[0][0], "unzip -oj %a %f -d %t");
  // No template of either set still carries the old separator.
  for (const auto& set : d.commandSets)
    for (const auto& kind : set.archiveCommands)
      for (const auto& t : kind) EXPECT_EQ(t.find('\\'), std::string::npos) << t;
  // A few rows of the scheme table, including the one used by Setup and an unused one.
  EXPECT_EQ(d.colorSchemes[4], (toolkit::Scheme{0x30, 0x07, 0, 0, 0, 0x30, 0, 0x38}));
  EXPECT_EQ(d.colorSchemes[10], (toolkit::Scheme{0x70, 0x30, 0x70, 0x70, 0x70, 0x71, 0x30, 0x78, 0, 0x30}));
  EXPECT_EQ(d.colorSchemes[17], (toolkit::Scheme{0x70, 0x30, 0x70, 0x70, 0x70, 0, 0, 0x78, 0, 0x30}));
  EXPECT_EQ(d.colorSchemes[18], toolkit::Scheme{});
  EXPECT_STREQ(config::messageKeyName(6), "Size");
  EXPECT_EQ(config::messageKeyName(7), nullptr);
  EXPECT_EQ(config::fileKeyName(-1), nullptr);
}

// Set 0's templates, expanded here the simple way (quoted values), run with the Debian tools.
class DefaultCommands : public ConfigFile {
 protected:
  // Nothing can be escaped inside single quotes in the shell, so a quote in the value closes the
  // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  static std::string quote(const std::string& v) {
    std::string q = "'";
    for (char ch : v) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
  }
  static std::string expand(const std::string& t, const std::string& a, const std::string& f,
                            const std::string& d) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      // A percent sign at the very end has no letter after it and is copied as it is.
      if (t[i] != '%' || i + 1 == t.size()) {
        out += t[i];
        continue;
      }
      const char p = t[++i];
      if (p == 'a') {
        out += quote(a);
      } else if (p == 'f') {
        out += quote(f);
      } else if (p == 'N') {
        // Gives the member without its path: sub/B.TXT becomes B.TXT. With no slash rfind returns
        // npos, and npos + 1 wraps to 0, so the whole name is taken.
        out += quote(f.substr(f.rfind('/') + 1));
      } else if (p == 'd' || p == 't') {
        out += quote(d);
      } else {
        // Any other letter loses its percent sign, so %% gives a single %.
        out += p;
      }
    }
    return out;
  }
  static bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
  }
  int run(int kind, int slot, const std::string& archive, const std::string& member, const std::string& dir) {
    const std::string cmd = expand(config::defaults()
                                       .commandSets[0]
                                       .archiveCommands[static_cast<size_t>(kind)][static_cast<size_t>(slot)],
                                   archive, member, dir);
    // Input comes from /dev/null, so a tool that asks a question meets the end of input and does
    // not wait. The result is 0 only if the shell ran the command and it ended with status 0.
    return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
  }
};

TEST_F(DefaultCommands, ZipAndArjUnpackExtractAndDelete) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind == 0 ? "zip" : "arj");
    const char* maker = kind == 0 ? "zip" : "arj";
    // A missing tool skips only its own kind, so the other one is still tested.
    if (!have(maker) || (kind == 0 && !have("unzip"))) continue;
    fs::create_directories(path("src/sub"));
    writeBytes(path("src/MAIL.PKT"), "packet");
    writeBytes(path("src/sub/B.TXT"), "text");
    const std::string archive = path(kind == 0 ? "t.zip" : "t.arj");
    // The archive is made from inside src, so its members are stored as MAIL.PKT and sub/B.TXT,
    // the names used in the calls below.
    const std::string make =
        kind == 0
            ? "cd " + quote(path("src")) + " && zip -q " + quote(archive) + " MAIL.PKT sub/B.TXT"
            : "cd " + quote(path("src")) + " && arj a " + quote(archive) + " MAIL.PKT sub/B.TXT >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directory(path("temp"));
    // Unpack puts the member under its own name in the temporary directory.
    EXPECT_EQ(run(kind, 0, archive, "sub/B.TXT", path("temp")), 0);
    EXPECT_EQ(readBytes(path("temp/B.TXT")), "text");
    // Extract keeps its directory.
    fs::create_directory(path("dest"));
    EXPECT_EQ(run(kind, 1, archive, "sub/B.TXT", path("dest")), 0);
    EXPECT_EQ(readBytes(path("dest/sub/B.TXT")), "text");
    EXPECT_EQ(run(kind, 2, archive, "MAIL.PKT", path("dest")), 0);
    (void)run(kind, 0, archive, "MAIL.PKT", path("temp"));
    // The exit status of the last unpacking is not checked, since a tool may report a missing
    // member as an error. The file is the proof: only B.TXT was unpacked into temp before.
    EXPECT_FALSE(fs::exists(path("temp/MAIL.PKT"))) << "deleted member still unpacks";
    // The next kind uses the same directories, and a file left over from this one could make its
    // checks pass.
    fs::remove_all(path("src"));
    fs::remove_all(path("temp"));
    fs::remove_all(path("dest"));
  }
}

TEST_F(DefaultCommands, LhaUnpacksAndExtracts) {
  const std::string archive =
      std::string(CORVINA_CORPUS_DIR) + "/archives/lha/test_read_format_lha_header2.lzh";
  if (!fs::exists(archive)) GTEST_SKIP() << "no corpus";
  if (!have("lha")) GTEST_SKIP() << "no lha";
  fs::create_directory(path("temp"));
  // Kind 2 is LHA. Slot 0 unpacks and slot 1 extracts, as for the other kinds.
  EXPECT_EQ(run(2, 0, archive, "file2", path("temp")), 0);
  EXPECT_EQ(fs::file_size(path("temp/file2")), 78u);
  fs::create_directory(path("dest"));
  EXPECT_EQ(run(2, 1, archive, "file1", path("dest")), 0);
  EXPECT_EQ(fs::file_size(path("dest/file1")), 60u);
}

// The fuzz target's seeds: none may crash the reader or leave a half-applied record.
TEST(ConfigCorpus, ReplaysTheFuzzSeeds) {
  const fs::path dir = fs::path(CORVINA_SOURCE_DIR) / "fuzz/corpus/config";
  if (!fs::exists(dir)) GTEST_SKIP() << "no seeds";
  toolkit::StreamReporter onStandardError(stderr, stdout);
  const toolkit::ReportTo reportTo(onStandardError);
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    config::copyConfig(config::live(), config::defaults());
    ::testing::internal::CaptureStdout();
    const int rc = config::readConfigFile(entry.path().string());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rc == 0 || rc == 30 || rc == 11) << rc;
    if (rc != 0) {
      EXPECT_EQ(config::live(), config::defaults());
    }
    ++seen;
  }
  EXPECT_GT(seen, 0);
  config::copyConfig(config::live(), config::defaults());
}

// The mouse setting in the settings file beside corvina.cfg: on unless the file says off, and
// written back with the file's other keys.
TEST(ConfigSettings, MouseSettingRoundTrip) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("corvina-settings-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = config::settingsPath((dir / "corvina.cfg").string());
  const struct {
    const char* text;
    // The texts cover no key at all, spaces around the equals sign or none, a line ending in CR
    // LF, and a commented line, which must not count.
    bool mouse;
  } cases[] = {{"", true}, {"mouse = off\n", false}, {"  mouse=on\r\n", true}, {"# mouse = off\n", true}};
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    ASSERT_TRUE(config::readSettingsFile(path));
    EXPECT_EQ(config::settings().mouse(), c.mouse) << c.text;
  }
  std::ofstream(path, std::ios::binary) << "archive-names = CP866\n";
  ASSERT_TRUE(config::readSettingsFile(path));
  config::settings().setMouse(false);
  ASSERT_TRUE(config::writeSettingsFile(path));
  // Clears the settings in memory, so both values checked below can only have come from the file.
  config::settings() = config::Settings{};
  ASSERT_TRUE(config::readSettingsFile(path));
  EXPECT_FALSE(config::settings().mouse());
  EXPECT_EQ(config::settings().archiveNames(), "CP866");
  // The settings are shared by the whole process, so they go back to their defaults for the tests
  // that follow.
  config::settings() = config::Settings{};
  fs::remove_all(dir);
}

}  // namespace
