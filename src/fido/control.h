#pragma once
// Control lines and kludges: the parser that fills area, zones, points, domains and the charset of
// a MessageEntry from its text lines, and the classification of text lines (lineClass).
#include <cstdint>
#include <string>
#include <string_view>

#include "fido/records.h"

namespace fido {

// Called for every line of a message's text in order, numbered from 0, without its CR. The
// parser state collects over one message's lines. arena: where the texts it sets go (the list's,
// for an entry of a list being read); without one they own their bytes.
void parseControlLine(std::string_view line, int lineNumber, MessageEntry& entry,
                      toolkit::TextArena* arena = nullptr);
// The end call after the last line (also when reading stopped early): applies the precedence
// rules to entry and resets the parser state.
// list: the list entry belongs to (its packet header gives echomail its zones); without one,
// the list in front.
void endControlParse(MessageEntry& entry, toolkit::TextArena* arena = nullptr,
                     const MessageListState* list = nullptr);
// parseControlLine for a line that starts with SOH (a control line), wherever it stands.
void parseControlKludge(std::string_view line, MessageEntry& entry);
// Whether a line that starts with a blank can still matter to the parser for this message: an
// origin line counts only while no MSGID or INTL came before it.
bool wantsOriginLines();
// Resets the parser state without touching any entry.
void resetControlParse();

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
