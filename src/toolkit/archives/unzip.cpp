// The internal unzip: one ZIP member into a directory, under its file name alone.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "toolkit/archives/common.h"

namespace toolkit {

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveDeleter>;

// A scratch file in the target directory, removed unless it was renamed into place.
class Scratch {
 public:
  explicit Scratch(const std::string& directory) {
    path_ = directory + (directory.empty() || directory.back() == '/' ? "" : "/") + ".corvina-unzip-XXXXXX";
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) path_.clear();
  }
  ~Scratch() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Empties the file for another try.
  bool rewind() { return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }
  bool write(const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t put = ::write(fd_, p, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      p += put;
      n -= static_cast<size_t>(put);
    }
    return true;
  }
  // Closes the file and renames it to target (replacing what is there, never following it).
  bool commit(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

bool methodSupported(unsigned method) {
  // stored, deflate, bzip2, LZMA, zstd, xz, PPMd: what libarchive unpacks.
  return method == 0 || method == 8 || method == 12 || method == 14 || method == 93 || method == 95 || method == 98;
}

// The file name part of a member name: behind the last '/', the only separator ZIP names have
// ('\\' is a character of the name, a trail byte of a Shift-JIS one among others).
std::string fileNamePart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::optional<std::uint64_t>& freeSpaceOverride() {
  static std::optional<std::uint64_t> bytes;
  return bytes;
}

// The bytes an unprivileged writer may still put into directory; the maximum when unknown.
std::uint64_t freeSpace(const std::string& directory) {
  if (freeSpaceOverride()) return *freeSpaceOverride();
  struct statvfs vfs {};
  if (::statvfs(directory.empty() ? "." : directory.c_str(), &vfs) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace

void setUnzipFreeSpaceForTests(std::optional<std::uint64_t> bytes) {
  freeSpaceOverride() = bytes;
}

int FUNZIP(const std::string& archivePath, const std::string& member, const std::string& directory,
           const UnzipProgress& progress, std::optional<std::size_t> place) {
  std::vector<ZipEntry> entries;
  {
    const ArchiveFile file(archivePath);
    if (!file.isOpen()) return kArchiveOpenFailed;
    if (readZipEntries(file, entries, [](unsigned) {}) != kArchiveOk) return kArchiveReadFault;
  }
  const auto named = [&member](const ZipEntry& e) { return e.member.name == member || e.rawName == member; };
  const ZipEntry* wanted = nullptr;
  if (place && *place < entries.size() && named(entries[*place])) {
    wanted = &entries[*place];
  } else {
    const auto it = std::find_if(entries.begin(), entries.end(), named);
    if (it != entries.end()) wanted = &*it;
  }
  if (wanted == nullptr || wanted->member.encrypted || wanted->member.isDirectory || !methodSupported(wanted->method))
    return kArchiveNotHandled;
  const std::string fileName = fileNamePart(member);
  if (fileName.empty() || fileName == "." || fileName == "..") return kArchiveNotHandled;
  // Members of the same name: libarchive finds them by name only, so each is read until the one
  // whose data has the wanted member's CRC and size (equal ones are the same bytes).
  const bool namesakes = std::count_if(entries.begin(), entries.end(), [wanted](const ZipEntry& e) {
                           return e.rawName == wanted->rawName;
                         }) > 1;

  ArchiveHandle a(archive_read_new());
  if (!a) return kArchiveOpenFailed;
  archive_read_support_format_zip(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) return kArchiveOpenFailed;
  const std::uint64_t total = wanted->member.originalSize;
  if (total > freeSpace(directory)) return kArchiveNoRoom;
  if (progress && !progress(0, total)) return kArchiveCancelled;
  Scratch scratch(directory);
  if (!scratch.isOpen()) return kArchiveOpenFailed;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return kArchiveNotHandled;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return kArchiveReadFault;
    const char* raw = archive_entry_pathname(entry);
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const auto matches = [&](const char* n) {
      return n != nullptr && (wanted->rawName == n || wanted->member.name == n);
    };
    if (!matches(raw) && !matches(utf8)) continue;
    if (archive_entry_is_encrypted(entry)) return kArchiveNotHandled;
    if (archive_entry_filetype(entry) != AE_IFREG) {
      if (namesakes) continue;
      return kArchiveNotHandled;
    }
    if (!scratch.rewind()) return kArchiveWriteFault;
    char buffer[64 * 1024];
    std::uint64_t written = 0, reported = 0;
    std::uint32_t crc = 0;
    constexpr std::uint64_t kReportEvery = 1024 * 1024;
    bool tooLong = false;
    for (;;) {
      const la_ssize_t got = archive_read_data(a.get(), buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) return kArchiveReadFault;
      written += static_cast<std::uint64_t>(got);
      // More than the directory promised: a lying size would fill the disk.
      if (written > total) {
        tooLong = true;
        break;
      }
      if (!scratch.write(buffer, static_cast<size_t>(got))) return kArchiveWriteFault;
      if (namesakes) crc = crc32Of(std::string_view(buffer, static_cast<size_t>(got)), crc);
      if (progress && written - reported >= kReportEvery) {
        reported = written;
        if (!progress(written, total)) return kArchiveCancelled;
      }
    }
    if (!namesakes) {
      if (tooLong) return kArchiveReadFault;
      break;
    }
    if (!tooLong && written == total && crc == wanted->crc) break;
  }

  // Permissions as for any new file; the member's time as the archive records it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(scratch.fd(), 0666 & ~mask) != 0) return kArchiveWriteFault;
  if (archive_entry_mtime_is_set(entry)) {
    const struct timespec times[2] = {{archive_entry_mtime(entry), 0}, {archive_entry_mtime(entry), 0}};
    (void)::futimens(scratch.fd(), times);  // a time that cannot be set is no reason to fail
  }
  const std::string target = directory + (directory.empty() || directory.back() == '/' ? "" : "/") + fileName;
  if (!scratch.commit(target)) return kArchiveWriteFault;
  return kArchiveOk;
}

}  // namespace toolkit
