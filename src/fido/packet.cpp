// Opening the source file and the packet reader.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "fido/store.h"
#include "fido/control.h"
#include "fido/packed.h"
#include "fido/reader_detail.h"
#include "fido/readers.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace fido {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

toolkit::CharsetId utf8Charset() {
  static const toolkit::CharsetId id = toolkit::charsetByName("UTF-8");
  return id;
}

}  // namespace

std::string shortPath(const std::string& path, std::size_t width) {
  return toolkit::reporter().wholePaths() ? toolkit::shownPath(path) : toolkit::shortShownPath(path, width);
}

void activateScanWindow(bool on) {
  toolkit::reporter().scanning(on);
}

void showScanProgress(std::size_t count) {
  toolkit::reporter().progress(count);
}

bool isPreviewLine(int lineNumber, std::string_view line) {
  if (lineNumber == 0 || line.empty() || line[0] == '\x01') return false;
  return !(line[0] == 'A' && startsWith(line, "AREA:")) && !toolkit::STRSKIPSPACE(line).empty();
}

std::string_view previewText(std::string_view line, toolkit::CharsetId charset) {
  if (charset != utf8Charset() || utf8Charset() == toolkit::kDefaultCharset) {
    return line.substr(0, kPreviewColumns);
  }
  size_t points = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
      if (points == kPreviewColumns) return line.substr(0, i);
      ++points;
    }
  }
  return line;
}

std::string recoveryText(const std::string& path, int result) {
  if (result == toolkit::kRecoveryRolledBack)
    return toolkit::format("The rewrite of '%s' was cut short; its old contents are back.", shortPath(path).c_str());
  if (result == toolkit::kRecoveryFailed)
    return toolkit::format("The rewrite of '%s' was cut short and could not be rolled back yet.",
                           shortPath(path).c_str());
  return {};
}

int openSource(MessageListState& s, const std::string& path, SourceAccess access) {
  closeSource(s);
  const std::string real = toolkit::resolveLink(path);
  // A rewrite in place that a kill cut short is rolled back before the file is read.
  if (const std::string told = recoveryText(path, toolkit::recoverRewrite(real)); !told.empty())
    reportError("%s", told.c_str());
  const bool write = access == SourceAccess::Write;
  toolkit::File file = write ? toolkit::File::open(real, toolkit::OpenMode::ReadWrite) : toolkit::File();
  int cause = file.isOpen() || !write ? 0 : errno;
  // Another running program holding the file for writing makes it read-only here.
  if (file.isOpen() && !file.lockWrite()) {
    file = toolkit::File();
    cause = EWOULDBLOCK;
  }
  bool readOnly = false;
  int openError = 0;
  if (!file.isOpen()) {
    file = toolkit::File::open(real, toolkit::OpenMode::Read);
    openError = errno;
    readOnly = true;
    // A shared lock keeps other programs from taking the file for writing while a view shows it;
    // failing is harmless.
    if (file.isOpen() && write) (void)file.lockRead();
  }
  if (!file.isOpen()) {
    reportProblem(toolkit::kOpenFailed, -1, "%s\n%s", toolkit::Status::openErrorText(shortPath(path)).c_str(),
                  toolkit::openErrorText(real, openError).c_str());
    return toolkit::kOpenFailed;
  }
  s.sourceIdentity = file.identity();
  s.sourceFile = std::move(file);
  s.sourceRealPath = real;
  s.readOnly = readOnly;
  s.readOnlyCause = readOnly ? cause : 0;
  return toolkit::kOk;
}

std::string readOnlyText(const std::string& path) {
  const MessageListState& s = state();
  if (s.readOnlyCause == EWOULDBLOCK)
    return toolkit::format("'%s' is open in another program: read only", shortPath(path).c_str());
  return toolkit::errorText(s.readOnlyCause != 0 ? s.readOnlyCause : EBADF);
}

bool sourceChangedOnDisk(const std::string& path) {
  MessageListState& s = state();
  if (toolkit::identityOf(s.sourceRealPath.empty() ? path : s.sourceRealPath) == s.sourceIdentity)
    return false;
  reportChangedOnDisk(s, path);
  return true;
}

void reportChangedOnDisk(MessageListState& s, const std::string& path) {
  reportError("The file '%s' was changed by another program; it is read again.", shortPath(path).c_str());
  s.changedOnDisk = true;
}

void noteSourceWritten() {
  MessageListState& s = state();
  if (s.sourceFile.isOpen()) s.sourceIdentity = s.sourceFile.identity();
}

int closeSource(MessageListState& list) {
  toolkit::File& file = list.sourceFile;
  if (!file.isOpen()) return toolkit::kOk;
  const bool ok = file.close();
  file = toolkit::File();
  return ok ? toolkit::kOk : toolkit::kWriteFault;
}

void readZeroString(toolkit::LineReader& reader, std::string& out, size_t capacity, toolkit::File& stream) {
  out.clear();
  std::string_view piece;
  bool ended = false;
  // Its carriage returns are dropped (as placeField drops them); an LF stays a byte of the field.
  while (!ended && toolkit::FIDOMSGGETZPIECE(reader, piece, stream, ended)) {
    for (const char c : piece) {
      if (out.size() == capacity) break;
      if (c != '\r') out += c;
    }
  }
}

namespace detail {

PacketReader::PacketReader(toolkit::File& file, toolkit::LineReader& lines, MessageListState& list,
                           const PacketSink& sink, bool salvaging)
    : file_(file),
      lines_(lines),
      list_(list),
      fileSize_(file.size()),
      sink_(sink),
      salvaging_(salvaging),
      texts_(sink ? &reusedTexts_ : &list.texts) {}

PacketStop PacketReader::run(std::int64_t start, bool takeFirst) {
  toolkit::File& file = file_;
  // The headers between the texts come through the line reader as well: no separate read and
  // seek per message.
  PackedCursor cursor(file, lines_, start);
  parser_.reset();  // an earlier run may have stopped inside a text (out of memory)
  for (bool first = true; cursor.next(first && takeFirst); first = false) {
    const std::int64_t at = cursor.at();
    MessageEntry& entry = nextEntry();
    entry.bodyOffset = at + 2;
    if (salvaging_) entry.salvagedAt = at;
    showScanProgress(count_++);
    takeFixedHeader(entry, cursor.header(), *texts_);

    readField(entry.toName, 36);
    readField(entry.fromName, 36);
    readField(entry.subject, 72);
    entry.textOffset = cursor.tell();

    readText(entry);

    const std::int64_t end = cursor.tell();
    if (salvaging_) entry.salvagedEnd = end;
    // Clamped like a stored message's file size: a text over 2 GiB shows INT32_MAX, not a negative.
    entry.size = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(end - entry.textOffset - (endedAtNul(end) ? 1 : 0), 0, INT32_MAX));
    file.seek(end, 0);
    if (sink_) sink_(entry, heldText_);
  }
  return cursor.stop();
}

void PacketReader::readField(toolkit::Text& out, size_t keep) {
  // A field the line reader holds whole is taken from its buffer; readZeroString's rule otherwise.
  std::string_view held;
  if (toolkit::takeHeldText(lines_, held, kLineCapacity, file_)) {
    placeField(out, held, keep, *texts_, field_);
    return;
  }
  readZeroString(lines_, field_, kLineCapacity, file_);
  out.placeShared(*texts_, std::string_view(field_).substr(0, keep));
}

void takeFixedHeader(MessageEntry& entry, std::span<const std::uint8_t, kPackedHeaderSize> fixed,
                     toolkit::TextArena& texts) {
  const PackedMessageHeader header = decodePackedHeader(fixed);
  entry.orig.net = static_cast<std::int16_t>(header.origNet);
  entry.orig.node = static_cast<std::int16_t>(header.origNode);
  entry.dest.net = static_cast<std::int16_t>(header.destNet);
  entry.dest.node = static_cast<std::int16_t>(header.destNode);
  entry.attributes = header.attributes;
  entry.dateTime.placeShared(texts, fieldView(header.dateTime));  // real mail repeats a date often
}

void placeField(toolkit::Text& out, std::string_view bytes, size_t keep, toolkit::TextArena& texts,
                std::string& scratch) {
  if (std::memchr(bytes.data(), '\r', bytes.size()) == nullptr) {
    out.placeShared(texts, bytes.substr(0, keep));
    return;
  }
  scratch.clear();
  for (const char c : bytes)
    if (c != '\r') scratch += c;
  out.placeShared(texts, std::string_view(scratch).substr(0, keep));
}

MessageEntry& PacketReader::nextEntry() {
  if (sink_) {
    reused_ = MessageEntry();
    reusedTexts_.rewind();
    return reused_;
  }
  return list_.addEntry();
}

// The control-line parser over a text held whole, none of whose lines comes in pieces. It gets the
// lines FIDOMSGGETVIEW would give it, in order, but only those it looks at: line 0, the control
// lines (found by their SOH, a library search over the whole text) and, while they can still matter,
// the lines that start with a blank (a possible origin line). The other lines cost nothing.
void parseHeldText(ControlParser& parser, std::string_view text, MessageEntry& entry, toolkit::TextArena* arena) {
  const char* const p = text.data();
  const char* const end = p + text.size();
  // The CR or LF that ends the line starting at `at` (end for the last line). The LF of a CR LF
  // then ends an empty line of its own here, which none of the parser's tests takes.
  const auto lineEnd = [end](const char* at) { return at + toolkit::detail::lineEnd(at, static_cast<size_t>(end - at)); };
  const auto lineOf = [](const char* at, const char* stop) {
    return std::string_view(at, static_cast<size_t>(stop - at));
  };
  const char* done = lineEnd(p);  // the lines up to here are looked at; a line end or end
  if (const std::string_view first = lineOf(p, done); !first.empty())
    parser.parseLine(first, 0, entry, arena);
  // The lines behind done that start behind a CR before limit, when the parser still wants origin
  // lines.
  const auto blankLines = [&](const char* limit) {
    if (!parser.wantsOriginLines()) return;
    for (const char* cr = done; cr < limit;) {
      const char* const stop = lineEnd(cr + 1);
      const std::string_view line = lineOf(cr + 1, stop);
      if (!line.empty() && line[0] == ' ') parser.parseLine(line, 1, entry, arena);
      cr = stop;
    }
  };
  for (const char* at = done; at < end;) {
    const void* soh = std::memchr(at, '\x01', static_cast<size_t>(end - at));
    if (soh == nullptr) break;
    const char* const k = static_cast<const char*>(soh);
    at = k + 1;
    // Only at the start of a line: behind a CR or an LF.
    if (k[-1] != '\r' && k[-1] != '\n') continue;
    blankLines(k - 1);
    done = lineEnd(k);
    parser.parseKludge(std::string_view(k, static_cast<size_t>(done - k)), entry);
    at = done;
  }
  blankLines(end);
}

void PacketReader::readText(MessageEntry& entry) {
  toolkit::File& file = file_;
  // Only the control parser looks at the text (the quick view reads its lines when shown): a text
  // the line reader holds whole is gone through in memory at once.
  heldText_.reset();
  std::string_view held;
  if (toolkit::takeHeldText(lines_, held, kLineCapacity, file)) {
    parseHeldText(parser_, held, entry, texts_);
    parser_.end(entry, texts_, &list_);
    heldText_ = held;
    return;
  }
  toolkit::TextLineCursor lines(lines_, file, kLineCapacity);
  parseTextLines(parser_, [&lines](std::string_view& line, bool& more) { return lines.next(line, more) != 0; },
                 entry, texts_);
  parser_.end(entry, texts_, &list_);
}

bool PacketReader::endedAtNul(std::int64_t end) {
  if (end < fileSize_) return true;  // the line reader stops before the end only at a NUL
  std::uint8_t last = 1;
  return end > 0 && file_.seek(end - 1, 0) && file_.read(&last, 1) == 1 && last == 0;
}

}  // namespace detail

namespace {

// The failure table's text for where the reader stopped; nothing for a clean end.
void reportStop(const std::string& path, const PacketStop& stop) {
  switch (stop.kind) {
    case PacketStop::Kind::End:
      return;
    case PacketStop::Kind::Incomplete:
      reportProblem(toolkit::kBadFormat, stop.offset,
                    "Error structure in '%s'\nIncomplete pkt. Rest of packet ignored.",
                    shortPath(path).c_str());
      return;
    case PacketStop::Kind::MoreData:
      // The offset of the first byte behind the terminator.
      reportProblem(toolkit::kBadFormat, stop.offset + 2,
                    "Error structure in '%s'\nFound more data, offset: 0x%08lX. Rest of packet ignored.",
                    shortPath(path).c_str(), static_cast<unsigned long>(stop.offset + 2));
      return;
    case PacketStop::Kind::BadType:
      reportProblem(
          toolkit::kBadFormat, stop.offset,
          "Error structure in '%s'\nError separator: 0x%02hX, offset: 0x%08lX. Rest of packet ignored.",
          shortPath(path).c_str(), static_cast<unsigned short>(stop.type),
          static_cast<unsigned long>(stop.offset));
      return;
  }
}

}  // namespace

namespace {

// The reading of the messages behind the packet header, from the open source.
using MessageRun = std::function<PacketStop(MessageListState&)>;

int readPacketWith(MessageListState& s, const std::string& path, bool quickView, SourceAccess access,
                   const MessageRun& run) {
  clearMessageState(s);
  s.heldStore = packetStore();
  if (const int rc = openSource(s, path, access); rc != toolkit::kOk) return rc;
  s.sourcePath = path;
  std::array<std::uint8_t, kPacketHeaderSize> bytes{};
  if (s.sourceFile.read(bytes.data(), bytes.size()) < bytes.size()) {
    closeSource(s);
    reportProblem(toolkit::kReadFault, -1, "%s", toolkit::Status::readErrorText(shortPath(path)).c_str());
    return toolkit::kReadFault;
  }
  s.packetHeader = decodePacketHeader(bytes);
  if (s.sourceFile.size() >= kMaxEntryOffset) {  // its offsets would not fit the list's entries
    closeSource(s);
    reportProblem(toolkit::kBadFormat, 0, "File '%s' is too large", shortPath(path).c_str());
    return toolkit::kBadFormat;
  }
  if (s.packetHeader.packetType != 2) {
    closeSource(s);
    reportProblem(toolkit::kBadFormat, 0, "File '%s' is't PKT", shortPath(path).c_str());
    return toolkit::kBadFormat;
  }
  activateScanWindow(true);
  try {
    s.quickView = quickView;
    s.packetStop = run(s);
    s.packetDamaged = s.packetStop.kind != PacketStop::Kind::End;
    // A rewrite keeps the unread rest from here on, byte for byte.
    s.unreadOffset = s.packetDamaged ? s.packetStop.offset : -1;
    reportStop(path, s.packetStop);
  } catch (const std::bad_alloc&) {
    activateScanWindow(false);
    return toolkit::kNoMemory;  // the entries read so far stay in the list
  }
  activateScanWindow(false);
  return toolkit::kOk;
}

// The messages read by the packet reader, into the list or handed to sink.
MessageRun readerRun(const PacketSink& sink) {
  return [&sink](MessageListState& s) {
    detail::PacketReader reader(s.sourceFile, s.textReader, s, sink, false);
    return reader.run(kPacketHeaderSize, false);
  };
}

}  // namespace

int readPacket(MessageListState& list, const std::string& path, const ReadOptions& options) {
  return readPacketWith(list, path, options.quickView, options.access,
                        [](MessageListState& s) { return detail::runIntoList(s, kPacketHeaderSize); });
}

int readPacket(MessageListState& list, const std::string& path, const PacketSink& sink) {
  // The messages handed on are not kept: nothing of them can be written from here.
  return readPacketWith(list, path, false, SourceAccess::Read, readerRun(sink));
}

int readPacketFormatted(MessageListState& list, const std::string& path, const MessageFormat& format,
                        const FormattedWrite& write, bool needsText, const StreamedFormat* streamed) {
  return readPacketWith(list, path, false, SourceAccess::Read, [&](MessageListState& s) {
    return detail::runFormatted(s, kPacketHeaderSize, format, streamed, write, needsText);
  });
}

}  // namespace fido
