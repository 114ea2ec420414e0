// A message's bytes as they are on disk, for the raw view: its store reads them.
#include "fido/readers.h"
#include "fido/store.h"

namespace fido {

int readMessageBytes(MessageListState& s, const MessageEntry& entry, std::int64_t& start,
                     std::string& bytes) {
  bytes.clear();
  start = 0;
  return s.store().readBytes(s, entry, start, bytes);
}

}  // namespace fido
