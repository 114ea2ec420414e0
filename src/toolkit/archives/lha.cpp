// LHA directory: header levels 0 to 3 with their extended headers.
#include <algorithm>

#include "toolkit/archives/common.h"
#include "toolkit/charset.h"

namespace toolkit {

namespace {

constexpr size_t kCommonSize = 21;          // method, sizes, time, attribute and level are in here
constexpr size_t kLevel2Base = 26, kLevel3Base = 32;
constexpr size_t kMaxLevel3Header = 1u << 20;  // larger is taken for damage

struct Extended {
  std::string fileName, dirName;
  bool haveFileName = false, haveDirName = false;
  std::string utf16File, utf16Dir;
  bool haveUtf16File = false, haveUtf16Dir = false;
  bool haveUnixTime = false;
  std::uint32_t unixTime = 0;
  bool haveLargeSizes = false;
  std::uint64_t packed = 0, original = 0;
};

// Applies one extended header (type and data).
void applyExtended(unsigned type, std::string_view data, Extended& x) {
  switch (type) {
    case 0x01: x.fileName.assign(data); x.haveFileName = true; break;
    case 0x02: x.dirName.assign(data); x.haveDirName = true; break;
    case 0x44: x.utf16File.assign(data); x.haveUtf16File = true; break;
    case 0x45: x.utf16Dir.assign(data); x.haveUtf16Dir = true; break;
    case 0x54:
      if (data.size() >= 4) {
        x.unixTime = le32(bytesOf(data));
        x.haveUnixTime = true;
      }
      break;
    case 0x42:
      if (data.size() >= 16) {
        x.packed = le64(bytesOf(data));
        x.original = le64(bytesOf(data) + 8);
        x.haveLargeSizes = true;
      }
      break;
    default: break;
  }
}

// Walks a chain of extended headers in bytes: each is type, data and the size of the next
// (sizeWidth bytes); first is the size of the first. false when one runs past the bytes.
bool walkExtended(std::string_view bytes, size_t first, size_t sizeWidth, Extended& x, size_t& used) {
  used = 0;
  size_t next = first;
  while (next != 0) {
    if (next < 1 + sizeWidth || bytes.size() - used < next) return false;
    const std::string_view ext = bytes.substr(used, next);
    applyExtended(static_cast<unsigned char>(ext[0]), ext.substr(1, next - 1 - sizeWidth), x);
    const auto* tail = bytesOf(ext) + next - sizeWidth;
    next = sizeWidth == 2 ? le16(tail) : le32(tail);
    used += ext.size();
  }
  return true;
}

// Path separators of LHA names (raw bytes): 0xFF to '/'.
std::string lhaPath(std::string_view raw) {
  std::string s(raw);
  std::replace(s.begin(), s.end(), '\xFF', '/');
  return s;
}

// A level-0 or level-1 name written by MS-DOS (or another system of '\\' paths): '\\' and 0xFF
// separate its directories. A Shift-JIS name's trail byte may be 0x5C: with that charset for
// archive names, the byte behind a lead byte is left alone.
std::string dosPath(std::string_view raw) {
  const bool shiftJis = archiveNameCharset() == kCharsetCp932;
  std::string s(raw);
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (shiftJis && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (b == '\\' || b == 0xFF) s[i] = '/';
  }
  return s;
}

// In a UTF-16 directory name the separator is U+FFFF.
std::string utf16Path(std::string_view utf8) {
  constexpr std::string_view kSeparator = "\xEF\xBF\xBF";
  std::string path;
  path.reserve(utf8.size());
  for (size_t at; (at = utf8.find(kSeparator)) != std::string_view::npos; utf8.remove_prefix(at + 3)) {
    path.append(utf8.substr(0, at));
    path.push_back('/');
  }
  path.append(utf8);
  return path;
}

}  // namespace

namespace {

int readLhaHeaders(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress);

}  // namespace

// A header that cannot be read behind sound ones (one whose sizes run past what the format or
// the file allows): the members before it are kept.
int readLhaDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress) {
  const size_t before = out.size();
  const int status = readLhaHeaders(file, out, progress);
  return status == kArchiveReadFault && out.size() > before ? kArchiveDamaged : status;
}

namespace {

int readLhaHeaders(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress) {
  std::uint64_t pos = 0;
  const std::uint64_t size = file.size();
  for (;;) {
    // End of archive: the end of the file or a zero byte where a header would start.
    if (pos == size) return kArchiveOk;
    unsigned char c[kCommonSize];
    if (size - pos < kCommonSize) {
      unsigned char first = 1;
      return file.readAt(pos, &first, 1) && first == 0 ? kArchiveOk : kArchiveReadFault;
    }
    if (!file.readAt(pos, c, sizeof c)) return kArchiveReadFault;
    const unsigned level = c[20];
    if (c[0] == 0 && level != 2) return kArchiveOk;
    if (c[2] != '-' || c[6] != '-') return kArchiveReadFault;
    const std::string_view method(reinterpret_cast<const char*>(c + 2), 5);
    ArchiveMember m;
    std::uint64_t packed = le32(c + 7);
    m.originalSize = le32(c + 11);
    const std::uint32_t stamp = le32(c + 15);
    Extended x;
    std::string baseName;
    std::uint64_t dataStart = 0;
    if (level == 0 || level == 1) {
      const size_t total = static_cast<size_t>(c[0]) + 2;
      std::string h;
      if (total < kCommonSize + 1 || !file.readAt(pos, h, total)) return kArchiveReadFault;
      unsigned sum = 0;
      for (size_t i = 2; i < total; ++i) sum += static_cast<unsigned char>(h[i]);
      if ((sum & 0xFF) != static_cast<unsigned char>(h[1])) return kArchiveReadFault;
      const size_t nameLen = static_cast<unsigned char>(h[21]);
      const size_t afterName = 22 + nameLen;
      if (afterName > total) return kArchiveReadFault;
      baseName.assign(h, 22, nameLen);
      // Level 0 has no system field (MS-DOS wrote it; LHa for UNIX kept its '\\' too); level 1
      // names '\\' paths unless Unix wrote it.
      if (level == 0 || (total > afterName + 2 && h[afterName + 2] != 'U')) baseName = dosPath(baseName);
      if (level == 0) {
        // LHa for UNIX extension behind the CRC: 'U', minor version, Unix time, mode, ids.
        if (total >= afterName + 2 + 6 && h[afterName + 2] == 'U') {
          x.unixTime = le32(bytesOf(h) + afterName + 4);
          x.haveUnixTime = true;
        }
        dataStart = pos + total;
      } else {
        // Level 1: CRC, OS id, then the size of the first extended header ends the base header;
        // the extended headers follow and count in the packed size.
        if (total < afterName + 5) return kArchiveReadFault;
        size_t next = le16(bytesOf(h) + total - 2);
        const std::uint64_t extPos = pos + total;
        std::uint64_t used = 0;
        // Each extended header is read on its own; together they cannot exceed the packed size.
        while (next != 0) {
          std::string ext;
          if (next < 3 || packed - used < next || !file.readAt(extPos + used, ext, next)) return kArchiveReadFault;
          applyExtended(static_cast<unsigned char>(ext[0]), std::string_view(ext).substr(1, next - 3), x);
          used += next;
          next = le16(bytesOf(ext) + ext.size() - 2);
        }
        packed -= used;
        dataStart = extPos + used;
      }
    } else if (level == 2 || level == 3) {
      size_t total = 0, base = 0, first = 0, width = 0;
      if (level == 2) {
        total = le16(c);
        base = kLevel2Base;
        width = 2;
      } else {
        unsigned char more[12];
        if (le16(c) != 4 || !file.readAt(pos + kCommonSize, more, sizeof more)) return kArchiveReadFault;
        total = le32(more + 3);
        base = kLevel3Base;
        width = 4;
        if (total > kMaxLevel3Header) return kArchiveReadFault;
      }
      std::string h;
      if (total < base || !file.readAt(pos, h, total)) return kArchiveReadFault;
      first = level == 2 ? le16(bytesOf(h) + 24) : le32(bytesOf(h) + 28);
      size_t used = 0;
      if (!walkExtended(std::string_view(h).substr(base), first, width, x, used)) return kArchiveReadFault;
      x.haveUnixTime = true;
      x.unixTime = stamp;
      dataStart = pos + total;
    } else {
      return kArchiveReadFault;
    }
    if (x.haveLargeSizes) {
      packed = x.packed;
      m.originalSize = x.original;
    }
    if (size - dataStart < packed) return kArchiveReadFault;
    m.packedSize = packed;
    // A Unix stamp of zero is none too (lhasa shows it blank), as a zero DOS stamp is.
    if (x.haveUnixTime && x.unixTime == 0) m.dated = false;
    else if (x.haveUnixTime) setUnixTime(m, x.unixTime);
    else setDosTime(m, static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp & 0xFFFF));
    // The stored bytes; UTF-16 names have no byte form an archiver takes, so their UTF-8 stands.
    std::string storedDir = x.haveUtf16Dir ? utf16Path(utf16leToUtf8(x.utf16Dir))
                            : x.haveDirName ? lhaPath(x.dirName)
                                            : std::string();
    std::string storedFile = x.haveUtf16File ? utf16leToUtf8(x.utf16File)
                             : x.haveFileName ? x.fileName
                                              : lhaPath(baseName);
    if (!storedDir.empty() && storedDir.back() != '/') storedDir += '/';
    m.storedName = storedDir + storedFile;
    std::string dir = x.haveUtf16Dir  ? utf16Path(utf16leToUtf8(x.utf16Dir))
                      : x.haveDirName ? nameToUtf8(lhaPath(x.dirName))
                                      : std::string();
    std::string name = x.haveUtf16File ? utf16leToUtf8(x.utf16File)
                       : x.haveFileName ? nameToUtf8(x.fileName)
                                        : nameToUtf8(lhaPath(baseName));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    m.name = dir + name;
    // A link is a directory entry named "name|target" (the target's separators mapped too).
    const size_t bar = m.storedName.find('|');
    m.isLink = method == "-lhd-" && bar != std::string::npos;
    if (m.isLink) {
      m.storedName.resize(bar);
      if (const size_t shownBar = m.name.find('|'); shownBar != std::string::npos) m.name.replace(shownBar, 1, " -> ");
    }
    m.isDirectory = method == "-lhd-" && !m.isLink;
    out.push_back(std::move(m));
    progress(static_cast<unsigned>(out.size()));
    pos = dataStart + packed;
  }
}

}  // namespace

}  // namespace toolkit
