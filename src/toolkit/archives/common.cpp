#include "toolkit/archives/common.h"
#include "toolkit/charset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace toolkit {

// Failure is not thrown: fd_ stays -1 and size_ 0, so isOpen is false and readAt refuses. The size
// is taken once, here, and later bounds checks rely on it.
ArchiveFile::ArchiveFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st {};
  // Only a regular file has an st_size that can bound reads. Resetting fd_ after the close keeps
  // the destructor from closing the descriptor twice.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ArchiveFile::readAt(std::uint64_t offset, void* buffer, size_t n) const {
  // offset is compared first, so size_ - offset cannot wrap. With size_ 100 and offset 90, n of 10
  // passes and 11 fails; a test on offset + n could overflow.
  if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
  auto* out = static_cast<char*>(buffer);
  while (n > 0) {
    // pread may deliver less than asked, so pointer, count and offset advance together until n is
    // 0. A return of 0 means the file has shrunk since it was opened and counts as failure.
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool ArchiveFile::readAt(std::uint64_t offset, std::string& bytes, size_t n) const {
  // Checked before the resize too, so a length from a damaged header cannot allocate more than the
  // file holds.
  if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
  bytes.resize(n);
  return readAt(offset, bytes.data(), n);
}

// The complement on entry undoes the one on exit, so a long input can be summed in parts by
// passing the last result as crc; 0 starts afresh.
std::uint32_t crc32Of(std::string_view bytes, std::uint32_t crc) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint16_t crc16Of(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

void setDosTime(ArchiveMember& m, std::uint16_t date, std::uint16_t time) {
  // Both words zero: the writer recorded no date (shown as blanks, not as day zero of 1980).
  if (date == 0 && time == 0) {
    m.dated = false;
    return;
  }
  m.year = 1980 + (date >> 9);
  m.month = (date >> 5) & 0x0F;
  m.day = date & 0x1F;
  m.hour = time >> 11;
  m.minute = (time >> 5) & 0x3F;
  m.second = (time & 0x1F) * 2;
}

void setUnixTime(ArchiveMember& m, std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The cast back catches a value that a narrow time_t cannot hold. Like a failed localtime_r, it
  // leaves all six fields 0 instead of a wrong date.
  if (static_cast<std::int64_t>(t) != seconds || localtime_r(&t, &tm) == nullptr) {
    m.year = m.month = m.day = m.hour = m.minute = m.second = 0;
    return;
  }
  m.year = tm.tm_year + 1900;
  m.month = tm.tm_mon + 1;
  m.day = tm.tm_mday;
  m.hour = tm.tm_hour;
  m.minute = tm.tm_min;
  m.second = tm.tm_sec;
}

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate, and does not check it; utf16leToUtf8
// sees to that. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}


// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8SequenceAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t len = 0;
  std::uint32_t cp = 0;
  // C0 and C1 could only begin overlong forms, and F5 upwards only values above 0x10FFFF, so they
  // are no lead bytes.
  if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
  else return 0;
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode: E0 80 80 has the right shape but
  // decodes to 0, which needs one byte.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

}  // namespace

std::string archiveNameToUtf8(std::string_view bytes) {
  // Not only CP437: the charset chosen for archive names (the run's default until chosen).
  return decodeToUtf8(bytes, archiveNameCharset());
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8SequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Goes on one byte after each bad one, so sound text behind the damage survives. A cut sequence E2
// 82 becomes two U+FFFD.
std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8SequenceAt(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string nameToUtf8(std::string_view bytes) {
  // Names written on a UTF-8 system come as valid UTF-8; others are in the archive-name charset.
  return isValidUtf8(bytes) ? std::string(bytes) : archiveNameToUtf8(bytes);
}

std::string utf16leToUtf8(std::string_view bytes) {
  std::string out;
  const auto* p = bytesOf(bytes);
  const size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    std::uint32_t u = le16(p + 2 * i);
    // A high unit needs a low one behind it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600,
    // and the extra ++i steps over the second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const std::uint32_t low = le16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    appendUtf8(out, u);
  }
  return out;
}

std::string formatArchiveLine(const char* lineFormat, const ArchiveMember& m) {
  char original[32], packed[32];
  std::snprintf(original, sizeof original, "%*llu", kArchiveSizeColumns, static_cast<unsigned long long>(m.originalSize));
  std::snprintf(packed, sizeof packed, "%*llu", kArchiveSizeColumns, static_cast<unsigned long long>(m.packedSize));
  int ratio = 0;
  if (m.originalSize > 0) {
    const unsigned __int128 r = static_cast<unsigned __int128>(m.packedSize) * 100 / m.originalSize;
    ratio = r > INT_MAX ? INT_MAX : static_cast<int>(r);
  }
  // The name as code points, control characters shown as '?'. The format is given a placeholder
  // of one byte per code point, so its width and precision count characters; the surviving run
  // of placeholders is then replaced by that many characters of the name.
  const std::string safe = repairUtf8(m.name);
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < safe.size();) {
    const size_t n = utf8SequenceAt(safe, i);
    chars.push_back(std::string_view(safe).substr(i, n));
    i += n;
  }
  const std::string placeholder(chars.size(), '\x1f');
  const int yy = ((m.year % 100) + 100) % 100;
  std::string line;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int need = std::snprintf(nullptr, 0, lineFormat, original, packed, ratio, m.day, m.month, yy, m.hour,
                                 m.minute, m.second, placeholder.c_str());
  if (need <= 0) return line;
  line.resize(static_cast<size_t>(need) + 1);
  std::snprintf(line.data(), line.size(), lineFormat, original, packed, ratio, m.day, m.month, yy, m.hour, m.minute,
                m.second, placeholder.c_str());
#pragma GCC diagnostic pop
  line.resize(static_cast<size_t>(need));
  if (!m.dated) {
    // No date: the fields behind the ratio are blanks.
    constexpr std::string_view kZeroStamp = "00-00-00  00:00:00";
    const size_t percent = line.find('%');
    const size_t at = percent == std::string::npos ? percent : line.find(kZeroStamp, percent);
    if (at != std::string::npos) line.replace(at, kZeroStamp.size(), std::string(kZeroStamp.size(), ' '));
  }
  const size_t start = line.find('\x1f');
  if (start == std::string::npos) return line;
  size_t end = start;
  while (end < line.size() && line[end] == '\x1f') ++end;
  std::string shown;
  for (size_t k = 0; k < end - start && k < chars.size(); ++k) {
    const auto c = static_cast<unsigned char>(chars[k][0]);
    if (chars[k].size() == 1 && (c < 0x20 || c == 0x7F)) shown += '?';
    else shown.append(chars[k]);
  }
  line.replace(start, end - start, shown);
  return line;
}

int readArchiveMembers(int kind, const std::string& path, std::vector<ArchiveMember>& out,
                       const std::function<void(unsigned)>& progress) {
  out.clear();
  const ArchiveFile file(path);
  if (!file.isOpen()) return kArchiveOpenFailed;
  const ArchiveProgress report = progress ? progress : [](unsigned) {};
  int status = kArchiveReadFault;
  switch (kind) {
    case kArchiveZip: status = readZipDirectory(file, out, report); break;
    case kArchiveArj: status = readArjDirectory(file, out, report); break;
    case kArchiveLha: status = readLhaDirectory(file, out, report); break;
    case kArchiveRar: status = readRarDirectory(file, out, report); break;
    default: break;
  }
  if (status != kArchiveOk && status != kArchiveDamaged) out.clear();
  return status;
}

namespace {

int readIntoList(int kind, List& head, const std::string& path, const char* lineFormat,
                 const std::function<void(unsigned)>& progress) {
  std::vector<ArchiveMember> members;
  const int status = readArchiveMembers(kind, path, members, progress);
  if (status != kArchiveOk && status != kArchiveDamaged) return status;
  head.reserve(head.size() + members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ArchiveMember& m = members[i];
    MLISTADD(head, 0, m.name, formatArchiveLine(lineFormat, m));
    if (m.storedName != m.name) head.back().stored = m.storedName;
    head.back().place = i;
    head.back().link = m.isLink;
  }
  return status;
}

}  // namespace

int FREADZIP(List& head, const std::string& path, const char* lineFormat, const std::function<void(unsigned)>& progress) {
  return readIntoList(kArchiveZip, head, path, lineFormat, progress);
}
int FREADARJ(List& head, const std::string& path, const char* lineFormat, const std::function<void(unsigned)>& progress) {
  return readIntoList(kArchiveArj, head, path, lineFormat, progress);
}
int FREADLHA(List& head, const std::string& path, const char* lineFormat, const std::function<void(unsigned)>& progress) {
  return readIntoList(kArchiveLha, head, path, lineFormat, progress);
}
int FREADRAR(List& head, const std::string& path, const char* lineFormat, const std::function<void(unsigned)>& progress) {
  return readIntoList(kArchiveRar, head, path, lineFormat, progress);
}

}  // namespace toolkit
