// Opening the source file and the packet reader.
#include <algorithm>
#include <array>
#include <climits>
#include <new>

#include "fido/control.h"
#include "fido/errors.h"
#include "fido/readers.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "select/select.h"
#include "toolkit/msgtext.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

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

std::string shortPath(const std::string& path) {
  return errorsToStream() ? path : frame::shortenPath(path, 50);
}

void activateScanWindow(bool on) {
  const toolkit::Win win = frame::screen().scanWindow;
  if (!win) return;
  if (on) {
    toolkit::WACTIVE(win);
  } else {
    toolkit::WDEACTIVE(win);
  }
}

void showScanProgress(std::size_t count) {
  if (count % 5 != 0) return;
  const toolkit::Win win = frame::screen().scanWindow;
  if (!win) return;
  toolkit::WSETXY(win, 19, 2);
  toolkit::WPRINTF(win, "%4u", static_cast<unsigned>(count == 0 ? 1 : count));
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

int openSource(const std::string& path) {
  MessageListState& s = state();
  closeSource();
  toolkit::File file = toolkit::File::open(path, toolkit::OpenMode::ReadWrite);
  bool readOnly = false;
  // Another running program holding the file for writing makes it read-only here.
  if (file.isOpen() && !file.lockWrite()) file = toolkit::File();
  if (!file.isOpen()) {
    file = toolkit::File::open(path, toolkit::OpenMode::Read);
    readOnly = true;
    // A shared lock keeps other programs from taking the file for writing; failing is harmless.
    if (file.isOpen()) (void)file.lockRead();
  }
  if (!file.isOpen()) {
    reportError("Can't open file '%s'", shortPath(path).c_str());
    return frame::kOpenFailed;
  }
  s.sourceFile = std::move(file);
  s.readOnly = readOnly;
  return frame::kOk;
}

int closeSource() {
  toolkit::File& file = state().sourceFile;
  if (!file.isOpen()) return frame::kOk;
  const bool ok = file.close();
  file = toolkit::File();
  return ok ? frame::kOk : frame::kWriteFault;
}

void readZeroString(std::string& out, size_t capacity, toolkit::File& stream) {
  out.clear();
  std::string_view piece;
  bool more = true;
  while (more && toolkit::FIDOMSGGETVIEW(piece, capacity, stream, more)) {
    if (out.size() < capacity) out.append(piece.substr(0, capacity - out.size()));
  }
}

namespace {

// The per-message part of the reader. Returns false when the loop must stop (damage reported).
class PacketReader {
 public:
  PacketReader(const std::string& path, std::int64_t fileSize, const PacketSink& sink)
      : path_(path), fileSize_(fileSize), sink_(sink) {}

  // Reads the messages until the terminator or a structure error.
  void run() {
    MessageListState& s = state();
    toolkit::File& file = s.sourceFile;
    // Handed to a sink, the messages are not shown: no preview lines.
    const bool quickView = frame::program().quickView && !sink_;
    std::size_t count = 0;
    // The headers between the texts come through the line reader as well: no separate read and
    // seek per message.
    toolkit::FIDOMSGGETSTRSEEK(file, 0, 1);
    for (;;) {
      std::array<std::uint8_t, kPackedHeaderSize> fixed{};
      if (toolkit::FIDOMSGGETBYTES(fixed.data(), 2, file) < 2) {
        damaged("Error structure in '%s'\nIncomplete pkt. Rest of packet ignored.");
        return;
      }
      const std::int64_t pos = toolkit::FIDOMSGGETSTRTELL();
      const auto type = static_cast<std::uint16_t>(fixed[0] | (fixed[1] << 8));
      if (type == 0) {
        std::uint8_t extra;
        if (toolkit::FIDOMSGGETBYTES(&extra, 1, file) == 1) {
          reportError("Error structure in '%s'\nFound more data, offset: 0x%08lX. Rest of packet ignored.",
                      shortPath(path_).c_str(), static_cast<unsigned long>(pos));
          s.packetDamaged = true;
        }
        return;
      }
      if (type != 2) {
        reportError(
            "Error structure in '%s'\nError separator: 0x%02hX, offset: 0x%08lX. Rest of packet ignored.",
            shortPath(path_).c_str(), static_cast<unsigned short>(type), static_cast<unsigned long>(pos - 2));
        s.packetDamaged = true;
        return;
      }
      if (toolkit::FIDOMSGGETBYTES(fixed.data() + 2, kPackedHeaderSize - 2, file) < kPackedHeaderSize - 2) {
        damaged("Error structure in '%s'\nIncomplete pkt. Rest of packet ignored.");
        return;
      }
      const PackedMessageHeader header = decodePackedHeader(fixed);
      MessageEntry& entry = nextEntry();
      entry.bodyOffset = pos;
      showScanProgress(count++);
      entry.orig.net = static_cast<std::int16_t>(header.origNet);
      entry.orig.node = static_cast<std::int16_t>(header.origNode);
      entry.dest.net = static_cast<std::int16_t>(header.destNet);
      entry.dest.node = static_cast<std::int16_t>(header.destNode);
      entry.attributes = header.attributes;
      entry.dateTime = fieldText(header.dateTime);

      readZeroString(field_, kLineCapacity, file);
      entry.toName.assign(field_, 0, 36);
      readZeroString(field_, kLineCapacity, file);
      entry.fromName.assign(field_, 0, 36);
      readZeroString(field_, kLineCapacity, file);
      entry.subject.assign(field_, 0, 72);
      entry.textOffset = toolkit::FIDOMSGGETSTRTELL();

      readText(entry, quickView);

      const std::int64_t end = toolkit::FIDOMSGGETSTRTELL();
      // Clamped like a stored message's file size: a text over 2 GiB shows INT32_MAX, not a negative.
      entry.size = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(end - entry.textOffset - (endedAtNul(end) ? 1 : 0), 0, INT32_MAX));
      file.seek(end, 0);
      if (sink_) sink_(entry);
    }
  }

 private:
  // A new entry at the end of the list, or with a sink the one reused entry, emptied (copying
  // the blank keeps the strings' buffers).
  MessageEntry& nextEntry() {
    if (sink_) {
      static const MessageEntry blank;
      reused_ = blank;
      return reused_;
    }
    auto& list = state().messageList;
    list.push_back(std::make_unique<MessageEntry>());
    return *list.back();
  }

  void damaged(const char* format) {
    reportError(format, shortPath(path_).c_str());
    state().packetDamaged = true;
  }

  void readText(MessageEntry& entry, bool quickView) {
    toolkit::File& file = state().sourceFile;
    LineClassTracker tracker;
    size_t taken = 0;
    bool more = true;
    std::string_view line;  // valid until the next call of the line reader
    for (int n = 0; toolkit::FIDOMSGGETVIEW(line, kLineCapacity, file, more); ++n) {
      // A linefeed right behind the CR belongs to the line end.
      if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
      // The parser's own first test, here where it saves a call for the ordinary lines.
      if (!line.empty() && (line[0] == '\x01' || line[0] == ' ' || n == 0)) parseControlLine(line, n, entry);
      if (quickView) {
        std::uint8_t* slot = nullptr;
        if (taken < kMaxPreviewLines && isPreviewLine(n, line)) {
          previews_[taken].text.assign(previewText(line, entry.charset));
          slot = &previews_[taken].lineClass;
          ++taken;
        }
        // Once five are taken and no class waits for the lines behind, the rest needs no class.
        if (slot || tracker.pending()) tracker.add(n, line, more, slot);
      }
      if (!more) break;
    }
    tracker.finish(true);
    endControlParse(entry);
    if (taken > 0) {
      entry.previewLines.assign(
          std::make_move_iterator(previews_.begin()),
          std::make_move_iterator(previews_.begin() + static_cast<std::ptrdiff_t>(taken)));
    }
  }

  // Whether the text that ends at end was closed by a NUL (and not by the end of the file).
  bool endedAtNul(std::int64_t end) {
    if (end < fileSize_) return true;  // the line reader stops before the end only at a NUL
    toolkit::File& file = state().sourceFile;
    std::uint8_t last = 1;
    return end > 0 && file.seek(end - 1, 0) && file.read(&last, 1) == 1 && last == 0;
  }

  const std::string& path_;
  std::int64_t fileSize_;
  const PacketSink& sink_;
  MessageEntry reused_;
  std::string field_;  // reused for every field: no allocation per message
  std::array<PreviewLine, kMaxPreviewLines> previews_;
};

}  // namespace

int readPacket(const std::string& path) {
  return readPacket(path, PacketSink());
}

int readPacket(const std::string& path, const PacketSink& sink) {
  clearMessageState();
  MessageListState& s = state();
  s.sourceKind = kSourcePacket;
  if (const int rc = openSource(path); rc != frame::kOk) return rc;
  s.sourcePath = path;
  std::array<std::uint8_t, kPacketHeaderSize> bytes{};
  if (s.sourceFile.read(bytes.data(), bytes.size()) < bytes.size()) {
    closeSource();
    reportError("Error read file '%s'", shortPath(path).c_str());
    return frame::kReadFault;
  }
  s.packetHeader = decodePacketHeader(bytes);
  if (s.packetHeader.packetType != 2) {
    closeSource();
    reportError("File '%s' is't PKT", shortPath(path).c_str());
    return frame::kBadFormat;
  }
  activateScanWindow(true);
  try {
    PacketReader reader(path, s.sourceFile.size(), sink);
    reader.run();
  } catch (const std::bad_alloc&) {
    resetControlParse();
    activateScanWindow(false);
    return frame::kNoMemory;  // the entries read so far stay in the list
  }
  if (!s.messageList.empty()) selection::sortLoadedMessages();
  activateScanWindow(false);
  return frame::kOk;
}

}  // namespace fido
