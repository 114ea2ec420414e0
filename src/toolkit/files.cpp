#include "toolkit/files.h"
#include "toolkit/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "toolkit/direntries.h"
#include "toolkit/strings.h"

namespace toolkit {

namespace {

constexpr size_t kBlock = 64 * 1024;

FileFaults faults;

// Counts one matching call down; true when this is the call that is to fail.
bool hit(int& counter) {
  if (counter <= 0) return false;
  return --counter == 0;
}

std::uint64_t nextSerial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

ssize_t preadAll(int fd, char* buffer, size_t n, std::int64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(fd, buffer + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool pwriteAll(int fd, const char* buffer, size_t n, std::int64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put =
        ::pwrite(fd, buffer + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// The rename of the layer: every rename goes through here so faults apply.
int renamePath(const std::string& from, const std::string& to) {
  if (hit(faults.failRenameAt)) return EIO;
  if (faults.crossDevice) return EXDEV;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

namespace {

// Opens dir and runs sync on it, with the injected sync faults; false when either fails.
template <class Sync>
bool syncThrough(const std::string& dir, Sync sync) {
  if (hit(faults.failSyncAt)) {
    errno = EIO;
    return false;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = sync(fd);
  ::close(fd);
  return ok;
}

}  // namespace

bool syncDirectory(const std::string& dir) {
  // A directory that cannot be synced (EINVAL on some file systems) has nothing to make durable.
  return syncThrough(dir, [](int fd) { return ::fsync(fd) == 0 || errno == EINVAL; });
}

bool syncFileSystemOf(const std::string& dir) {
  return syncThrough(dir, [](int fd) {
#ifdef __linux__
    return ::syncfs(fd) == 0;
#else
    (void)fd;
    ::sync();
    return true;
#endif
  });
}

FileFaults& fileFaults() {
  return faults;
}
void resetFileFaults() {
  faults = FileFaults{};
}

// ---- File ----

File::File(File&& other) noexcept {
  *this = std::move(other);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    serial_ = other.serial_;
    opened_ = other.opened_;
    changes_ = other.changes_;
    position_ = other.position_;
    readBuffer_ = std::move(other.readBuffer_);
    readBase_ = other.readBase_;
    readLength_ = other.readLength_;
    writeBuffer_ = std::move(other.writeBuffer_);
    writeBase_ = other.writeBase_;
    writeLength_ = other.writeLength_;
    other.fd_ = -1;
    other.serial_ = 0;
    other.readLength_ = 0;
    other.writeLength_ = 0;
    other.position_ = 0;
    other.path_.clear();
  }
  return *this;
}

File::~File() {
  reset();
}

// Closes without counting a close fault; what cannot be written here is lost, as the caller chose
// not to close explicitly.
void File::reset() {
  if (fd_ >= 0) {
    (void)flushWrite();
    ::close(fd_);
  }
  fd_ = -1;
  serial_ = 0;
  opened_ = {};
  position_ = 0;
  readLength_ = 0;
  writeLength_ = 0;
}

File File::openFlags(const std::string& path, int flags, unsigned mode) {
  File file;
  if ((flags & O_ACCMODE) != O_RDONLY && hit(faults.failOpenAt)) {
    errno = EACCES;
    return file;
  }
  // Not waiting in open(2) for the writer of a FIFO; a FIFO or socket is no file of ours.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return file;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    error = EINVAL;
  } else if (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // A plain file reads the same either way (the folder scan opens thousands): only a device
    // would not wait for its data.
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return file;
  }
  file.fd_ = fd;
  file.path_ = path;
  file.serial_ = nextSerial();
  file.opened_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  return file;
}

File File::open(const std::string& path, OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return openFlags(path, O_RDONLY, 0);
    case OpenMode::ReadWrite:
      return openFlags(path, O_RDWR, 0);
    case OpenMode::Create:
      return openFlags(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    case OpenMode::CreateNew:
      return openFlags(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  }
  errno = EINVAL;
  return File{};
}

bool File::flushWrite() {
  if (writeLength_ == 0) return true;
  const bool ok = pwriteAll(fd_, writeBuffer_.data(), writeLength_, writeBase_);
  writeLength_ = 0;  // dropped also on failure: the caller has been told
  return ok;
}

size_t File::read(void* buffer, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return 0;
  }
  if (!flushWrite()) return 0;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    // Served from the cache when the position lies in it.
    if (readLength_ > 0 && position_ >= readBase_ &&
        position_ < readBase_ + static_cast<std::int64_t>(readLength_)) {
      const size_t from = static_cast<size_t>(position_ - readBase_);
      const size_t take = std::min(n - done, readLength_ - from);
      std::memcpy(out + done, readBuffer_.data() + from, take);
      done += take;
      position_ += static_cast<std::int64_t>(take);
      continue;
    }
    const size_t want = n - done;
    if (want >= kBlock) {
      // Large reads go straight into the caller's buffer.
      const ssize_t got = preadAll(fd_, out + done, want, position_);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      position_ += got;
      if (static_cast<size_t>(got) < want) break;
      continue;
    }
    if (readBuffer_.size() < kBlock) readBuffer_.resize(kBlock);
    const ssize_t got = preadAll(fd_, readBuffer_.data(), kBlock, position_);
    if (got <= 0) {
      readLength_ = 0;
      break;
    }
    readBase_ = position_;
    readLength_ = static_cast<size_t>(got);
  }
  return done;
}

bool File::write(const void* buffer, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (hit(faults.failWriteAt)) {
    errno = EIO;
    return false;
  }
  bool full = false;
  if (faults.diskSpace >= 0) {
    // Only what grows the file takes space: bytes written over its own old ones need none.
    const std::int64_t end = size();
    const auto overlap = static_cast<size_t>(
        std::clamp<std::int64_t>(end - position_, 0, static_cast<std::int64_t>(n)));
    if (static_cast<std::int64_t>(n - overlap) > faults.diskSpace) {
      n = overlap + static_cast<size_t>(faults.diskSpace);  // what still fits is written
      full = true;
    }
    faults.diskSpace -= static_cast<std::int64_t>(n - overlap);
  }
  ++changes_;
  readLength_ = 0;  // the cache may hold bytes that are being replaced
  const char* in = static_cast<const char*>(buffer);
  if (writeLength_ > 0 && position_ != writeBase_ + static_cast<std::int64_t>(writeLength_)) {
    if (!flushWrite()) return false;
  }
  if (writeLength_ == 0) writeBase_ = position_;
  if (writeLength_ + n > kBlock) {
    if (!flushWrite()) return false;
    writeBase_ = position_;
    if (n >= kBlock) {
      if (!pwriteAll(fd_, in, n, position_)) return false;
      position_ += static_cast<std::int64_t>(n);
      if (full) errno = ENOSPC;
      return !full;
    }
  }
  if (writeBuffer_.size() < kBlock) writeBuffer_.resize(kBlock);
  std::memcpy(writeBuffer_.data() + writeLength_, in, n);
  writeLength_ += n;
  position_ += static_cast<std::int64_t>(n);
  if (full) errno = ENOSPC;
  return !full;
}

size_t File::readAt(std::int64_t offset, void* buffer, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return 0;
  }
  if (offset < 0) {
    errno = EINVAL;
    return 0;
  }
  if (!flushWrite()) return 0;
  const ssize_t got = preadAll(fd_, static_cast<char*>(buffer), n, offset);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

bool File::seek(std::int64_t offset, int origin) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!flushWrite()) return false;
  std::int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    base = size();
    if (base < 0) return false;
  } else if (origin != 0) {
    errno = EINVAL;
    return false;
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    errno = EINVAL;
    return false;
  }
  position_ = base + offset;
  return true;
}

std::int64_t File::tell() const {
  return fd_ >= 0 ? position_ : -1;
}

std::int64_t File::size() const {
  if (fd_ < 0) return -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  std::int64_t length = st.st_size;
  if (writeLength_ > 0) length = std::max(length, writeBase_ + static_cast<std::int64_t>(writeLength_));
  return length;
}

bool File::truncate(std::int64_t length) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!flushWrite()) return false;
  ++changes_;
  readLength_ = 0;
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool File::sync() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!flushWrite()) return false;
  if (hit(faults.failSyncAt)) {
    errno = EIO;
    return false;
  }
  return ::fsync(fd_) == 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  bool ok = flushWrite();
  int error = ok ? 0 : errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  fd_ = -1;
  reset();
  if (ok && hit(faults.failCloseAt)) {
    ok = false;
    error = EIO;
  }
  if (!ok) errno = error;
  return ok;
}

namespace {
bool lockFile(int fd, short type) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, also what is appended later
#ifdef F_OFD_SETLK
  // Locks of the open file description: two opens of one file conflict even within one process.
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}
}  // namespace

bool File::lockWrite() {
  return lockFile(fd_, F_WRLCK);
}

bool File::appendFrom(File& source, std::int64_t offset, std::int64_t n) {
  if (fd_ < 0 || source.fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!flushWrite() || !source.flushWrite()) return false;
  if (hit(faults.failWriteAt)) {
    errno = EIO;
    return false;
  }
  bool full = false;
  if (faults.diskSpace >= 0 && n > faults.diskSpace) {
    n = faults.diskSpace;
    full = true;
  }
  if (faults.diskSpace >= 0) faults.diskSpace -= n;
  ++changes_;
  readLength_ = 0;
  std::int64_t end = size();
  if (end < 0) return false;
  off_t in = static_cast<off_t>(offset), out = static_cast<off_t>(end);
  std::int64_t left = n;
  bool kernel = !faults.noCopyRange;
  while (left > 0 && kernel) {
    const ssize_t done = ::copy_file_range(source.fd_, &in, fd_, &out, static_cast<size_t>(left), 0);
    if (done > 0) {
      left -= done;
      continue;
    }
    if (done == 0) break;  // the source ended early
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
      return false;
    kernel = false;  // not between these two files: copy through a buffer
  }
  std::vector<char> block;
  while (left > 0 && !kernel) {
    if (block.empty()) block.resize(kBlock);
    const ssize_t got =
        preadAll(source.fd_, block.data(), static_cast<size_t>(std::min<std::int64_t>(left, kBlock)), in);
    if (got < 0) return false;
    if (got == 0) break;
    if (!pwriteAll(fd_, block.data(), static_cast<size_t>(got), out)) return false;
    in += got;
    out += got;
    left -= got;
  }
  position_ = out;
  if (left > 0) {
    errno = EIO;  // the source was shorter than it said
    return false;
  }
  if (full) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

File::Identity File::identity() const {
  Identity id;
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}
bool File::lockRead() {
  return lockFile(fd_, F_RDLCK);
}

// ---- whole-file helpers ----

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

bool removeFile(const std::string& path) {
  if (hit(faults.failRemoveAt)) {
    errno = EIO;
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

std::string shownPath(std::string_view path) {
  if (path.empty()) return {};
  std::string whole(path);
  if (whole.front() != '/') {
    const std::string dir = currentDirectory();
    if (!dir.empty()) whole = dir + (dir.back() == '/' ? "" : "/") + whole;
  }
  return std::filesystem::path(whole).lexically_normal().string();
}

std::string shortShownPath(std::string_view path, std::size_t width) {
  return shortenPath(shownPath(path), width);
}

std::string currentDirectory() {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return {};
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::char_traits<char>::length(dir.c_str()));
  return dir;
}

bool makeWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return true;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  File file = File::open(path, OpenMode::Read);
  if (!file.isOpen()) return false;
  bytes.clear();
  const std::int64_t expected = file.size();
  if (expected > 0) bytes.reserve(static_cast<size_t>(expected));
  std::vector<char> block(kBlock);
  for (;;) {
    errno = 0;
    const size_t got = file.read(block.data(), block.size());
    if (got == 0) break;
    bytes.append(block.data(), got);
  }
  return errno == 0;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  // Through a symbolic link to the file it names, which keeps its mode and owner; a new file
  // holds no secret.
  const std::string real = resolveLink(path);
  File scratch;
  std::string scratchPath;
  if (!createScratchFile(directoryOf(real), scratch, scratchPath)) return false;
  const bool written = scratch.write(bytes) && scratch.sync();
  const bool closed = scratch.close();
  if (written && closed) copyOwnership(scratchPath, real, 0644);
  int renamed = 0;
  if (!written || !closed || (renamed = FRENFILE(scratchPath, real)) != 0) {
    if (renamed != 0) errno = renamed;
    const int error = errno;
    ::unlink(scratchPath.c_str());
    errno = error;
    return false;
  }
  syncDirectory(directoryOf(real));
  return true;
}

namespace {

// ".corvina-<pid>-<token>-": the names of this process's scratch files. The token is new in each
// run (so a program that gets the process id of a dead one, or of one in another PID namespace,
// never takes its names) and is the byte of each directory this run holds its life lock on.
std::uint32_t ownToken() {
  static pid_t made = 0;
  static std::uint32_t token = 0;
  if (made != ::getpid()) {
    made = ::getpid();
    std::mt19937 random{std::random_device{}()};
    token = static_cast<std::uint32_t>(random() & 0x7FFFFFFF) | 1;  // a byte offset, never 0
  }
  return token;
}
std::string ownPrefix() {
  return format(".corvina-%ld-%08x-", static_cast<long>(::getpid()), static_cast<unsigned>(ownToken()));
}

// The token of a scratch name (".corvina-<pid>-<token>-*.tmp"); false when name is none of ours.
bool scratchToken(const std::string& name, std::uint32_t& token) {
  static constexpr std::string_view kPrefix = ".corvina-";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0 || name.size() < kPrefix.size() + 4 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  size_t at = kPrefix.size();
  const size_t digits = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  if (at == digits || at + 9 >= name.size() || name[at] != '-' || name[at + 9] != '-') return false;
  token = 0;
  for (size_t i = at + 1; i < at + 9; ++i) {
    const char c = name[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    token = token * 16 + static_cast<std::uint32_t>(v);
  }
  return true;
}

}  // namespace

std::string ownScratchPrefix() {
  return ownPrefix();
}

bool isStaleScratch(int dirFd, const std::string& name) {
  std::uint32_t token = 0;
  if (!scratchToken(name, token) || name.compare(0, ownPrefix().size(), ownPrefix()) == 0) return false;
  // A file its writer holds open is locked; one it closed and has not placed yet (a Move's
  // batch, the backup of a replaced target) is covered by its run's byte of the directory.
  return lifeOf(dirFd, name.c_str()) == Life::Free && !directoryByteHeld(dirFd, token);
}

namespace {
// The directories this run made scratch files in, for removeOwnScratchFiles: fixed storage, as a
// signal handler may read it.
constexpr int kScratchDirs = 16;
char scratchDirs[kScratchDirs][PATH_MAX];
std::atomic<int> scratchDirCount{0};

// Removes the stale scratch files of dir, once per directory and run, and takes this run's owner
// lock there.
void removeStaleScratchFiles(const std::string& dir) {
  static std::mutex lock;
  static std::set<std::string> cleaned;
  static std::map<std::string, int> owners;  // directory descriptors that hold this run's byte
  static pid_t ownersOf = 0;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (ownersOf != ::getpid()) {  // a forked child: its names and its locks are its own
      ownersOf = ::getpid();
      for (const auto& o : owners) ::close(o.second);
      owners.clear();
      cleaned.clear();
    }
    if (!cleaned.insert(dir).second) return;
    // Absolute: the program may have changed its directory when the signal comes.
    const std::string absolute = dir[0] == '/' ? dir : currentDirectory() + "/" + dir;
    const int n = scratchDirCount.load();
    if (n < kScratchDirs && absolute.size() < PATH_MAX) {
      std::memcpy(scratchDirs[n], absolute.c_str(), absolute.size() + 1);
      scratchDirCount.store(n + 1);
    }
    const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0 && holdDirectoryByte(held, ownToken()))
      owners[dir] = held;
    else if (held >= 0)
      ::close(held);
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (isStaleScratch(::dirfd(d), name)) (void)removeUnheld(::dirfd(d), name.c_str());
  }
  ::closedir(d);
}
}  // namespace

void removeOwnScratchFiles() noexcept {
  const int saved = errno;
  // ".corvina-<pid>-" without the formatting functions, which a signal handler may not call.
  char prefix[40] = ".corvina-";
  size_t length = 9;
  char digits[20];
  int count = 0;
  for (long pid = static_cast<long>(::getpid()); pid > 0 && count < 20; pid /= 10)
    digits[count++] = static_cast<char>('0' + pid % 10);
  while (count > 0) prefix[length++] = digits[--count];
  prefix[length++] = '-';
  const int dirs = scratchDirCount.load();
  for (int i = 0; i < dirs; ++i) {
    const int fd = ::open(scratchDirs[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    detail::removeEntries(fd, [fd, &prefix, length](const char* name) {
      return std::strncmp(name, prefix, length) == 0 && ::unlinkat(fd, name, 0) == 0;
    });
    ::close(fd);
  }
  errno = saved;
}

bool createScratchFile(const std::string& dir, File& out, std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string base = dir.empty() ? std::string(".") : dir;
  removeStaleScratchFiles(base);
  STRADDSLASH(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = base + ownPrefix() + format("%u.tmp", counter.fetch_add(1));
    File file = File::openFlags(candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!file.isOpen()) {
      if (errno != EEXIST) return false;
      continue;
    }
    // Locked while it is open: a sweep that took it between our open and our lock removed it.
    struct stat opened {}, named {};
    if (holdLifeLock(file.fd_) && ::fstat(file.fd_, &opened) == 0 && ::lstat(candidate.c_str(), &named) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
      out = std::move(file);
      path = candidate;
      return true;
    }
  }
  errno = EEXIST;
  return false;
}

// ---- rewriting in place ----

namespace {

constexpr char kJournalMagic[16] = {'C', 'O', 'R', 'V', 'I', 'N', 'A', ' ', 'R', 'O', 'L', 'L', 'B', 'A', 'C', 'K'};
constexpr std::size_t kJournalHead = 16 + 5 * 8;  // magic, device, inode, old size, new size, from
constexpr std::size_t kJournalTail = 8;           // FNV-1a of everything before

void putU64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t getU64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ULL;

// Hashes n bytes of f from offset (read straight from the file); false when fewer are there.
bool hashRange(File& f, std::int64_t offset, std::int64_t n, std::uint64_t& h) {
  std::vector<char> block(1 << 20);
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(block.size())));
    const std::size_t got = f.readAt(offset, block.data(), want);
    if (got == 0) return false;
    h = fnv(h, block.data(), got);
    offset += static_cast<std::int64_t>(got);
    n -= static_cast<std::int64_t>(got);
  }
  return true;
}

// The first offset where a and b differ (the shorter one's size when one is the other's start).
std::int64_t firstDifference(File& a, File& b) {
  std::vector<char> x(1 << 20), y(1 << 20);
  std::int64_t at = 0;
  for (;;) {
    const std::size_t n = a.readAt(at, x.data(), x.size());
    const std::size_t m = b.readAt(at, y.data(), y.size());
    const std::size_t both = std::min(n, m);
    const auto diff = std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(both), y.begin());
    const auto same = static_cast<std::int64_t>(diff.first - x.begin());
    if (static_cast<std::size_t>(same) < both || n != m || n == 0) return at + same;
    at += same;
  }
}

struct JournalHead {
  std::uint64_t device = 0, inode = 0;
  std::int64_t oldSize = 0, newSize = 0, from = 0;
};

// Reads and checks the journal open as j: its head, and whether it is whole (its hash).
bool readJournal(File& j, JournalHead& head) {
  unsigned char b[kJournalHead];
  if (j.readAt(0, b, sizeof b) != sizeof b || std::memcmp(b, kJournalMagic, 16) != 0) return false;
  head.device = getU64(b + 16);
  head.inode = getU64(b + 24);
  head.oldSize = static_cast<std::int64_t>(getU64(b + 32));
  head.newSize = static_cast<std::int64_t>(getU64(b + 40));
  head.from = static_cast<std::int64_t>(getU64(b + 48));
  if (head.from < 0 || head.oldSize < head.from) return false;
  const std::int64_t body = head.oldSize - head.from;
  if (j.size() != static_cast<std::int64_t>(kJournalHead + kJournalTail) + body) return false;
  std::uint64_t h = fnv(kFnvStart, b, sizeof b);
  if (!hashRange(j, kJournalHead, body, h)) return false;
  unsigned char t[kJournalTail];
  return j.readAt(static_cast<std::int64_t>(kJournalHead) + body, t, sizeof t) == sizeof t && getU64(t) == h;
}

// Writes n bytes of source from offset over target from at: over its own bytes, so that a
// full disk cannot stop a rollback (it needs no more room than the old file had).
bool copyOver(File& target, std::int64_t at, File& source, std::int64_t offset, std::int64_t n) {
  std::vector<char> block(1 << 20);
  if (!target.seek(at, 0)) return false;
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(block.size())));
    const std::size_t got = source.readAt(offset, block.data(), want);
    if (got == 0 || !target.write(block.data(), got)) return false;
    offset += static_cast<std::int64_t>(got);
    n -= static_cast<std::int64_t>(got);
  }
  return true;
}

// Puts the old bytes the journal holds back into target: its old size, its old contents.
bool rollBack(File& target, File& j, const JournalHead& head) {
  return copyOver(target, head.from, j, static_cast<std::int64_t>(kJournalHead), head.oldSize - head.from) &&
         target.truncate(head.oldSize) && target.sync();
}

}  // namespace

std::string rewriteJournalPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir + ".corvina-journal-" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

int rewriteInPlace(File& target, const std::string& targetPath, File& source, std::int64_t* undoFrom,
                   std::string* undoBytes) {
  const auto fail = [](int fallback) { return errno != 0 ? errno : fallback; };
  // A termination signal waits until the file is whole again (old or new) and the journal gone;
  // only a kill -9 cuts it short, and the journal is there for that.
  sigset_t termination, before;
  sigemptyset(&termination);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&termination, sig);
  (void)::pthread_sigmask(SIG_BLOCK, &termination, &before);
  struct Restore {
    sigset_t mask;
    ~Restore() { (void)::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  errno = 0;
  if (!target.isOpen() || !source.isOpen()) return EBADF;
  const std::int64_t oldSize = target.size(), newSize = source.size();
  if (oldSize < 0 || newSize < 0) return fail(EIO);
  const std::int64_t from = firstDifference(target, source);
  if (undoFrom) *undoFrom = from;
  if (undoBytes) {
    undoBytes->assign(static_cast<std::size_t>(oldSize - from), '\0');
    if (target.readAt(from, undoBytes->data(), undoBytes->size()) != undoBytes->size()) return fail(EIO);
  }
  if (from == oldSize && from == newSize) return 0;  // the same bytes
  const std::string journalPath = rewriteJournalPath(targetPath);
  const std::string dir = directoryOf(targetPath);
  struct stat st {};
  if (::stat(targetPath.c_str(), &st) != 0) return fail(EIO);

  // 1. The journal: the old bytes from the first change on, whole and durable (its name too)
  // before target changes.
  File j = File::open(journalPath, OpenMode::Create);
  if (!j.isOpen()) return fail(EIO);
  unsigned char head[kJournalHead];
  std::memcpy(head, kJournalMagic, 16);
  putU64(head + 16, static_cast<std::uint64_t>(st.st_dev));
  putU64(head + 24, static_cast<std::uint64_t>(st.st_ino));
  putU64(head + 32, static_cast<std::uint64_t>(oldSize));
  putU64(head + 40, static_cast<std::uint64_t>(newSize));
  putU64(head + 48, static_cast<std::uint64_t>(from));
  std::uint64_t h = fnv(kFnvStart, head, sizeof head);
  unsigned char tail[kJournalTail];
  bool ok = j.write(head, sizeof head) && j.appendFrom(target, from, oldSize - from) &&
            hashRange(j, kJournalHead, oldSize - from, h);
  putU64(tail, h);
  ok = ok && j.write(tail, sizeof tail) && j.sync() && syncDirectory(dir);
  if (!ok) {
    const int error = fail(EIO);
    if (faults.abandonRewrite) return error;  // as after a kill
    (void)j.close();
    ::unlink(journalPath.c_str());  // target was not touched
    return error;
  }
  // 2. The new bytes over the old ones, in place, and durable.
  ok = copyOver(target, from, source, from, newSize - from) && (newSize >= oldSize || target.truncate(newSize)) &&
       target.sync();
  if (!ok) {
    const int error = fail(EIO);
    if (faults.abandonRewrite) return error;  // as after a kill: the next start rolls back
    JournalHead kept;
    // Rolled back at once; when even that fails the journal stays for the next start.
    if (readJournal(j, kept) && rollBack(target, j, kept)) {
      (void)j.close();
      ::unlink(journalPath.c_str());
    }
    return error;
  }
  // 3. Done: the journal goes, durably, before the lock is let go.
  (void)j.close();
  if (!removeFile(journalPath)) {
    const int error = fail(EIO);
    if (faults.abandonRewrite) return error;
    // The new contents are whole and durable; a journal left would undo them at the next start.
    JournalHead kept;
    File again = File::open(journalPath, OpenMode::Read);
    if (again.isOpen() && readJournal(again, kept) && rollBack(target, again, kept)) ::unlink(journalPath.c_str());
    return error;
  }
  (void)syncDirectory(dir);
  return 0;
}

int recoverRewrite(const std::string& path) {
  const std::string journalPath = rewriteJournalPath(path);
  File j = File::open(journalPath, OpenMode::Read);
  if (!j.isOpen()) return kRecoveryNone;
  JournalHead head;
  if (!readJournal(j, head)) {
    // Cut short while it was written: the file was not touched yet. Unless its writer still
    // writes it: then the file's lock is held.
    File target = File::open(path, OpenMode::ReadWrite);
    if (target.isOpen() && !target.lockWrite()) return kRecoveryNone;
    (void)j.close();
    return removeFile(journalPath) ? kRecoveryDiscarded : kRecoveryFailed;
  }
  File target = File::open(path, OpenMode::ReadWrite);
  if (!target.isOpen()) return kRecoveryFailed;
  if (!target.lockWrite()) return kRecoveryNone;  // its writer lives and works on it
  const File::Identity now = target.identity();
  if (now.device != head.device || now.inode != head.inode) {
    // Another file took the name since: the journal is of no file there any more.
    (void)j.close();
    return removeFile(journalPath) ? kRecoveryDiscarded : kRecoveryFailed;
  }
  if (!rollBack(target, j, head)) return kRecoveryFailed;
  (void)j.close();
  return removeFile(journalPath) ? kRecoveryRolledBack : kRecoveryFailed;
}

void recoverRewrites(const std::string& dir, const std::function<void(const std::string&, int)>& told) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  static constexpr std::string_view kPrefix = ".corvina-journal-";
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0)
      names.push_back(name.substr(kPrefix.size()));
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = (dir.empty() ? std::string() : dir + "/") + name;
    const int r = recoverRewrite(path);
    if (r != kRecoveryNone) told(path, r);
  }
}

// ---- file types ----

std::string jamHeaderFile(const std::string& path) {
  const std::string lower = toLowerAscii(path);
  std::vector<std::string> candidates;
  const size_t dot = lower.rfind('.');
  const size_t slash = lower.rfind('/');
  const std::string_view ext =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? std::string_view(lower).substr(dot)
                                                                             : std::string_view();
  if (ext == ".jhr" || ext == ".jdt" || ext == ".jdx" || ext == ".jlr") {
    // The header file in the case of the extension given (BASE.JDT goes with BASE.JHR).
    const bool upper = path[dot + 1] >= 'A' && path[dot + 1] <= 'Z';
    candidates.push_back(path.substr(0, dot) + (upper ? ".JHR" : ".jhr"));
  } else {
    candidates = {path + ".jhr", path + ".JHR"};
  }
  for (const std::string& jhr : candidates) {
    struct stat st {};
    if (::stat(jhr.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    File file = File::open(jhr, OpenMode::Read);
    char head[4] = {};
    if (file.isOpen() && file.read(head, 4) == 4 && std::memcmp(head, "JAM\0", 4) == 0) return jhr;
  }
  return {};
}

int FGETFILETYPE(const std::string& path, int& type) {
  type = kTypeUnknown;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    // A base is also named by its name alone, which is no file.
    if (error == ENOENT && !jamHeaderFile(path).empty()) {
      type = kTypeJam;
      return 0;
    }
    return error;
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // A device or FIFO may never deliver a byte: it is not looked into.
  if (!S_ISREG(st.st_mode)) return 0;
  if (!jamHeaderFile(path).empty()) {
    type = kTypeJam;
    return 0;
  }
  File file = File::open(path, OpenMode::Read);
  if (!file.isOpen()) return errno != 0 ? errno : EIO;
  unsigned char head[60] = {};
  errno = 0;
  const size_t got = file.read(head, sizeof head);
  if (got == 0 && errno != 0) return errno;
  auto starts = [&](size_t offset, const char* signature, size_t length) {
    return got >= offset + length && std::memcmp(head + offset, signature, length) == 0;
  };
  if (starts(0, "PK\x03\x04", 4) || starts(0, "PK\x05\x06", 4) || starts(0, "PK\x07\x08", 4)) {
    type = kTypeZip;
  } else if (got >= 2 && head[0] == 0x60 && head[1] == 0xEA) {
    type = kTypeArj;
  } else if (got >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') &&
             head[6] == '-') {
    type = kTypeLha;
  } else if (starts(0, "Rar!\x1A\x07\x00", 7) || starts(0, "Rar!\x1A\x07\x01\x00", 8)) {
    type = kTypeRar;
  } else {
    const std::string lower = toLowerAscii(path);
    auto endsWith = [&](std::string_view tail) {
      return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    // A 58-byte packet header of type 2, then the first message's type word: 2, or 0 when empty.
    // In a stored message these bytes lie inside the two names, where 2, 0 and 0 or 2, 0 do not
    // occur: a packet saved as *.msg is known by its content.
    const unsigned packetType = head[18] | (head[19] << 8);
    const unsigned firstWord = head[58] | (head[59] << 8);
    const bool packetHeader = got >= 60 && packetType == 2 && (firstWord == 0 || firstWord == 2);
    if (endsWith(".pkt")) {
      type = kTypePacket;
    } else if (endsWith(".msg")) {
      type = packetHeader ? kTypePacket : kTypeStoredMessage;
    } else if (packetHeader) {
      type = kTypePacket;
    }
  }
  return 0;
}

// ---- rename ----

int renameNoReplace(const std::string& from, const std::string& to) {
  if (hit(faults.failRenameAt)) return EIO;
  if (faults.crossDevice) return EXDEV;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  // A file system without it: a hard link claims the name as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // Neither (a file system without links): the name is looked at last thing before the rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FRENFILE(const std::string& from, const std::string& to) {
  const int renamed = renamePath(from, to);
  if (renamed != EXDEV) return renamed;

  // Across file systems: a full copy beside the target, made durable, then renamed over it, so the
  // target is at every moment the old file or the new one.
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return errno;
  File source = File::open(from, OpenMode::Read);
  if (!source.isOpen()) return errno;
  File scratch;
  std::string scratchPath;
  if (!createScratchFile(directoryOf(to), scratch, scratchPath)) return errno;
  int error = 0;
  std::vector<char> block(kBlock);
  for (;;) {
    errno = 0;
    const size_t got = source.read(block.data(), block.size());
    if (got == 0) {
      error = errno;
      break;
    }
    if (!scratch.write(block.data(), got)) {
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (error == 0 && !scratch.sync()) error = errno != 0 ? errno : EIO;
  if (!scratch.close() && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::chmod(scratchPath.c_str(), st.st_mode & 07777) != 0) error = errno;
  if (error == 0) {
    // Straight rename(2): the scratch lies in the target's directory, so no further EXDEV.
    if (hit(faults.failRenameAt)) {
      error = EIO;
    } else if (::rename(scratchPath.c_str(), to.c_str()) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    ::unlink(scratchPath.c_str());
    return error;
  }
  syncDirectory(directoryOf(to));
  source.close();
  // The target is already the new file; a source that cannot be removed is left behind rather than
  // the rename reported as failed (which would say the target is unchanged).
  (void)removeFile(from);
  return 0;
}

File::Identity identityOf(const std::string& path) {
  File::Identity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

std::string resolveLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

void copyOwnership(const std::string& scratch, const std::string& like, unsigned newMode) {
  struct stat st {};
  if (::stat(like.c_str(), &st) == 0) {
    // Owner first: chown may clear the set-id bits, which chmod then gives back.
    if (::chown(scratch.c_str(), st.st_uid, st.st_gid) != 0) {
      // The owner is not ours to give: the group at least, when it may be given; else it stays ours.
      const int groupOnly = ::chown(scratch.c_str(), static_cast<uid_t>(-1), st.st_gid);
      (void)groupOnly;
    }
    (void)::chmod(scratch.c_str(), st.st_mode & 07777);
    return;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::chmod(scratch.c_str(), static_cast<mode_t>(newMode) & ~mask);
}

std::string errorText(int error) {
  return std::strerror(error);
}

}  // namespace toolkit

namespace toolkit {

std::string openErrorText(const std::string& path, int error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return "not a regular file";
  return errorText(error != 0 ? error : EIO);
}

}  // namespace toolkit
