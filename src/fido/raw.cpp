// A message's bytes as they are on disk, for the raw view.
#include <algorithm>
#include <cstring>

#include "fido/readers.h"
#include "toolkit/status.h"

namespace fido {

namespace {

// A stored message: the header and the text up to its NUL, read in pieces (the file may be long
// behind the NUL).
int readStoredBytes(const std::string& path, std::string& bytes) {
  toolkit::File file = toolkit::File::open(path, toolkit::OpenMode::Read);
  if (!file.isOpen()) {
    const int error = errno;
    reportError("%s\n%s", toolkit::Status::openErrorText(shortPath(path)).c_str(),
                toolkit::openErrorText(path, error).c_str());
    return toolkit::kOpenFailed;
  }
  constexpr std::size_t kPiece = 64 * 1024;
  std::int64_t at = 0;
  for (;;) {
    const std::size_t old = bytes.size();
    bytes.resize(old + kPiece);
    const std::size_t got = file.readAt(at, bytes.data() + old, kPiece);
    bytes.resize(old + got);
    const std::size_t from = old > kStoredHeaderSize ? old : kStoredHeaderSize;
    if (bytes.size() > from) {
      if (const void* nul = std::memchr(bytes.data() + from, 0, bytes.size() - from)) {
        bytes.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1);
        return toolkit::kOk;
      }
    }
    if (got < kPiece) break;
    at += static_cast<std::int64_t>(got);
  }
  if (bytes.size() < kStoredHeaderSize) {
    reportError("%s", toolkit::Status::readErrorText(shortPath(path)).c_str());
    return toolkit::kReadFault;
  }
  return toolkit::kOk;
}

}  // namespace

int readMessageBytes(MessageListState& s, const MessageEntry& entry, std::int64_t& start,
                     std::string& bytes) {
  bytes.clear();
  start = 0;
  if (s.sourceKind != kSourcePacket) return readStoredBytes(entry.fileName.str(), bytes);
  toolkit::File& file = s.sourceFile;
  start = entry.bodyOffset - 2;
  // The NUL behind the text, unless the text ran to the end of the file.
  const std::int64_t end = std::min(entry.textOffset + entry.size + 1, file.size());
  if (!file.isOpen() || start < 0 || end < start) {
    reportError("%s", toolkit::Status::readErrorText(shortPath(s.sourcePath)).c_str());
    return toolkit::kReadFault;
  }
  bytes.resize(static_cast<std::size_t>(end - start));
  if (file.readAt(start, bytes.data(), bytes.size()) != bytes.size()) {
    bytes.clear();
    reportError("%s", toolkit::Status::readErrorText(shortPath(s.sourcePath)).c_str());
    return toolkit::kReadFault;
  }
  return toolkit::kOk;
}

}  // namespace fido
