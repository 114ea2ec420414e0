#include "toolkit/files.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "support/packet_builder.h"
#include "toolkit/scratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace toolkit {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFileFaults();
    dir_ = makeDir(CORVINA_BUILD_DIR);
  }
  void TearDown() override {
    resetFileFaults();
    for (const std::string& d : dirs_) std::filesystem::remove_all(d);
  }
  std::string makeDir(const std::string& under) {
    std::string pattern = under + "/corvina-files-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    dirs_.push_back(pattern);
    return pattern;
  }
  static void put(const std::string& path, std::string_view bytes) {
    File f = File::open(path, OpenMode::Create);
    ASSERT_TRUE(f.isOpen()) << path;
    ASSERT_TRUE(f.write(bytes));
    ASSERT_TRUE(f.close());
  }
  static std::string get(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(readWholeFile(path, bytes)) << path;
    return bytes;
  }
  size_t entries(const std::string& d) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(d), {}));
  }
  std::string dir_;
  std::vector<std::string> dirs_;
};

std::string packetHeader(unsigned type, unsigned firstWord) {
  std::string h(60, '\0');
  h[18] = static_cast<char>(type & 0xFF);
  h[19] = static_cast<char>(type >> 8);
  h[58] = static_cast<char>(firstWord & 0xFF);
  h[59] = static_cast<char>(firstWord >> 8);
  return h;
}

TEST_F(FilesTest, FileTypes) {
  struct Case {
    const char* name;
    std::string bytes;
    int type;
  } cases[] = {
      {"a.zip", std::string("PK\x03\x04rest", 8), kTypeZip},
      {"empty.bin", std::string("PK\x05\x06", 4), kTypeZip},
      {"span", std::string("PK\x07\x08", 4), kTypeZip},
      {"mail.pkt", std::string("PK\x03\x04", 4), kTypeZip},  // signature wins over the name
      {"b.arj", std::string("\x60\xEA\x00\x00", 4), kTypeArj},
      {"c.lzh", std::string("\x20\x00-lh5-xxxx", 11), kTypeLha},
      {"d", std::string("\x20\x00-lz4-", 7), kTypeLha},
      {"e.rar", std::string("Rar!\x1A\x07\x00", 7), kTypeRar},
      {"f.rar", std::string("Rar!\x1A\x07\x01\x00", 8), kTypeRar},
      {"g.rar", std::string("Rar!\x1A\x07\x02", 7), kTypeUnknown},
      {"UPPER.PKT", "anything", kTypePacket},
      {"x.Msg", "", kTypeStoredMessage},
      {"packet.msg", packetHeader(2, 2), kTypePacket},  // a packet saved as *.msg: its content says so
      {"stored.msg", std::string("Sysop") + std::string(185, '\0') + "text", kTypeStoredMessage},
      {"typed.msg", packetHeader(2, 1), kTypeStoredMessage},
      {"noname", packetHeader(2, 2), kTypePacket},
      {"noname0", packetHeader(2, 0), kTypePacket},
      {"wrongtype", packetHeader(0x200, 2), kTypeUnknown},
      {"wrongword", packetHeader(2, 1), kTypeUnknown},
      {"short", packetHeader(2, 2).substr(0, 58), kTypeUnknown},
      {"empty", "", kTypeUnknown},
      {"text.txt", "hello", kTypeUnknown},
      {"P", "P", kTypeUnknown},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    put(path, c.bytes);
    int type = -1;
    EXPECT_EQ(FGETFILETYPE(path, type), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  int type = 0;
  EXPECT_EQ(FGETFILETYPE(dir_ + "/missing", type), ENOENT);
  EXPECT_EQ(FGETFILETYPE(dir_, type), EISDIR);
  // Neither a FIFO without a writer nor a terminal makes it wait.
  const std::string fifo = dir_ + "/fifo.pkt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(FGETFILETYPE(fifo, type), 0);
  EXPECT_EQ(type, kTypeUnknown);
  EXPECT_FALSE(File::open(fifo, OpenMode::Read).isOpen());
  EXPECT_EQ(FGETFILETYPE("/dev/null", type), 0);
  EXPECT_EQ(type, kTypeUnknown);
  if (::geteuid() != 0) {
    const std::string locked = dir_ + "/locked.pkt";
    put(locked, "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(FGETFILETYPE(locked, type), EACCES);
  }
}

TEST_F(FilesTest, BufferedReadWriteSeek) {
  const std::string path = dir_ + "/data";
  std::string expected;
  {
    File f = File::open(path, OpenMode::Create);
    ASSERT_TRUE(f.isOpen());
    // Small and large writes across the block size.
    for (int i = 0; i < 3000; ++i) {
      const std::string chunk = std::to_string(i) + ",";
      ASSERT_TRUE(f.write(chunk));
      expected += chunk;
    }
    const std::string big(200000, 'B');
    ASSERT_TRUE(f.write(big));
    expected += big;
    EXPECT_EQ(f.tell(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(f.size(), static_cast<std::int64_t>(expected.size()));  // counts what is buffered
    // Overwrite in place after a seek, then read back through the same handle.
    ASSERT_TRUE(f.seek(2));
    ASSERT_TRUE(f.write("XY"));
    expected.replace(2, 2, "XY");
    ASSERT_TRUE(f.seek(0));
    std::string back(10, '\0');
    ASSERT_EQ(f.read(back.data(), back.size()), 10u);
    EXPECT_EQ(back, expected.substr(0, 10));
    ASSERT_TRUE(f.seek(-5, 2));
    EXPECT_EQ(f.read(back.data(), 10), 5u);
    EXPECT_EQ(f.read(back.data(), 10), 0u);
    EXPECT_FALSE(f.seek(-1, 0));
    ASSERT_TRUE(f.close());
    EXPECT_FALSE(f.isOpen());
  }
  EXPECT_EQ(get(path), expected);
  File f = File::open(path, OpenMode::ReadWrite);
  ASSERT_TRUE(f.truncate(4));
  EXPECT_EQ(f.size(), 4);
  ASSERT_TRUE(f.sync());
  EXPECT_EQ(fileSize(path), 4);
  EXPECT_EQ(fileSize(dir_ + "/none"), -1);
  EXPECT_FALSE(File::open(dir_ + "/none", OpenMode::Read).isOpen());
  EXPECT_FALSE(File::open(path, OpenMode::CreateNew).isOpen());
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(FilesTest, LocksDoNotWait) {
  const std::string path = dir_ + "/locked";
  put(path, "x");
  File a = File::open(path, OpenMode::ReadWrite);
  File b = File::open(path, OpenMode::ReadWrite);
  ASSERT_TRUE(a.lockWrite());
  EXPECT_FALSE(b.lockWrite());
  EXPECT_FALSE(b.lockRead());
  a.close();
  EXPECT_TRUE(b.lockRead());
  File c = File::open(path, OpenMode::Read);
  EXPECT_TRUE(c.lockRead());  // readers share
}

// A span of one file behind the end of another, in the kernel or through a buffer alike, behind
// bytes still in the write buffer; a full disk stops it with ENOSPC.
TEST_F(FilesTest, AppendFromCopiesASpan) {
  std::string source(300000, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
  put(dir_ + "/source", source);
  for (bool kernel : {true, false}) {
    fileFaults().noCopyRange = !kernel;
    File in = File::open(dir_ + "/source", OpenMode::Read);
    File out = File::open(dir_ + "/out", OpenMode::Create);
    ASSERT_TRUE(out.write("head"));
    ASSERT_TRUE(out.appendFrom(in, 7, 200000)) << kernel;
    ASSERT_TRUE(out.write("tail"));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(get(dir_ + "/out"), "head" + source.substr(7, 200000) + "tail") << kernel;
    resetFileFaults();
  }
  File in = File::open(dir_ + "/source", OpenMode::Read);
  File out = File::open(dir_ + "/out", OpenMode::Create);
  fileFaults().diskSpace = 1000;
  errno = 0;
  EXPECT_FALSE(out.appendFrom(in, 0, 5000));
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(FilesTest, ScratchFilesArePrivateAndUnique) {
  File a, b;
  std::string pa, pb;
  ASSERT_TRUE(createScratchFile(dir_, a, pa));
  ASSERT_TRUE(createScratchFile(dir_, b, pb));
  EXPECT_NE(pa, pb);
  EXPECT_EQ(pa.rfind(dir_ + "/", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(pa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, RenameReplacesTarget) {
  const std::string from = dir_ + "/new", to = dir_ + "/target";
  put(from, "new contents");
  put(to, "old");
  EXPECT_EQ(FRENFILE(from, to), 0);
  EXPECT_EQ(get(to), "new contents");
  EXPECT_FALSE(fileExists(from));
  EXPECT_EQ(FRENFILE(dir_ + "/gone", to), ENOENT);
  EXPECT_EQ(get(to), "new contents");
}

TEST_F(FilesTest, RenameCopiesAcrossFileSystems) {
  // A real second file system when there is one, else the layer's simulated EXDEV.
  std::string other;
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &a) == 0 && ::stat(dir_.c_str(), &b) == 0 && a.st_dev != b.st_dev)
    other = makeDir("/dev/shm");
  if (other.empty()) fileFaults().crossDevice = true;
  const std::string from = (other.empty() ? dir_ : other) + "/new", to = dir_ + "/target";
  const std::string big(300000, 'n');
  put(from, big);
  ::chmod(from.c_str(), 0640);
  put(to, "old");
  EXPECT_EQ(FRENFILE(from, to), 0);
  EXPECT_EQ(get(to), big);
  EXPECT_FALSE(fileExists(from));
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode of the moved file, not of the scratch
  EXPECT_EQ(entries(dir_), 1u);         // no scratch left behind
}

TEST_F(FilesTest, FailedCrossDeviceRenameKeepsTarget) {
  struct Fault {
    const char* name;
    void (*set)(FileFaults&);
  } faults[] = {
      {"write", [](FileFaults& f) { f.failWriteAt = 2; }},
      {"disk full", [](FileFaults& f) { f.diskSpace = 70000; }},
      {"sync", [](FileFaults& f) { f.failSyncAt = 1; }},
      {"close", [](FileFaults& f) { f.failCloseAt = 1; }},
      {"final rename", [](FileFaults& f) { f.failRenameAt = 2; }},
      {"scratch open", [](FileFaults& f) { f.failOpenAt = 1; }},
  };
  const std::string from = dir_ + "/new", to = dir_ + "/target";
  for (const Fault& fault : faults) {
    resetFileFaults();
    put(from, std::string(200000, 'n'));
    put(to, "old target");
    fileFaults().crossDevice = true;
    fault.set(fileFaults());
    EXPECT_NE(FRENFILE(from, to), 0) << fault.name;
    resetFileFaults();
    EXPECT_EQ(get(to), "old target") << fault.name;
    EXPECT_EQ(get(from), std::string(200000, 'n')) << fault.name;
    EXPECT_EQ(entries(dir_), 2u) << fault.name;  // the scratch file is gone
  }
}

TEST_F(FilesTest, InjectedFaults) {
  const std::string path = dir_ + "/f";
  {
    fileFaults().failWriteAt = 2;
    File f = File::open(path, OpenMode::Create);
    EXPECT_TRUE(f.write("a"));
    EXPECT_FALSE(f.write("b"));
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(f.write("c"));  // only the n-th call fails
  }
  EXPECT_EQ(get(path), "ac");
  {
    fileFaults().diskSpace = 5;
    File f = File::open(path, OpenMode::Create);
    EXPECT_TRUE(f.write("abc"));
    EXPECT_FALSE(f.write("defg"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(f.write("h"));
    resetFileFaults();
  }
  EXPECT_EQ(get(path), "abcde");
  {
    fileFaults().failCloseAt = 1;
    File f = File::open(path, OpenMode::Create);
    EXPECT_TRUE(f.write("xyz"));
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.isOpen());
  }
  fileFaults().failOpenAt = 1;
  EXPECT_TRUE(File::open(path, OpenMode::Read).isOpen());  // reads are not counted
  EXPECT_FALSE(File::open(path, OpenMode::ReadWrite).isOpen());
  EXPECT_TRUE(File::open(path, OpenMode::ReadWrite).isOpen());
  fileFaults().failRemoveAt = 1;
  EXPECT_FALSE(removeFile(path));
  EXPECT_TRUE(fileExists(path));
  EXPECT_TRUE(removeFile(path));
  EXPECT_FALSE(fileExists(path));
}

TEST_F(FilesTest, WriteWholeFileIsAtomic) {
  const std::string path = dir_ + "/whole";
  ASSERT_TRUE(writeWholeFile(path, "first"));
  EXPECT_EQ(get(path), "first");
  for (auto set : {+[](FileFaults& f) { f.failWriteAt = 1; }, +[](FileFaults& f) { f.diskSpace = 3; },
                   +[](FileFaults& f) { f.failCloseAt = 1; }, +[](FileFaults& f) { f.failRenameAt = 1; },
                   +[](FileFaults& f) { f.failSyncAt = 1; }}) {
    resetFileFaults();
    set(fileFaults());
    EXPECT_FALSE(writeWholeFile(path, "second"));
    resetFileFaults();
    EXPECT_EQ(get(path), "first");
    EXPECT_EQ(entries(dir_), 1u);
  }
  ASSERT_TRUE(writeWholeFile(path, "second"));
  EXPECT_EQ(get(path), "second");
}

TEST_F(FilesTest, MakeWritable) {
  const std::string path = dir_ + "/ro";
  put(path, "x");
  ::chmod(path.c_str(), 0444);
  EXPECT_TRUE(makeWritable(path));
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_TRUE(isDirectory(dir_));
  EXPECT_FALSE(isDirectory(path));
}

// Paths are shown absolute and normalised by their letters: no ".." or "." is left, and no link
// is followed (a link named in the path stays in it).
TEST(ShownPath, AbsoluteAndLexicallyNormal) {
  const std::string cwd = currentDirectory();
  ASSERT_FALSE(cwd.empty());
  const std::pair<const char*, std::string> cases[] = {
      {"p.pkt", cwd + "/p.pkt"},
      {"other/../scratch/./pkt/a.pkt", cwd + "/scratch/pkt/a.pkt"},
      {"/mail//in/../out/x.msg", "/mail/out/x.msg"},
      {"/mail/in/", "/mail/in/"},
      {"/..", "/"},
      {"", ""},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(shownPath(path), shown) << path;
  EXPECT_EQ(shortShownPath("/home/u/mail/../mail/in/0001.pkt", 20), "/.../in/0001.pkt");
}

}  // namespace
}  // namespace toolkit

// A directory with its owner's life lock goes in a sweep only once the owner is gone; one
// without a lock file only when the caller's rule says it is orphaned.
TEST(ScratchLocks, SweepRemovesOnlyDirectoriesNoLivingOwnerHolds) {
  testsupport::TempDir dir;
  for (const char* name : {"held", "freed", "bare-orphan", "bare-kept", "not-a-candidate"})
    std::filesystem::create_directory(dir.path() + "/" + name);
  toolkit::LifeLock held, freed;
  ASSERT_TRUE(toolkit::holdDirectory(held, dir.path() + "/held"));
  ASSERT_TRUE(toolkit::holdDirectory(freed, dir.path() + "/freed"));
  freed.release();  // as a kill -9 lets it go; the lock file stays
  std::vector<std::string> offered;
  toolkit::sweepDirectories(
      dir.path(), [](const std::string& n) { return n != "not-a-candidate"; },
      [&](const std::string& n, const struct stat&) {
        offered.push_back(n);
        return n == "bare-orphan";
      });
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"bare-kept", "bare-orphan"}));
  for (const auto& [name, kept] : std::vector<std::pair<std::string, bool>>{
           {"held", true}, {"freed", false}, {"bare-orphan", false}, {"bare-kept", true}, {"not-a-candidate", true}})
    EXPECT_EQ(toolkit::isDirectory(dir.path() + "/" + name), kept) << name;
}

// A rewrite in place cut short at any write, sync or removal, as by a kill (no rollback by the
// writer): after the next start's recovery the file is its old self or the new one, and no journal
// is left. The same faults without the kill are rolled back at once.
TEST(RewriteInPlace, AKillAtEveryWritePointLeavesOldOrNew) {
  testsupport::TempDir dir;
  const std::string oldBytes = std::string(3000, 'o') + "old tail";
  const struct {
    const char* name;
    std::string bytes;
  } news[] = {
      {"shorter", std::string(3000, 'o') + "new"},
      {"longer", std::string(1000, 'o') + std::string(5000, 'n')},
  };
  for (const auto& next : news) {
    for (const bool killed : {true, false}) {
      for (int kind = 0; kind < 4; ++kind) {
        bool done = false;
        for (int n = 1; n < 100 && !done; ++n) {
          const std::string what = std::string(next.name) + (killed ? " killed" : " failed") + " fault " +
                                   std::to_string(kind) + " at " + std::to_string(n);
          const std::string path = dir.write("p.pkt", oldBytes);
          const std::string newPath = dir.write("new", next.bytes);
          int error = 0;
          {
            toolkit::File target = toolkit::File::open(path, toolkit::OpenMode::ReadWrite);
            toolkit::File source = toolkit::File::open(newPath, toolkit::OpenMode::Read);
            ASSERT_TRUE(target.lockWrite());
            auto& f = toolkit::fileFaults();
            f.abandonRewrite = killed;
            int* counters[] = {&f.failWriteAt, &f.failSyncAt, &f.failRemoveAt};
            if (kind < 3)
              *counters[kind] = n;
            else
              f.diskSpace = (n - 1) * 500;
            error = toolkit::rewriteInPlace(target, path, source);
            toolkit::resetFileFaults();
          }  // the lock goes as with the process
          done = error == 0;
          if (killed) {
            EXPECT_NE(toolkit::recoverRewrite(path), toolkit::kRecoveryFailed) << what;
          }
          std::string after;
          ASSERT_TRUE(toolkit::readWholeFile(path, after)) << what;
          EXPECT_TRUE(after == (done ? next.bytes : oldBytes) || (killed && after == next.bytes))
              << what << ": " << after.size();
          EXPECT_FALSE(toolkit::fileExists(toolkit::rewriteJournalPath(path))) << what;
          if (::testing::Test::HasFailure()) return;
        }
        EXPECT_TRUE(done) << next.name << " fault " << kind;
      }
    }
  }
}
