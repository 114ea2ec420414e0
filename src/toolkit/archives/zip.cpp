// ZIP directory: the central directory as the end records locate it (zip64 included).
#include <algorithm>

#include "toolkit/archives/common.h"

namespace toolkit {

namespace {

constexpr size_t kEocdSize = 22, kZip64EocdSize = 56, kZip64LocatorSize = 20, kCentralSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
constexpr int kMaxEocdCandidates = 8;  // end records tried, from the end of the file back

bool hasSig(const unsigned char* p, unsigned char a, unsigned char b) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

struct EndRecord {
  std::uint64_t entries = 0, cdSize = 0, cdOffset = 0;
  std::uint64_t recordPos = 0;  // where the record that gave these values starts
  bool zip64 = false;
};

// The zip64 end record found through the locator in front of the classic record at eocdPos.
bool readZip64End(const ArchiveFile& file, std::uint64_t eocdPos, EndRecord& end) {
  if (eocdPos < kZip64LocatorSize) return false;
  unsigned char loc[kZip64LocatorSize];
  if (!file.readAt(eocdPos - kZip64LocatorSize, loc, sizeof loc) || !hasSig(loc, 6, 7)) return false;
  // Where the locator says, else right in front of it (data prepended to the archive).
  const std::uint64_t candidates[2] = {le64(loc + 8), eocdPos - kZip64LocatorSize >= kZip64EocdSize
                                                          ? eocdPos - kZip64LocatorSize - kZip64EocdSize
                                                          : UINT64_MAX};
  for (std::uint64_t pos : candidates) {
    unsigned char rec[kZip64EocdSize];
    if (pos == UINT64_MAX || !file.readAt(pos, rec, sizeof rec) || !hasSig(rec, 6, 6)) continue;
    end.entries = le64(rec + 32);
    end.cdSize = le64(rec + 40);
    end.cdOffset = le64(rec + 48);
    end.recordPos = pos;
    end.zip64 = true;
    return true;
  }
  return false;
}

// Decodes one central directory walk; false when the directory is damaged.
bool parseCentral(std::string_view cd, const EndRecord& end, std::vector<ZipEntry>& out,
                  const ArchiveProgress& progress) {
  const auto* base = bytesOf(cd);
  size_t q = 0;
  std::uint64_t found = 0;
  while (q + 4 <= cd.size() && hasSig(base + q, 1, 2)) {
    if (cd.size() - q < kCentralSize) return false;
    const unsigned char* h = base + q;
    const size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (cd.size() - q - kCentralSize < nameLen + extraLen + commentLen) return false;
    ZipEntry e;
    const unsigned host = h[5];
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    setDosTime(e.member, le16(h + 14), le16(h + 12));
    e.crc = le32(h + 16);
    e.member.packedSize = le32(h + 20);
    e.member.originalSize = le32(h + 24);
    const std::uint32_t external = le32(h + 38);
    e.rawName.assign(cd.substr(q + kCentralSize, nameLen));
    std::string unicodePath;
    bool haveUnicodePath = false;
    // Extra fields: a field that runs past the area ends the walk (some writers pad it).
    const std::string_view extra = cd.substr(q + kCentralSize + nameLen, extraLen);
    for (size_t x = 0; x + 4 <= extra.size();) {
      const unsigned id = le16(bytesOf(extra) + x), len = le16(bytesOf(extra) + x + 2);
      if (extra.size() - x - 4 < len) break;
      const std::string_view data = extra.substr(x + 4, len);
      if (id == 0x0001) {
        // zip64 sizes: present only for the fields whose 32-bit value is saturated, in this order.
        size_t at = 0;
        if (e.member.originalSize == 0xFFFFFFFFu && at + 8 <= data.size()) {
          e.member.originalSize = le64(bytesOf(data) + at);
          at += 8;
        }
        if (e.member.packedSize == 0xFFFFFFFFu && at + 8 <= data.size()) e.member.packedSize = le64(bytesOf(data) + at);
      } else if (id == 0x7075 && data.size() >= 5 && data[0] == 1) {
        // Unicode path: used only while it still belongs to the stored name (its CRC matches).
        if (le32(bytesOf(data) + 1) == crc32Of(e.rawName)) {
          unicodePath = repairUtf8(data.substr(5));
          haveUnicodePath = true;
        }
      }
      x += 4 + len;
    }
    if (e.flags & 0x0800) e.member.name = repairUtf8(e.rawName);
    else if (haveUnicodePath) e.member.name = unicodePath;
    else e.member.name = archiveNameToUtf8(e.rawName);
    e.member.encrypted = (e.flags & 0x0001) != 0;
    const bool dosDir = (external & 0x10) != 0 && (host == 0 || host == 11 || host == 14);
    const bool unixDir = host == 3 && ((external >> 16) & 0170000) == 0040000;
    e.member.isDirectory =
        (!e.rawName.empty() && (e.rawName.back() == '/' || e.rawName.back() == '\\')) || dosDir || unixDir;
    out.push_back(std::move(e));
    ++found;
    progress(static_cast<unsigned>(out.size()));
    q += kCentralSize + nameLen + extraLen + commentLen;
  }
  // The end record's count must match (modulo 16 bits for a classic record of a large archive).
  if (end.zip64) return found == end.entries;
  return (found & 0xFFFF) == end.entries;
}

bool tryEndRecord(const ArchiveFile& file, std::uint64_t eocdPos, const unsigned char* e, std::vector<ZipEntry>& out,
                  const ArchiveProgress& progress) {
  EndRecord end;
  end.entries = le16(e + 10);
  end.cdSize = le32(e + 12);
  end.cdOffset = le32(e + 16);
  end.recordPos = eocdPos;
  readZip64End(file, eocdPos, end);
  if (end.entries == 0 && end.cdSize == 0) return true;
  if (end.cdSize > end.recordPos || end.cdSize < kCentralSize) return false;
  // Where the record says, else right in front of the end record (data prepended to the archive).
  std::uint64_t starts[2] = {end.cdOffset, end.recordPos - end.cdSize};
  for (std::uint64_t start : starts) {
    unsigned char sig[4];
    if (start > end.recordPos || end.cdSize > end.recordPos - start) continue;
    if (!file.readAt(start, sig, 4) || !hasSig(sig, 1, 2)) continue;
    std::string cd;
    if (!file.readAt(start, cd, static_cast<size_t>(end.cdSize))) return false;
    std::vector<ZipEntry> entries;
    if (!parseCentral(cd, end, entries, progress)) return false;
    out = std::move(entries);
    return true;
  }
  return false;
}

}  // namespace

int readZipEntries(const ArchiveFile& file, std::vector<ZipEntry>& out, const ArchiveProgress& progress) {
  out.clear();
  const std::uint64_t size = file.size();
  if (size < kEocdSize) return kArchiveReadFault;
  const size_t tailLen = static_cast<size_t>(std::min<std::uint64_t>(size, kEocdSize + kMaxComment));
  const std::uint64_t tailPos = size - tailLen;
  std::string tail;
  if (!file.readAt(tailPos, tail, tailLen)) return kArchiveReadFault;
  const auto* t = bytesOf(tail);
  int tried = 0;
  for (size_t p = tailLen - kEocdSize + 1; p-- > 0 && tried < kMaxEocdCandidates;) {
    if (!hasSig(t + p, 5, 6)) continue;
    ++tried;
    if (tryEndRecord(file, tailPos + p, t + p, out, progress)) return kArchiveOk;
    out.clear();
  }
  return kArchiveReadFault;
}

int readZipDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress) {
  std::vector<ZipEntry> entries;
  const int status = readZipEntries(file, entries, progress);
  if (status != kArchiveOk) return status;
  for (ZipEntry& e : entries) {
    e.member.storedName = std::move(e.rawName);
    out.push_back(std::move(e.member));
  }
  return kArchiveOk;
}

}  // namespace toolkit
