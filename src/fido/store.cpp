// The message store's shared parts and the one place the kinds are told apart.
#include "fido/store.h"

#include <algorithm>

#include "fido/jam.h"
#include "fido/writers.h"
#include "toolkit/status.h"

namespace fido {

int MessageStore::readListing(MessageListState& list, const std::string& path, const ListingRead& how,
                              ListingRun&) {
  return load(list, path, how.read);
}

int MessageStore::readText(MessageListState& list, MessageEntry& entry, std::string& text, SourceAccess access,
                           bool& cutShort) {
  cutShort = false;
  if (const int rc = openText(list, entry, access); rc != toolkit::kOk) return rc;
  (void)fido::readText(list.sourceFile, text);
  closeText(list);
  // A message in the one file of the store that shrank behind the reader's back.
  cutShort = !filePerMessage() && text.size() < static_cast<std::size_t>(std::max(entry.size, 0));
  return toolkit::kOk;
}

int MessageStore::readAgain(MessageListState&, const ReadOptions&) { return toolkit::kCancelled; }

std::string MessageStore::describedFile(const MessageListState& list, const std::string& shownPath) const {
  return shownPath.empty() ? list.sourcePath : shownPath;
}

int MessageStore::removeInPlace(MessageListState&, const std::vector<const MessageEntry*>&) {
  return toolkit::kCancelled;
}

int MessageStore::repair(MessageListState&, std::vector<std::string>&) { return toolkit::kCancelled; }

MessageStore& MessageListState::store() const {
  if (heldStore) return *heldStore;
  // A list made by hand holds stored messages by their names, as a folder's do.
  static const std::shared_ptr<MessageStore> loose = folderStore("");
  return *loose;
}

std::shared_ptr<MessageStore> storeFor(const std::string& path, int& error) {
  error = 0;
  if (toolkit::isDirectory(path)) return folderStore(path);
  // Any file named as a base's is taken for one, so that the base's reading says which of its
  // files is missing or wrong.
  if (jam::isBase(path)) return jamStore();
  int type = toolkit::kTypeUnknown;
  if ((error = toolkit::FGETFILETYPE(path, type)) != 0) return nullptr;
  return storeOfType(type);
}

std::shared_ptr<MessageStore> storeOfType(int type) {
  switch (type) {
    case toolkit::kTypePacket:
      return packetStore();
    case toolkit::kTypeStoredMessage:
      return storedMessageStore();
    case toolkit::kTypeJam:
      return jamStore();
    default:
      return nullptr;
  }
}

}  // namespace fido
