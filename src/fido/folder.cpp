// The netmail folder scan: the stored messages of a directory into the list.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "fido/store.h"
#include "fido/control.h"
#include "fido/reader_detail.h"
#include "fido/readers.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace fido {

namespace {

using detail::fillFromStoredHeader;
using detail::readStoredHeader;

bool hasMsgExtension(const std::string& name) {
  return name.size() >= 4 && toolkit::equalNoCase(std::string_view(name).substr(name.size() - 4), ".msg");
}

}  // namespace

int compareMessageNumbers(const MessageEntry& a, const MessageEntry& b) {
  if (a.messageNumber < b.messageNumber) return -1;
  return a.messageNumber > b.messageNumber ? 1 : 0;
}

int scanNetmailFolder(MessageListState& s, const std::string& directory, const ReadOptions& options) {
  clearMessageState(s);
  s.heldStore = folderStore(directory);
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
  ControlParser parser;  // one for the scan: its charset lookups serve the next files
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

      if (!whole) toolkit::FIDOMSGGETSTRSEEK(s.textReader, s.sourceFile, 0, 1);
      size_t taken = 0;
      bool more = true;
      const auto nextLine = [&](bool& lineMore) {
        if (!whole) return toolkit::FIDOMSGGETSTR(s.textReader, line, kLineCapacity, s.sourceFile, lineMore);
        std::string_view piece;
        const int got = toolkit::nextTextLine(rest, piece, kLineCapacity, lineMore);
        line.assign(piece);
        return got;
      };
      for (int n = 0; nextLine(more); ++n) {
        parser.parseLine(line, n, *entry, &s.texts);
        // The scan reads to the fifth preview line (the quick view reads them when shown), so that
        // the addresses and the charset do not depend on the panel.
        if (isPreviewLine(n, line)) ++taken;
        if (!more || taken == kMaxPreviewLines) break;
      }
      closeSource(s);
      parser.end(*entry, &s.texts, &s);
    }
  } catch (const std::bad_alloc&) {
    closeSource(s);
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

}  // namespace fido
