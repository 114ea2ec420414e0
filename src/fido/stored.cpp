// Stored messages: the reader of one, their identities on disk and their removal, and the text of
// the current message as screen lines.
#include <algorithm>
#include <cerrno>
#include <array>
#include <climits>
#include <new>
#include <string_view>
#include <vector>

#include "fido/store.h"
#include "fido/control.h"
#include "fido/reader_detail.h"
#include "fido/readers.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace fido {

namespace detail {

bool readStoredHeader(MessageListState& s) {
  std::array<std::uint8_t, kStoredHeaderSize> bytes{};
  if (s.sourceFile.read(bytes.data(), bytes.size()) < bytes.size()) return false;
  s.storedHeader = decodeStoredHeader(bytes);
  return true;
}

void fillFromStoredHeader(MessageEntry& entry, const StoredMessageHeader& h, toolkit::TextArena& texts) {
  entry.orig.net = static_cast<std::int16_t>(h.origNet);
  entry.orig.node = static_cast<std::int16_t>(h.origNode);
  entry.dest.net = static_cast<std::int16_t>(h.destNet);
  entry.dest.node = static_cast<std::int16_t>(h.destNode);
  entry.attributes = h.attributes;
  entry.toName.placeShared(texts, fieldView(h.toUserName));
  entry.fromName.placeShared(texts, fieldView(h.fromUserName));
  entry.subject.placeShared(texts, fieldView(h.subject));
  entry.dateTime.place(texts, fieldView(h.dateTime));
}

}  // namespace detail

namespace {

constexpr int kDefaultWrapWidth = 79;

using detail::fillFromStoredHeader;
using detail::readStoredHeader;

std::int32_t sizeOf(toolkit::File& file) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(file.size(), 0, INT32_MAX));
}

}  // namespace

int readStoredMessage(MessageListState& s, const std::string& path, bool buildLines, int wrapWidth) {
  clearMessageState(s);
  s.heldStore = storedMessageStore();
  s.quickView = false;  // a single message goes to the viewer: no quick view
  if (const int rc = openSource(s, path, buildLines ? SourceAccess::Write : SourceAccess::Read);
      rc != toolkit::kOk)
    return rc;
  if (!readStoredHeader(s)) {
    closeSource(s);
    reportProblem(toolkit::kReadFault, -1, "%s", toolkit::Status::readErrorText(shortPath(path)).c_str());
    return toolkit::kReadFault;
  }
  try {
    s.sourcePath = path;
    MessageEntry& entry = s.addEntry();
    fillFromStoredHeader(entry, s.storedHeader, s.texts);
    entry.size = sizeOf(s.sourceFile);
    s.place(entry.fileName, path);
    noteStoredIdentity(s, entry, s.sourceFile.identity());
    s.currentMessage = &entry;
  } catch (const std::bad_alloc&) {
    closeSource(s);
    return toolkit::kNoMemory;
  }
  if (!buildLines) {
    // Without a screen only the control lines matter: the text is parsed as it is read.
    toolkit::FIDOMSGGETSTRSEEK(s.textReader, s.sourceFile, 0, 1);
    ControlParser parser;
    std::string_view line;
    bool more = true;
    for (int n = 0; toolkit::FIDOMSGGETVIEW(s.textReader, line, kLineCapacity, s.sourceFile, more); ++n) {
      parser.parseLine(line, n, *s.currentMessage, &s.texts);
      if (!more) break;
    }
    parser.end(*s.currentMessage, &s.texts, &s);
    closeSource(s);
    return toolkit::kOk;
  }
  closeSource(s);
  // The text is read for display at once; its control lines complete the entry.
  return readMessageText(s, true, wrapWidth);
}

void noteStoredIdentity(MessageListState& s, const MessageEntry& entry, const toolkit::File::Identity& id) {
  s.storedIdentities[&entry] = id;
}

bool storedMessageChanged(MessageListState& s, const MessageEntry& entry, const toolkit::File* opened) {
  const auto it = s.storedIdentities.find(&entry);
  if (it == s.storedIdentities.end()) return false;
  const std::string path = entry.fileName.str();
  if (toolkit::identityOf(path) == it->second && (!opened || opened->identity() == it->second)) return false;
  reportChangedOnDisk(s, path);
  return true;
}

int removeStoredMessage(MessageListState& s, const MessageEntry& entry) {
  const std::string path = entry.fileName.str();
  // Under the file's lock no other program that honours it is writing the file meanwhile; a
  // file we may not write is still locked for reading, which a writer's lock conflicts with.
  toolkit::File held = toolkit::File::open(path, toolkit::OpenMode::ReadWrite);
  bool free = held.isOpen() && held.lockWrite();
  if (!held.isOpen()) {
    held = toolkit::File::open(path, toolkit::OpenMode::Read);
    free = held.isOpen() && held.lockRead();
  }
  if (!held.isOpen()) {
    const int error = errno;
    if (storedMessageChanged(s, entry)) return toolkit::kWriteFault;  // gone or replaced
    return error != 0 ? error : EIO;
  }
  if (!free) {
    reportError("%s\nIt is open in another program.",
                toolkit::Status::openErrorText(shortPath(path)).c_str());
    return toolkit::kOpenFailed;
  }
  if (storedMessageChanged(s, entry, &held)) return toolkit::kWriteFault;
  if (!toolkit::removeFile(path)) return errno != 0 ? errno : EIO;
  s.storedIdentities.erase(&entry);
  return toolkit::kOk;
}

int readMessageText(MessageListState& s, bool parse, int wrapWidth) {
  s.textLines.clear();
  MessageEntry* entry = s.currentMessage;
  if (!entry) return toolkit::kOk;
  if (wrapWidth <= 0) wrapWidth = kDefaultWrapWidth;
  const bool stored = s.store().filePerMessage();
  if (stored) {
    if (const int rc = openSource(s, entry->fileName.str()); rc != toolkit::kOk) return rc;
    if (!readStoredHeader(s)) {
      closeSource(s);
      reportProblem(toolkit::kReadFault, -1, "%s",
                    toolkit::Status::readErrorText(shortPath(entry->fileName.str())).c_str());
      return toolkit::kReadFault;
    }
    toolkit::FIDOMSGGETSTRSEEK(s.textReader, s.sourceFile, 0, 1);
  } else {
    toolkit::FIDOMSGGETSTRSEEK(s.textReader, s.sourceFile, entry->textOffset, 0);
  }
  ControlParser parser;
  static const toolkit::CharsetId utf8 = toolkit::charsetByName("UTF-8");
  int rc = toolkit::kOk;
  try {
    std::string line, expanded;
    std::vector<std::string_view> pieces;
    WrapScratch scratch;
    bool more = true;
    const bool utf8Text = utf8 != toolkit::kDefaultCharset && entry->charset == utf8;
    for (int n = 0; toolkit::FIDOMSGGETSTR(s.textReader, line, kLineCapacity, s.sourceFile, more); ++n) {
      if (parse) parser.parseLine(line, n, *entry);
      const std::uint8_t cls = classifyLine(n, line, !more, &s);
      // Cut by the columns the line takes on the screen: a tab takes up to eight.
      wrapLine(expandLineTabs(line, utf8Text, expanded), static_cast<size_t>(wrapWidth), utf8Text, pieces,
               scratch);
      for (size_t i = 0; i < pieces.size(); ++i)
        s.textLines.push_back(TextLine{cls, std::string(pieces[i]), i > 0});
      if (!more) break;
    }
  } catch (const std::bad_alloc&) {
    rc = toolkit::kNoMemory;
  }
  if (parse) parser.end(*entry, nullptr, &s);
  if (stored) closeSource(s);
  return rc;
}

}  // namespace fido
