// The packet as a message store: every message in the one open file, behind the packet header.
#include <algorithm>

#include "fido/salvage.h"
#include "toolkit/reporter.h"
#include "fido/store.h"
#include "fido/store_detail.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"

namespace fido {

int detail::PacketStore::load(MessageListState& list, const std::string& path, const ReadOptions& options) {
  return readPacket(list, path, options);
}

int detail::PacketStore::readListing(MessageListState& s, const std::string& path, const ListingRead& how,
                                     ListingRun& run) {
  int rc = toolkit::kOk;
  // Without a sort the list order is the file order: the packet is listed as it is read.
  run.streamed = !how.sort && how.format && how.write;
  if (run.streamed) {
    rc = readPacketFormatted(s, path, *how.format, *how.write, how.needsText, how.streamed);
  } else {
    rc = readPacket(s, path, how.read);
    if (rc == toolkit::kOk && !s.messageList.empty() && how.sort) how.sort();
  }
  // The salvaged messages come behind the others, whatever the order of those.
  SalvageReport report;
  if (rc == toolkit::kOk && how.salvage)
    rc = salvageOpenPacket(s, report, run.streamed && how.salvaged ? *how.salvaged : PacketSink());
  run.damaged = s.packetDamaged;
  return rc;
}

TextPlace detail::PacketStore::textPlace(MessageListState& list, const MessageEntry& entry) const {
  return {&list.sourceFile, {}, entry.textOffset};
}

int detail::PacketStore::openText(MessageListState& list, MessageEntry& entry, SourceAccess) {
  toolkit::FIDOMSGGETSTRSEEK(list.textReader, list.sourceFile, entry.textOffset, 0);
  return toolkit::kOk;
}

int detail::PacketStore::readBytes(MessageListState& s, const MessageEntry& entry, std::int64_t& start,
                                   std::string& bytes) {
  bytes.clear();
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

std::string detail::PacketStore::refusal(StoreAbility) const { return {}; }

std::shared_ptr<MessageStore> packetStore() {
  // It keeps nothing of its own: one serves every packet.
  static const std::shared_ptr<MessageStore> store = std::make_shared<detail::PacketStore>();
  return store;
}

}  // namespace fido
