// The message store's shared parts and the one place the kinds are told apart.
#include "fido/store.h"

#include "toolkit/status.h"

namespace fido {

int MessageStore::readAgain(MessageListState&, const ReadOptions&) { return toolkit::kCancelled; }

std::string MessageStore::describedFile(const MessageListState& list, const std::string& shownPath) const {
  return shownPath.empty() ? list.sourcePath : shownPath;
}

int MessageStore::removeInPlace(MessageListState&, const std::vector<const MessageEntry*>&) {
  return toolkit::kCancelled;
}

MessageStore& MessageListState::store() const {
  if (heldStore) return *heldStore;
  // A list made by hand holds stored messages by their names, as a folder's do.
  static const std::shared_ptr<MessageStore> loose = folderStore("");
  return *loose;
}

std::shared_ptr<MessageStore> storeFor(const std::string& path, int& error) {
  error = 0;
  if (toolkit::isDirectory(path)) return folderStore(path);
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
