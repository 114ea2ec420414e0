#pragma once
// The message store: one interface for every kind of place that holds messages (a packet, a
// single stored message, a netmail folder, a JAM base). The reader that fills a list puts its
// store into it (MessageListState::store()); views and commands ask the store what it does and
// how, never which kind it is. storeFor is the one place kinds are told apart, by the file's bytes
// (toolkit::FGETFILETYPE).
//
// A new kind is a new implementation in fido/ and a line in storeFor. Squish (NAME.sqd messages,
// NAME.sqi index) fits as the JAM base does: FGETFILETYPE names either file a Squish base, load
// reads the .sqi and the .sqd's frame headers into entries (textOffset naming the frame), openText
// and readBytes read the frame, remove marks a frame free under the base's lock, and refusal says
// what is not written yet; no caller changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fido/readers.h"
#include "fido/records.h"
#include "toolkit/files.h"
#include "toolkit/room.h"

namespace fido {

// What a store may be unable to do; MessageStore::refusal says why.
enum class StoreAbility {
  PacketHeader,  // a packet header to show, edit and write back (the header panel, Info, Retag)
  Rewrite,       // written anew as one file by Move, Delete, E and Retag
  Remove,        // chosen messages removed (Delete, the source side of Move)
  Replace,       // a message written anew in place (E, the attribute editor)
};

// Where a message's text lies: in the open file (file set), or in its own file at path; from
// offset to the NUL that ends it (or the end of the file).
struct TextPlace {
  toolkit::File* file = nullptr;
  std::string path;
  std::int64_t offset = 0;
};

// One message a store hands on as it reads it (ListingRead::visit), valid during the call; its
// text is made only when asked for: false when the store does not hold it whole.
class VisitedMessage {
 public:
  virtual const MessageEntry& entry() const = 0;
  virtual bool text(std::string& out) const = 0;

 protected:
  ~VisitedMessage() = default;
};

// How the command line reads a store (--list, --export): for reading only, without a lock.
struct ListingRead {
  ReadOptions read{false, false, SourceAccess::Read};
  bool salvage = false;        // a damaged store's rest is searched for messages too
  std::function<void()> sort;  // puts the list in the caller's order; empty: the store's order
  // Without a sort, a store that can (a packet) hands its messages to format as it reads them,
  // on worker threads, and the output to write in its order, keeping none (readPacketFormatted);
  // the others fill the list. salvaged: where a streamed salvage puts its messages.
  const MessageFormat* format = nullptr;
  const FormattedWrite* write = nullptr;
  bool needsText = false;
  const StreamedFormat* streamed = nullptr;
  const PacketSink* salvaged = nullptr;
  // Without a sort or a salvage, a store that reads a message at a time on the calling thread (a
  // base) hands each to visit instead of keeping it; false from visit: no more are wanted.
  std::function<bool(const VisitedMessage&)> visit;
  // With visit, the lines a store can make on worker threads (a healthy base's): formatUnnumbered
  // makes a message's line without its name and number columns, concurrently with itself;
  // writeNumbered gets the lines of a run in order on the calling thread (ends: where each ends).
  std::function<void(const MessageEntry& entry, toolkit::Room& out)> formatUnnumbered;
  std::function<void(std::string_view lines, const std::vector<std::uint32_t>& ends)> writeNumbered;
};
// What readListing did.
struct ListingRun {
  bool streamed = false;       // the messages went to format and write: the list is empty
  bool damaged = false;        // the store is damaged: what was read is only part of it
  bool skipsOnError = false;   // an error reported meanwhile means messages were passed over
  bool numberedByFile = false; // the messages are numbered by their files (2 for 2.msg), not from 1
};

// What the information window tells of a store of its own kind (neither a packet nor a stored
// message, whose headers it shows itself).
struct StoreFacts {
  std::string type;   // the "Type:" line
  std::int64_t size = 0;
  std::vector<std::pair<std::string, std::string>> lines;  // label and value, one a line
};

class MessageStore : public std::enable_shared_from_this<MessageStore> {
 public:
  virtual ~MessageStore() = default;

  // Reads the store at path into list (cleared first): its entries in the store's order (a sort
  // is the caller's), the file kept open for the view, the store put into the list. 0 or a status
  // code of toolkit/status.h, reported as the readers report.
  [[nodiscard]] virtual int load(MessageListState& list, const std::string& path, const ReadOptions& options) = 0;
  // The command line's reading of the store at path into list (or to how.format): entry names
  // usable from the current directory, the list sorted by how.sort. 0 or a status code.
  [[nodiscard]] virtual int readListing(MessageListState& list, const std::string& path, const ListingRead& how,
                                        ListingRun& run);
  // Reads the store again in place after another program changed it: 0 or a status code; false
  // from readsAgainInPlace when the caller reopens it by its path instead.
  virtual bool readsAgainInPlace() const { return false; }
  [[nodiscard]] virtual int readAgain(MessageListState& list, const ReadOptions& options);

  // One message, which the viewer shows without a list.
  virtual bool singleMessage() const { return false; }
  // Each message is a file of its own (entry.fileName) with a stored message's header, whose
  // identity the list notes; otherwise the messages lie in the list's one open sourceFile.
  virtual bool filePerMessage() const = 0;
  // The facts the information window shows of the store; false: it shows a packet's or a stored
  // message's header.
  virtual bool facts(StoreFacts&) { return false; }
  // The file the information window tells about for list's current message; empty: none.
  virtual std::string describedFile(const MessageListState& list, const std::string& shownPath) const;

  // Where entry's text lies (the quick view, the search read it from there).
  virtual TextPlace textPlace(MessageListState& list, const MessageEntry& entry) const = 0;
  // Puts list.sourceFile's line reader on entry's text, opening the message's own file when it has
  // one (refused, 29, when that file is no longer the one read). 0 or a status code.
  [[nodiscard]] virtual int openText(MessageListState& list, MessageEntry& entry, SourceAccess access) = 0;
  // After the text openText gave was read: closes what it opened for the one message.
  virtual void closeText(MessageListState&) {}
  // The whole text of entry (up to its NUL) into text: 0, or a status code after its report. false
  // in cutShort when the store holds less than the entry says (the file shrank, a cut base).
  [[nodiscard]] virtual int readText(MessageListState& list, MessageEntry& entry, std::string& text,
                                     SourceAccess access, bool& cutShort);
  // The bytes of entry as they are on disk, and the offset of the first (the hex view).
  [[nodiscard]] virtual int readBytes(MessageListState& list, const MessageEntry& entry, std::int64_t& start,
                                      std::string& bytes) = 0;

  // Removes the chosen messages of list in the store itself (a base marks them deleted). Stores
  // that remove by a rewrite (Rewrite) or file by file (filePerMessage) are not asked.
  virtual bool removesInPlace() const { return false; }
  [[nodiscard]] virtual int removeInPlace(MessageListState& list, const std::vector<const MessageEntry*>& chosen);

  // Mends the store's own structure (a base: its index and counts rebuilt from its headers, the
  // old files kept as .bak), each thing put right a line of mended. false from repairs: the store
  // has no such mending (a packet's damaged rest is salvaged instead). 0 or a status code after
  // its report.
  virtual bool repairs() const { return false; }
  [[nodiscard]] virtual int repair(MessageListState& list, std::vector<std::string>& mended);

  // Why the store cannot do ability (the second line of an error box); empty when it can.
  virtual std::string refusal(StoreAbility ability) const = 0;
  bool can(StoreAbility ability) const { return refusal(ability).empty(); }
  // What the store lacks while it is shown ("no index file NAME.jdx"), for the list's top line.
  virtual std::string note() const { return {}; }
};

// The store for path by its bytes (a directory is a netmail folder); nullptr when it holds no
// messages we read (an archive, any other file), with error the errno when it cannot be examined.
std::shared_ptr<MessageStore> storeFor(const std::string& path, int& error);
// The same for a file FGETFILETYPE has examined already.
std::shared_ptr<MessageStore> storeOfType(int type);

// The implementations, for the readers that fill a list with them (and the tests).
std::shared_ptr<MessageStore> packetStore();
std::shared_ptr<MessageStore> storedMessageStore();
std::shared_ptr<MessageStore> folderStore(const std::string& directory);
// A JAM base shown on the screen (ReadOptions::scratchDir holds the private packet it is read
// through).
std::shared_ptr<MessageStore> jamStore();

}  // namespace fido
