#pragma once
// JAM message bases: NAME.jhr (base header and message headers with subfields), NAME.jdt (texts),
// NAME.jdx (index: CRC-32 of the addressee and header offset per message number), NAME.jlr
// (last-read records, never touched here). A base is opened from any of its four files or from
// its name; its messages become MessageEntry records of the caller's list, their texts are built
// with the subfields as control lines, its damage is found with file and offset, and a repair
// rebuilds the index and the counts from the headers.
//
// The functions are the shape of a message store: openBase (lock and identity), readEntries,
// messageText / messageBytes, checkBase (what is wrong), repairBase (mend it), deleteMessages;
// jam_write.h appends to a base.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"
#include "toolkit/files.h"
#include "toolkit/room.h"

namespace fido::jam {

inline constexpr std::size_t kBaseHeaderSize = 1024;
inline constexpr std::size_t kFixedHeaderSize = 76;
inline constexpr std::size_t kSubfieldHeaderSize = 8;
inline constexpr std::size_t kIndexRecordSize = 8;
inline constexpr std::uint32_t kSignature = 0x004D414A;  // "JAM\0" read little-endian
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;    // an index record without a header

// The first 24 bytes of the .jhr (the rest of the 1024 are reserved).
struct BaseHeader {
  std::uint32_t signature = kSignature, dateCreated = 0, modCounter = 0, activeMsgs = 0, passwordCrc = 0,
                baseMsgNum = 1;
};

// The fixed part of a message header.
struct FixedHeader {
  std::uint32_t signature = kSignature;
  std::uint16_t revision = 1, reservedWord = 0;
  std::uint32_t subfieldLen = 0, timesRead = 0, msgidCrc = kNoIndex, replyCrc = kNoIndex, replyTo = 0,
                reply1st = 0, replyNext = 0, dateWritten = 0, dateReceived = 0, dateProcessed = 0,
                messageNumber = 0, attribute = 0, attribute2 = 0, offset = 0, txtLen = 0,
                passwordCrc = kNoIndex, cost = 0;
};

BaseHeader decodeBaseHeader(const std::uint8_t* bytes);  // 24 bytes
void encodeBaseHeader(const BaseHeader& h, std::uint8_t* bytes);
FixedHeader decodeFixedHeader(const std::uint8_t* bytes);  // kFixedHeaderSize bytes
void encodeFixedHeader(const FixedHeader& h, std::uint8_t* bytes);

// Subfield ids (LoID).
enum SubfieldId : std::uint16_t {
  kOAddress = 0,
  kDAddress = 1,
  kSenderName = 2,
  kReceiverName = 3,
  kMsgId = 4,
  kReplyId = 5,
  kSubject = 6,
  kPid = 7,
  kTrace = 8,
  kEnclosedFile = 9,
  kEnclosedFileAlias = 10,
  kEnclosedFreq = 11,
  kEnclosedFileWildcard = 12,
  kEnclosedIndirectFile = 13,
  kEmbinDat = 1000,
  kFtsKludge = 2000,
  kSeenBy2D = 2001,
  kPath2D = 2002,
  kFlags = 2003,
  kTzUtcInfo = 2004,
};

struct Subfield {
  std::uint16_t loId = 0, hiId = 0;
  std::string data;
};

// Attribute bits.
enum Attribute : std::uint32_t {
  kLocal = 0x00000001,
  kInTransit = 0x00000002,
  kPrivate = 0x00000004,
  kRead = 0x00000008,
  kSent = 0x00000010,
  kKillSent = 0x00000020,
  kArchiveSent = 0x00000040,
  kHold = 0x00000080,
  kCrash = 0x00000100,
  kImmediate = 0x00000200,
  kDirect = 0x00000400,
  kGate = 0x00000800,
  kFileRequest = 0x00001000,
  kFileAttach = 0x00002000,
  kTruncFile = 0x00004000,
  kKillFile = 0x00008000,
  kReceiptReq = 0x00010000,
  kConfirmReq = 0x00020000,
  kOrphan = 0x00040000,
  kEncrypt = 0x00080000,
  kCompress = 0x00100000,
  kEscaped = 0x00200000,
  kForcePickup = 0x00400000,
  kTypeLocal = 0x00800000,
  kTypeEcho = 0x01000000,
  kTypeNet = 0x02000000,
  kNoDisplay = 0x20000000,
  kLocked = 0x40000000,
  kDeleted = 0x80000000,
};
// The FidoNet attribute word of the list for the JAM bits that mean the same.
std::uint16_t fidoAttributes(std::uint32_t jam);
// The labels of the JAM bits set, low to high, separated by blanks: the list's short labels for
// the bits that mean the same, labels of their own for the rest ("Deleted", "Locked", ...).
std::string attributeLabels(std::uint32_t jam);
// Only the labels of its own (the bits the attribute word has none for), into out (emptied first:
// a caller that makes many reuses its buffer).
void extraAttributeLabels(std::uint32_t jam, std::string& out);

// CRC-32 as the format uses it (polynomial edb88320, seed ffffffff, no final inversion) over
// the text with A-Z lowered.
std::uint32_t lowerCrc32(std::string_view text);

// The four files of a base.
struct Paths {
  std::string name;  // the base's path without extension
  std::string jhr, jdt, jdx, jlr;
};
// The base a path names: NAME.jhr/.jdt/.jdx/.jlr (the extension in any case) or NAME itself when
// NAME.jhr exists beside it. False when it names none.
bool basePaths(const std::string& path, Paths& paths);
// Whether path is one of a base's files or its name (a .jhr whose first four bytes are "JAM\0",
// or a name whose .jhr is).
bool isBase(const std::string& path);

// One header of the .jhr.
struct Message {
  std::int64_t at = 0;  // offset of its fixed header in the .jhr
  FixedHeader header;
  std::uint32_t number = 0;  // its message number: from the index, else the header's
  bool salvaged = false;     // found only by its signature
  bool damaged = false;      // its subfields run past their length (those before are kept)
  bool deleted() const { return (header.attribute & kDeleted) != 0; }
};

// A fault of the base: the file, the offset in it and what is wrong.
struct Damage {
  std::string file;
  std::int64_t offset = 0;
  std::string what;
};

// Gives back the pages the .jhr was read into.
struct Unmap {
  std::size_t size = 0;
  void operator()(const char* p) const;
};

// An open base. The .jhr and .jdt must open; .jdx and .jlr may be missing (noted in notes).
struct Base {
  Paths paths;
  toolkit::File jhr, jdt, jdx;
  BaseHeader header;
  bool hasIndex = false, hasLastRead = false;
  bool locked = false;                 // this program holds the write lock of the .jhr
  bool heldElsewhere = false;          // another program holds a lock of the .jhr (Read)
  toolkit::File::Identity identity;    // the .jhr as opened
  std::vector<std::string> notes;      // "no index file", ... for the status line
  std::int64_t jhrSize = 0, jdtSize = 0;
  // The whole .jhr, read once into pages of its own (loadHeaders, a salvage, an index out of
  // order): the headers are parsed from it. Else empty: the headers are read in blocks, and a
  // header is read again from the file when it is needed (into recordBuffer).
  std::unique_ptr<const char, Unmap> headerBytes;
  std::string_view headers;
  std::string recordBuffer;
  bool canWrite() const { return true; }  // messages are appended through jam_write.h
};

enum class Access {
  Read,    // reading only, no lock (the command line's listing and export)
  Repair,  // for a rewrite: the program's lock and JAM's lock of the .jhr's first byte
};
// Opens the base path names. 0; 110 after "Can't open file '%s'" with the cause (a missing or
// unreadable .jhr or .jdt, another program's lock for Repair); 11 after "File '%s' is't a JAM base"
// when the .jhr is no base (too short, wrong signature).
[[nodiscard]] int openBase(const std::string& path, Base& base, Access access = Access::Read);

// What a reading of the headers found.
struct Scan {
  std::vector<Message> messages;  // every header found, deleted ones too, in message-number order
  std::vector<Damage> damages;
  std::size_t salvaged = 0;  // headers found only by their signature
};
// Reads every header: through the index where there is one (else one behind the other from
// offset 1024), and checks the base as it goes (signatures, subfield lengths, texts beyond the
// .jdt, index entries pointing nowhere or disagreeing with the headers, the active count).
// salvage: the .jhr is also searched for signatures, so headers that neither the index nor the
// walk reaches are found. 0, or 8 when memory ran out.
// Without the salvage, a base whose index runs in ascending order of its headers is read in
// blocks (the .jhr is not held); else the .jhr is read whole first.
[[nodiscard]] int scanBase(Base& base, Scan& scan, bool salvage = false);
// Reads the whole .jhr into memory (base.headers), as scanBase does for a salvage: scanBase then
// reads it from there. 0, or a status after its report.
[[nodiscard]] int loadHeaders(Base& base);

// The entries of the messages not deleted, into list (area = the base's name, dateTime the date
// written, size the text length, attributes mapped). textOffset is the message's index in
// scan.messages, for messageText.
void addEntries(MessageListState& list, Base& base, const Scan& scan);

// The subfields of m as far as they lie within its header (none when the file no longer holds
// the header as it was read).
std::vector<Subfield> subfields(Base& base, const Message& m);

// The text of m as a packet carries it: its control lines from the subfields (MSGID, REPLY, PID,
// the FTS kludges, then the text of the .jdt, then SEEN-BY and PATH), lines ended by CR.
// false when the .jdt could not be read whole (the part read is kept).
bool messageText(Base& base, const Message& m, std::string& text);
// The header record (fixed header and subfields) and the text bytes as on disk.
bool messageBytes(Base& base, const Message& m, std::string& header, std::string& text);

// A base as the command line reads it: opened for reading, its headers scanned (salvage: by
// their signatures too), each damage reported ("Error structure in '%s'" with the file, what is
// wrong and the offset), the entries of the messages not deleted put into list; sort (when set)
// orders them, the salvaged ones stay behind the others. 0, or the status of openBase / scanBase.
struct OpenBase {
  Base base;
  Scan scan;
  bool damaged() const { return !scan.damages.empty(); }
  // The text of an entry that readBase put into the list.
  bool text(const MessageEntry& e, std::string& out) {
    return messageText(base, scan.messages[static_cast<size_t>(e.textOffset)], out);
  }
};
// told: how many damages are told one by one (the screen, where each is a box to dismiss: a
// base cut off in a copy has one a message); the others are told as one count.
[[nodiscard]] int readBase(MessageListState& list, const std::string& path, OpenBase& open, bool salvage,
                           const std::function<void()>& sort = {}, std::size_t told = SIZE_MAX);
// Tells the first `told` damages of scan through reportError, then how many more there are.
void reportDamages(const Scan& scan, std::size_t told = SIZE_MAX);

// A file read forward in blocks of one buffer kept from call to call (defined in jam.cpp).
class BlockReader;
// One message as streamBase hands it on, valid during the call only.
struct StreamedMessage {
  const MessageEntry& entry;  // as readBase would have put it into the list (textOffset -1)
  Base& base;
  const Message& message;
  std::string_view record;  // its header record as far as the .jhr holds it
  BlockReader& texts;
  // Its text as messageText makes it; false when the .jdt does not hold it whole.
  bool text(std::string& out) const;
};
// false: no more messages are wanted.
using StreamVisit = std::function<bool(const StreamedMessage&)>;
// The lines of a listing made on worker threads: format appends the line of a message (entry
// valid during the call) to out, and runs concurrently with itself (it may touch only its
// arguments and what is safe to share); write gets the lines of a run of messages, in the
// list's order, on the calling thread (ends: where each line ends in lines).
struct StreamFormat {
  std::function<void(const MessageEntry& entry, toolkit::Room& out)> format;
  std::function<void(std::string_view lines, const std::vector<std::uint32_t>& ends)> write;
};
// The messages readBase (without salvage or sort) would put into the list, in its order and
// with its entries, handed to visit one by one instead of kept: the .jhr is read in blocks and
// no entry outlives its call. The damages are those readBase reports, in its order, but after
// the messages; damaged tells whether there were any. Where the index does not run in ascending
// order of its headers (or there is none), the base is read whole as readBase reads it. Same
// codes as readBase.
// With formatted, the runs of a healthy base's messages go through it on worker threads, the
// rest through visit.
[[nodiscard]] int streamBase(const std::string& path, const StreamVisit& visit, bool& damaged,
                             const StreamFormat* formatted = nullptr);

// The messages of list (entries readBase made from open) as one packet written to out, in list
// order: what the screen shows a base through (the packet reader, list and viewer as they are).
// Each text but a netmail's (JAM's type bit) starts with "AREA:" and the base's name; NULs inside
// a text become blanks (a packet's text ends at its first NUL), trailing ones are left out. false
// after a failed write.
bool writeViewPacket(OpenBase& open, const MessageListState& list, toolkit::File& out);
// What the packet reader read back from writeViewPacket's packet gets the base's own fields, which
// a packed message cannot hold whole (names over 36 characters, zones and points, JAM's bits):
// viewed[i] from base[i].
void takeBaseFields(MessageListState& viewed, const MessageListState& base);

// Opens the .jhr of paths for writing under the program's lock (which holds JAM's lock of its
// first byte), and only while it is still the file of that name once locked (a repair may put a
// new one under it meanwhile): every write into a base starts here. 0, or a status after its report.
[[nodiscard]] int lockHeaders(const Paths& paths, toolkit::File& jhr);
// Whether the open file f is the file now at path.
bool sameFile(const toolkit::File& f, const std::string& path);

// Marks the messages of these numbers deleted in the base whose .jhr is jhr, as the format does it:
// the Deleted bit in each header, its index record made "no header" (ffffffff twice), the active
// count lowered and the modification counter raised, in place under the .jhr's write lock; the
// texts and last-read records stay. Refused (nothing written) when the counter is no longer
// modCounter (another program changed the base since it was read), when another program holds
// the lock, or when a number has no header in the index. 0, or a status after its report.
[[nodiscard]] int deleteMessages(const std::string& jhr, std::uint32_t modCounter,
                                 const std::vector<std::uint32_t>& numbers);

// The date written as the list shows a message's date ("04 Jan 27  01:59:04"): JAM keeps local
// time in its Unix dates, so the number is shown as it stands, without a zone.
std::string fidoDate(std::uint32_t unixDate);

// What a repair did.
struct RepairReport {
  std::vector<std::string> mended;  // one line per thing put right
  std::size_t messages = 0;         // headers in the new index
};
// Rebuilds the .jdx and the base header's active count from the headers found (by their
// signatures too), writes the new .jhr (base header updated, modification counter raised) and
// .jdx beside the old and places them as a rewrite is placed; the old ones stay as NAME.jhr.bak
// and NAME.jdx.bak until the next repair. The texts and last-read records are left alone. 0, or
// a status after its report.
[[nodiscard]] int repairBase(const std::string& path, RepairReport& report);
// --repair: repairBase, each thing mended printed on out as "NAME: what", then a line of the
// outcome. 0 repaired or nothing to mend, 1 failed (its errors reported).
int repairCommand(const std::string& path, std::FILE* out);

}  // namespace fido::jam
