#pragma once
// Shared pieces of the archive readers: a bounds-checked file, little-endian fields, checksums,
// dates and name decoding. Internal to toolkit/archives.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/archives/archives.h"

namespace toolkit {

// A file opened for reading at offsets (RAII); every read is checked against the file's size.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& path);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // Reads exactly n bytes at offset; false when they are not all there.
  bool readAt(std::uint64_t offset, void* buffer, size_t n) const;
  bool readAt(std::uint64_t offset, std::string& bytes, size_t n) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

using ArchiveProgress = std::function<void(unsigned)>;

// Format readers: append members to out; a status as readArchiveMembers gives.
int readZipDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress);
int readArjDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress);
int readLhaDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress);
int readRarDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress);

// The ZIP central directory with the raw stored names, which FUNZIP matches libarchive's against.
struct ZipEntry {
  ArchiveMember member;
  std::string rawName;
  std::uint16_t flags = 0, method = 0;
  std::uint32_t crc = 0;  // of the member's data, as the central directory records it
};
int readZipEntries(const ArchiveFile& file, std::vector<ZipEntry>& out, const ArchiveProgress& progress);

// Little-endian fields of a byte view; the caller has checked the bounds.
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
inline const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc = 0);
std::uint16_t crc16Of(std::string_view bytes);  // the LHA CRC (polynomial 0xA001)

// Dates into a member: a DOS date/time word pair (both zero: no date), or a Unix time shown in
// local time.
void setDosTime(ArchiveMember& m, std::uint16_t date, std::uint16_t time);
void setUnixTime(ArchiveMember& m, std::int64_t seconds);

// Names: the archive-name charset (archiveNameCharset: the run's default, CP437 unless
// CORVINA_CHARSET says otherwise, until the Setup dialog chooses one) to UTF-8; bytes that already
// are valid non-ASCII UTF-8 kept, others read in that charset; UTF-16LE to UTF-8; broken UTF-8
// repaired with U+FFFD.
std::string archiveNameToUtf8(std::string_view bytes);
std::string nameToUtf8(std::string_view bytes);
std::string utf16leToUtf8(std::string_view bytes);
std::string repairUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

}  // namespace toolkit
