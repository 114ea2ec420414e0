#include "fido/jam.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <new>

#include "fido/readers.h"
#include "fido/writers.h"
#include "toolkit/archives/common.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/processors.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace fido::jam {

namespace {

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const std::uint8_t* bytesOf(std::string_view s, std::int64_t at) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + at;
}

std::string baseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

std::string hex8(std::int64_t offset) {
  return toolkit::format("0x%08llX", static_cast<unsigned long long>(offset));
}

// One record of an index: the addressee's CRC and the header's offset (both ffffffff for a
// number without a header).
struct IndexRecord {
  std::uint32_t crc, at;
  bool none() const { return crc == kNoIndex && at == kNoIndex; }
};
// Record i (from 0) of index.
IndexRecord indexRecord(std::string_view index, size_t i) {
  const auto b = static_cast<std::int64_t>(i * kIndexRecordSize);
  return {get32(bytesOf(index, b)), get32(bytesOf(index, b + 4))};
}

// Reads the whole of file into bytes; false when it could not be read whole.
bool readAll(toolkit::File& file, std::int64_t size, std::string& bytes) {
  bytes.resize(static_cast<size_t>(size));
  std::int64_t got = 0;
  while (got < size) {
    const size_t n = file.readAt(got, bytes.data() + got, static_cast<size_t>(size - got));
    if (n == 0) break;
    got += static_cast<std::int64_t>(n);
  }
  bytes.resize(static_cast<size_t>(got));
  return got == size;
}

}  // namespace

void Unmap::operator()(const char* p) const {
  if (p != nullptr) ::munmap(const_cast<char*>(p), size);
}

BaseHeader decodeBaseHeader(const std::uint8_t* b) {
  return {get32(b), get32(b + 4), get32(b + 8), get32(b + 12), get32(b + 16), get32(b + 20)};
}

void encodeBaseHeader(const BaseHeader& h, std::uint8_t* b) {
  put32(b, h.signature);
  put32(b + 4, h.dateCreated);
  put32(b + 8, h.modCounter);
  put32(b + 12, h.activeMsgs);
  put32(b + 16, h.passwordCrc);
  put32(b + 20, h.baseMsgNum);
}

FixedHeader decodeFixedHeader(const std::uint8_t* b) {
  FixedHeader h;
  if constexpr (std::endian::native == std::endian::little && sizeof(FixedHeader) == kFixedHeaderSize) {
    std::memcpy(&h, b, kFixedHeaderSize);  // the record's own layout: a header per message is decoded
    return h;
  }
  h.signature = get32(b);
  h.revision = get16(b + 4);
  h.reservedWord = get16(b + 6);
  std::uint32_t* fields[] = {&h.subfieldLen,   &h.timesRead,     &h.msgidCrc,   &h.replyCrc,   &h.replyTo,
                             &h.reply1st,      &h.replyNext,     &h.dateWritten, &h.dateReceived,
                             &h.dateProcessed, &h.messageNumber, &h.attribute,  &h.attribute2, &h.offset,
                             &h.txtLen,        &h.passwordCrc,   &h.cost};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = get32(b + 8 + 4 * i);
  return h;
}

void encodeFixedHeader(const FixedHeader& h, std::uint8_t* b) {
  put32(b, h.signature);
  put16(b + 4, h.revision);
  put16(b + 6, h.reservedWord);
  const std::uint32_t fields[] = {h.subfieldLen,   h.timesRead,     h.msgidCrc,  h.replyCrc,   h.replyTo,
                                  h.reply1st,      h.replyNext,     h.dateWritten, h.dateReceived,
                                  h.dateProcessed, h.messageNumber, h.attribute, h.attribute2, h.offset,
                                  h.txtLen,        h.passwordCrc,   h.cost};
  for (size_t i = 0; i < std::size(fields); ++i) put32(b + 8 + 4 * i, fields[i]);
}

namespace {

// JAM bits and the attribute word's bits that mean the same.
constexpr std::pair<std::uint32_t, std::uint16_t> kSameBits[] = {
    {kPrivate, 0x0001},     {kCrash, 0x0002},  {kRead, 0x0004},  {kSent, 0x0008},
    {kFileAttach, 0x0010},  {kInTransit, 0x0020}, {kOrphan, 0x0040}, {kKillSent, 0x0080},
    {kLocal, 0x0100},       {kHold, 0x0200},   {kFileRequest, 0x0800}, {kReceiptReq, 0x1000},
};
// Labels of the JAM bits the attribute word has no bit for.
constexpr std::pair<std::uint32_t, const char*> kOwnLabels[] = {
    {kArchiveSent, "A/S"}, {kImmediate, "Imm"},    {kDirect, "Dir"},       {kGate, "Gate"},
    {kTruncFile, "Trunc"}, {kKillFile, "KFS"},     {kConfirmReq, "Cfm"},   {kEncrypt, "Enc"},
    {kCompress, "Cmp"},    {kEscaped, "Esc"},      {kForcePickup, "FPU"},  {kTypeLocal, "TLoc"},
    {kTypeEcho, "Echo"},   {kTypeNet, "Net"},      {kNoDisplay, "NoDisp"}, {kLocked, "Locked"},
    {kDeleted, "Deleted"},
};

}  // namespace

std::uint16_t fidoAttributes(std::uint32_t jam) {
  std::uint16_t word = 0;
  for (const auto& [bit, fido] : kSameBits)
    if (jam & bit) word = static_cast<std::uint16_t>(word | fido);
  return word;
}

std::string attributeLabels(std::uint32_t jam) {
  std::string out;
  const std::uint16_t word = fidoAttributes(jam);
  for (size_t bit = 0; bit < 16; ++bit) {
    if (!(word & (1u << bit))) continue;
    if (!out.empty()) out += ' ';
    out += kAttributeShort[bit];
  }
  for (const auto& [bit, label] : kOwnLabels) {
    if (!(jam & bit)) continue;
    if (!out.empty()) out += ' ';
    out += label;
  }
  return out;
}

void extraAttributeLabels(std::uint32_t jam, std::string& out) {
  out.clear();
  for (const auto& [bit, label] : kOwnLabels) {
    if (!(jam & bit)) continue;
    if (!out.empty()) out += ' ';
    out += label;
  }
}

std::uint32_t lowerCrc32(std::string_view text) {
  // The format's CRC-32 is the usual one without its final inversion.
  return ~toolkit::crc32Of(toolkit::toLowerAscii(text));
}

bool basePaths(const std::string& path, Paths& paths) {
  std::string jhr = toolkit::jamHeaderFile(path);
  const std::string lower = toolkit::toLowerAscii(path);
  const auto hasExt = [&lower](const char* ext) {
    return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0;
  };
  const bool named = hasExt(".jhr") || hasExt(".jdt") || hasExt(".jdx") || hasExt(".jlr");
  if (jhr.empty()) {
    // A file of a base whose header file is missing or no base: still a base, so that opening it
    // says which file is wrong.
    if (!named) return false;
    const bool upper = path[path.size() - 3] >= 'A' && path[path.size() - 3] <= 'Z';
    jhr = path.substr(0, path.size() - 4) + (upper ? ".JHR" : ".jhr");
  }
  const bool upper = jhr[jhr.size() - 3] == 'J';
  paths.name = jhr.substr(0, jhr.size() - 4);
  paths.jhr = jhr;
  paths.jdt = paths.name + (upper ? ".JDT" : ".jdt");
  paths.jdx = paths.name + (upper ? ".JDX" : ".jdx");
  paths.jlr = paths.name + (upper ? ".JLR" : ".jlr");
  return true;
}

bool isBase(const std::string& path) {
  Paths paths;
  return basePaths(path, paths);
}

class BlockReader {
 public:
  BlockReader(toolkit::File& file, std::int64_t size) : file_(file), size_(size) {}
  // The bytes [at, at + n) as far as the file holds them, valid until the next call. Asked for
  // in ascending order, each byte is read once; a request behind the block reads from there.
  std::string_view get(std::int64_t at, std::uint64_t n) {
    const auto want = static_cast<size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(std::max<std::int64_t>(0, size_ - at))));
    const std::int64_t held = start_ + static_cast<std::int64_t>(length_);
    if (at >= start_ && at + static_cast<std::int64_t>(want) <= held)
      return {buffer_.get() + (at - start_), want};
    // What the block already holds from at on moves to its front; the rest is read behind it.
    const size_t keep = at >= start_ && at < held ? static_cast<size_t>(held - at) : 0;
    const size_t room = std::max(kBlock, want);
    if (capacity_ < room) {
      std::unique_ptr<char[]> bigger(new char[room]);  // a header larger than a block: rare
      if (keep > 0) std::memcpy(bigger.get(), buffer_.get() + (at - start_), keep);
      buffer_ = std::move(bigger);
      capacity_ = room;
    } else if (keep > 0) {
      std::memmove(buffer_.get(), buffer_.get() + (at - start_), keep);
    }
    start_ = at;
    length_ = keep;
    auto toRead = static_cast<size_t>(std::clamp<std::int64_t>(size_ - at - static_cast<std::int64_t>(keep), 0,
                                                               static_cast<std::int64_t>(room - keep)));
    while (toRead > 0) {
      const size_t got = file_.readAt(start_ + static_cast<std::int64_t>(length_), buffer_.get() + length_, toRead);
      if (got == 0) {
        failed_ = true;  // cut short since it was opened, or unreadable
        break;
      }
      length_ += got;
      toRead -= got;
    }
    return {buffer_.get(), std::min(want, length_)};
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kBlock = size_t{256} << 10;
  toolkit::File& file_;
  const std::int64_t size_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  std::int64_t start_ = 0;
  size_t length_ = 0;
  bool failed_ = false;
};

namespace {

// Reads the whole .jhr into base.headers. 0, 8 or 30 after its report.
int readHeaders(Base& base) {
  // Read into pages of its own, not mapped from the file: a .jhr cut short by another program
  // while it is mapped would end this one with SIGBUS. Large pages where the system gives them:
  // a fault per 4 KiB would cost more than the reading.
  const auto length = static_cast<size_t>(std::max<std::int64_t>(base.jhrSize, 1));
  void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    reportError("Not enough memory.");
    return toolkit::kNoMemory;
  }
  (void)::madvise(m, length, MADV_HUGEPAGE);
  char* const buffer = static_cast<char*>(m);
  base.headerBytes = std::unique_ptr<const char, Unmap>(buffer, Unmap{length});
  std::int64_t got = 0;
  while (got < base.jhrSize) {
    const size_t n = base.jhr.readAt(got, buffer + got, static_cast<size_t>(base.jhrSize - got));
    if (n == 0) break;
    got += static_cast<std::int64_t>(n);
  }
  base.headers = std::string_view(buffer, static_cast<size_t>(got));
  if (got != base.jhrSize) {
    const int error = errno != 0 ? errno : EIO;
    reportError("%s\n%s", toolkit::Status::readErrorText(shortPath(base.paths.jhr)).c_str(),
                toolkit::errorText(error).c_str());
    return toolkit::kReadFault;
  }
  return toolkit::kOk;
}

// openBase; whole: the .jhr is read into memory (base.headers), else only its base header.
int openFiles(const std::string& path, Base& base, Access access, bool whole) {
  if (!basePaths(path, base.paths)) {
    reportError("File '%s' is't a JAM base", shortPath(path).c_str());
    return toolkit::kBadFormat;
  }
  const Paths& p = base.paths;
  const auto cannot = [](const std::string& file, int error) {
    reportError("%s", withCause("Can't open file '%s'", file, error).c_str());
    return toolkit::kOpenFailed;
  };
  base.jhr = toolkit::File::open(p.jhr, access == Access::Repair ? toolkit::OpenMode::ReadWrite
                                                                 : toolkit::OpenMode::Read);
  if (!base.jhr.isOpen()) return cannot(p.jhr, errno);
  if (access == Access::Repair) {
    // One fcntl lock of the whole .jhr: the program's own lock, and it covers the first byte,
    // which JAM's own convention locks before a write.
    if (!base.jhr.lockWrite()) {
      reportError("%s\nIt is open in another program.",
                  toolkit::Status::openErrorText(shortPath(p.jhr)).c_str());
      return toolkit::kOpenFailed;
    }
    base.locked = true;
  }
  if (access == Access::Read) {
    // Another program writing the base holds a lock of the .jhr (JAM's convention: its first
    // byte): the base is then only shown, and the top line says why.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(base.jhr.descriptor(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
      base.heldElsewhere = true;
      base.notes.push_back("open in another program");
    }
  }
  base.jdt = toolkit::File::open(p.jdt, toolkit::OpenMode::Read);
  if (!base.jdt.isOpen()) return cannot(p.jdt, errno);
  base.identity = base.jhr.identity();
  base.jhrSize = base.jhr.size();
  base.jdtSize = base.jdt.size();
  std::uint8_t baseHeader[kBaseHeaderSize];
  if (!whole) {
    // The headers are read as they are needed.
    if (base.jhrSize < static_cast<std::int64_t>(kBaseHeaderSize) ||
        base.jhr.readAt(0, baseHeader, sizeof baseHeader) != sizeof baseHeader || get32(baseHeader) != kSignature) {
      reportError("File '%s' is't a JAM base", shortPath(p.jhr).c_str());
      return toolkit::kBadFormat;
    }
  } else {
    if (const int rc = readHeaders(base); rc != toolkit::kOk) return rc;
    if (base.headers.size() < kBaseHeaderSize || get32(bytesOf(base.headers, 0)) != kSignature) {
      reportError("File '%s' is't a JAM base", shortPath(p.jhr).c_str());
      return toolkit::kBadFormat;
    }
    std::memcpy(baseHeader, base.headers.data(), sizeof baseHeader);
  }
  base.header = decodeBaseHeader(baseHeader);
  base.jdx = toolkit::File::open(p.jdx, toolkit::OpenMode::Read);
  base.hasIndex = base.jdx.isOpen();
  if (!base.hasIndex) base.notes.push_back("no index file " + baseName(p.jdx));
  base.hasLastRead = toolkit::fileExists(p.jlr);
  if (!base.hasLastRead) base.notes.push_back("no last-read file " + baseName(p.jlr));
  return toolkit::kOk;
}

}  // namespace

int openBase(const std::string& path, Base& base, Access access) {
  return openFiles(path, base, access, false);
}

namespace {

// Whether a whole fixed header lies at at and its subfields within the file.
bool headerFits(const Base& base, std::int64_t at) {
  const auto size = static_cast<std::int64_t>(base.headers.size());
  if (at < static_cast<std::int64_t>(kBaseHeaderSize) || at + static_cast<std::int64_t>(kFixedHeaderSize) > size)
    return false;
  return get32(bytesOf(base.headers, at)) == kSignature;
}

std::int64_t headerEnd(const Message& m) {
  return m.at + static_cast<std::int64_t>(kFixedHeaderSize) + m.header.subfieldLen;
}

// The header record of m (fixed header and subfields) as far as the .jhr in memory holds it.
std::string_view recordOf(const Base& base, const Message& m) {
  return base.headers.substr(static_cast<size_t>(m.at),
                             static_cast<size_t>(kFixedHeaderSize) + m.header.subfieldLen);
}

// Reads the header whose record (from its fixed header, as far as the file holds it) lies at at
// into m and checks it; damages go to damages.
void takeHeader(const Base& base, std::string_view record, std::int64_t at, Message& m,
                std::vector<Damage>& damages) {
  m.at = at;
  m.header = decodeFixedHeader(reinterpret_cast<const std::uint8_t*>(record.data()));
  const auto start = static_cast<std::int64_t>(kFixedHeaderSize);
  std::int64_t end = start + m.header.subfieldLen;
  if (end > static_cast<std::int64_t>(record.size())) {
    damages.push_back({base.paths.jhr, at + 8,
                       toolkit::format("subfields of %u bytes run past the end of the file", m.header.subfieldLen)});
    m.damaged = true;
    end = static_cast<std::int64_t>(record.size());
  }
  for (std::int64_t p = start; p < end;) {
    if (p + static_cast<std::int64_t>(kSubfieldHeaderSize) > end ||
        p + static_cast<std::int64_t>(kSubfieldHeaderSize) + get32(bytesOf(record, p + 4)) > end) {
      if (!m.damaged)
        damages.push_back({base.paths.jhr, at + p, "a subfield runs past the end of its header"});
      m.damaged = true;
      break;
    }
    p += static_cast<std::int64_t>(kSubfieldHeaderSize) + get32(bytesOf(record, p + 4));
  }
  if (!m.deleted() && m.header.txtLen > 0 &&
      static_cast<std::int64_t>(m.header.offset) + m.header.txtLen > base.jdtSize)
    damages.push_back({base.paths.jhr, at + 64,
                       toolkit::format("text at %s of %u bytes lies beyond the end of %s",
                                       hex8(m.header.offset).c_str(), m.header.txtLen,
                                       baseName(base.paths.jdt).c_str())});
}

void takeHeader(const Base& base, std::int64_t at, Message& m, std::vector<Damage>& damages) {
  const std::uint32_t length = get32(bytesOf(base.headers, at + 8));
  takeHeader(base, base.headers.substr(static_cast<size_t>(at), kFixedHeaderSize + length), at, m, damages);
}

// Calls f(loId, data) for each whole subfield of a header record, in their order, without
// copying them.
template <typename F>
void eachSubfield(std::string_view record, F&& f) {
  if (record.size() < kFixedHeaderSize) return;
  const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(kFixedHeaderSize) + get32(bytesOf(record, 8)),
                                          static_cast<std::int64_t>(record.size()));
  for (auto p = static_cast<std::int64_t>(kFixedHeaderSize); p + static_cast<std::int64_t>(kSubfieldHeaderSize) <= end;) {
    const std::uint8_t* b = bytesOf(record, p);
    const std::uint32_t length = get32(b + 4);
    const std::int64_t data = p + static_cast<std::int64_t>(kSubfieldHeaderSize);
    if (data + length > end) break;
    f(get16(b), record.substr(static_cast<size_t>(data), length));
    p = data + length;
  }
}

template <typename F>
void eachSubfield(const Base& base, const Message& m, F&& f) {
  eachSubfield(recordOf(base, m), std::forward<F>(f));
}

}  // namespace


namespace {

// scanBase over the .jhr in memory.
int scanWhole(Base& base, Scan& scan, bool salvage) {
  try {
    scan.messages.reserve(base.hasIndex ? static_cast<size_t>(base.jdx.size() / kIndexRecordSize) : 0);
    // The header offsets taken so far. They mostly come in ascending order (the index of a base
    // that is only appended to), where a binary search tells a second claim; a set once they do not.
    std::vector<std::int64_t> taken;
    std::unordered_set<std::int64_t> takenSet;
    bool ascending = true;
    const auto isTaken = [&](std::int64_t at) {
      if (!ascending) return takenSet.count(at) != 0;
      return !taken.empty() && at <= taken.back() && std::binary_search(taken.begin(), taken.end(), at);
    };
    const auto add = [&](std::int64_t at, std::uint32_t number, bool salvaged) {
      Message m;
      takeHeader(base, at, m, scan.damages);
      m.number = number != 0 ? number : m.header.messageNumber;
      m.salvaged = salvaged;
      if (ascending && !taken.empty() && at < taken.back()) {
        ascending = false;
        takenSet.insert(taken.begin(), taken.end());
      }
      taken.push_back(at);
      if (!ascending) takenSet.insert(at);
      scan.messages.push_back(std::move(m));
    };
    // The walk from the first header, one behind the other, to the end or a damage.
    std::vector<std::int64_t> walked;
    std::int64_t walkStop = -1;  // where the walk found no header
    {
      std::int64_t at = kBaseHeaderSize;
      const auto size = static_cast<std::int64_t>(base.headers.size());
      while (at < size) {
        if (!headerFits(base, at)) {
          walkStop = at;
          scan.damages.push_back({base.paths.jhr, at,
                                  at + static_cast<std::int64_t>(kFixedHeaderSize) > size
                                      ? std::string("a message header is cut short by the end of the file")
                                      : std::string("no header signature \"JAM\" where a header should start")});
          break;
        }
        walked.push_back(at);
        at += static_cast<std::int64_t>(kFixedHeaderSize) + get32(bytesOf(base.headers, at + 8));
      }
    }
    if (base.hasIndex) {
      std::string index;
      if (!readAll(base.jdx, base.jdx.size(), index))
        scan.damages.push_back({base.paths.jdx, static_cast<std::int64_t>(index.size()), "the file cannot be read whole"});
      if (index.size() % kIndexRecordSize != 0)
        scan.damages.push_back({base.paths.jdx, static_cast<std::int64_t>(index.size() / kIndexRecordSize * kIndexRecordSize),
                                "the index ends inside a record"});
      for (size_t i = 0; i + kIndexRecordSize <= index.size(); i += kIndexRecordSize) {
        // The addressee's CRC is not checked: tossers in use compute it in ways of their own.
        const IndexRecord record = indexRecord(index, i / kIndexRecordSize);
        const std::uint32_t at = record.at;
        const auto number = static_cast<std::uint32_t>(base.header.baseMsgNum + i / kIndexRecordSize);
        const auto where = static_cast<std::int64_t>(i);
        if (record.none()) continue;  // no header for this number
        if (!headerFits(base, at)) {
          scan.damages.push_back({base.paths.jdx, where,
                                  toolkit::format("index entry of message %u points to %s, where no header is",
                                                  number, hex8(at).c_str())});
          continue;
        }
        if (isTaken(at)) {
          scan.damages.push_back({base.paths.jdx, where,
                                  toolkit::format("index entry of message %u points to the header of another", number)});
          continue;
        }
        add(at, number, false);
        const Message& m = scan.messages.back();
        if (m.header.messageNumber != number)
          scan.damages.push_back({base.paths.jdx, where,
                                  toolkit::format("index entry of message %u points to the header of message %u",
                                                  number, m.header.messageNumber)});
      }
      for (const std::int64_t at : walked) {
        if (isTaken(at)) continue;
        add(at, 0, false);
        if (!scan.messages.back().deleted())
          scan.damages.push_back({base.paths.jhr, at,
                                  toolkit::format("message %u is not in the index",
                                                  scan.messages.back().header.messageNumber)});
      }
    } else {
      for (const std::int64_t at : walked) add(at, 0, false);
    }
    if (salvage && walkStop >= 0) {
      // Headers by their signature behind the damage, outside the headers known.
      std::vector<std::pair<std::int64_t, std::int64_t>> known;
      for (const Message& m : scan.messages) known.emplace_back(m.at, headerEnd(m));
      std::sort(known.begin(), known.end());
      const std::string_view all(base.headers);
      std::int64_t at = walkStop;
      for (;;) {
        const size_t found = all.find(std::string_view("JAM\0", 4), static_cast<size_t>(at));
        if (found == std::string_view::npos) break;
        at = static_cast<std::int64_t>(found);
        const auto inside = std::upper_bound(known.begin(), known.end(), std::make_pair(at, INT64_MAX));
        if (inside != known.begin() && std::prev(inside)->second > at) {
          at = std::max(at + 1, std::prev(inside)->first == at ? std::prev(inside)->second : at + 1);
          continue;
        }
        const auto size = static_cast<std::int64_t>(base.headers.size());
        if (headerFits(base, at) && get16(bytesOf(base.headers, at + 4)) == 1 &&
            at + static_cast<std::int64_t>(kFixedHeaderSize) + get32(bytesOf(base.headers, at + 8)) <= size) {
          add(at, 0, true);
          ++scan.salvaged;
          known.emplace_back(at, headerEnd(scan.messages.back()));
          std::sort(known.begin(), known.end());
          at = headerEnd(scan.messages.back());
        } else {
          ++at;
        }
      }
    }
    const auto before = [](const Message& a, const Message& b) {
      if (a.salvaged != b.salvaged) return !a.salvaged;
      return a.number < b.number;
    };
    if (!std::is_sorted(scan.messages.begin(), scan.messages.end(), before))
      std::stable_sort(scan.messages.begin(), scan.messages.end(), before);
    std::uint32_t active = 0;
    for (const Message& m : scan.messages)
      if (!m.deleted()) ++active;
    if (walkStop < 0 && active != base.header.activeMsgs)
      scan.damages.push_back({base.paths.jhr, 12,
                              toolkit::format("the base header counts %u active messages, the headers %u",
                                              base.header.activeMsgs, active)});
  } catch (const std::bad_alloc&) {
    return toolkit::kNoMemory;
  }
  return toolkit::kOk;
}

}  // namespace

namespace {

// What the entries of one reading keep from message to message: a base's messages mostly come
// day by day and name the same charset. Each reading (a worker thread's too) holds its own.
struct EntryCaches {
  std::int64_t lastDays = -1;
  char lastDay[9];
  std::string chrs, codepage;
  toolkit::CharsetId charset = toolkit::kDefaultCharset;
  bool charsetKnown = false;
};

// The list's date form of a Unix date, in 19 characters at out.
void putFidoDate(std::uint32_t unixDate, char* out, EntryCaches& caches) {
  // Days to the civil date without the C library's zone machinery: the number is shown as it
  // stands, and a listing formats one date per message.
  const std::int64_t days = unixDate / 86400, second = unixDate % 86400;
  const auto two = [out](int at, int v) {
    out[at] = static_cast<char>('0' + v / 10);
    out[at + 1] = static_cast<char>('0' + v % 10);
  };
  const auto time = [&] {
    out[9] = out[10] = ' ';
    two(11, static_cast<int>(second / 3600));
    out[13] = ':';
    two(14, static_cast<int>(second / 60 % 60));
    out[16] = ':';
    two(17, static_cast<int>(second % 60));
  };
  // The last day's part is kept.
  if (days == caches.lastDays) {
    std::memcpy(out, caches.lastDay, sizeof caches.lastDay);
    time();
    return;
  }
  const std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);  // 1..12
  const auto year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  two(0, day);
  out[2] = ' ';
  std::memcpy(out + 3, kMonthNames[static_cast<size_t>(month - 1)], 3);
  out[6] = ' ';
  two(7, year % 100);
  std::memcpy(caches.lastDay, out, sizeof caches.lastDay);
  caches.lastDays = days;
  time();
}

// The charset of a message's CHRS / CODEPAGE values; the last answer is kept.
toolkit::CharsetId charsetOf(std::string_view chrs, std::string_view codepage, EntryCaches& caches) {
  if (caches.charsetKnown && chrs == caches.chrs && codepage == caches.codepage) return caches.charset;
  caches.chrs = chrs;
  caches.codepage = codepage;
  caches.charset = toolkit::charsetFromKludge(trimmed(chrs), trimmed(codepage));
  caches.charsetKnown = true;
  return caches.charset;
}

// The list entry of the message m, whose header record is record (the texts placed in arena).
void fillEntry(MessageEntry& e, toolkit::TextArena& arena, std::string_view record, const Message& m,
               std::string_view area, EntryCaches& caches) {
  std::string_view chrs, codepage;
  eachSubfield(record, [&](std::uint16_t id, std::string_view v) {
    switch (id) {
      case kSenderName: e.fromName.place(arena, v); break;
      case kReceiverName: e.toName.place(arena, v); break;
      case kSubject: e.subject.place(arena, v); break;
      case kOAddress: if (e.orig.zone == 0 && e.orig.net == 0) (void)toolkit::FIDOSTR2ADDR(v, e.orig); break;
      case kDAddress: if (e.dest.zone == 0 && e.dest.net == 0) (void)toolkit::FIDOSTR2ADDR(v, e.dest); break;
      case kFtsKludge:
        if (v.substr(0, 5) == "CHRS:") chrs = v.substr(5);
        else if (v.substr(0, 8) == "CHARSET:") chrs = v.substr(8);
        else if (v.substr(0, 9) == "CODEPAGE:") codepage = v.substr(9);
        break;
      default: break;
    }
  });
  if (!chrs.empty() || !codepage.empty()) e.charset = charsetOf(chrs, codepage, caches);
  char date[19];
  putFidoDate(m.header.dateWritten, date, caches);
  e.dateTime.place(arena, std::string_view(date, sizeof date));
  e.area.place(arena, area);
  e.hasArea = true;
  e.attributes = fidoAttributes(m.header.attribute);
  e.extraAttributes = m.header.attribute;
  e.size = static_cast<std::int32_t>(std::min<std::uint32_t>(m.header.txtLen, INT32_MAX));
  e.messageNumber = static_cast<std::int32_t>(m.number);
  e.bodyOffset = m.at;
  e.salvagedAt = m.salvaged ? m.at : -1;
}

}  // namespace

std::string fidoDate(std::uint32_t unixDate) {
  char out[19];
  EntryCaches none;
  putFidoDate(unixDate, out, none);
  return std::string(out, sizeof out);
}

void addEntries(MessageListState& list, Base& base, const Scan& scan) {
  const std::string area = baseName(base.paths.name);
  BlockReader records(base.jhr, base.jhrSize);  // where the .jhr is not in memory
  EntryCaches caches;
  for (size_t i = 0; i < scan.messages.size(); ++i) {
    const Message& m = scan.messages[i];
    if (m.deleted()) continue;
    MessageEntry& e = list.addEntry();
    fillEntry(e, list.texts,
              base.headerBytes ? recordOf(base, m)
                               : records.get(m.at, kFixedHeaderSize + std::uint64_t{m.header.subfieldLen}),
              m, area, caches);
    e.textOffset = static_cast<std::int64_t>(i);
  }
}

namespace {

void reportDamage(const Damage& d) {
  reportError("Error structure in '%s'\n%s, offset: %s", shortPath(d.file).c_str(), d.what.c_str(),
              hex8(d.offset).c_str());
}

}  // namespace

void reportDamages(const Scan& scan, std::size_t told) {
  const std::size_t shown = std::min(told, scan.damages.size());
  for (std::size_t i = 0; i < shown; ++i) reportDamage(scan.damages[i]);
  if (shown < scan.damages.size())
    reportError("Error structure in '%s'\n%zu more damages: --list shows them all, a repair mends them",
                shortPath(scan.damages[shown].file).c_str(), scan.damages.size() - shown);
}


namespace {

void controlLine(std::string& out, std::string_view prefix, std::string_view data) {
  out += '\x01';
  out += prefix;
  out += data;
  out += '\r';
}

}  // namespace

namespace {

// The text of m as a packet carries it (what messageText says), from its header record;
// read(offset, length, into) reads bytes of the .jdt and gives how many it read.
template <typename Read>
bool buildText(std::string_view record, const Message& m, std::int64_t jdtSize, Read&& read, std::string& text) {
  text.clear();
  const auto each = [record](std::uint16_t wanted, auto&& f) {
    eachSubfield(record, [&](std::uint16_t id, std::string_view d) {
      if (id == wanted) f(d);
    });
  };
  each(kMsgId, [&](std::string_view d) { controlLine(text, "MSGID: ", d); });
  each(kReplyId, [&](std::string_view d) { controlLine(text, "REPLY: ", d); });
  each(kPid, [&](std::string_view d) { controlLine(text, "PID: ", d); });
  const auto isVia = [](std::string_view d) { return d.substr(0, 4) == "Via " || d.substr(0, 4) == "Via:"; };
  bool tail = false;  // whatever follows the text in a packet: SEEN-BY, PATH, Via
  eachSubfield(record, [&](std::uint16_t id, std::string_view d) {
    switch (id) {
      case kFtsKludge:
        if (isVia(d))
          tail = true;
        else
          controlLine(text, "", d);
        break;
      case kFlags: controlLine(text, "FLAGS ", d); break;
      case kTzUtcInfo: controlLine(text, "TZUTC: ", d); break;
      case kEnclosedFile: controlLine(text, "ENCLOSEDFILE: ", d); break;
      case kEnclosedFileAlias: controlLine(text, "ENCLOSEDFILEWALIAS: ", d); break;
      case kEnclosedFreq: controlLine(text, "ENCLOSEDFREQ: ", d); break;
      case kEnclosedFileWildcard: controlLine(text, "ENCLOSEDFILEWCARD: ", d); break;
      case kEnclosedIndirectFile: controlLine(text, "ENCLOSEDINDIRECTFILE: ", d); break;
      case kSeenBy2D:
      case kPath2D:
      case kTrace: tail = true; break;
      default: break;
    }
  });
  bool whole = true;
  if (!m.deleted() || m.header.txtLen > 0) {
    const std::int64_t available = std::max<std::int64_t>(0, jdtSize - m.header.offset);
    const auto want = static_cast<size_t>(std::min<std::int64_t>(m.header.txtLen, available));
    const size_t at = text.size();
    text.resize(at + want);
    const size_t got = want > 0 ? read(m.header.offset, want, text.data() + at) : 0;
    text.resize(at + got);
    whole = got == m.header.txtLen;
  }
  if (tail && !text.empty() && text.back() != '\r' && text.back() != '\n') text += '\r';
  each(kSeenBy2D, [&](std::string_view d) {
    text += "SEEN-BY: ";
    text += d;
    text += '\r';
  });
  each(kPath2D, [&](std::string_view d) { controlLine(text, "PATH: ", d); });
  each(kFtsKludge, [&](std::string_view d) {
    if (isVia(d)) controlLine(text, "", d);
  });
  each(kTrace, [&](std::string_view d) { controlLine(text, "Via ", d); });
  return whole;
}

}  // namespace

namespace {

// Whether a header record read again from the file is still m's header as it was read.
bool sameHeader(std::string_view record, const Message& m) {
  return record.size() >= kFixedHeaderSize && get32(bytesOf(record, 0)) == kSignature &&
         get32(bytesOf(record, 8)) == m.header.subfieldLen;
}

// The header record of m: from the .jhr in memory, else read again from the file into the base's
// buffer. false when the file no longer holds it as it was read (another program changed it).
bool recordFor(Base& base, const Message& m, std::string_view& record) {
  if (base.headerBytes) {
    record = recordOf(base, m);
    return true;
  }
  const auto want = static_cast<size_t>(std::clamp<std::int64_t>(base.jhrSize - m.at, 0,
                                                                  headerEnd(m) - m.at));
  base.recordBuffer.resize(want);
  const size_t got = want > 0 ? base.jhr.readAt(m.at, base.recordBuffer.data(), want) : 0;
  record = std::string_view(base.recordBuffer.data(), got);
  return got == want && sameHeader(record, m);
}

}  // namespace

std::vector<Subfield> subfields(Base& base, const Message& m) {
  std::vector<Subfield> out;
  std::string_view record;
  if (!recordFor(base, m, record)) return out;
  eachSubfield(record, [&out](std::uint16_t id, std::string_view data) { out.push_back({id, 0, std::string(data)}); });
  return out;
}

bool messageText(Base& base, const Message& m, std::string& text) {
  std::string_view record;
  const bool same = recordFor(base, m, record);
  if (!same) record = {};
  const bool whole = buildText(record, m, base.jdtSize,
                               [&base](std::int64_t at, size_t n, char* into) { return base.jdt.readAt(at, into, n); },
                               text);
  return whole && same;
}


namespace {

// buildText's reading of the .jdt through a block reader.
auto readingFrom(BlockReader& texts) {
  return [&texts](std::int64_t at, size_t n, char* into) {
    const std::string_view bytes = texts.get(at, n);
    std::memcpy(into, bytes.data(), bytes.size());
    return bytes.size();
  };
}

}  // namespace

bool StreamedMessage::text(std::string& out) const {
  return buildText(record, message, base.jdtSize, readingFrom(texts), out);
}

namespace {

// What streamBase hands on: one entry and one text arena, used again for every message.
class Handing {
 public:
  Handing(Base& base, const StreamVisit& visit)
      : base_(base), visit_(visit), area_(baseName(base.paths.name)), texts_(base.jdt, base.jdtSize) {}
  // false once visit wants no more.
  bool hand(std::string_view record, const Message& m) {
    if (stopped_) return false;
    if (m.deleted()) return true;
    entry_ = MessageEntry{};
    arena_.rewind();
    fillEntry(entry_, arena_, record, m, area_, caches_);
    entry_.textOffset = -1;
    stopped_ = !visit_(StreamedMessage{entry_, base_, m, record, texts_});
    return !stopped_;
  }

 private:
  Base& base_;
  const StreamVisit& visit_;
  const std::string area_;
  EntryCaches caches_;
  BlockReader texts_;
  MessageEntry entry_;
  toolkit::TextArena arena_;
  bool stopped_ = false;
};

// A header found by the walk that the index has not: it is handed on in its number's place.
struct Unindexed {
  Message message;
  std::string record;
};

}  // namespace

namespace {

constexpr int kNotStreamed = -1;

// The walk from header to header and the index in step, over runs of index records: what
// scanBase finds, for a base whose index runs in ascending order of its headers, with each
// header handed to sink(record, m) in the order of the list (deleted ones too). strict (for a
// run on a worker thread): the run ends at the first thing that is not as in a healthy base
// (a damage, a header missing from the index, a walk that does not meet the next run's first
// header), and irregular() says so; the deleted headers missing from the index are not handed.
template <typename Sink>
class HeaderStream {
 public:
  HeaderStream(Base& base, std::string_view index, Sink& sink, bool strict, BlockReader& headers)
      : base_(base), index_(index), sink_(sink), strict_(strict), headers_(headers) {}

  // Where the walk goes on from, and the number handed last (a run that starts where another
  // ended).
  void resume(std::int64_t walk, std::uint32_t handedNumber, std::uint32_t active) {
    walk_ = walk;
    walking_ = true;
    handedNumber_ = handedNumber;
    active_ = active;
    irregular_ = false;
  }
  // The index records from from to to (offsets in the index), then the walk up to limit (the
  // next run's first header, or the end of the .jhr).
  void run(size_t from, size_t to, std::int64_t limit) {
    to = std::min(to, index_.size());
    for (size_t i = from; i + kIndexRecordSize <= to && !stopped_ && !irregular_; i += kIndexRecordSize) {
      const IndexRecord indexed = indexRecord(index_, i / kIndexRecordSize);
      const std::uint32_t at = indexed.at;
      const auto number = static_cast<std::uint32_t>(base_.header.baseMsgNum + i / kIndexRecordSize);
      const auto where = static_cast<std::int64_t>(i);
      if (indexed.none()) continue;
      walkTo(at);
      if (!fits(at)) {
        entries.push_back({base_.paths.jdx, where,
                           toolkit::format("index entry of message %u points to %s, where no header is", number,
                                           hex8(at).c_str())});
        irregular_ = strict_;
        continue;
      }
      const std::string_view record = recordAt(at);
      Message m;
      takeHeader(base_, record, at, m, entries);
      m.number = number;
      if (m.header.messageNumber != number)
        entries.push_back({base_.paths.jdx, where,
                           toolkit::format("index entry of message %u points to the header of message %u", number,
                                           m.header.messageNumber)});
      if (strict_ && (!entries.empty() || !walking_ || walk_ != at)) {
        irregular_ = true;
        break;
      }
      if (walking_ && walk_ == at) walk_ = headerEnd(m);
      if (!m.deleted()) ++active_;
      handWaiting(number);
      hand(record, m);
      handedNumber_ = number;
    }
    walkTo(limit);
    if (strict_ && (walk_ != limit || !walking_ || headers_.failed())) irregular_ = true;
  }
  // After the last run: the headers still waiting, a read that failed, the active count.
  int finish() {
    handWaiting(std::uint64_t{UINT32_MAX} + 1);
    if (headers_.failed()) {
      reportError("%s\n%s", toolkit::Status::readErrorText(shortPath(base_.paths.jhr)).c_str(),
                  toolkit::errorText(errno != 0 ? errno : EIO).c_str());
      return toolkit::kReadFault;
    }
    if (walking_ && active_ != base_.header.activeMsgs)
      missing.push_back({base_.paths.jhr, 12,
                         toolkit::format("the base header counts %u active messages, the headers %u",
                                         base_.header.activeMsgs, active_)});
    return toolkit::kOk;
  }
  bool irregular() const { return irregular_; }
  std::uint32_t active() const { return active_; }

  // The damages in scanBase's order: the walk's stop, those of each index entry and its header,
  // the headers missing from the index (and the count).
  std::vector<Damage> walkStop, entries, missing;

 private:
  void hand(std::string_view record, const Message& m) { stopped_ = stopped_ || !sink_(record, m); }

  // Hands on the headers missing from the index whose numbers come before number.
  void handWaiting(std::uint64_t number) {
    const auto due = std::stable_partition(waiting_.begin(), waiting_.end(),
                                           [number](const Unindexed& u) { return u.message.number < number; });
    if (due == waiting_.begin()) return;
    std::stable_sort(waiting_.begin(), due, [](const Unindexed& x, const Unindexed& y) {
      return x.message.number < y.message.number;
    });
    for (auto u = waiting_.begin(); u != due; ++u) hand(u->record, u->message);
    waiting_.erase(waiting_.begin(), due);
  }

  bool fits(std::int64_t at) {
    if (at < static_cast<std::int64_t>(kBaseHeaderSize)) return false;
    const std::string_view fixed = headers_.get(at, kFixedHeaderSize);
    return fixed.size() == kFixedHeaderSize && get32(bytesOf(fixed, 0)) == kSignature;
  }

  std::string_view recordAt(std::int64_t at) {
    return headers_.get(at, kFixedHeaderSize + std::uint64_t{get32(bytesOf(headers_.get(at, kFixedHeaderSize), 8))});
  }

  // The walk up to limit: the headers it meets there are missing from the index.
  void walkTo(std::int64_t limit) {
    while (walking_ && !stopped_ && !irregular_ && walk_ < limit && walk_ < base_.jhrSize) {
      if (!fits(walk_)) {
        walkStop.push_back({base_.paths.jhr, walk_,
                            walk_ + static_cast<std::int64_t>(kFixedHeaderSize) > base_.jhrSize
                                ? std::string("a message header is cut short by the end of the file")
                                : std::string("no header signature \"JAM\" where a header should start")});
        walking_ = false;
        irregular_ = strict_;
        break;
      }
      const std::string_view record = recordAt(walk_);
      Message m;
      takeHeader(base_, record, walk_, m, missing);
      m.number = m.header.messageNumber;
      walk_ = headerEnd(m);
      if (!m.deleted()) {
        ++active_;
        missing.push_back({base_.paths.jhr, m.at, toolkit::format("message %u is not in the index", m.number)});
      }
      if (strict_) {
        irregular_ = !missing.empty();
        continue;  // a deleted one is not listed: its place does not matter
      }
      // Its place is behind the number handed last: one that belongs before it is handed now.
      if (m.number <= handedNumber_)
        hand(record, m);
      else
        waiting_.push_back({m, std::string(record)});
    }
  }

  Base& base_;
  std::string_view index_;
  Sink& sink_;
  const bool strict_;
  BlockReader& headers_;
  std::vector<Unindexed> waiting_;  // in walk order
  std::int64_t walk_ = kBaseHeaderSize;
  bool walking_ = true, stopped_ = false, irregular_ = false;
  std::uint32_t handedNumber_ = 0, active_ = 0;
};

// Reads the index of a base for the stream: false (kNotStreamed) where it does not run in
// ascending order of its headers or there is none. Its damages go to indexFile.
int readStreamIndex(Base& base, std::string& index, std::vector<Damage>& indexFile) {
  if (!base.hasIndex) return kNotStreamed;
  if (!readAll(base.jdx, base.jdx.size(), index))
    indexFile.push_back({base.paths.jdx, static_cast<std::int64_t>(index.size()), "the file cannot be read whole"});
  if (index.size() % kIndexRecordSize != 0)
    indexFile.push_back({base.paths.jdx, static_cast<std::int64_t>(index.size() / kIndexRecordSize * kIndexRecordSize),
                         "the index ends inside a record"});
  // The headers must come in the index's order, one behind the other, as a base that is only
  // appended to has them.
  std::int64_t last = -1;
  for (size_t i = 0; i < index.size() / kIndexRecordSize; ++i) {
    const IndexRecord record = indexRecord(index, i);
    if (record.none()) continue;
    if (static_cast<std::int64_t>(record.at) <= last) return kNotStreamed;
    last = record.at;
  }
  return toolkit::kOk;
}

template <typename Stream>
void takeDamages(Stream& stream, std::vector<Damage>& indexFile, std::vector<Damage>& damages) {
  for (auto* group : {&stream.walkStop, &indexFile, &stream.entries, &stream.missing})
    damages.insert(damages.end(), std::make_move_iterator(group->begin()), std::make_move_iterator(group->end()));
}

// The headers of a base opened without them, read in blocks: sink(record, m) gets every header
// found, deleted ones too, in the order of the list (by number), and true while it wants more.
// The damages go to damages in the order scanBase finds them. 0, a status after its report, or
// kNotStreamed (before any header) where the index does not run in ascending order of its
// headers or there is none: the base is then read whole.
// walkStopped (when set): whether the walk met a place without a header (where a salvage would
// search).
template <typename Sink>
int streamHeaders(Base& base, Sink&& sink, std::vector<Damage>& damages, bool* walkStopped = nullptr) {
  try {
    std::string index;
    std::vector<Damage> indexFile;
    if (const int rc = readStreamIndex(base, index, indexFile); rc != toolkit::kOk) return rc;
    BlockReader headers(base.jhr, base.jhrSize);
    HeaderStream<Sink> stream(base, index, sink, false, headers);
    stream.run(0, index.size(), base.jhrSize);
    if (const int rc = stream.finish(); rc != toolkit::kOk) return rc;
    if (walkStopped != nullptr) *walkStopped = !stream.walkStop.empty();
    takeDamages(stream, indexFile, damages);
  } catch (const std::bad_alloc&) {
    return toolkit::kNoMemory;
  }
  return toolkit::kOk;
}

}  // namespace

int loadHeaders(Base& base) {
  return base.headerBytes ? toolkit::kOk : readHeaders(base);
}

int scanBase(Base& base, Scan& scan, bool salvage) {
  if (!base.headerBytes) {
    if (!salvage) {
      const int rc = streamHeaders(
          base,
          [&scan](std::string_view, const Message& m) {
            scan.messages.push_back(m);
            return true;
          },
          scan.damages);
      if (rc != kNotStreamed) {
        // Numbers the walk found behind higher ones take their places, as in the whole reading.
        const auto before = [](const Message& a, const Message& b) { return a.number < b.number; };
        if (rc == toolkit::kOk && !std::is_sorted(scan.messages.begin(), scan.messages.end(), before))
          std::stable_sort(scan.messages.begin(), scan.messages.end(), before);
        return rc;
      }
    }
    // The salvage searches the whole .jhr, and an index out of order is read from it.
    if (const int rc = readHeaders(base); rc != toolkit::kOk) return rc;
  }
  return scanWhole(base, scan, salvage);
}

namespace {

// Index records a worker takes at a time.
constexpr size_t kRunRecords = 1024;

// The healthy runs of a base's index formatted on worker threads, written in order; the first
// run that is not healthy and all behind it are left to the caller (from). active: the active
// messages of the runs written.
class FormattedRuns {
 public:
  FormattedRuns(Base& base, std::string_view index, const StreamFormat& formatted, unsigned workers)
      : base_(base), index_(index), formatted_(formatted), workers_(workers) {
    const size_t records = index.size() / kIndexRecordSize;
    runs_.resize((records + kRunRecords - 1) / kRunRecords);
    // Each run's first header, where the walk of the run before it must end.
    starts_.assign(runs_.size() + 1, base.jhrSize);
    for (size_t r = runs_.size(); r-- > 0;) {
      starts_[r] = starts_[r + 1];
      for (size_t i = std::min(records, (r + 1) * kRunRecords); i-- > r * kRunRecords;)
        if (const IndexRecord record = indexRecord(index, i); !record.none()) starts_[r] = record.at;
    }
  }

  // The run where the caller goes on (runs() when all were written), the walk's place there, the
  // number handed last before it and the active messages before it.
  size_t write(std::int64_t& walk, std::uint32_t& handedNumber, std::uint32_t& active) {
    // The workers are stopped and joined however this ends (a write that throws included).
    struct Workers {
      FormattedRuns& runs;
      std::vector<std::thread> threads;
      ~Workers() {
        {
          std::lock_guard lock(runs.mutex_);
          runs.stop_ = true;
        }
        runs.queued_.notify_all();
        for (std::thread& t : threads) t.join();
      }
    } workers{*this, {}};
    try {
      for (unsigned w = 0; w < workers_; ++w) workers.threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // As many as the system gave; without any, the caller reads every run itself.
    }
    size_t r = 0;
    active = 0;
    for (; r < runs_.size() && !workers.threads.empty(); ++r) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return runs_[r].state != kPending; });
      if (runs_[r].state != kHealthy) break;
      Run run = std::move(runs_[r]);
      written_ = r + 1;
      lock.unlock();
      queued_.notify_all();
      active += run.active;
      if (!run.ends.empty()) formatted_.write(std::string_view(run.lines.data(), run.lines.size()), run.ends);
      lock.lock();
      spare_.push_back(std::move(run));
    }
    walk = r == 0 ? static_cast<std::int64_t>(kBaseHeaderSize) : starts_[r];
    handedNumber = 0;
    for (size_t i = std::min(r * kRunRecords, index_.size() / kIndexRecordSize); i-- > 0;) {
      if (!indexRecord(index_, i).none()) {
        handedNumber = static_cast<std::uint32_t>(base_.header.baseMsgNum + i);
        break;
      }
    }
    return r;
  }
  size_t runs() const { return runs_.size(); }

 private:
  enum State { kPending, kHealthy, kIrregular };
  struct Run {
    toolkit::Room lines;
    std::vector<std::uint32_t> ends;
    std::uint32_t active = 0;
    State state = kPending;
  };

  void work() {
    MessageEntry entry;
    toolkit::TextArena arena;
    BlockReader headers(base_.jhr, base_.jhrSize);
    const std::string area = baseName(base_.paths.name);
    EntryCaches caches;  // this worker's
    Run* run = nullptr;
    auto sink = [&](std::string_view record, const Message& m) {
      if (m.deleted()) return true;
      entry = MessageEntry{};
      arena.rewind();
      fillEntry(entry, arena, record, m, area, caches);
      entry.textOffset = -1;
      formatted_.format(entry, run->lines);
      run->ends.push_back(static_cast<std::uint32_t>(run->lines.size()));
      return true;
    };
    for (;;) {
      size_t r = 0;
      Run result;
      {
        std::unique_lock lock(mutex_);
        // A few runs ahead of the writing at most: the lines wait in memory until written.
        queued_.wait(lock, [&] { return stop_ || next_ >= runs_.size() || next_ < written_ + 2 * workers_; });
        if (stop_ || next_ >= runs_.size()) return;
        r = next_++;
        // The room of a run written already, whose pages are there.
        if (!spare_.empty()) {
          result = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      result.lines.clear();
      result.ends.clear();
      run = &result;
      State state = kIrregular;
      try {
        HeaderStream<decltype(sink)> stream(base_, index_, sink, true, headers);
        stream.resume(r == 0 ? static_cast<std::int64_t>(kBaseHeaderSize) : starts_[r], 0, 0);
        stream.run(r * kRunRecords * kIndexRecordSize, (r + 1) * kRunRecords * kIndexRecordSize, starts_[r + 1]);
        result.active = stream.active();
        if (!stream.irregular()) state = kHealthy;
      } catch (const std::bad_alloc&) {
        // The caller reads this run itself, and tells it.
      }
      {
        std::lock_guard lock(mutex_);
        result.state = state;
        runs_[r] = std::move(result);
      }
      done_.notify_all();
    }
  }

  Base& base_;
  std::string_view index_;
  const StreamFormat& formatted_;
  const unsigned workers_;
  std::vector<Run> runs_, spare_;
  std::vector<std::int64_t> starts_;
  std::mutex mutex_;
  std::condition_variable queued_, done_;
  size_t next_ = 0, written_ = 0;
  bool stop_ = false;
};

}  // namespace

int streamBase(const std::string& path, const StreamVisit& visit, bool& damaged, const StreamFormat* formatted) {
  damaged = false;
  Base base;
  if (const int rc = openFiles(path, base, Access::Read, false); rc != toolkit::kOk) return rc;
  std::vector<Damage> damages;
  int rc = toolkit::kOk;
  try {
    Handing handing(base, visit);
    const auto hand = [&handing](std::string_view record, const Message& m) { return handing.hand(record, m); };
    std::string index;
    std::vector<Damage> indexFile;
    rc = readStreamIndex(base, index, indexFile);
    const unsigned workers = std::min(4u, toolkit::usableProcessors() - 1);
    if (rc == toolkit::kOk) {
      BlockReader headers(base.jhr, base.jhrSize);
      HeaderStream<decltype(hand)> stream(base, index, hand, false, headers);
      size_t from = 0;
      if (formatted != nullptr && workers > 0 && index.size() / kIndexRecordSize > 2 * kRunRecords) {
        FormattedRuns runs(base, index, *formatted, workers);
        std::int64_t walk = 0;
        std::uint32_t handedNumber = 0, active = 0;
        from = runs.write(walk, handedNumber, active) * kRunRecords * kIndexRecordSize;
        stream.resume(walk, handedNumber, active);
      }
      stream.run(from, index.size(), base.jhrSize);
      rc = stream.finish();
      if (rc == toolkit::kOk) takeDamages(stream, indexFile, damages);
    }
  } catch (const std::bad_alloc&) {
    rc = toolkit::kNoMemory;
  }
  if (rc == kNotStreamed) {
    // Read whole, as readBase reads it.
    Scan scan;
    if (rc = readHeaders(base); rc != toolkit::kOk) return rc;
    if (rc = scanBase(base, scan, false); rc != toolkit::kOk) return rc;
    reportDamages(scan);
    damaged = !scan.damages.empty();
    Handing handing(base, visit);
    for (const Message& m : scan.messages)
      if (!handing.hand(recordOf(base, m), m)) break;
    return toolkit::kOk;
  }
  for (const Damage& d : damages) reportDamage(d);
  damaged = !damages.empty();
  return rc;
}

int readBase(MessageListState& list, const std::string& path, OpenBase& open, bool salvage,
             const std::function<void()>& sort, std::size_t told) {
  clearMessageState(list);
  // Without the salvage the headers are read in blocks, each entry made as its header is read:
  // the .jhr is not held (the texts read their headers again).
  if (const int rc = openFiles(path, open.base, Access::Read, salvage); rc != toolkit::kOk) return rc;
  bool streamed = false;
  if (!salvage) {
    const std::string area = baseName(open.base.paths.name);
    EntryCaches caches;
    const int rc = streamHeaders(
        open.base,
        [&](std::string_view record, const Message& m) {
          open.scan.messages.push_back(m);
          if (!m.deleted()) {
            MessageEntry& e = list.addEntry();
            fillEntry(e, list.texts, record, m, area, caches);
            e.textOffset = static_cast<std::int64_t>(open.scan.messages.size() - 1);
          }
          return true;
        },
        open.scan.damages);
    streamed = rc == toolkit::kOk;
    if (rc != toolkit::kOk && rc != kNotStreamed) return rc;
    if (!streamed)
      if (const int read = readHeaders(open.base); read != toolkit::kOk) return read;
  }
  if (!streamed) {
    if (const int rc = scanBase(open.base, open.scan, salvage); rc != toolkit::kOk) return rc;
    addEntries(list, open.base, open.scan);
  }
  reportDamages(open.scan, told);
  if (sort && !list.messageList.empty()) {
    std::vector<MessageEntry*> salvaged;
    std::erase_if(list.messageList, [&salvaged](MessageEntry* e) {
      if (e->salvagedAt < 0) return false;
      salvaged.push_back(e);
      return true;
    });
    if (!list.messageList.empty()) sort();
    list.messageList.insert(list.messageList.end(), salvaged.begin(), salvaged.end());
  }
  list.salvaged = salvage;
  list.salvagedCount = open.scan.salvaged;
  return toolkit::kOk;
}


bool messageBytes(Base& base, const Message& m, std::string& header, std::string& text) {
  std::string_view record;
  const bool same = recordFor(base, m, record);
  header = std::string(record);
  const std::int64_t available = std::max<std::int64_t>(0, base.jdtSize - m.header.offset);
  text.resize(static_cast<size_t>(std::min<std::int64_t>(m.header.txtLen, available)));
  const size_t got = text.empty() ? 0 : base.jdt.readAt(m.header.offset, text.data(), text.size());
  text.resize(got);
  return same && got == m.header.txtLen;
}

namespace {

// Keeps the file at path as backup (replacing an older one) by a hard link: the old file stays
// whole under that name whatever happens to path afterwards.
bool keepBackup(const std::string& path, const std::string& backup) {
  const std::string temp = backup + ".new";
  (void)::unlink(temp.c_str());
  if (::link(path.c_str(), temp.c_str()) != 0) return false;
  if (::rename(temp.c_str(), backup.c_str()) != 0) {
    (void)::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int repairBase(const std::string& path, RepairReport& report) {
  Base base;
  if (const int rc = openFiles(path, base, Access::Repair, false); rc != toolkit::kOk) return rc;
  Scan scan;
  // The headers in blocks where the walk meets every one: the salvage has nothing to search
  // then. Else the .jhr is read whole and searched for signatures.
  bool walkStopped = false;
  int rc = streamHeaders(
      base,
      [&scan](std::string_view, const Message& m) {
        scan.messages.push_back(m);
        return true;
      },
      scan.damages, &walkStopped);
  if (rc != toolkit::kOk && rc != kNotStreamed) return rc;
  if (rc == kNotStreamed || walkStopped) {
    scan = Scan{};
    if (rc = readHeaders(base); rc != toolkit::kOk) return rc;
    if (rc = scanBase(base, scan, true); rc != toolkit::kOk) {
      reportError("Not enough memory.");
      return rc;
    }
  }
  if (scan.damages.empty() && base.hasIndex) return toolkit::kOk;  // nothing to mend: nothing rewritten
  for (const Damage& d : scan.damages)
    report.mended.push_back(toolkit::format("%s at %s: %s", baseName(d.file).c_str(), hex8(d.offset).c_str(),
                                            d.what.c_str()));
  // Numbers: a header keeps its own where it is free and in the index's range, else it gets the
  // next one behind the highest.
  const std::uint32_t first = base.header.baseMsgNum == 0 ? 1 : base.header.baseMsgNum;
  const std::uint64_t limit = first + 4 * static_cast<std::uint64_t>(scan.messages.size()) + 1024;
  std::vector<const Message*> byNumber(static_cast<size_t>(limit - first));  // by number - first
  std::vector<const Message*> renumber, unnumbered;
  // Those not deleted first: a header that grew was appended, and its old copy is deleted.
  std::vector<const Message*> order;
  order.reserve(scan.messages.size());
  for (const Message& m : scan.messages) order.push_back(&m);
  std::stable_partition(order.begin(), order.end(), [](const Message* m) { return !m->deleted(); });
  std::uint32_t last = first - 1;  // the highest number taken
  for (const Message* m : order) {
    const std::uint32_t n = m->header.messageNumber;
    if (n >= first && n < limit && byNumber[n - first] == nullptr) {
      byNumber[n - first] = m;
      last = std::max(last, n);
    } else {
      (m->deleted() ? unnumbered : renumber).push_back(m);
    }
  }
  for (const Message* m : renumber) {
    ++last;
    report.mended.push_back(toolkit::format("header at %s: message number %u becomes %u", hex8(m->at).c_str(),
                                            m->header.messageNumber, last));
    if (last - first >= byNumber.size()) byNumber.resize(static_cast<size_t>(last - first) + 1);
    byNumber[last - first] = m;
  }
  byNumber.resize(static_cast<size_t>(last + 1 - first));
  std::uint32_t active = 0;
  for (const Message* m : byNumber)
    if (m != nullptr && !m->deleted()) ++active;

  // Both new files beside the old, written whole before either is placed. Where a name is a
  // symbolic link, the file it names is the one replaced, so its backup is made beside that file
  // (a hard link of the link would be a link to the new file).
  const std::string realJhr = toolkit::resolveLink(base.paths.jhr), realJdx = toolkit::resolveLink(base.paths.jdx);
  const std::string dir = directoryOf(realJhr);
  Scratch newHeaders, newIndex;
  if (!newHeaders.create(dir, base.paths.jhr) || !newIndex.create(directoryOf(realJdx), base.paths.jdx)) return toolkit::kOpenFailed;
  BaseHeader header = base.header;
  header.activeMsgs = active;
  header.baseMsgNum = first;
  header.modCounter = base.header.modCounter + 1;
  report.messages = active;
  // The new .jhr: the base header, then every header found one behind the other in number order
  // (the deleted ones without a number of their own behind them), so that a reader walking the
  // headers meets no gap; written in large blocks as it is made. Bytes that were no header are
  // left behind in the .bak.
  constexpr size_t kBlock = size_t{1} << 20;
  BlockReader records(base.jhr, base.jhrSize);  // a base read in blocks reads them again
  std::string out(base.headerBytes ? base.headers.substr(0, kBaseHeaderSize) : records.get(0, kBaseHeaderSize));
  if (out.size() != kBaseHeaderSize) {
    reportError("%s", withCause("Error read file '%s'", base.paths.jhr, errno != 0 ? errno : EIO).c_str());
    return toolkit::kReadFault;
  }
  out.reserve(kBlock + kFixedHeaderSize);
  encodeBaseHeader(header, reinterpret_cast<std::uint8_t*>(out.data()));
  std::uint64_t written = 0;
  bool ok = true;
  // By index in scan.messages: the offset in the new .jhr and the index's CRC.
  std::vector<std::uint32_t> newOffset(scan.messages.size()), crc(scan.messages.size());
  const auto copyHeader = [&](const Message& m, std::uint32_t number) {
    FixedHeader h = m.header;
    h.messageNumber = number;
    std::uint32_t length = 0;
    const std::string_view record =
        base.headerBytes ? recordOf(base, m) : records.get(m.at, kFixedHeaderSize + std::uint64_t{m.header.subfieldLen});
    std::string_view to;
    eachSubfield(record, [&to](std::uint16_t id, std::string_view data) {
      if (id == kReceiverName && to.empty()) to = data;
    });
    crc[static_cast<size_t>(&m - scan.messages.data())] = lowerCrc32(to);
    eachSubfield(record, [&length](std::uint16_t, std::string_view data) {
      length += static_cast<std::uint32_t>(kSubfieldHeaderSize + data.size());
    });
    if (length != h.subfieldLen)
      report.mended.push_back(toolkit::format("header at %s: subfields cut to the %u bytes that are whole",
                                              hex8(m.at).c_str(), length));
    h.subfieldLen = length;
    const std::int64_t available = std::max<std::int64_t>(0, base.jdtSize - h.offset);
    if (h.txtLen > available) {
      report.mended.push_back(toolkit::format("header at %s: text cut to the %lld bytes in %s", hex8(m.at).c_str(),
                                              static_cast<long long>(available),
                                              baseName(base.paths.jdt).c_str()));
      h.txtLen = static_cast<std::uint32_t>(available);
    }
    newOffset[static_cast<size_t>(&m - scan.messages.data())] = static_cast<std::uint32_t>(written + out.size());
    std::uint8_t fixed[kFixedHeaderSize];
    encodeFixedHeader(h, fixed);
    out.append(reinterpret_cast<const char*>(fixed), kFixedHeaderSize);
    out.append(record.substr(kFixedHeaderSize, length));
    if (out.size() >= kBlock) {
      ok = ok && newHeaders.file().write(out);
      written += out.size();
      out.clear();
    }
    return written + out.size() <= UINT32_MAX;
  };
  bool fits = true;
  for (std::uint32_t n = first; fits && n <= last && n >= first; ++n)
    if (const Message* m = byNumber[n - first]; m != nullptr) fits = copyHeader(*m, n);
  for (const Message* m : unnumbered)
    if (fits) fits = copyHeader(*m, m->header.messageNumber);
  if (!fits) {
    reportError("%s", withCause("Error write to file '%s'", base.paths.jhr, EFBIG).c_str());
    return toolkit::kWriteFault;
  }
  if (records.failed()) {  // cut short since it was read
    reportError("%s", withCause("Error read file '%s'", base.paths.jhr, errno != 0 ? errno : EIO).c_str());
    return toolkit::kReadFault;
  }
  if (!ok || !newHeaders.file().write(out)) {
    newHeaders.reportWriteError();
    return toolkit::kWriteFault;
  }
  std::string index(static_cast<size_t>(last + 1 - first) * kIndexRecordSize, '\0');
  for (std::uint32_t n = first; n <= last && n >= first; ++n) {
    auto* rec = reinterpret_cast<std::uint8_t*>(index.data()) + static_cast<size_t>(n - first) * kIndexRecordSize;
    const Message* m = byNumber[n - first];
    if (m == nullptr || m->deleted()) {
      put32(rec, kNoIndex);
      put32(rec + 4, kNoIndex);
      continue;
    }
    put32(rec, crc[static_cast<size_t>(m - scan.messages.data())]);
    put32(rec + 4, newOffset[static_cast<size_t>(m - scan.messages.data())]);
  }
  if (!newIndex.file().write(index)) {
    newIndex.reportWriteError();
    return toolkit::kWriteFault;
  }
  if (const int rc = newHeaders.finish(); rc != toolkit::kOk) return rc;
  if (const int rc = newIndex.finish(); rc != toolkit::kOk) return rc;
  if (!(toolkit::identityOf(base.paths.jhr) == base.identity)) {
    reportError("The file '%s' was changed by another program; nothing was written.",
                shortPath(base.paths.jhr).c_str());
    return toolkit::kWriteFault;
  }
  if (!keepBackup(realJhr, realJhr + ".bak") || (base.hasIndex && !keepBackup(realJdx, realJdx + ".bak"))) {
    reportError("%s", withCause("Can't create file '%s'", realJhr + ".bak", errno).c_str());
    return toolkit::kOpenFailed;
  }
  // An index kept by an earlier repair goes with the headers that .jhr.bak no longer holds:
  // restored beside the new .jhr.bak it would point into other headers.
  if (!base.hasIndex) (void)::unlink((base.paths.jdx + ".bak").c_str());
  // The headers first, and one sync of the directory for both: a stop between leaves new
  // headers with the old index (or, unsynced, the other way round), which a second repair
  // indexes again; the .bak files hold the old ones whatever happens.
  if (const toolkit::Status placed = placeFile(newHeaders.release(), base.paths.jhr, Place::ReplaceOwn, false, false);
      !placed.ok())
    return placed.code();
  if (const toolkit::Status placed = placeFile(newIndex.release(), base.paths.jdx, Place::ReplaceOwn, false);
      !placed.ok())
    return placed.code();
  if (!base.hasIndex) report.mended.push_back("index file " + baseName(base.paths.jdx) + " made");
  return toolkit::kOk;
}

int repairCommand(const std::string& path, std::FILE* out) {
  RepairReport report;
  const int rc = repairBase(path, report);
  if (rc != toolkit::kOk) return 1;
  for (const std::string& line : report.mended) std::fprintf(out, "%s: %s\n", path.c_str(), line.c_str());
  if (report.mended.empty())
    std::fprintf(out, "%s: nothing to mend\n", path.c_str());
  else
    std::fprintf(out, "%s: index and counts rebuilt, %zu active messages; the old files kept as .bak\n",
                 path.c_str(), report.messages);
  return 0;
}

bool writeViewPacket(OpenBase& open, const MessageListState& list, toolkit::File& out) {
  // The header panel shows when the base was made.
  PacketHeader header;
  const std::time_t created = open.base.header.dateCreated;
  std::tm tm{};
  gmtime_r(&created, &tm);
  header.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  header.month = static_cast<std::uint16_t>(tm.tm_mon);
  header.day = static_cast<std::uint16_t>(tm.tm_mday);
  header.hour = static_cast<std::uint16_t>(tm.tm_hour);
  header.minute = static_cast<std::uint16_t>(tm.tm_min);
  header.second = static_cast<std::uint16_t>(tm.tm_sec);
  const auto head = encodePacketHeader(header);
  bool ok = out.write(head.data(), head.size());
  const std::string area = "AREA:" + baseName(open.base.paths.name) + "\r";
  std::string text;
  BlockReader records(open.base.jhr, open.base.jhrSize), texts(open.base.jdt, open.base.jdtSize);
  // The packed messages gather in one buffer, written in large pieces.
  constexpr size_t kChunk = size_t{1} << 20;
  std::string chunk;
  chunk.reserve(kChunk);
  // A string field with its NUL; a NUL inside it would end it early.
  const auto field = [&chunk](std::string_view f) {
    const size_t at = chunk.size();
    chunk += f;
    std::replace(chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end(), '\0', ' ');
    chunk += '\0';
  };
  for (const MessageEntry* e : list.messageList) {
    if (!ok) break;
    PackedMessageHeader h;
    h.origNode = static_cast<std::uint16_t>(e->orig.node);
    h.origNet = static_cast<std::uint16_t>(e->orig.net);
    h.destNode = static_cast<std::uint16_t>(e->dest.node);
    h.destNet = static_cast<std::uint16_t>(e->dest.net);
    h.attributes = e->attributes;
    setField(h.dateTime, e->dateTime.view());
    const auto packed = encodePackedHeader(h);
    // The headers and texts in list order lie mostly one behind the other: read in blocks.
    const Message& m = open.scan.messages[static_cast<size_t>(e->textOffset)];
    std::string_view record = open.base.headerBytes
                                  ? recordOf(open.base, m)
                                  : records.get(m.at, kFixedHeaderSize + std::uint64_t{m.header.subfieldLen});
    if (!open.base.headerBytes && !sameHeader(record, m)) record = {};
    (void)buildText(record, m, open.base.jdtSize, readingFrom(texts), text);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    chunk.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    field(e->toName.view());
    field(e->fromName.view());
    field(e->subject.view());
    // A netmail of the base stays one (no AREA line) when it is copied out of the view.
    if (!(e->extraAttributes & kTypeNet)) chunk += area;
    field(text);
    if (chunk.size() >= kChunk) {
      ok = out.write(chunk);
      chunk.clear();
    }
  }
  ok = ok && out.write(chunk);
  const char end[2] = {0, 0};
  return ok && out.write(end, 2);
}

void takeBaseFields(MessageListState& viewed, const MessageListState& base) {
  const size_t n = std::min(viewed.messageList.size(), base.messageList.size());
  for (size_t i = 0; i < n; ++i) {
    MessageEntry& v = *viewed.messageList[i];
    const MessageEntry& b = *base.messageList[i];
    viewed.place(v.fromName, b.fromName.view());
    viewed.place(v.toName, b.toName.view());
    viewed.place(v.subject, b.subject.view());
    viewed.place(v.dateTime, b.dateTime.view());
    v.orig = b.orig;
    v.dest = b.dest;
    v.charset = b.charset;
    v.extraAttributes = b.extraAttributes;
    v.messageNumber = b.messageNumber;
  }
}

bool sameFile(const toolkit::File& f, const std::string& path) {
  const toolkit::File::Identity now = toolkit::identityOf(path), open = f.identity();
  return now.size >= 0 && now.device == open.device && now.inode == open.inode;
}

int lockHeaders(const Paths& p, toolkit::File& jhr) {
  jhr = toolkit::File::open(p.jhr, toolkit::OpenMode::ReadWrite);
  if (!jhr.isOpen()) {
    reportError("%s", withCause("Can't open file '%s'", p.jhr, errno).c_str());
    return toolkit::kOpenFailed;
  }
  // The program's lock of the whole file holds JAM's lock of its first byte.
  if (!jhr.lockWrite()) {
    reportError("Can't open file '%s'\nIt is open in another program.", shortPath(p.jhr).c_str());
    return toolkit::kOpenFailed;
  }
  // A repair may have put a new file under the name between the open and the lock.
  if (!sameFile(jhr, p.jhr)) {
    reportError("The file '%s' was changed by another program; nothing was written.", shortPath(p.jhr).c_str());
    return toolkit::kWriteFault;
  }
  return toolkit::kOk;
}

int deleteMessages(const std::string& jhr, std::uint32_t modCounter, const std::vector<std::uint32_t>& numbers) {
  Paths paths;
  if (!basePaths(jhr, paths)) return toolkit::kBadFormat;
  toolkit::File headers;
  if (const int rc = lockHeaders(paths, headers); rc != toolkit::kOk) return rc;
  toolkit::File index = toolkit::File::open(paths.jdx, toolkit::OpenMode::ReadWrite);
  if (!index.isOpen()) {
    const int error = errno;
    reportError("%s%s", withCause("Can't open file '%s'", paths.jdx, error).c_str(),
                error == ENOENT ? "\nRepair the base first: its index is missing." : "");
    return toolkit::kOpenFailed;
  }
  std::uint8_t raw[24];
  if (headers.readAt(0, raw, sizeof raw) != sizeof raw) {
    reportError("%s", withCause("Error read file '%s'", paths.jhr, errno != 0 ? errno : EIO).c_str());
    return toolkit::kReadFault;
  }
  BaseHeader base = decodeBaseHeader(raw);
  if (base.signature != kSignature || base.modCounter != modCounter) {
    reportError("The file '%s' was changed by another program; it is read again.", shortPath(paths.jhr).c_str());
    return toolkit::kWriteFault;
  }
  // Every header is found and checked before anything is written.
  struct Target {
    std::int64_t record, header;
    std::uint32_t attribute, crc;
  };
  std::vector<Target> targets;
  for (const std::uint32_t number : numbers) {
    const std::int64_t record = (static_cast<std::int64_t>(number) - base.baseMsgNum) * kIndexRecordSize;
    std::uint8_t entry[kIndexRecordSize];
    std::uint8_t fixed[kFixedHeaderSize];
    const bool found = number >= base.baseMsgNum && index.readAt(record, entry, sizeof entry) == sizeof entry &&
                       get32(entry + 4) != kNoIndex &&
                       headers.readAt(get32(entry + 4), fixed, sizeof fixed) == sizeof fixed;
    const FixedHeader h = found ? decodeFixedHeader(fixed) : FixedHeader{};
    if (!found || h.signature != kSignature || h.messageNumber != number) {
      reportError("Error structure in '%s'\nmessage %u has no header in the index: repair the base first",
                  shortPath(paths.jdx).c_str(), number);
      return toolkit::kBadFormat;
    }
    if (!(h.attribute & kDeleted)) targets.push_back({record, get32(entry + 4), h.attribute, get32(entry)});
  }
  const BaseHeader before = base;
  bool ok = true;
  for (const Target& t : targets) {
    std::uint8_t word[4];
    put32(word, t.attribute | kDeleted);
    ok = ok && headers.seek(t.header + 52) && headers.write(word, 4);
    std::uint8_t none[kIndexRecordSize];
    put32(none, kNoIndex);
    put32(none + 4, kNoIndex);
    ok = ok && index.seek(t.record) && index.write(none, sizeof none);
  }
  base.activeMsgs = base.activeMsgs >= targets.size() ? base.activeMsgs - static_cast<std::uint32_t>(targets.size()) : 0;
  base.modCounter = base.modCounter + 1;
  encodeBaseHeader(base, raw);
  // The count and the counter last: a stop before them leaves messages deleted whose count a
  // repair puts right.
  ok = ok && index.sync() && headers.seek(0) && headers.write(raw, sizeof raw) && headers.sync();
  if (!ok) {
    // Not deleted after all: the words, records and count put back as far as the files let (a
    // Move out takes its copies back on this failure, so the messages must stay).
    const int error = errno != 0 ? errno : EIO;
    for (const Target& t : targets) {
      std::uint8_t word[4], record[kIndexRecordSize];
      put32(word, t.attribute);
      put32(record, t.crc);
      put32(record + 4, static_cast<std::uint32_t>(t.header));
      (void)(headers.seek(t.header + 52) && headers.write(word, 4));
      (void)(index.seek(t.record) && index.write(record, sizeof record));
    }
    encodeBaseHeader(before, raw);
    (void)(index.sync() && headers.seek(0) && headers.write(raw, sizeof raw) && headers.sync());
    reportError("%s", withCause("Error write to file '%s'", paths.jhr, error).c_str());
    return toolkit::kWriteFault;
  }
  return toolkit::kOk;
}

}  // namespace fido::jam
