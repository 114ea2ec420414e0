#pragma once
// Control lines and kludges: the parser that fills area, zones, points, domains and the charset of
// a MessageEntry from its text lines, and the classification of text lines (lineClass).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fido/records.h"

namespace fido {

// The control-line parser: collects over one message's lines and fills the entry at the end
// call. Each reader holds its own (a packet reader, a batches' worker, the viewer's text reading),
// so readers on worker threads and views share nothing. It keeps its last charset lookups across
// messages: the messages of a packet mostly name one of a few charsets.
class ControlParser {
 public:
  // Called for every line of a message's text in order, numbered from 0, without its CR. arena:
  // where the texts it sets go (the list's, for an entry of a list being read); without one they
  // own their bytes.
  void parseLine(std::string_view line, int lineNumber, MessageEntry& entry, toolkit::TextArena* arena = nullptr);
  // parseLine for a line that starts with SOH (a control line), wherever it stands.
  void parseKludge(std::string_view line, MessageEntry& entry) { parseKludgeBody(line.substr(1), entry); }
  // The end call after the last line (also when reading stopped early): applies the precedence
  // rules to entry and resets the message's state.
  // list: the list entry belongs to (its packet header gives echomail its zones); without one,
  // the list in front.
  void end(MessageEntry& entry, toolkit::TextArena* arena = nullptr, const MessageListState* list = nullptr);
  // Whether a line that starts with a blank can still matter for this message: an origin line
  // counts only while no MSGID or INTL came before it.
  bool wantsOriginLines() const { return !intlSeen_ && !msgidSeen_; }
  // Forgets the message's lines so far without touching any entry.
  void reset();
  // Forgets the charset lookups too (the charsets' names may have changed since).
  void forgetCharsets() { lookupsMade_ = 0; }

 private:
  struct CharsetLookup {
    std::string chrs, codepage;
    toolkit::CharsetId id = toolkit::kDefaultCharset;
  };
  [[gnu::noinline]] void parseCandidateLine(std::string_view line, int lineNumber, MessageEntry& entry,
                                            toolkit::TextArena* arena);
  void parseKludgeBody(std::string_view body, MessageEntry& entry);
  void parseOriginLine(std::string_view line);
  void applyCharset(MessageEntry& entry);

  bool msgidSeen_ = false;
  FidoAddress msgidAddress_ = noMsgid();
  bool originFound_ = false;
  FidoAddress originAddress_;
  bool intlSeen_ = false;
  FidoAddress intlDest_, intlOrig_;
  bool chrsSeen_ = false;
  std::string chrs_, codepage_;
  std::array<CharsetLookup, 4> lookups_;
  std::size_t lookupsMade_ = 0;

  static FidoAddress noMsgid() {
    FidoAddress a;
    a.zone = -1;
    return a;
  }
};

// What a line's class waits for.
enum class LookAhead : std::uint8_t { None, AfterTear, AfterOrigin };
// The class of a line as far as it is known without the following lines; need tells which
// look-ahead decides between kClassTearOrigin and kClassText (the class returned is then kClassText).
std::uint8_t classifyWithoutLookAhead(int lineNumber, std::string_view line, LookAhead& need);
// The class of a line; the look-ahead reads the following lines through source's line reader from
// its sourceFile (state()'s when null) and puts the reader back where it was. Call it while the
// reader stands right behind the line. lastLine: the line ended the text (the reader said no more
// follows), so nothing follows it and a look-ahead succeeds without reading.
std::uint8_t classifyLine(int lineNumber, std::string_view line, bool lastLine = false,
                          MessageListState* source = nullptr);

// Classes of lines read in order, with the look-ahead decided by the lines that follow as they
// arrive, so that a reader going through a whole packet never re-reads the file. The results
// equal classifyLine's.
class LineClassTracker {
 public:
  // The next line of the text; more as the line reader reported it. slot (may be null) receives
  // the line's class, at once or when a later line or finish decides it.
  void add(int lineNumber, std::string_view line, bool more, std::uint8_t* slot);
  // No more lines will be added. ended: the text ended; otherwise reading stopped early and the
  // pending look-ahead reads on through the line reader, which stands behind the last line added.
  void finish(bool ended);
  // A class still waits for the lines behind.
  bool pending() const { return pending_ != LookAhead::None; }

 private:
  void resolve(bool success);
  LookAhead pending_ = LookAhead::None;
  std::uint8_t* slots_[2] = {nullptr, nullptr};
  int slotCount_ = 0;
};

}  // namespace fido
