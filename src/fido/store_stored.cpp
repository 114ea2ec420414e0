// Stored messages as message stores: each message a file of its own (its header, then its text),
// read as one message (the viewer without a list) or as a netmail folder (store_folder.cpp).
#include <array>
#include <cerrno>
#include <cstring>

#include "toolkit/reporter.h"
#include "fido/store.h"
#include "fido/store_detail.h"
#include "toolkit/msgtext.h"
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

class StoredMessageStore final : public detail::StoredFiles {
 public:
  int load(MessageListState& list, const std::string& path, const ReadOptions& options) override {
    // Read for a view (which may write it) the text also becomes the viewer's lines.
    return readStoredMessage(list, path, options.access == SourceAccess::Write, options.wrapWidth);
  }
  bool singleMessage() const override { return true; }
};

}  // namespace

TextPlace detail::StoredFiles::textPlace(MessageListState&, const MessageEntry& entry) const {
  return {nullptr, entry.fileName.str(), static_cast<std::int64_t>(kStoredHeaderSize)};
}

int detail::StoredFiles::openText(MessageListState& st, MessageEntry& entry, SourceAccess access) {
  if (const int rc = fido::openSource(st, entry.fileName.str(), access); rc != toolkit::kOk) return rc;
  // A file another program put under the name is not the message the user chose.
  if (fido::storedMessageChanged(st, entry, &st.sourceFile)) {
    (void)fido::closeSource(st);
    return toolkit::kWriteFault;
  }
  std::array<std::uint8_t, fido::kStoredHeaderSize> bytes{};
  if (st.sourceFile.read(bytes.data(), bytes.size()) < bytes.size()) {
    (void)fido::closeSource(st);
    fido::reportError("%s", toolkit::Status::readErrorText(shortPath(entry.fileName.str())).c_str());
    return toolkit::kReadFault;
  }
  st.storedHeader = fido::decodeStoredHeader(bytes);
  toolkit::FIDOMSGGETSTRSEEK(st.textReader, st.sourceFile, 0, 1);
  return toolkit::kOk;
}

void detail::StoredFiles::closeText(MessageListState& list) { (void)closeSource(list); }

int detail::StoredFiles::readBytes(MessageListState&, const MessageEntry& entry, std::int64_t& start,
                                   std::string& bytes) {
  bytes.clear();
  start = 0;
  return readStoredBytes(entry.fileName.str(), bytes);
}

std::string detail::StoredFiles::refusal(StoreAbility ability) const {
  switch (ability) {
    case StoreAbility::PacketHeader:
      return "A stored message has no packet header.";
    case StoreAbility::Rewrite:
      return "Stored messages are written one file at a time.";
    default:
      return {};
  }
}

std::string detail::StoredFiles::describedFile(const MessageListState& list, const std::string&) const {
  if (list.currentMessage && !list.currentMessage->fileName.empty()) return list.currentMessage->fileName.str();
  return list.sourcePath;
}

std::shared_ptr<MessageStore> storedMessageStore() {
  static const std::shared_ptr<MessageStore> store = std::make_shared<StoredMessageStore>();
  return store;
}

}  // namespace fido
