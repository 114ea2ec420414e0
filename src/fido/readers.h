#pragma once
// The readers of packets and stored messages, the netmail folder scan and the text of the
// current message as screen lines. Each fills the message list it is given (the view's own, see
// records.h; the forms without one take the list in front, state()) and reports its failures
// through reportError to the reporter their caller installs (toolkit/reporter.h); status codes
// are those of toolkit/status.h.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/room.h"

namespace fido {

// The readers and writers report as every layer does.
using toolkit::reportError;
using toolkit::reportProblem;

// Lines are read with this capacity; longer lines come in pieces.
inline constexpr size_t kLineCapacity = 8191;

// How a reader opens its source: for the views, which may write it, or for a reader that only reads
// (--list, --export), which takes no lock and so keeps no other program from writing meanwhile.
enum class SourceAccess { Write, Read };
// Opens path as list.sourceFile for reading and writing under an advisory write lock. When it
// cannot be opened for writing, or another running program holds the lock, it is opened for
// reading only (under a shared lock) and readOnly is set. SourceAccess::Read: opened for reading
// only without any lock, readOnly set. Returns 0, or 110 after "Can't open file '%s'".
[[nodiscard]] int openSource(MessageListState& list, const std::string& path,
                             SourceAccess access = SourceAccess::Write);
[[nodiscard]] inline int openSource(const std::string& path, SourceAccess access = SourceAccess::Write) {
  return openSource(state(), path, access);
}
// What the user is told of toolkit::recoverRewrite's result for path (empty: nothing).
std::string recoveryText(const std::string& path, int result);
// Closes sourceFile if open; 0, or 29 when the close failed.
int closeSource(MessageListState& list);
inline int closeSource() {
  return closeSource(state());
}
// Why the open source cannot be written, as the second line of an error box.
std::string readOnlyText(const std::string& path);
// True, after "The file '%s' was changed by another program; it is read again.", when the file of
// the open source is no longer the one that was opened (replaced, appended to, touched); the
// caller reads it again (frame::sourceChangedOnDisk asks for that). Every rewrite and in-place
// write asks first.
bool sourceChangedOnDisk(const std::string& path);
// After a write of our own into the open source: its new state is the one read.
void noteSourceWritten();

// "The file '%s' was changed by another program; it is read again." about path; sets changedOnDisk.
void reportChangedOnDisk(MessageListState& list, const std::string& path);

// Stored messages of a list: each file's identity is noted when it is read. storedMessageChanged
// is true, after the same text as sourceChangedOnDisk (and changedOnDisk set), when the file now
// at entry's name, or opened (when given, open on that name), is not the one read. An entry
// without a noted identity counts as unchanged.
void noteStoredIdentity(MessageListState& list, const MessageEntry& entry, const toolkit::File::Identity& id);
bool storedMessageChanged(MessageListState& list, const MessageEntry& entry,
                          const toolkit::File* opened = nullptr);
// Deletes entry's file under its lock, only while it is the file the list read: 0; 29 when it
// changed (reported as above); 110 when another program holds its lock; else the errno of the
// removal (not reported).
[[nodiscard]] int removeStoredMessage(MessageListState& list, const MessageEntry& entry);

// Reads one NUL-terminated string through the line reader, without its carriage returns; keeps
// at most capacity bytes but always reads on to the NUL (or the end of the file), so that a
// string longer than capacity cannot shift the fields behind it.
void readZeroString(toolkit::LineReader& reader, std::string& out, size_t capacity, toolkit::File& stream);

// The caller's settings that a reader follows.
struct ReadOptions {
  bool quickView = true;      // the quick-view panel is shown (previewLines gives its lines)
  bool sortByNumber = false;  // a netmail folder comes in message-number order (sorting is on)
  SourceAccess access = SourceAccess::Write;  // how a packet is opened (openSource)
  std::string scratchDir = {};  // where a store read through a file of our own makes it (a JAM base)
  int wrapWidth = 0;       // a single stored message's viewer lines (readStoredMessage)
};

// Reads a packet into the message list, in file order (a sort is the caller's); a large one in
// batches on worker threads, as readPacketFormatted does (FormattedReading). 0 loaded (packetDamaged when
// it stopped at a structure error, messages before it kept), 110 cannot open, 30 header unreadable, 11 not a
// packet, 8 out of memory (not reported here). sourceFile stays open after 0.
[[nodiscard]] int readPacket(MessageListState& list, const std::string& path,
                             const ReadOptions& options = {});
[[nodiscard]] inline int readPacket(const std::string& path, const ReadOptions& options = {}) {
  return readPacket(state(), path, options);
}
// Receives each message of a packet as soon as it is read; the entry is valid only during the call.
// text: the message's text (up to its NUL), valid during the call too, when the reader held it
// whole; nullopt when it did not (a text longer than kLineCapacity, one the end of the file cuts):
// the sink reads it from entry.textOffset if it wants it.
using PacketSink = std::function<void(const MessageEntry& entry, std::optional<std::string_view> text)>;
// readPacket handing the messages to sink (when set) in file order instead of keeping them: the
// list stays empty; the packet is opened for reading only, without a lock (SourceAccess::Read).
// Same codes.
[[nodiscard]] int readPacket(MessageListState& list, const std::string& path, const PacketSink& sink);
[[nodiscard]] inline int readPacket(const std::string& path, const PacketSink& sink) {
  return readPacket(state(), path, sink);
}

// A packet made into output, for the command line: what readPacket with a sink does, with the
// messages parsed and formatted on worker threads in batches and the output handed on in file
// order. format runs on the worker threads, concurrently with itself: it may touch only its
// arguments and what is safe to share (the charset tables). number counts the packet's messages
// from 1. text is the message's text up to its NUL (or the end of the file); with needsText
// false it may be empty for a text the reader does not hold whole (over kLineCapacity). write
// runs on the calling thread with the output of a run of messages (how many), in file order.
// Same codes and state afterwards as readPacket with a sink; without room for threads, for a
// small packet and from a message too long to hold, the messages go through readPacket's loop.
using MessageFormat = std::function<void(const MessageEntry& entry, std::string_view text,
                                         std::size_t number, toolkit::Room& out)>;
using FormattedWrite = std::function<void(std::string_view bytes, std::size_t messages)>;
// A text the reader does not hold whole, formatted as it is read in pieces of whole lines (a piece
// ends behind a line end, or where the text ends; a line longer than a piece is one piece): what
// format makes of the whole text, without holding it. begin, then lines for each piece, then end
// with the text's length; the output is written on between pieces (write's count 0).
struct StreamedFormat {
  std::function<void(const MessageEntry& entry, std::size_t number, toolkit::Room& out)> begin;
  std::function<void(const MessageEntry& entry, std::string_view lines, toolkit::Room& out)> lines;
  std::function<void(const MessageEntry& entry, std::size_t textLength, toolkit::Room& out)> end;
};
[[nodiscard]] int readPacketFormatted(MessageListState& list, const std::string& path,
                                      const MessageFormat& format, const FormattedWrite& write,
                                      bool needsText, const StreamedFormat* streamed = nullptr);
// How readPacketFormatted and readPacket (into the list) divide their work. The defaults suit the
// program; the tests make the batches and the limits small to cross every boundary.
struct FormattedReading {
  // 0: one fewer than the usable processors, at most 4 (none, the loop alone, on one); else that many
  unsigned workers = 0;
  std::size_t batchBytes = 1 << 20;    // the largest block read at once; its messages make a batch
  std::size_t heldLimit = 16 << 20;    // a longer message, and all behind it, go through readPacket's loop
  std::int64_t smallFile = 1 << 20;    // a packet smaller than this goes through readPacket's loop
  std::size_t textPiece = 64 << 10;    // the bytes read at once of a text streamed (StreamedFormat)
};
FormattedReading& formattedReading();
// Reads one stored message into the list; its control lines complete the entry. buildLines: the
// text also becomes the viewer's screen lines (textLines), wrapped as readMessageText does; without
// them (--list, --export) the file is opened for reading only, without a lock.
// 0, 110, 30 or 8.
[[nodiscard]] int readStoredMessage(MessageListState& list, const std::string& path, bool buildLines = true,
                                    int wrapWidth = 0);
[[nodiscard]] inline int readStoredMessage(const std::string& path, bool buildLines = true,
                                           int wrapWidth = 0) {
  return readStoredMessage(state(), path, buildLines, wrapWidth);
}
// Loads every *.msg file (any case) of directory (empty: the current directory) into the list.
// Entries keep the bare file name. Files that cannot be opened or are shorter than 190 bytes are
// skipped with their message. Sorted by message number (with originalOrder built) when
// options.sortByNumber is set. 0, 8, or 110 when the directory cannot be listed.
[[nodiscard]] int scanNetmailFolder(MessageListState& list, const std::string& directory = "",
                                    const ReadOptions& options = {});
[[nodiscard]] inline int scanNetmailFolder(const std::string& directory = "",
                                           const ReadOptions& options = {}) {
  return scanNetmailFolder(state(), directory, options);
}
// Ascending messageNumber: -1, 0, 1.
int compareMessageNumbers(const MessageEntry& a, const MessageEntry& b);

// Rebuilds list.textLines from the text of its currentMessage, wrapped at wrapWidth columns
// (0: 79, the width of the viewer on an 80-column screen); parse also runs the control-line parser for it. A
// stored message is reopened by its fileName (relative to the folder, the current directory). 0, a code of
// openSource, 30 or 8.
[[nodiscard]] int readMessageText(MessageListState& list, bool parse, int wrapWidth = 0);
[[nodiscard]] inline int readMessageText(bool parse, int wrapWidth = 0) {
  return readMessageText(state(), parse, wrapWidth);
}
// The bytes of entry as they are on disk, from its header to the NUL that ends its text (or the end
// of the file), and the file offset of the first: for a packet from its type word, for a stored
// message the whole file from offset 0. 0, 110 (cannot open) or 30 (read failed), reported here.
[[nodiscard]] int readMessageBytes(MessageListState& list, const MessageEntry& entry, std::int64_t& start,
                                   std::string& bytes);
[[nodiscard]] inline int readMessageBytes(const MessageEntry& entry, std::int64_t& start,
                                          std::string& bytes) {
  return readMessageBytes(state(), entry, start, bytes);
}
// The last position among 1..width of line that holds character (position 0 is not looked at).
std::optional<size_t> findBreak(std::string_view line, size_t width, char character);
// The screen pieces of one line wrapped at width (width >= 1); utf8: positions count columns.
// scratch is the caller's: a view (or a thread) that wraps line after line keeps one and reuses its
// room; the form without it holds its own for the one call.
struct WrapScratch {
  std::vector<size_t> starts;   // byte offset of each code point
  std::vector<size_t> columns;  // columns before each code point, and the total at the end
};
void wrapLine(std::string_view line, size_t width, bool utf8, std::vector<std::string_view>& pieces,
              WrapScratch& scratch);
void wrapLine(std::string_view line, size_t width, bool utf8, std::vector<std::string_view>& pieces);
// The line with its tabs expanded to the next multiple of 8 columns (a byte a column, or UTF-8's
// columns), in storage when it has any: the wrapping cuts what the screen shows.
std::string_view expandLineTabs(std::string_view line, bool utf8, std::string& storage);

// Whether a line of a text becomes a quick-view preview line (quick view on, fewer than five taken):
// not line 0, not "AREA:", not a control line, not blank.
bool isPreviewLine(int lineNumber, std::string_view line);
// The part of a preview line that is kept: at most kPreviewColumns characters (bytes; code points
// for UTF-8), cut on a character boundary.
std::string_view previewText(std::string_view line, toolkit::CharsetId charset);
// The quick-view lines of entry, read from its text when they are shown (the list keeps none):
// the packet's open sourceFile at textOffset, a stored message's file by its fileName. At most
// five, taken by isPreviewLine, cut by previewText with the entry's charset, classed as the viewer
// classes them. Empty when the list was read with quick view off or the text cannot be read;
// reports nothing (it runs on every move of the cursor). withoutSeenBy: SEEN-BY lines are passed
// over as the control lines are (the viewer hides its kludges).
std::vector<PreviewLine> previewLines(MessageListState& list, const MessageEntry& entry, bool withoutSeenBy = false);
// Progress of the readers: the count of messages read so far, to toolkit::reporter().
void showScanProgress(std::size_t count);
// A reader starts (on) or ends going through a file, to toolkit::reporter().
void activateScanWindow(bool on);
// A path as the readers' and writers' error texts show it (shortened to width columns; whole when
// the errors go to a stream).
std::string shortPath(const std::string& path, std::size_t width = 50);

}  // namespace fido
