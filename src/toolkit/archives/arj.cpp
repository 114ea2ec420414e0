// ARJ directory: the main header (found also behind a self-extractor stub), then one local
// header per member, each checked by its CRC.
#include <algorithm>

#include "toolkit/archives/common.h"

namespace toolkit {

namespace {

constexpr size_t kMaxBasicHeader = 2600;  // the format's limit
constexpr size_t kMinBasicHeader = 30;
constexpr std::uint64_t kSearchWindow = 256 * 1024;  // how far a main header is looked for
constexpr unsigned kHostUnix = 2, kHostNext = 8, kHostDos = 0;
constexpr unsigned kTypeComment = 2, kTypeDirectory = 3, kTypeVolumeLabel = 4, kTypeChapterLabel = 5;

struct Header {
  std::string bytes;  // the basic header (without id, size and CRC)
  std::uint64_t end = 0;  // offset behind the basic header, its CRC and extended headers
  bool archiveEnd = false;
};

bool validBasic(std::string_view h, std::uint32_t crc) {
  return h.size() >= kMinBasicHeader && static_cast<unsigned char>(h[0]) >= kMinBasicHeader &&
         static_cast<unsigned char>(h[0]) <= h.size() && crc32Of(h) == crc;
}

// Reads the header at pos; false when it is not a sound ARJ header.
bool readHeader(const ArchiveFile& file, std::uint64_t pos, Header& out) {
  unsigned char lead[4];
  if (!file.readAt(pos, lead, 4) || lead[0] != 0x60 || lead[1] != 0xEA) return false;
  const size_t size = le16(lead + 2);
  if (size == 0) {
    out.archiveEnd = true;
    out.end = pos + 4;
    return true;
  }
  if (size > kMaxBasicHeader) return false;
  std::string h;
  unsigned char crc[4];
  if (!file.readAt(pos + 4, h, size) || !file.readAt(pos + 4 + size, crc, 4) || !validBasic(h, le32(crc))) return false;
  std::uint64_t at = pos + 4 + size + 4;
  // Extended headers: a size, the bytes and their CRC, until a size of 0.
  for (;;) {
    unsigned char ext[2];
    if (!file.readAt(at, ext, 2)) return false;
    const size_t extSize = le16(ext);
    at += 2;
    if (extSize == 0) break;
    if (file.size() - at < extSize + 4u) return false;
    at += extSize + 4;
  }
  out.bytes = std::move(h);
  out.end = at;
  out.archiveEnd = false;
  return true;
}

// The offset of the main header: at the start, else the first sound header of type comment
// within the search window (an archive behind a self-extractor).
bool findMainHeader(const ArchiveFile& file, std::uint64_t& pos) {
  Header h;
  if (readHeader(file, 0, h) && !h.archiveEnd && static_cast<unsigned char>(h.bytes[6]) == kTypeComment) {
    pos = 0;
    return true;
  }
  const size_t window = static_cast<size_t>(std::min<std::uint64_t>(file.size(), kSearchWindow + 4));
  std::string prefix;
  if (!file.readAt(0, prefix, window)) return false;
  const auto* p = bytesOf(prefix);
  for (size_t i = 1; i + 4 <= prefix.size(); ++i) {
    if (p[i] != 0x60 || p[i + 1] != 0xEA) continue;
    const size_t size = le16(p + i + 2);
    if (size < kMinBasicHeader || size > kMaxBasicHeader) continue;
    if (i + 4 + size < prefix.size() && p[i + 4 + 6] != kTypeComment) continue;
    if (readHeader(file, i, h) && !h.archiveEnd && static_cast<unsigned char>(h.bytes[6]) == kTypeComment) {
      pos = i;
      return true;
    }
  }
  return false;
}

}  // namespace

int readArjDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress) {
  std::uint64_t pos = 0;
  if (!findMainHeader(file, pos)) return kArchiveReadFault;
  Header h;
  if (!readHeader(file, pos, h)) return kArchiveReadFault;
  pos = h.end;
  for (;;) {
    // The end marker ends the archive; so does the end of the file at a header's place (a volume
    // of a set, or a writer that left the marker out).
    if (pos == file.size()) return kArchiveOk;
    if (!readHeader(file, pos, h)) return kArchiveReadFault;
    if (h.archiveEnd) return kArchiveOk;
    const auto* b = bytesOf(h.bytes);
    const size_t first = b[0];
    const unsigned host = b[3], flags = b[4], type = b[6];
    const std::uint32_t stamp = le32(b + 8);
    const std::uint64_t packed = le32(b + 12);
    if (file.size() - h.end < packed) return kArchiveReadFault;
    pos = h.end + packed;
    if (type == kTypeComment || type == kTypeVolumeLabel || type == kTypeChapterLabel) continue;
    ArchiveMember m;
    m.packedSize = packed;
    m.originalSize = le32(b + 16);
    if (host == kHostUnix || host == kHostNext) setUnixTime(m, stamp);
    else setDosTime(m, static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp & 0xFFFF));
    const std::string_view rest = std::string_view(h.bytes).substr(first);
    const std::string_view raw = rest.substr(0, rest.find('\0'));
    m.name = host == kHostDos ? archiveNameToUtf8(raw) : nameToUtf8(raw);
    m.storedName.assign(raw);
    m.encrypted = (flags & 0x01) != 0;
    m.isDirectory = type == kTypeDirectory;
    out.push_back(std::move(m));
    progress(static_cast<unsigned>(out.size()));
  }
}

}  // namespace toolkit
