#include "fido/store.h"
#include "fido/jam_write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "fido/readers.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace fido::jam {

namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void addSubfield(std::string& out, std::uint16_t id, std::string_view data) {
  std::uint8_t head[kSubfieldHeaderSize] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0};
  put32(head + 4, static_cast<std::uint32_t>(data.size()));
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  out.append(data);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Local time now as the format keeps dates: the wall clock's seconds, without a zone.
std::uint32_t localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<std::uint32_t>(now + tm.tm_gmtoff);
}

// The control line (its text after the ^A) as the subfield the reader turns back into it.
void addControl(std::string& out, std::string_view line, std::uint32_t& msgidCrc, std::uint32_t& replyCrc) {
  struct Prefix {
    std::string_view text;
    std::uint16_t id;
  };
  static constexpr Prefix kPrefixes[] = {{"MSGID: ", kMsgId},  {"REPLY: ", kReplyId},     {"PID: ", kPid},
                                         {"FLAGS ", kFlags},   {"TZUTC: ", kTzUtcInfo},   {"PATH: ", kPath2D}};
  for (const Prefix& p : kPrefixes) {
    if (!startsWith(line, p.text)) continue;
    const std::string_view value = line.substr(p.text.size());
    if (p.id == kMsgId) msgidCrc = lowerCrc32(value);
    if (p.id == kReplyId) replyCrc = lowerCrc32(value);
    addSubfield(out, p.id, value);
    return;
  }
  // Any other (Via lines, INTL, FMPT, TOPT too: kept, so a copy back into a packet routes as the
  // original did).
  addSubfield(out, kFtsKludge, line);
}

// Whether a line belongs to the block a packet carries behind the text.
bool tailLine(std::string_view line) {
  return startsWith(line, "SEEN-BY: ") || startsWith(line, "\x01PATH: ") || startsWith(line, "\x01Via");
}

}  // namespace

std::uint32_t jamAttributes(std::uint16_t word) {
  std::uint32_t bits = 0;
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
    if (fidoAttributes(bit) & word) bits |= bit;
  return bits;
}

bool unixDate(std::string_view text, std::uint32_t& seconds) {
  // "DD Mon YY  HH:MM:SS", or the older "Www DD Mon YY HH:MM".
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {}, weekday[4] = {};
  const std::string s(text.substr(0, 40));
  // (A date without its seconds has 0 seconds.)
  if (std::sscanf(s.c_str(), "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) < 5 &&
      std::sscanf(s.c_str(), "%3s %d %3s %d %d:%d", weekday, &day, month, &year, &hour, &minute) != 6)
    return false;
  int m = -1;
  for (size_t i = 0; i < kMonthNames.size(); ++i)
    if (toolkit::equalNoCase(month, kMonthNames[i])) m = static_cast<int>(i);
  if (m < 0 || day < 1 || day > 31 || year < 0 || year > 99 || hour > 23 || minute > 59 || second > 60) return false;
  std::tm tm{};
  tm.tm_year = toolkit::fullYear(year) - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t t = timegm(&tm);
  if (t < 0 || t > static_cast<std::time_t>(UINT32_MAX)) return false;
  seconds = static_cast<std::uint32_t>(t);
  return true;
}

Draft draftOf(const MessageEntry& e, std::string_view text) {
  Draft d;
  d.from = e.fromName.view();
  d.to = e.toName.view();
  d.subject = e.subject.view();
  d.orig = e.orig;
  d.dest = e.dest;
  d.echomail = e.hasArea;
  d.text = text;
  if (!unixDate(e.dateTime.view(), d.dateWritten)) d.dateWritten = localNow();
  // A base's own bits where the message came from one; else those the attribute word has.
  d.attribute = e.extraAttributes != 0 ? e.extraAttributes & ~kDeleted : jamAttributes(e.attributes);
  if (!(d.attribute & (kTypeLocal | kTypeEcho | kTypeNet))) d.attribute |= e.hasArea ? kTypeEcho : kTypeNet;
  return d;
}

void layOut(const Draft& d, Record& r) {
  r.subfields.clear();
  r.body.clear();
  r.header = FixedHeader{};
  const auto address = [](const toolkit::FidoAddress& a) {
    return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0;
  };
  if (address(d.orig)) addSubfield(r.subfields, kOAddress, toolkit::FIDOADDR2STR(d.orig));
  if (!d.echomail && address(d.dest)) addSubfield(r.subfields, kDAddress, toolkit::FIDOADDR2STR(d.dest));
  addSubfield(r.subfields, kSenderName, d.from);
  addSubfield(r.subfields, kReceiverName, d.to);
  addSubfield(r.subfields, kSubject, d.subject);
  r.receiverCrc = lowerCrc32(d.to);

  std::string_view text = d.text;
  if (d.echomail && startsWith(text, "AREA:")) {
    const size_t end = text.find('\r');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  }
  // The lines (without their CR), and where the block behind the text starts: the last lines
  // that are SEEN-BY, PATH or Via.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\r', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  size_t tail = lines.size();
  while (tail > 0 && tailLine(lines[tail - 1])) --tail;
  std::string behind;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (i >= tail && line.front() == 'S') {
      addSubfield(behind, kSeenBy2D, line.substr(9));
    } else if (!line.empty() && line.front() == '\x01') {
      addControl(i >= tail ? behind : r.subfields, line.substr(1), r.header.msgidCrc, r.header.replyCrc);
    } else {
      // The line as it was, its CR too (the text's last line may have none).
      const size_t at = static_cast<size_t>(line.data() - text.data());
      r.body.append(text.substr(at, line.size() + 1));
    }
  }
  r.subfields += behind;  // SEEN-BY, PATH and Via behind the others, in their order
  r.header.subfieldLen = static_cast<std::uint32_t>(r.subfields.size());
  r.header.dateWritten = d.dateWritten;
  r.header.dateProcessed = localNow();
  r.header.attribute = d.attribute;
  r.header.passwordCrc = kNoIndex;
}

// ---- appending

namespace {

// The base header of a new base: 1024 bytes, the reserved ones zero.
std::string newBaseHeader() {
  std::string bytes(kBaseHeaderSize, '\0');
  BaseHeader h;
  h.dateCreated = localNow();
  h.passwordCrc = kNoIndex;
  encodeBaseHeader(h, reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

// Makes the base of paths when none of its files has anything in it: empty .jdt, .jdx, .jlr,
// then the .jhr placed whole under its name (another program never sees half a header).
int createBase(const Paths& p) {
  for (const std::string* f : {&p.jdt, &p.jdx, &p.jlr}) {
    const std::int64_t size = toolkit::fileSize(*f);
    if (size > 0) {
      reportError("Can't create file '%s'\n%s holds messages of a base without its header file: repair it first",
                  shortPath(p.jhr).c_str(), shortPath(*f).c_str());
      return toolkit::kOpenFailed;
    }
    if (size == 0) continue;
    toolkit::File made = toolkit::File::open(*f, toolkit::OpenMode::CreateNew);
    if (!made.isOpen() && errno != EEXIST) {
      reportError("%s", withCause("Can't create file '%s'", *f, errno).c_str());
      return toolkit::kOpenFailed;
    }
  }
  Scratch scratch;
  if (!scratch.create(directoryOf(p.jhr), p.jhr)) return toolkit::kOpenFailed;
  if (!scratch.file().write(newBaseHeader())) {
    scratch.reportWriteError();
    return toolkit::kWriteFault;
  }
  if (const int rc = scratch.finish(); rc != toolkit::kOk) return rc;
  const toolkit::Status placed = placeFile(scratch.release(), p.jhr, Place::New, false);
  // Another program made it meanwhile: it is appended to like any base.
  if (!placed.ok() && !nameTaken(placed)) return placed.code();
  return toolkit::kOk;
}

constexpr std::int64_t kActiveCountAt = 12;  // in the base header

// A base whose headers disagree with its index is not written to: after a write cut
// off by a kill, headers the index lacks point at texts past the .jdt's end, where the next texts
// appended would land and be read as theirs. Read under the caller's lock; 0, or a status after
// the first damage is reported with the way out.
int refuseDamaged(const Paths& p) {
  Base base;
  if (const int rc = openBase(p.jhr, base, Access::Read); rc != toolkit::kOk) return rc;
  Scan scan;
  if (const int rc = scanBase(base, scan); rc != toolkit::kOk) return rc;
  // A wrong active count alone is no such danger (and some tossers leave one): it stays as wrong.
  const auto risky = std::find_if(scan.damages.begin(), scan.damages.end(), [&p](const Damage& d) {
    return !(d.file == p.jhr && d.offset == kActiveCountAt);
  });
  if (risky == scan.damages.end()) return toolkit::kOk;
  const Damage& d = *risky;
  reportError("Error structure in '%s'\n%s, offset: 0x%08llX\nRepair the base first; nothing was written.",
              shortPath(d.file).c_str(), d.what.c_str(), static_cast<unsigned long long>(d.offset));
  return toolkit::kBadFormat;
}

int readBaseHeader(const Paths& p, toolkit::File& jhr, BaseHeader& header) {
  std::uint8_t raw[24];
  if (jhr.readAt(0, raw, sizeof raw) != sizeof raw || jhr.size() < static_cast<std::int64_t>(kBaseHeaderSize)) {
    reportError("File '%s' is't a JAM base", shortPath(p.jhr).c_str());
    return toolkit::kBadFormat;
  }
  header = decodeBaseHeader(raw);
  if (header.signature != kSignature) {
    reportError("File '%s' is't a JAM base", shortPath(p.jhr).c_str());
    return toolkit::kBadFormat;
  }
  return toolkit::kOk;
}

int writeBaseHeader(toolkit::File& jhr, const BaseHeader& header) {
  std::uint8_t raw[24];
  encodeBaseHeader(header, raw);
  return jhr.seek(0) && jhr.write(raw, sizeof raw) && jhr.sync() ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace

Appender::~Appender() {
  if (open_ && !committed_) cutBack();
}

int Appender::open(const std::string& path) {
  if (!basePaths(path, paths_)) {
    reportError("File '%s' is't a JAM base", shortPath(path).c_str());
    return toolkit::kBadFormat;
  }
  if (!toolkit::fileExists(paths_.jhr))
    if (const int rc = createBase(paths_); rc != toolkit::kOk) return rc;
  if (const int rc = lockHeaders(paths_, jhr_); rc != toolkit::kOk) return rc;
  if (const int rc = readBaseHeader(paths_, jhr_, header_); rc != toolkit::kOk) return rc;
  jdt_ = toolkit::File::open(paths_.jdt, toolkit::OpenMode::ReadWrite);
  if (!jdt_.isOpen()) {
    reportError("%s", withCause("Can't open file '%s'", paths_.jdt, errno).c_str());
    return toolkit::kOpenFailed;
  }
  jdx_ = toolkit::File::open(paths_.jdx, toolkit::OpenMode::ReadWrite);
  if (!jdx_.isOpen()) {
    const int error = errno;
    reportError("%s%s", withCause("Can't open file '%s'", paths_.jdx, error).c_str(),
                error == ENOENT ? "\nRepair the base first: its index is missing." : "");
    return toolkit::kOpenFailed;
  }
  const std::int64_t jdxSize = jdx_.size();
  if (jdxSize % static_cast<std::int64_t>(kIndexRecordSize) != 0) {
    reportError("Error structure in '%s'\nthe index ends inside a record: repair the base first",
                shortPath(paths_.jdx).c_str());
    return toolkit::kBadFormat;
  }
  if (const int rc = refuseDamaged(paths_); rc != toolkit::kOk) return rc;
  jhrEnd_ = jhr_.size();
  jdtEnd_ = jdt_.size();
  if (jhrEnd_ < 0 || jdtEnd_ < 0 || jdxSize < 0) {
    reportError("%s", withCause("Error read file '%s'", paths_.jhr, errno != 0 ? errno : EIO).c_str());
    return toolkit::kReadFault;
  }
  const std::uint32_t base = header_.baseMsgNum == 0 ? 1 : header_.baseMsgNum;
  first_ = static_cast<std::uint32_t>(base + jdxSize / static_cast<std::int64_t>(kIndexRecordSize));
  undo_ = {paths_, jhrEnd_, jdtEnd_, jdxSize, header_, 0};
  if (!jhr_.seek(jhrEnd_) || !jdt_.seek(jdtEnd_)) return fail(paths_.jhr, errno);
  open_ = true;
  return toolkit::kOk;
}

int Appender::fail(const std::string& file, int error) {
  reportError("%s", withCause("Error write to file '%s'", file, error != 0 ? error : EIO).c_str());
  cutBack();
  open_ = false;
  return toolkit::kWriteFault;
}

void Appender::cutBack() {
  // Nothing was counted yet: the bytes behind the old ends are cut off again, the base header
  // written back in case its write was the one that failed.
  // A truncate writes out what is buffered first; when that fails (a full disk) the buffer is
  // dropped, and the second cuts.
  const auto cut = [](toolkit::File& f, std::int64_t size) {
    if (f.isOpen() && !f.truncate(size)) (void)f.truncate(size);
  };
  cut(jhr_, undo_.jhrSize);
  cut(jdt_, undo_.jdtSize);
  cut(jdx_, undo_.jdxSize);
  if (committed_ || !open_) return;
  (void)writeBaseHeader(jhr_, undo_.before);
}

int Appender::add(const Draft& d) {
  if (!open_) return toolkit::kWriteFault;
  layOut(d, record_);
  const std::uint64_t number = static_cast<std::uint64_t>(first_) + added_;
  const std::uint64_t headerEnd = static_cast<std::uint64_t>(jhrEnd_) + kFixedHeaderSize + record_.subfields.size();
  const std::uint64_t textEnd = static_cast<std::uint64_t>(jdtEnd_) + record_.body.size();
  // The format's offsets and numbers are 32 bits: a base that would outgrow them is refused.
  if (headerEnd > UINT32_MAX || number > UINT32_MAX) return fail(paths_.jhr, EFBIG);
  if (textEnd > UINT32_MAX) return fail(paths_.jdt, EFBIG);
  FixedHeader& h = record_.header;
  h.messageNumber = static_cast<std::uint32_t>(number);
  h.offset = static_cast<std::uint32_t>(jdtEnd_);
  h.txtLen = static_cast<std::uint32_t>(record_.body.size());
  std::uint8_t fixed[kFixedHeaderSize];
  encodeFixedHeader(h, fixed);
  if (!jdt_.write(record_.body)) return fail(paths_.jdt, errno);
  if (!jhr_.write(fixed, sizeof fixed) || !jhr_.write(record_.subfields)) return fail(paths_.jhr, errno);
  std::uint8_t rec[kIndexRecordSize];
  put32(rec, record_.receiverCrc);
  put32(rec + 4, static_cast<std::uint32_t>(jhrEnd_));
  index_.append(reinterpret_cast<const char*>(rec), sizeof rec);
  jhrEnd_ = static_cast<std::int64_t>(headerEnd);
  jdtEnd_ = static_cast<std::int64_t>(textEnd);
  ++added_;
  return toolkit::kOk;
}

int Appender::commit() {
  if (!open_) return toolkit::kWriteFault;
  // Texts and headers durable before the index points at them, the index before the count.
  if (!jdt_.sync()) return fail(paths_.jdt, errno);
  if (!jhr_.sync()) return fail(paths_.jhr, errno);
  if (!jdx_.seek(undo_.jdxSize) || !jdx_.write(index_) || !jdx_.sync()) return fail(paths_.jdx, errno);
  BaseHeader after = header_;
  after.activeMsgs = header_.activeMsgs + added_;
  after.modCounter = header_.modCounter + 1;
  if (const int error = writeBaseHeader(jhr_, after); error != 0) return fail(paths_.jhr, error);
  committed_ = true;
  undo_.modCounter = after.modCounter;
  return toolkit::kOk;
}

int undoAppend(const AppendUndo& u) {
  toolkit::File jhr = toolkit::File::open(u.paths.jhr, toolkit::OpenMode::ReadWrite);
  if (!jhr.isOpen()) return errno != 0 ? errno : EIO;
  if (!jhr.lockWrite()) return EBUSY;
  std::uint8_t raw[24];
  if (!sameFile(jhr, u.paths.jhr) || jhr.readAt(0, raw, sizeof raw) != sizeof raw) return EBUSY;
  // Another program wrote to it since: its messages stay, and so do ours.
  if (decodeBaseHeader(raw).modCounter != u.modCounter) return EBUSY;
  toolkit::File jdt = toolkit::File::open(u.paths.jdt, toolkit::OpenMode::ReadWrite);
  toolkit::File jdx = toolkit::File::open(u.paths.jdx, toolkit::OpenMode::ReadWrite);
  if (!jdt.isOpen() || !jdx.isOpen()) return errno != 0 ? errno : EIO;
  // The index first: no record then points at a header that is cut off.
  if (!jdx.truncate(u.jdxSize) || !jdx.sync()) return errno != 0 ? errno : EIO;
  BaseHeader back = u.before;
  back.modCounter = u.modCounter + 1;  // raised again: readers that saw the append read anew
  if (const int error = writeBaseHeader(jhr, back); error != 0) return error;
  if (!jhr.truncate(u.jhrSize) || !jhr.sync() || !jdt.truncate(u.jdtSize) || !jdt.sync())
    return errno != 0 ? errno : EIO;
  return 0;
}

namespace {

// A base opened for a change of one message: the .jhr under its lock, its header, the message's
// index record and header; refused when the counter is no longer modCounter or the number has no
// header in the index.
struct Held {
  Paths paths;
  toolkit::File jhr;
  BaseHeader header;
  std::int64_t record = 0;    // of the number in the .jdx
  std::uint32_t offset = 0;   // of its header in the .jhr
  FixedHeader message;
};

int changedMeanwhile(const Paths& p) {
  reportError("The file '%s' was changed by another program; it is read again.", shortPath(p.jhr).c_str());
  return toolkit::kWriteFault;
}

int holdMessage(const std::string& path, std::uint32_t modCounter, std::uint32_t number, Held& held) {
  if (!basePaths(path, held.paths)) return toolkit::kBadFormat;
  const Paths& p = held.paths;
  if (const int rc = lockHeaders(p, held.jhr); rc != toolkit::kOk) return rc;
  if (const int rc = readBaseHeader(p, held.jhr, held.header); rc != toolkit::kOk) return rc;
  if (held.header.modCounter != modCounter) return changedMeanwhile(p);
  if (const int rc = refuseDamaged(p); rc != toolkit::kOk) return rc;
  toolkit::File jdx = toolkit::File::open(p.jdx, toolkit::OpenMode::Read);
  std::uint8_t record[kIndexRecordSize], fixed[kFixedHeaderSize];
  held.record = (static_cast<std::int64_t>(number) - held.header.baseMsgNum) * kIndexRecordSize;
  held.message.signature = 0;
  if (number >= held.header.baseMsgNum && jdx.isOpen() &&
      jdx.readAt(held.record, record, sizeof record) == sizeof record) {
    for (int i = 3; i >= 0; --i) held.offset = (held.offset << 8) | record[4 + i];
    if (held.offset != kNoIndex && held.jhr.readAt(held.offset, fixed, sizeof fixed) == sizeof fixed)
      held.message = decodeFixedHeader(fixed);
  }
  if (held.message.signature != kSignature || held.message.messageNumber != number) {
    reportError("Error structure in '%s'\nmessage %u has no header in the index: repair the base first",
                shortPath(p.jdx).c_str(), number);
    return toolkit::kBadFormat;
  }
  return toolkit::kOk;
}

constexpr std::int64_t kAttributeAt = 52;  // in a fixed header

bool writeWord(toolkit::File& f, std::int64_t at, std::uint32_t value) {
  std::uint8_t word[4];
  put32(word, value);
  return f.seek(at) && f.write(word, sizeof word) && f.sync();
}

// The counter raised in the base header; modCounter becomes it.
int raiseCounter(Held& held, std::uint32_t& modCounter) {
  held.header.modCounter = modCounter + 1;
  if (const int error = writeBaseHeader(held.jhr, held.header); error != 0) {
    reportError("%s", withCause("Error write to file '%s'", held.paths.jhr, error).c_str());
    return toolkit::kWriteFault;
  }
  modCounter = held.header.modCounter;
  return toolkit::kOk;
}

}  // namespace

int setAttributes(const std::string& path, std::uint32_t& modCounter, std::uint32_t number, std::uint32_t before,
                  std::uint32_t after) {
  Held held;
  if (const int rc = holdMessage(path, modCounter, number, held); rc != toolkit::kOk) return rc;
  if (held.message.attribute != before) return changedMeanwhile(held.paths);
  if (!writeWord(held.jhr, held.offset + kAttributeAt, after)) {
    const int error = errno;
    (void)writeWord(held.jhr, held.offset + kAttributeAt, before);  // the old bits back, as far as the file lets
    reportError("%s", withCause("Error write to file '%s'", held.paths.jhr, error != 0 ? error : EIO).c_str());
    return toolkit::kWriteFault;
  }
  return raiseCounter(held, modCounter);
}

int replaceMessage(const std::string& path, std::uint32_t& modCounter, std::uint32_t number, const Draft& d) {
  Held held;
  if (const int rc = holdMessage(path, modCounter, number, held); rc != toolkit::kOk) return rc;
  const Paths& p = held.paths;
  toolkit::File jdt = toolkit::File::open(p.jdt, toolkit::OpenMode::ReadWrite);
  toolkit::File jdx = toolkit::File::open(p.jdx, toolkit::OpenMode::ReadWrite);
  if (!jdt.isOpen() || !jdx.isOpen()) {
    reportError("%s", withCause("Can't open file '%s'", jdt.isOpen() ? p.jdx : p.jdt, errno).c_str());
    return toolkit::kOpenFailed;
  }
  Record r;
  layOut(d, r);
  // What the draft does not say stays as it was: reply links, dates received and processed, ...
  FixedHeader h = held.message;
  h.subfieldLen = r.header.subfieldLen;
  h.msgidCrc = r.header.msgidCrc;
  h.replyCrc = r.header.replyCrc;
  if (d.dateWritten != 0) h.dateWritten = d.dateWritten;
  h.attribute = d.attribute & ~kDeleted;
  const std::int64_t jhrEnd = held.jhr.size(), jdtEnd = jdt.size();
  h.offset = static_cast<std::uint32_t>(jdtEnd);
  h.txtLen = static_cast<std::uint32_t>(r.body.size());
  if (jhrEnd < 0 || jdtEnd < 0 ||
      static_cast<std::uint64_t>(jhrEnd) + kFixedHeaderSize + r.subfields.size() > UINT32_MAX ||
      static_cast<std::uint64_t>(jdtEnd) + r.body.size() > UINT32_MAX) {
    reportError("%s", withCause("Error write to file '%s'", p.jhr, EFBIG).c_str());
    return toolkit::kWriteFault;
  }
  // As the format updates a message: the new text and header behind the others, then the index
  // pointed at them, then the old header marked deleted. Until the index moves, the old message
  // is the one read; a failure before cuts the new bytes off again.
  std::uint8_t fixed[kFixedHeaderSize];
  encodeFixedHeader(h, fixed);
  const auto cutBack = [&](const std::string& file, int error) {
    // (Twice: the first may fail writing out a buffer, which it drops.)
    for (int i = 0; i < 2; ++i) {
      (void)jdt.truncate(jdtEnd);
      (void)held.jhr.truncate(jhrEnd);
    }
    reportError("%s", withCause("Error write to file '%s'", file, error != 0 ? error : EIO).c_str());
    return toolkit::kWriteFault;
  };
  if (!jdt.seek(jdtEnd) || !jdt.write(r.body) || !jdt.sync()) return cutBack(p.jdt, errno);
  if (!held.jhr.seek(jhrEnd) || !held.jhr.write(fixed, sizeof fixed) || !held.jhr.write(r.subfields) ||
      !held.jhr.sync())
    return cutBack(p.jhr, errno);
  std::uint8_t record[kIndexRecordSize], old[kIndexRecordSize];
  put32(record, r.receiverCrc);
  put32(record + 4, static_cast<std::uint32_t>(jhrEnd));
  if (jdx.readAt(held.record, old, sizeof old) != sizeof old || !jdx.seek(held.record) ||
      !jdx.write(record, sizeof record) || !jdx.sync()) {
    const int error = errno;
    if (jdx.seek(held.record) && jdx.write(old, sizeof old)) (void)jdx.sync();
    return cutBack(p.jdx, error);
  }
  if (!writeWord(held.jhr, held.offset + kAttributeAt, held.message.attribute | kDeleted)) {
    // The index back at the old header, or both would be read; where even that fails, the old
    // header is one the index no longer reaches (a repair marks it).
    const int error = errno;
    if (writeWord(held.jhr, held.offset + kAttributeAt, held.message.attribute) && jdx.seek(held.record) &&
        jdx.write(old, sizeof old) && jdx.sync())
      return cutBack(p.jhr, error);
    reportError("%s", withCause("Error write to file '%s'", p.jhr, error != 0 ? error : EIO).c_str());
    return toolkit::kWriteFault;
  }
  return raiseCounter(held, modCounter);
}

bool namesBase(const std::string& target) {
  Paths paths;
  return basePaths(target, paths);
}

int writeBaseMessages(MessageListState& st, const std::string& target, const BaseWrite& how) {
  const WriteProgress progress = how.progress ? how.progress : [](int) {};
  Paths paths;
  if (basePaths(target, paths) && !st.jamBase.empty()) {
    Paths source;
    if (basePaths(st.jamBase, source) && toolkit::identityOf(source.jhr).inode != 0 &&
        toolkit::identityOf(source.jhr).inode == toolkit::identityOf(paths.jhr).inode &&
        toolkit::identityOf(source.jhr).device == toolkit::identityOf(paths.jhr).device) {
      reportError("Can't write over '%s':\nthe messages are read from it", shortPath(target).c_str());
      return toolkit::kOpenFailed;
    }
  }
  Appender out;
  if (const int rc = out.open(target); rc != toolkit::kOk) return rc;
  int count = 0;
  std::string text;
  for (size_t i = 0; i < st.messageList.size(); ++i) {
    MessageEntry& entry = *st.messageList[i];
    if (!selected(entry)) continue;
    progress(count++);
    if (const int rc = openMessageText(st, entry, SourceAccess::Read); rc != toolkit::kOk) {
      progress(-1);
      return rc;
    }
    (void)readText(st.sourceFile, text);
    st.store().closeText(st);
    if (const int rc = out.add(draftOf(entry, text)); rc != toolkit::kOk) {
      progress(-1);
      return rc;
    }
  }
  const int rc = out.commit();
  progress(-1);
  if (rc != toolkit::kOk) return rc;
  if (journal().active) {
    Journal::Step step{Journal::Step::Custom, out.paths().jhr, {}, 0, {}, toolkit::identityOf(out.paths().jhr), {}};
    const AppendUndo undo = out.undo();
    step.takeBack = [undo] { return undoAppend(undo); };
    journal().steps.push_back(std::move(step));
  }
  return toolkit::kOk;
}

}  // namespace fido::jam
