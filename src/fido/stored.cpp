// Stored messages, the netmail folder scan and the text of the current message as screen lines.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <climits>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "fido/control.h"
#include "fido/errors.h"
#include "fido/readers.h"
#include "toolkit/columns.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace fido {

namespace {

constexpr int kDefaultWrapWidth = 79;

// Reads the 190-byte header of the open source; false when fewer bytes arrive.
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

std::int32_t sizeOf(toolkit::File& file) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(file.size(), 0, INT32_MAX));
}

bool hasMsgExtension(const std::string& name) {
  return name.size() >= 4 && toolkit::equalNoCase(std::string_view(name).substr(name.size() - 4), ".msg");
}

}  // namespace

int compareMessageNumbers(const MessageEntry& a, const MessageEntry& b) {
  if (a.messageNumber < b.messageNumber) return -1;
  return a.messageNumber > b.messageNumber ? 1 : 0;
}

int readStoredMessage(MessageListState& s, const std::string& path, bool buildLines, int wrapWidth) {
  clearMessageState(s);
  s.sourceKind = kSourceStored;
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
    toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, 0, 1);
    resetControlParse();
    std::string_view line;
    bool more = true;
    for (int n = 0; toolkit::FIDOMSGGETVIEW(line, kLineCapacity, s.sourceFile, more); ++n) {
      parseControlLine(line, n, *s.currentMessage, &s.texts);
      if (!more) break;
    }
    endControlParse(*s.currentMessage, &s.texts, &s);
    closeSource(s);
    return toolkit::kOk;
  }
  closeSource(s);
  // The text is read for display at once; its control lines complete the entry.
  return readMessageText(s, true, wrapWidth);
}

int scanNetmailFolder(MessageListState& s, const std::string& directory, const ReadOptions& options) {
  clearMessageState(s);
  s.sourceKind = kSourceStored;
  s.folderDirectory = directory;
  std::string dir = directory.empty() ? std::string(".") : directory;
  toolkit::STRADDSLASH(dir);
  DIR* handle = opendir(dir.c_str());
  if (!handle) {
    // A folder that cannot be listed (no read permission) is no empty folder: the user is told why.
    const int error = errno;
    reportProblem(toolkit::kOpenFailed, -1, "%s\n%s", toolkit::Status::openErrorText(shortPath(dir)).c_str(),
                  toolkit::errorText(error).c_str());
    return toolkit::kOpenFailed;
  }
  s.quickView = options.quickView;
  activateScanWindow(true);
  int rc = toolkit::kOk;
  std::string line;
  try {
    std::vector<char> wholeFile(64 * 1024);
    while (const dirent* found = readdir(handle)) {
      const std::string name = found->d_name;
      if (!hasMsgExtension(name)) continue;
      const std::string full = dir + name;
      // The directory tells a plain file's kind; others (links, unknown) are asked.
      if (found->d_type == DT_DIR) continue;
      if (found->d_type != DT_REG) {
        struct stat st {};
        if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      }
      // Opened for reading only and without a lock: the scan takes what it needs and closes the
      // file; the writers open it themselves. A name that cannot be opened (a dangling link too)
      // is reported; the scan goes on.
      toolkit::File file = toolkit::File::open(full, toolkit::OpenMode::Read);
      if (!file.isOpen()) {
        const int error = errno;
        reportError("%s\n%s", toolkit::Status::openErrorText(shortPath(full)).c_str(),
                    toolkit::openErrorText(full, error).c_str());
        continue;
      }
      showScanProgress(s.messageList.size());
      // A file that fits the buffer is read whole by one read and taken apart in memory; a larger
      // one goes through the line reader behind its header.
      // Size and identity as the open found them: four system calls a file (open, fstat, read, close).
      const toolkit::File::Identity identity = file.openedIdentity();
      const auto size = static_cast<std::int32_t>(std::clamp<std::int64_t>(identity.size, 0, INT32_MAX));
      const bool whole = static_cast<std::size_t>(size) <= wholeFile.size();
      std::string_view rest;
      bool headerRead = false;
      if (whole) {
        const std::size_t got = file.readAt(0, wholeFile.data(), static_cast<std::size_t>(size));
        if (got >= kStoredHeaderSize) {
          s.storedHeader = decodeStoredHeader(std::span<const std::uint8_t, kStoredHeaderSize>(
              reinterpret_cast<const std::uint8_t*>(wholeFile.data()), kStoredHeaderSize));
          rest = std::string_view(wholeFile.data(), got).substr(kStoredHeaderSize);
          headerRead = true;
        }
        (void)file.close();
      } else {
        s.sourceFile = std::move(file);
        headerRead = readStoredHeader(s);
      }
      // A file shorter than a header is skipped: it would show bytes of another file's header.
      if (!headerRead) {
        closeSource(s);
        reportProblem(toolkit::kReadFault, -1, "%s", toolkit::Status::readErrorText(shortPath(full)).c_str());
        continue;
      }
      MessageEntry* entry = &s.addEntry();
      fillFromStoredHeader(*entry, s.storedHeader, s.texts);
      entry->size = size;
      const long number = toolkit::parseLong(std::string_view(name).substr(0, name.size() - 4));
      entry->messageNumber = static_cast<std::int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
      s.place(entry->fileName, name);
      noteStoredIdentity(s, *entry, identity);

      if (!whole) toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, 0, 1);
      size_t taken = 0;
      bool more = true;
      const auto nextLine = [&](bool& lineMore) {
        if (!whole) return toolkit::FIDOMSGGETSTR(line, kLineCapacity, s.sourceFile, lineMore);
        std::string_view piece;
        const int got = toolkit::nextTextLine(rest, piece, kLineCapacity, lineMore);
        line.assign(piece);
        return got;
      };
      for (int n = 0; nextLine(more); ++n) {
        parseControlLine(line, n, *entry, &s.texts);
        // The scan reads to the fifth preview line (the quick view reads them when shown), so that
        // the addresses and the charset do not depend on the panel.
        if (isPreviewLine(n, line)) ++taken;
        if (!more || taken == kMaxPreviewLines) break;
      }
      closeSource(s);
      endControlParse(*entry, &s.texts, &s);
    }
  } catch (const std::bad_alloc&) {
    closeSource(s);
    resetControlParse();
    rc = toolkit::kNoMemory;
  }
  closedir(handle);
  if (rc == toolkit::kOk && !s.messageList.empty() && options.sortByNumber) {
    std::stable_sort(s.messageList.begin(), s.messageList.end(),
                     [](const auto& a, const auto& b) { return compareMessageNumbers(*a, *b) < 0; });
    try {
      s.originalOrder.reserve(s.messageList.size());
      s.originalOrder = s.messageList;
    } catch (const std::bad_alloc&) {
      s.originalOrder.clear();
      rc = toolkit::kNoMemory;
    }
  }
  activateScanWindow(false);
  return rc;
}

std::optional<size_t> findBreak(std::string_view line, size_t width, char character) {
  if (line.size() < 2) return std::nullopt;
  for (size_t p = std::min(width, line.size() - 1); p >= 1; --p) {
    if (line[p] == character) return p;
  }
  return std::nullopt;
}

void wrapLine(std::string_view line, size_t width, bool utf8, std::vector<std::string_view>& pieces) {
  pieces.clear();
  if (width < 1) width = 1;
  if (!utf8) {
    std::string_view rest = line;
    while (rest.size() > width) {
      std::optional<size_t> p;
      for (char c : {' ', ',', '.', ';', ':'}) {
        if ((p = findBreak(rest, width, c))) break;
      }
      const size_t cut = p ? *p + 1 : width;
      pieces.push_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
    pieces.push_back(rest);
    return;
  }
  // UTF-8: the same rule with the width counted in terminal columns (a wide character takes two, a
  // combining one none and stays with the character before); the break characters are ASCII.
  static std::vector<size_t> starts;   // byte offset of each code point
  static std::vector<size_t> columns;  // columns before each code point, and the total at the end
  starts.clear();
  columns.clear();
  size_t total = 0;
  for (size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, line.size() - i);
    char32_t cp = len == 1 ? lead : (lead & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    starts.push_back(i);
    columns.push_back(total);
    total += static_cast<size_t>(toolkit::charColumns(cp));
    i += len;
  }
  const size_t count = starts.size();
  columns.push_back(total);
  auto byteAt = [&](size_t cp) { return cp < count ? starts[cp] : line.size(); };
  // A code point that takes no column belongs to the one before: no piece starts with it.
  auto joins = [&](size_t cp) { return cp < count && columns[cp + 1] == columns[cp]; };
  size_t first = 0;  // code point index where the rest starts
  while (total - columns[first] > width) {
    // The code points that fit in width columns.
    size_t fit = 0;
    while (first + fit < count && columns[first + fit + 1] - columns[first] <= width) ++fit;
    while (fit > 1 && joins(first + fit)) --fit;  // keep a base with its marks
    if (fit == 0) fit = 1;                          // a character wider than the width
    while (joins(first + fit)) ++fit;
    size_t cut = 0;
    for (char c : {' ', ',', '.', ';', ':'}) {
      for (size_t p = std::min(fit, count - first - 1); p >= 1; --p) {
        if (line[starts[first + p]] == c && !joins(first + p + 1)) {
          cut = p + 1;
          break;
        }
      }
      if (cut) break;
    }
    if (!cut) cut = fit;
    pieces.push_back(line.substr(byteAt(first), byteAt(first + cut) - byteAt(first)));
    first += cut;
  }
  pieces.push_back(line.substr(byteAt(first)));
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

std::string_view expandLineTabs(std::string_view line, bool utf8, std::string& storage) {
  if (line.find('\t') == std::string_view::npos) return line;
  if (utf8) {
    storage = toolkit::expandTabs(line);
    return storage;
  }
  // A byte of a single-byte charset is a character of one column.
  storage.clear();
  for (const char c : line) {
    if (c == '\t')
      storage.append(8 - storage.size() % 8, ' ');
    else
      storage += c;
  }
  return storage;
}

int readMessageText(MessageListState& s, bool parse, int wrapWidth) {
  s.textLines.clear();
  MessageEntry* entry = s.currentMessage;
  if (!entry) return toolkit::kOk;
  if (wrapWidth <= 0) wrapWidth = kDefaultWrapWidth;
  const bool stored = s.sourceKind != kSourcePacket;
  if (stored) {
    if (const int rc = openSource(s, entry->fileName.str()); rc != toolkit::kOk) return rc;
    if (!readStoredHeader(s)) {
      closeSource(s);
      reportProblem(toolkit::kReadFault, -1, "%s",
                    toolkit::Status::readErrorText(shortPath(entry->fileName.str())).c_str());
      return toolkit::kReadFault;
    }
    toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, 0, 1);
  } else {
    toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, entry->textOffset, 0);
  }
  resetControlParse();
  static const toolkit::CharsetId utf8 = toolkit::charsetByName("UTF-8");
  int rc = toolkit::kOk;
  try {
    std::string line, expanded;
    std::vector<std::string_view> pieces;
    bool more = true;
    const bool utf8Text = utf8 != toolkit::kDefaultCharset && entry->charset == utf8;
    for (int n = 0; toolkit::FIDOMSGGETSTR(line, kLineCapacity, s.sourceFile, more); ++n) {
      if (parse) parseControlLine(line, n, *entry);
      const std::uint8_t cls = classifyLine(n, line, !more, &s.sourceFile);
      // Cut by the columns the line takes on the screen: a tab takes up to eight.
      wrapLine(expandLineTabs(line, utf8Text, expanded), static_cast<size_t>(wrapWidth), utf8Text, pieces);
      for (size_t i = 0; i < pieces.size(); ++i)
        s.textLines.push_back(TextLine{cls, std::string(pieces[i]), i > 0});
      if (!more) break;
    }
  } catch (const std::bad_alloc&) {
    rc = toolkit::kNoMemory;
  }
  if (parse) {
    endControlParse(*entry, nullptr, &s);
  } else {
    resetControlParse();
  }
  if (stored) closeSource(s);
  return rc;
}

}  // namespace fido
