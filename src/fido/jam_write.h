#pragma once
// Writing into JAM bases: messages appended (a header with its subfields to the .jhr, the text to
// the .jdt, an index record to the .jdx, then the base header's counts), a new base made where
// none is, attributes changed in place and a message replaced as the format updates one. Every
// write holds JAM's lock of the .jhr's first byte (inside the program's lock of the whole file),
// and changes a base the list read only while its modification counter is the one read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fido/jam.h"
#include "fido/records.h"
#include "fido/writers.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"

namespace fido::jam {

// One message for a base: its header fields and its text as a packet carries it (the AREA line,
// control lines, the text, SEEN-BY and PATH).
struct Draft {
  std::string_view from, to, subject;
  toolkit::FidoAddress orig, dest;
  bool echomail = false;          // no DADDRESS, and the text's AREA line is the base's: left out
  std::uint32_t dateWritten = 0;  // local time, as the format keeps it
  std::uint32_t attribute = 0;    // JAM's bits
  std::string_view text;
};
// The draft of a list's entry with its text.
Draft draftOf(const MessageEntry& e, std::string_view text);
// The seconds of a date as the list shows it ("04 Jan 27  01:59:04"), taken as they stand (JAM
// keeps local time); false when it is no such date.
bool unixDate(std::string_view fidoDate, std::uint32_t& seconds);
// The JAM bits of the list's attribute word (the bits that mean the same).
std::uint32_t jamAttributes(std::uint16_t word);

// A message laid out as a base keeps it.
struct Record {
  FixedHeader header;     // offset, text length and number are set when it is written
  std::string subfields;  // encoded, one behind the other
  std::string body;       // the text without the lines that became subfields
  std::uint32_t receiverCrc = 0;
};
// Splits the draft's text: MSGID, REPLY, PID, FLAGS, TZUTC and the other control lines become
// subfields (PATH and Via in the trailing block too), the SEEN-BY lines of that block as well;
// the rest is the text. Reading the record back (messageText) gives the text again, the control
// lines moved to its head.
void layOut(const Draft& d, Record& r);

// What takes an append back: the files' sizes and the base header before it.
struct AppendUndo {
  Paths paths;
  std::int64_t jhrSize = 0, jdtSize = 0, jdxSize = 0;
  BaseHeader before;
  std::uint32_t modCounter = 0;  // the counter the append left
};

// Appends messages to a base. open takes the locks and checks the base; add writes each header
// and text behind the last (the index records wait in memory); commit makes them durable, then
// the index, then counts them in the base header. Until commit succeeds, a failure or the end of
// the object cuts the files back to their sizes before: the base is as it was. A kill leaves it
// as it was or readable with the new messages (a count a repair puts right).
class Appender {
 public:
  Appender() = default;
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  // Opens the base path names (any of its files or its name), making a new base when none of
  // its files exists. 0, or a status after its report.
  [[nodiscard]] int open(const std::string& path);
  // 0, or a status after its report (the base is then cut back already).
  [[nodiscard]] int add(const Draft& d);
  [[nodiscard]] int commit();
  const Paths& paths() const { return paths_; }
  std::uint32_t added() const { return added_; }
  std::uint32_t firstNumber() const { return first_; }
  const AppendUndo& undo() const { return undo_; }

 private:
  int fail(const std::string& file, int error);
  void cutBack();
  Paths paths_;
  toolkit::File jhr_, jdt_, jdx_;
  BaseHeader header_;
  AppendUndo undo_;
  std::int64_t jhrEnd_ = 0, jdtEnd_ = 0;
  std::uint32_t first_ = 0, added_ = 0;
  std::string index_;  // the new index records
  Record record_;      // reused for each message
  bool open_ = false, committed_ = false;
};

// Takes an append back under the base's lock when nothing else wrote to it since: the files cut
// to their sizes before, the count as before and the counter raised again. 0, or the errno.
int undoAppend(const AppendUndo& undo);

// What writeBaseMessages shows.
struct BaseWrite {
  WriteProgress progress;  // may be empty
};
// Appends the selected messages of list to the base target names (made when it does not exist),
// recorded in the journal of a Move when it is active. All or nothing: 0, or a status after its
// report with the base as it was.
[[nodiscard]] int writeBaseMessages(MessageListState& list, const std::string& target, const BaseWrite& how);

// Gives message number of the base whose .jhr is jhr the attribute bits after, in place in its
// header (the format's update of a header that keeps its size), under the .jhr's lock; refused
// (nothing written) when the base's counter is no longer modCounter or the header's bits are no
// longer before (another program changed them), when another program holds the lock, or when the
// number has no header in the index. The counter is raised, and modCounter becomes it. 0, or a
// status after its report.
[[nodiscard]] int setAttributes(const std::string& jhr, std::uint32_t& modCounter, std::uint32_t number,
                                std::uint32_t before, std::uint32_t after);

// Replaces message number of the base whose .jhr is jhr by the draft, as the format updates a
// message: its new text and header appended, the index record pointed at them, the old header
// marked deleted (its number, reply links and dates received and processed kept; dateWritten 0
// keeps the old date). Refused as setAttributes refuses; the counter is raised and modCounter
// becomes it. 0, or a status after its report (a failure before the index moves leaves the base
// as it was).
[[nodiscard]] int replaceMessage(const std::string& jhr, std::uint32_t& modCounter, std::uint32_t number,
                                 const Draft& d);

// Whether target names a base to write into: a base's file or name, or a new NAME.jhr (.jdt, ...).
bool namesBase(const std::string& target);

}  // namespace fido::jam
