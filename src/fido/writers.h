#pragma once
// The writers of mail files with no screen: the header of a new packet, packed and stored messages
// written from a message list, appending to a packet, private scratch files placed under their
// final names, byte copies of message texts and the undo journal of a Move. Problems go to
// reportError (toolkit/reporter.h); what a writer must ask or show (an existing target, its progress) it
// asks through a function its caller passes. Status codes are those of toolkit/status.h.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fido/readers.h"
#include "fido/records.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"
#include "toolkit/status.h"

namespace fido {

// What to do with a target that exists: the answers of the caller's question.
inline constexpr int kChoiceNew = 0, kChoiceAppend = 1, kChoiceOverwrite = 2, kChoiceAll = 3,
                     kChoiceNextFree = 4, kChoiceCancel = -1;

// A writer's progress: 0 starts it, n >= 0 is the count of messages written, -1 ends it.
using WriteProgress = std::function<void(int)>;

using toolkit::directoryOf;
bool selected(const MessageEntry& e);  // its mark is not a blank

// ---- records of new files

// The addresses and the password of a new packet's header.
struct PacketHeaderValues {
  toolkit::FidoAddress sender, addressee;
  std::string password;  // at most 8 characters
};
// A new packet's header from values, dated at now (local time).
PacketHeader newPacketHeader(const PacketHeaderValues& values, std::time_t now);

// ---- scratch files and their placing

// How a finished file takes its target's name.
enum class Place {
  New,         // the name must be free: a file that appeared there meanwhile is never replaced
  Replace,     // replaces the target, unless another running program holds it open
  ReplaceOwn,  // replaces a target whose lock this program holds itself
};

// A scratch file of our own in the target's directory (so that the final rename is atomic).
// Removed again unless it was placed over its target.
class Scratch {
 public:
  Scratch() = default;
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Creates it for target (named in its error texts); reports message about target on failure.
  bool create(const std::string& dir, const std::string& target,
              const char* message = "Can't create file '%s'");
  toolkit::File& file() { return file_; }
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  // Flushes to disk and closes; 0, or 29 after "Error write to file '%s'" about the target.
  // Without durable, the caller makes the data durable itself (toolkit::syncFileSystemOf) before the rename.
  [[nodiscard]] int finish(bool durable = true);
  // finish, then placeFile over target; 0, 29, 110 or the rename's result, reported.
  [[nodiscard]] int place(const std::string& target, Place how, bool journaled = true);
  void discard();         // closes and removes it
  std::string release();  // the path, no longer removed by this object (after finish)
  // "Error write to file '%s'" about the target, with the cause of errno.
  void reportWriteError() const;

 private:
  toolkit::File file_;
  std::string path_;
  std::string target_;
};

// The text of an error: the fixed first line with the file, then the cause.
std::string withCause(const char* format, const std::string& path, int error);

// Puts a finished scratch file at target as how says, recorded in the journal when it is active,
// and syncs target's directory (unless syncDir is false: the caller does it once for many).
// Ok; when how is New and the name is taken, nameTaken (not reported); else, after its report,
// kOpenFailed (another program holds the target) or kWriteFault (the rename or the directory's
// sync failed, its errno the cause). The scratch file is removed unless it was placed (or the
// name was taken).
toolkit::Status placeFile(const std::string& scratch, const std::string& target, Place how, bool journaled,
                          bool syncDir = true);
// placeFile's answer for a New target whose name another file took meanwhile.
inline bool nameTaken(const toolkit::Status& placed) {
  return placed.is(toolkit::kOpenFailed) && placed.cause() == EEXIST;
}

// Whether a file this program holds under its lock is rewritten in place (toolkit::rewriteInPlace)
// rather than replaced by its new copy's rename; on unless a benchmark compares the two.
bool& rewriteHeldFilesInPlace();
// Gives target, which this program holds open under its lock as held, the contents of the
// finished scratch file: in place, so that a program waiting on the lock finds its write in the
// file of that name (a file with other names is replaced by the rename instead: they keep the old
// contents). journaled: recorded in the journal of a Move. 0, or 29 / the rename's result,
// reported; the scratch file is gone afterwards.
[[nodiscard]] int replaceHeldFile(toolkit::File& held, const std::string& target, Scratch& scratch, bool journaled);

// What a Move did to its targets, so that a failed removal of the sources can undo it: then the
// targets are as before the command and no message exists twice.
struct Journal {
  struct Step {
    enum Kind { Created, Replaced, Rewritten, Custom } kind;
    std::string path;
    std::string backup;               // Replaced: a hard link to the old file
    std::int64_t from = 0;            // Rewritten in place: where the change began,
    std::string oldBytes;             // and the old bytes from there on
    toolkit::File::Identity written;  // the file that was put there
    std::function<int()> takeBack;    // Custom: undoes the step; 0, or the errno
  };
  bool active = false;
  std::vector<Step> steps;
  void begin(bool undoable);
  void commit();  // keeps what was written
  // Undoes it; the files that could not be taken back (each with its cause) are returned.
  std::vector<std::string> rollback();
};
Journal& journal();

// ---- text copies

// Reads from src (at its position) up to the NUL that ends a text or the end of the file; the NUL
// is consumed. Returns false when the text ended at the end of the file.
bool readText(toolkit::File& src, std::string& text);
// Copies a text from src (at its position) into dst, then a CR when the text does not end with
// one, then the NUL: every written text ends with CR and NUL, its other bytes unchanged.
// verbatim: no CR is added (a text that must stay as it was on disk). A failed write clears ok
// (and the rest is not written).
void copyText(toolkit::File& src, toolkit::File& dst, bool& ok, bool verbatim = false);
// Copies count NUL-ended strings from src into dst, adding the NULs the end of the file cut off.
// Returns false when the end of the file came first.
bool copyStrings(toolkit::File& src, toolkit::File& dst, int count, bool& ok);

// Positions list's source on the text of entry (a stored message's file is opened and its header
// read into list.storedHeader; the caller closes it, opened as access says). 0, a code of
// openSource, or 30.
[[nodiscard]] int openMessageText(MessageListState& list, MessageEntry& entry,
                                  SourceAccess access = SourceAccess::Write);

// ---- packets

// Packed messages (type word to the text's NUL) that take the place of these entries' ones.
using Replacements = std::map<const MessageEntry*, std::string>;
// One packed message of entry of list into out: a packet's message byte for byte (the attribute
// word from the entry), a stored message with the fixed header from its own. verbatim: a packet's
// text without the CR a text lacking one gets (see copyText). A failed write clears ok; 0, or a
// read's status after its report.
[[nodiscard]] int writePackedMessage(MessageListState& list, MessageEntry& entry, toolkit::File& out,
                                     bool& ok, bool verbatim = false);

// What writePacket writes.
struct PacketWrite {
  bool newPacket = false;  // the selected messages (else the open packet's unselected ones)
  // The header written; null: the open packet's header bytes as on disk (else its parsed header).
  const PacketHeader* header = nullptr;
  // Every message of the open packet in load order, those given replaced (an edit keeps them all).
  const Replacements* replacements = nullptr;
  WriteProgress progress;  // may be empty
};
// The whole packet of list's messages in a new scratch file beside target: the header, the messages
// as how says, then the bytes of a damaged packet's unread rest that no salvaged message holds
// (fido::unclaimedRest), else the terminator. 0, 110, 29, 30 or 8; errors are reported.
[[nodiscard]] int writePacket(MessageListState& list, const std::string& target, Scratch& out,
                              const PacketWrite& how);
// Appends every packed message of packet from to packet to; on failure to is left as it was.
[[nodiscard]] int appendPacket(const std::string& from, const std::string& to);

// ---- stored messages

// mode 0: the successor of the name; mode 1: successors while a file of that name exists.
void nextFileName(std::string& path, int mode);
// The stored message of entry of list in a new scratch file beside target (not finished). 0, or a
// status after its report.
[[nodiscard]] int writeStoredMessage(MessageListState& list, MessageEntry& entry, const std::string& target,
                                     Scratch& out);
// True (after its report) when writing to target would replace or delete a file that list is read
// from: the open packet (its sourcePath, else openPath), or one of the selected stored messages.
bool refuseSourceTarget(const MessageListState& list, const std::string& target, const std::string& openPath);

// What writeStoredMessages asks and shows.
struct StoredWrite {
  // Asked when target exists (until the answer is kChoiceAll or kChoiceNextFree): kChoiceOverwrite,
  // kChoiceAll, kChoiceNextFree, or negative to stop. Empty: every existing name is skipped.
  std::function<int(const std::string& target)> askOverwrite;
  WriteProgress progress;  // may be empty
  std::string openPath;    // for refuseSourceTarget
};
// Writes every selected message of list as a stored message, the first at target; target advances
// to the next name after each. What was written before a failure or a stop is kept (a Move takes
// it back). 0, the negative answer, or a status after its report.
[[nodiscard]] int writeStoredMessages(MessageListState& list, std::string& target, const StoredWrite& how);

}  // namespace fido
