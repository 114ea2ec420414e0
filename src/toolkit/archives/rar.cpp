// RAR directory: RAR 1.5 to 4 (fixed block headers) and RAR 5 (variable-length integers).
// Headers are checked by their CRC; an archive whose headers are encrypted cannot be listed.
#include <algorithm>

#include "toolkit/archives/common.h"

namespace toolkit {

namespace {

// The length is given because the marker contains a zero byte, where a string_view made from the
// bare literal would stop.
constexpr std::string_view kRar4Marker("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Marker("Rar!\x1a\x07\x01\x00", 8);
constexpr std::uint64_t kSearchWindow = 1024 * 1024;  // how far a marker is looked for (self-extractors)
constexpr size_t kMaxRar5Header = 2 * 1024 * 1024;  // the format's limit
// The first is the part common to all blocks, the second the fixed part of a file header, before
// the optional high size words and the name.
constexpr size_t kRar4Block = 7, kRar4File = 32;

// ---- RAR 4 ----

std::string utf16UnitsToUtf8(const std::vector<std::uint16_t>& units) {
  // Units are written low byte first whatever the machine's byte order, so utf16leToUtf8 can join
  // surrogate pairs and replace lone ones.
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (std::uint16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return utf16leToUtf8(bytes);
}

// The packed Unicode name behind the OEM name: a high byte, then groups of four 2-bit
// commands (low byte, low byte with the high byte, a whole unit, a run copied from the OEM name).
std::string decodeRar4Unicode(std::string_view field, size_t zeroAt) {
  const std::string_view oem = field.substr(0, zeroAt);
  const auto* enc = bytesOf(field);
  const size_t encSize = field.size();
  size_t at = zeroAt + 1;
  // Nothing behind the zero means there is no packed form, and the OEM name alone is decoded.
  if (at >= encSize) return nameToUtf8(oem);
  const unsigned high = enc[at++];
  // One length byte can yield up to 129 units, so the cap bounds how far a short field can expand.
  const size_t maxUnits = 2048;
  std::vector<std::uint16_t> units;
  unsigned flags = 0, flagBits = 0;
  // Runs copy from the position in the OEM name that equals the count of units so far. Positions
  // past its end read as 0.
  auto oemAt = [&](size_t i) -> unsigned { return i < oem.size() ? static_cast<unsigned char>(oem[i]) : 0u; };
  while (at < encSize && units.size() < maxUnits) {
    // One flag byte serves four commands, top bits first: 0x1B is 00 01 10 11 and runs commands 0,
    // 1, 2 and 3 in turn.
    if (flagBits == 0) {
      flags = enc[at++];
      flagBits = 8;
    }
    // A break on missing bytes leaves only the switch, so that command adds nothing. The loop
    // still ends, because a leftover byte is used up by a later command or as the next flag byte.
    switch (flags >> 6) {
      case 0:
        if (at >= encSize) break;
        units.push_back(enc[at++]);
        break;
      case 1:
        if (at >= encSize) break;
        // With a high byte of 0x04, the byte 0x1F becomes unit 0x041F.
        units.push_back(static_cast<std::uint16_t>(enc[at++] + (high << 8)));
        break;
      case 2:
        if (at + 1 >= encSize) break;
        units.push_back(static_cast<std::uint16_t>(enc[at] + (enc[at + 1] << 8)));
        at += 2;
        break;
      default: {
        if (at >= encSize) break;
        unsigned length = enc[at++];
        // Length byte 0x83 means 3 + 2 = 5 units, each an OEM byte plus the correction, modulo
        // 256, under the shared high byte. Without the top bit the OEM bytes are copied with a
        // high byte of 0.
        if (length & 0x80) {
          if (at >= encSize) break;
          const unsigned correction = enc[at++];
          for (length = (length & 0x7F) + 2; length > 0 && units.size() < maxUnits; --length)
            units.push_back(static_cast<std::uint16_t>(((oemAt(units.size()) + correction) & 0xFF) + (high << 8)));
        } else {
          for (length += 2; length > 0 && units.size() < maxUnits; --length)
            units.push_back(static_cast<std::uint16_t>(oemAt(units.size())));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  return utf16UnitsToUtf8(units);
}

int readRar4(const ArchiveFile& file, std::uint64_t pos, std::vector<ArchiveMember>& out,
             const ArchiveProgress& progress) {
  const std::uint64_t size = file.size();
  for (;;) {
    // pos starts just behind the marker and then stands at a block start, so reaching the end of
    // the file exactly here counts as a proper end, even without an end block.
    if (pos == size) return kArchiveOk;
    unsigned char b[kRar4Block + 4];
    if (!file.readAt(pos, b, kRar4Block)) return kArchiveReadFault;
    const unsigned type = b[2], flags = le16(b + 3);
    const size_t headSize = le16(b + 5);
    // A smaller size could not hold the fields just read, and a size of 0 would keep pos in place
    // for ever.
    if (headSize < kRar4Block) return kArchiveReadFault;
    std::uint64_t addSize = 0;
    // Such a block has a 4-byte count of data bytes behind its header. The two types are read that
    // way even when the flag is clear.
    const bool hasAddSize = (flags & 0x8000) != 0 || type == 0x74 || type == 0x7A;
    if (hasAddSize) {
      if (headSize < kRar4Block + 4 || !file.readAt(pos + kRar4Block, b + kRar4Block, 4)) return kArchiveReadFault;
      addSize = le32(b + kRar4Block);
    }
    if (type == 0x73 && (flags & 0x0080)) return kArchiveReadFault;  // headers encrypted
    if (type == 0x7B) return kArchiveOk;
    if (type == 0x74) {
      std::string h;
      // The minimum makes the fixed fields up to offset 32 readable without further checks.
      if (headSize < kRar4File || !file.readAt(pos, h, headSize)) return kArchiveReadFault;
      const auto* p = bytesOf(h);
      // The stored value is the low half of a CRC-32 over everything behind the two CRC bytes
      // themselves.
      if ((crc32Of(std::string_view(h).substr(2)) & 0xFFFF) != le16(p)) return kArchiveReadFault;
      ArchiveMember m;
      std::uint64_t packed = le32(p + 7), original = le32(p + 11);
      const unsigned host = p[15];
      const std::uint32_t ftime = le32(p + 20);
      const size_t nameSize = le16(p + 26);
      const std::uint32_t attr = le32(p + 28);
      size_t nameAt = kRar4File;
      if (flags & 0x0100) {  // large sizes: high 32 bits follow
        if (headSize < kRar4File + 8) return kArchiveReadFault;
        packed |= static_cast<std::uint64_t>(le32(p + 32)) << 32;
        original |= static_cast<std::uint64_t>(le32(p + 36)) << 32;
        nameAt += 8;
      }
      // nameAt is at most headSize by the checks above, so the subtraction cannot wrap.
      if (headSize - nameAt < nameSize) return kArchiveReadFault;
      // Replaces the 32-bit count, or the walk would land inside the data of a member of 4 GiB or
      // more.
      addSize = packed;
      const std::string_view field = std::string_view(h).substr(nameAt, nameSize);
      // The field is plain UTF-8 if it has no zero byte, else OEM name, zero and packed form.
      // storedName is not set in this branch.
      if (flags & 0x0200) {
        const size_t zero = field.find('\0');
        m.name = zero == std::string_view::npos ? repairUtf8(field) : decodeRar4Unicode(field, zero);
      } else {
        m.name = nameToUtf8(field);
        m.storedName.assign(field);
        std::replace(m.storedName.begin(), m.storedName.end(), '\\', '/');
      }
      // RAR 4 writers separate paths with '\\' on every host (the listers show '/').
      std::replace(m.name.begin(), m.name.end(), '\\', '/');
      m.packedSize = packed;
      m.originalSize = original;
      setDosTime(m, static_cast<std::uint16_t>(ftime >> 16), static_cast<std::uint16_t>(ftime & 0xFFFF));
      m.encrypted = (flags & 0x0004) != 0;
      // Either all three bits of 0x00E0 are set, or the host is 0 to 2 and the DOS directory
      // attribute 0x10 is.
      m.isDirectory = (flags & 0x00E0) == 0x00E0 || (host <= 2 && (attr & 0x10));
      out.push_back(std::move(m));
      progress(static_cast<unsigned>(out.size()));
    }
    // Subtracting step by step avoids a sum that could wrap, and keeps pos within the file for the
    // next round. Member data is skipped, not read.
    if (size - pos < headSize || size - pos - headSize < addSize) return kArchiveReadFault;
    pos += headSize + addSize;
  }
}

// ---- RAR 5 ----

// Reads variable-length integers and fixed fields from a header, never past its end.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  // Each byte adds seven bits, lowest first, and its top bit says that another follows: 96 01
  // gives 0x16 + (1 << 7) = 150. The tenth byte sits at shift 63, where one bit is left. A failure
  // does not put the position back.
  bool vint(std::uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; shift < 70; shift += 7) {
      if (at_ >= bytes_.size()) return false;
      const auto b = static_cast<unsigned char>(bytes_[at_++]);
      if (shift == 63 && (b & 0x7E)) return false;  // more than 64 bits
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool u32(std::uint32_t& value) {
    // at_ never passes the end, so the difference cannot wrap. Unlike vint, the fixed-width reads
    // and take leave the position unchanged on failure.
    if (bytes_.size() - at_ < 4) return false;
    value = le32(bytesOf(bytes_) + at_);
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t& value) {
    if (bytes_.size() - at_ < 8) return false;
    value = le64(bytesOf(bytes_) + at_);
    at_ += 8;
    return true;
  }
  // part is a view into the same bytes and is valid only as long as the buffer behind them.
  bool take(std::uint64_t n, std::string_view& part) {
    if (bytes_.size() - at_ < n) return false;
    part = bytes_.substr(at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return true;
  }
  size_t offset() const { return at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The file header's own fields and its extra area; false when they do not fit.
bool parseRar5File(std::string_view body, std::string_view extra, std::uint64_t dataSize, ArchiveMember& m) {
  Fields f(body);
  std::uint64_t fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, nameLen = 0;
  std::uint32_t mtime = 0, crc = 0;
  // The fields have no tags, so they must be read in exactly this order.
  if (!f.vint(fileFlags) || !f.vint(unpacked) || !f.vint(attributes)) return false;
  const bool haveTime = (fileFlags & 0x02) != 0;
  if (haveTime && !f.u32(mtime)) return false;
  // The value is not used, but it has to be stepped over or the fields behind it would be misread.
  if ((fileFlags & 0x04) && !f.u32(crc)) return false;
  std::string_view name;
  if (!f.vint(compression) || !f.vint(host) || !f.vint(nameLen) || !f.take(nameLen, name)) return false;
  m.name = repairUtf8(name);
  // Flag 0x08 marks the unpacked size as unknown, so 0 is given instead of the number stored.
  m.originalSize = (fileFlags & 0x08) ? 0 : unpacked;
  m.packedSize = dataSize;
  m.isDirectory = (fileFlags & 0x01) != 0;
  // A time in the header itself wins; the time record is used only when there is none.
  bool timeSet = false;
  if (haveTime) {
    setUnixTime(m, mtime);
    timeSet = true;
  }
  // Extra records: size (of type and data), type, data.
  Fields x(extra);
  for (;;) {
    std::uint64_t recordSize = 0, type = 0;
    std::string_view record;
    // The records must fill the area exactly, as anything left over is read as another record.
    if (x.offset() == extra.size()) break;
    if (!x.vint(recordSize) || recordSize == 0 || !x.take(recordSize, record)) return false;
    // Reading within the record's own view means unknown types and surplus bytes are passed over,
    // since x already stands at the next record.
    Fields r(record);
    if (!r.vint(type)) return false;
    if (type == 1) m.encrypted = true;
    if (type == 3 && !timeSet) {
      std::uint64_t timeFlags = 0;
      // Flag 0x02 says a modification time is present, 0x01 that it is in Unix seconds. A time too
      // short to read stays unset without failing the header.
      if (r.vint(timeFlags) && (timeFlags & 0x02)) {
        if (timeFlags & 0x01) {
          std::uint32_t t = 0;
          if (r.u32(t)) {
            setUnixTime(m, t);
            timeSet = true;
          }
        } else {
          std::uint64_t t = 0;  // 100 ns units since 1601
          if (r.u64(t)) {
            // Dividing first yields seconds, small enough for the signed type; the constant is the
            // seconds from 1601 to 1970. 116444736000000000 thus gives 0.
            setUnixTime(m, static_cast<std::int64_t>(t / 10000000u) - 11644473600LL);
            timeSet = true;
          }
        }
      }
    }
  }
  return true;
}

int readRar5(const ArchiveFile& file, std::uint64_t pos, std::vector<ArchiveMember>& out,
             const ArchiveProgress& progress) {
  const std::uint64_t size = file.size();
  for (;;) {
    if (pos == size) return kArchiveOk;
    std::string lead;
    // Four CRC bytes and the longest possible size field, or fewer near the end of the file. Fewer
    // than five cannot hold both.
    const size_t leadLen = static_cast<size_t>(std::min<std::uint64_t>(size - pos, 4 + 10));
    if (leadLen < 5 || !file.readAt(pos, lead, leadLen)) return kArchiveReadFault;
    Fields sizeField(std::string_view(lead).substr(4));
    std::uint64_t headerSize = 0;
    if (!sizeField.vint(headerSize) || headerSize == 0 || headerSize > kMaxRar5Header) return kArchiveReadFault;
    const std::uint64_t sizeStart = pos + 4, bodyStart = sizeStart + sizeField.offset();
    std::string checked;  // the size field and the header, as the CRC covers them
    // headerSize is already limited, so the sum cannot overflow, and nothing is allocated for a
    // header that the file does not contain.
    if (size - sizeStart < sizeField.offset() + headerSize ||
        !file.readAt(sizeStart, checked, static_cast<size_t>(sizeField.offset() + headerSize)))
      return kArchiveReadFault;
    if (crc32Of(checked) != le32(bytesOf(lead))) return kArchiveReadFault;
    const std::string_view header = std::string_view(checked).substr(sizeField.offset());
    Fields f(header);
    std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    if (!f.vint(type) || !f.vint(flags)) return kArchiveReadFault;
    if ((flags & 0x01) && !f.vint(extraSize)) return kArchiveReadFault;
    if ((flags & 0x02) && !f.vint(dataSize)) return kArchiveReadFault;
    // The extra area closes the header, and the body lies between the fields read so far and it.
    // For a header of 60 bytes, offset 5 and extra size 11, the body is bytes 5 to 48. Without
    // this test bodyLen would wrap.
    if (extraSize > header.size() - f.offset()) return kArchiveReadFault;
    if (type == 4) return kArchiveReadFault;  // archive encryption: the headers cannot be read
    if (type == 5) return kArchiveOk;
    if (type == 2) {
      const size_t bodyLen = header.size() - f.offset() - static_cast<size_t>(extraSize);
      ArchiveMember m;
      if (!parseRar5File(header.substr(f.offset(), bodyLen), header.substr(header.size() - extraSize), dataSize, m))
        return kArchiveReadFault;
      out.push_back(std::move(m));
      progress(static_cast<unsigned>(out.size()));
    }
    const std::uint64_t headerEnd = bodyStart + headerSize;
    // headerEnd is within the file by the earlier check. Blocks of other types also come through
    // here, so their data is skipped too.
    if (size - headerEnd < dataSize) return kArchiveReadFault;
    pos = headerEnd + dataSize;
  }
}

}  // namespace

int readRarDirectory(const ArchiveFile& file, std::vector<ArchiveMember>& out, const ArchiveProgress& progress) {
  // The 8 extra bytes let a marker that begins at the very end of the window be seen whole. The
  // smaller of the two sizes is used because readAt fails on a short file.
  const size_t window = static_cast<size_t>(std::min<std::uint64_t>(file.size(), kSearchWindow + 8));
  std::string prefix;
  if (!file.readAt(0, prefix, window)) return kArchiveReadFault;
  // The first marker of either version (at the start, or behind a self-extractor).
  for (size_t at = prefix.find("Rar!\x1a\x07"); at != std::string::npos; at = prefix.find("Rar!\x1a\x07", at + 1)) {
    const std::string_view rest = std::string_view(prefix).substr(at);
    // The search matches only the six bytes both markers share, and what follows decides the
    // version. A chance match inside a stub fits neither, and the search resumes one byte on.
    if (rest.substr(0, kRar5Marker.size()) == kRar5Marker) return readRar5(file, at + kRar5Marker.size(), out, progress);
    if (rest.substr(0, kRar4Marker.size()) == kRar4Marker) return readRar4(file, at + kRar4Marker.size(), out, progress);
  }
  return kArchiveReadFault;
}

}  // namespace toolkit
