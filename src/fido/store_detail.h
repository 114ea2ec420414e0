#pragma once
// The message stores' implementations, for the files that define them and the kinds built on
// another (a JAM base is shown through a packet). Internal to fido/.
#include <cstdint>
#include <string>
#include <vector>

#include "fido/store.h"

namespace fido::detail {

class PacketStore : public MessageStore {
 public:
  int load(MessageListState& list, const std::string& path, const ReadOptions& options) override;
  int readListing(MessageListState& list, const std::string& path, const ListingRead& how,
                  ListingRun& run) override;
  bool filePerMessage() const override { return false; }
  TextPlace textPlace(MessageListState& list, const MessageEntry& entry) const override;
  int openText(MessageListState& list, MessageEntry& entry, SourceAccess access) override;
  int readBytes(MessageListState& list, const MessageEntry& entry, std::int64_t& start,
                std::string& bytes) override;
  std::string refusal(StoreAbility ability) const override;
};

// Stored messages, each a file of its own: the single message and the netmail folder.
class StoredFiles : public MessageStore {
 public:
  bool filePerMessage() const override { return true; }
  TextPlace textPlace(MessageListState& list, const MessageEntry& entry) const override;
  int openText(MessageListState& list, MessageEntry& entry, SourceAccess access) override;
  void closeText(MessageListState& list) override;
  int readBytes(MessageListState& list, const MessageEntry& entry, std::int64_t& start,
                std::string& bytes) override;
  std::string refusal(StoreAbility ability) const override;
  std::string describedFile(const MessageListState& list, const std::string& shownPath) const override;
};

}  // namespace fido::detail
