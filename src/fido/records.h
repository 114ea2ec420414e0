#pragma once
// The FidoNet records: packet header, packed message header, stored message header, decoded and
// encoded field by field (little-endian), and the in-memory records of the message list.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"
#include "toolkit/msgtext.h"
#include "toolkit/text.h"

namespace fido {

using toolkit::FidoAddress;

inline constexpr size_t kPacketHeaderSize = 58;
inline constexpr size_t kPackedHeaderSize = 34;  // type word + 32 fixed bytes
inline constexpr size_t kStoredHeaderSize = 190;

struct PacketHeader {
  std::uint16_t origNode = 0, destNode = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint16_t baud = 0, packetType = 2, origNet = 0, destNet = 0;
  std::uint8_t productCodeLow = 0, revisionMajor = 0;
  std::array<std::uint8_t, 8> password{};
  std::uint16_t qOrigZone = 0, qDestZone = 0, auxNet = 0, capabilityWordCopy = 0;
  std::uint8_t productCodeHigh = 0, revisionMinor = 0;
  std::uint16_t capabilityWord = 0, origZone = 0, destZone = 0, origPoint = 0, destPoint = 0;
  std::array<std::uint8_t, 4> productData{};
};
PacketHeader decodePacketHeader(std::span<const std::uint8_t, kPacketHeaderSize> bytes);
std::array<std::uint8_t, kPacketHeaderSize> encodePacketHeader(const PacketHeader& h);
// The password as text: up to 8 bytes, to the first NUL.
std::string packetPassword(const PacketHeader& h);
std::uint16_t productCode(const PacketHeader& h);
bool capabilityValid(const PacketHeader& h);
bool isType2Plus(const PacketHeader& h);
// The zones of the header's addresses: the words at 46/48, or the FSC-0039 copies at 34/36 when
// those are 0 (a plain type 2 header keeps its zones only there).
std::uint16_t packetOrigZone(const PacketHeader& h);
std::uint16_t packetDestZone(const PacketHeader& h);
// Stores a zone into both words of one side; a zone of 0 never replaces a non-zero word (it reads
// back through packetOrigZone/packetDestZone as it was).
void storeZone(std::uint16_t& main, std::uint16_t& copy, std::uint16_t zone);

// The 32 fixed bytes behind the type word (offsets 2..33 of the packed message).
struct PackedMessageHeader {
  std::uint16_t messageType = 2, origNode = 0, destNode = 0, origNet = 0, destNet = 0, attributes = 0,
                cost = 0;
  std::array<char, 20> dateTime{};
};
PackedMessageHeader decodePackedHeader(std::span<const std::uint8_t, kPackedHeaderSize> bytes);
std::array<std::uint8_t, kPackedHeaderSize> encodePackedHeader(const PackedMessageHeader& h);

struct StoredMessageHeader {
  std::array<char, 36> fromUserName{};
  std::array<char, 36> toUserName{};
  std::array<char, 72> subject{};
  std::array<char, 20> dateTime{};
  std::uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0, destZone = 0,
                origZone = 0, destPoint = 0, origPoint = 0, replyTo = 0, attributes = 0, nextReply = 0;
};
StoredMessageHeader decodeStoredHeader(std::span<const std::uint8_t, kStoredHeaderSize> bytes);
std::array<std::uint8_t, kStoredHeaderSize> encodeStoredHeader(const StoredMessageHeader& h);
// A fixed field as text: up to its first NUL, at most the field's size.
template <size_t N>
std::string_view fieldView(const std::array<char, N>& field) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field.data(), n);
}
template <size_t N>
std::string fieldText(const std::array<char, N>& field) {
  return std::string(fieldView(field));
}
// The other way: text into a fixed field, cut at its size and padded with NULs.
template <size_t N>
void setField(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

// The attribute word's labels, bit 0 first.
inline constexpr std::array<const char*, 16> kAttributeShort = {"Pvt", "Cra", "Rcv", "Snt", "Att", "Trs",
                                                                "Orp", "K/S", "Loc", "Hld", "Res", "Frq",
                                                                "Rrq", "Rrc", "Arq", "Urq"};
inline constexpr std::array<const char*, 16> kAttributeLong = {"Private",
                                                               "Crash",
                                                               "Received",
                                                               "Sent",
                                                               "File Attach",
                                                               "Transit",
                                                               "Orphan",
                                                               "Kill/Sent",
                                                               "Local",
                                                               "Hold",
                                                               "",
                                                               "File Request",
                                                               "Return Rcpt Request",
                                                               "Return Rcpt",
                                                               "Audit Request",
                                                               "File Update Request"};
inline constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The month name of a packet header's month (0 = January), taken modulo 12.
inline const char* monthName(std::uint16_t month) {
  return kMonthNames[month % 12];
}
// The short labels of the set bits in bit order, each followed by one blank ("Pvt Loc ").
std::string attributeShortLabels(std::uint16_t attributes);

// lineClass codes, also colour slots of the quick view and the viewer.
enum LineClass : std::uint8_t {
  kClassArea = 4,
  kClassTearOrigin = 5,
  kClassSeenBy = 7,
  kClassText = 9,
  kClassQuote = 10,
  kClassControl = 11,
};

// Preview lines keep no more bytes than the widest quick view shows (UTF-8 texts: 4 per column).
inline constexpr size_t kPreviewColumns = 132;
inline constexpr size_t kMaxPreviewLines = 5;

struct PreviewLine {
  std::string text;
  std::uint8_t lineClass = kClassText;
};

// One message of the open packet or netmail folder. Texts are the bytes as stored; the readers
// place them in the list's arena (MessageListState::texts), a text set later owns its bytes.
// A list holds one a message: the file offsets take 48 bits each, with a small field in the rest of
// their word (a packet of kMaxEntryOffset bytes or more is refused).
struct MessageEntry {
  std::int64_t bodyOffset : 48 = 0;  // packet: offset of the packed message's origNode field
  std::uint16_t attributes = 0;
  std::int64_t textOffset : 48 = 0;                       // packet: offset of the first text byte
  toolkit::CharsetId charset = toolkit::kDefaultCharset;  // from CHRS / CODEPAGE kludges
  std::int64_t salvagedAt : 48 = -1;  // salvaged behind a damage: offset of its type word; -1 read normally
  char mark = ' ';  // ' ', '*' marked, '>' current for a running command
  char savedMark = ' ';
  std::int64_t salvagedEnd : 48 = -1;  // salvaged: offset behind its last byte (its NUL, or the end of the file)
  bool hasArea = false;                // false: netmail
  // A message base's own attribute bits (JAM's 32), the attribute word holding those that mean
  // the same; 0 for packets and stored messages.
  std::uint32_t extraAttributes = 0;
  std::int32_t size = 0;
  std::int32_t messageNumber = 0;
  toolkit::Text fromName, toName, subject, dateTime;
  toolkit::Text area;
  toolkit::Text fileName;  // stored message: path or bare name
  FidoAddress orig, dest;
};
// The first offset an entry cannot hold.
inline constexpr std::int64_t kMaxEntryOffset = std::int64_t{1} << 47;

// The entries of one list in blocks that never move (a pointer to an entry stays valid until the
// store is cleared): no allocation per message, and the whole list is freed block by block.
class EntryStore {
 public:
  MessageEntry& add() {
    if (used_ == capacity_) grow();
    ++count_;
    return blocks_.back()[used_++];
  }
  // n entries made elsewhere, kept where they are. Throws std::bad_alloc, nothing taken then.
  void adopt(std::unique_ptr<MessageEntry[]> block, std::size_t n);
  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = capacity_ = count_ = 0;
  }
  std::size_t count() const { return count_; }

 private:
  void grow();
  std::vector<std::unique_ptr<MessageEntry[]>> blocks_;
  std::size_t used_ = 0, capacity_ = 0, count_ = 0;
};

struct TextLine {
  std::uint8_t lineClass = kClassText;
  std::string text;
  bool continues = false;  // a later piece of the line before it (the wrapping cut that line)
};

// Where and why a run of the packet reader ended.
struct PacketStop {
  enum class Kind {
    End,         // the terminator, and nothing behind it
    Incomplete,  // the file ended inside a type word or a fixed header
    MoreData,    // bytes behind the terminator
    BadType,     // a type word neither 0 nor 2
  };
  Kind kind = Kind::End;
  std::int64_t offset = 0;      // the type word where it ended (Incomplete: where it was wanted)
  std::uint16_t type = 0;       // BadType: the word read
  std::int64_t lastStart = -1;  // type word of the last message read in this run; -1 none
};

class MessageStore;  // fido/store.h

// The message list and the open source file of one view, owned by whoever opens the view (see
// ListScope); the readers fill the one in front.
struct MessageListState {
  std::vector<MessageEntry*> messageList;    // in list order (load or sorted), into entries
  std::vector<MessageEntry*> originalOrder;  // load order; empty unless sortEnabled
  // Where the entries and their texts live. An entry taken out of messageList stays here until
  // the list is cleared.
  EntryStore entries;
  toolkit::TextArena texts{true};
  MessageEntry* currentMessage = nullptr;
  // What holds the messages (fido/store.h), put in by the reader that filled the list; the views
  // ask it, never the kind. Without one (a list made by hand) it is a folder of stored messages.
  std::shared_ptr<MessageStore> heldStore;
  MessageStore& store() const;
  bool readOnly = false;
  bool packetDamaged = false;
  PacketStop packetStop;          // where the packet reader stopped
  bool quickView = true;          // read with quick view on: the panel shows preview lines (previewLines)
  bool salvaged = false;          // the salvage ran over the damaged rest
  std::size_t salvagedCount = 0;  // messages it added behind the others
  std::uint32_t markedCount = 0;
  toolkit::File sourceFile;  // stays open while the list is shown
  toolkit::LineReader textReader;  // the line reader over sourceFile: the list's own, no other's
  std::string sourcePath;  // the packet or single stored message read last; empty for a folder
  // The file sourceFile was opened as: a symbolic link resolved once, at the opening, so that a
  // rewrite replaces the file the link names and keeps the link.
  std::string sourceRealPath;
  // The opened file as it was then; a rewrite goes ahead only while the file at sourceRealPath
  // is still this one (another program may have replaced, appended to or touched it).
  toolkit::File::Identity sourceIdentity;
  // Stored messages: each file as the list read it (device, inode, size, modification time), so
  // that no file another program put under its name is deleted, moved or written unseen.
  std::unordered_map<const MessageEntry*, toolkit::File::Identity> storedIdentities;
  // Set when a write was refused because a file changed on disk: the view reads it again.
  bool changedOnDisk = false;
  // Why the source was opened read-only: another program's lock (EWOULDBLOCK) or the errno of
  // the refused open for writing; 0 when it is open for writing.
  int readOnlyCause = 0;
  // Where the packet reader stopped before the end of the file at a structure error: the
  // unread rest from here to the end is kept byte for byte by a rewrite (after a salvage, the
  // bytes of it that no salvaged message holds). -1 when it read through the terminator.
  std::int64_t unreadOffset = -1;
  PacketHeader packetHeader;
  StoredMessageHeader storedHeader;
  std::vector<TextLine> textLines;  // the message in the viewer
  // A JAM base's list (its store, fido/store_jam.cpp): its .jhr and the base header's modification
  // counter as read, which every write into the base checks and raises; empty otherwise.
  std::string jamBase;
  std::uint32_t jamModCounter = 0;

  std::size_t messageCount() const { return messageList.size(); }
  // A new entry at the end of messageList: blank, or moved from entry.
  MessageEntry& addEntry();
  MessageEntry& addEntry(MessageEntry&& entry);
  // n entries made elsewhere at the end of messageList, where they are; all or (std::bad_alloc) none.
  void addEntries(std::unique_ptr<MessageEntry[]> block, std::size_t n);
  // Places text in this list's arena as field (an entry of this list).
  void place(toolkit::Text& field, std::string_view text) { field.place(texts, text); }
  std::size_t textLineCount() const { return textLines.size(); }
};
// The list of the view in front: the one a ListScope installed last, else one that lives for the
// whole run (the non-interactive modes, the tests).
MessageListState& state();
// While it lives, state() is list. The owner of a view keeps its list and installs it for the
// view's time (one per open view); the list in front before comes back at the end, so a nested
// view (an archive member's packet) neither overwrites nor has to save it.
class ListScope {
 public:
  explicit ListScope(MessageListState& list);
  ~ListScope();
  ListScope(const ListScope&) = delete;
  ListScope& operator=(const ListScope&) = delete;

 private:
  MessageListState* previous_;
};
// Empties the list and its globals and closes the source file (the fido part of clearFileState).
void clearMessageState(MessageListState& list);
inline void clearMessageState() {
  clearMessageState(state());
}

}  // namespace fido
