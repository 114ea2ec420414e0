// Control lines, kludges and the classification of text lines.
#include "fido/store.h"
#include "fido/control.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "toolkit/charset.h"
#include "toolkit/msgtext.h"
#include "toolkit/strings.h"

namespace fido {

namespace {

constexpr char kControl = '\x01';
constexpr std::string_view kOrigin = " * Origin:";
constexpr std::string_view kSeenBy = "SEEN-BY: ";
constexpr std::string_view kArea = "AREA:";
// "AREA:" and at most 64 characters of tag.
constexpr size_t kAreaLineLimit = 69;

// Inlined, the compare of a literal prefix is a few instructions; it runs for every kludge of
// every message a reader goes through.
[[gnu::always_inline]] inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

void clearAddress(FidoAddress& a, std::int16_t zone = 0) {
  a.zone = zone;
  a.net = a.node = a.point = 0;
  a.domain.clear();
}

// The first word of text, which starts with it (toolkit::STRSKIPCHAR's blanks end it).
std::string_view firstWordOnly(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] != ' ' && (text[i] < '\t' || text[i] > '\r')) ++i;
  return text.substr(0, i);
}

// The point of an FMPT or TOPT kludge: its first word as a whole, a decimal number 0 to 65535 (kept
// in the 16-bit field by its bits, as the header keeps it); nothing for any other word, which is
// ignored as an unparsable MSGID is.
std::optional<std::int16_t> pointValue(std::string_view text) {
  const std::string_view word = firstWordOnly(text);
  if (word.empty() || word.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// The first word of text and the text behind it.
std::string_view firstWord(std::string_view text, std::string_view& rest) {
  text = toolkit::STRSKIPSPACE(text);
  const std::string_view behind = toolkit::STRSKIPCHAR(text);
  rest = behind;
  return text.substr(0, text.size() - behind.size());
}

// The value of a kludge "NAME: value": the text behind the prefix, blanks (as toolkit::STRSKIPSPACE's)
// skipped.
std::string_view kludgeValue(std::string_view body, std::string_view prefix) {
  size_t i = prefix.size();
  while (i < body.size() && (body[i] == ' ' || (body[i] >= '\t' && body[i] <= '\r'))) ++i;
  return body.substr(i);
}

// A text of entry: in the list's arena when the reader gives one, the same bytes as an earlier
// message's when it repeats one (area tags, domains).
void setText(toolkit::Text& field, std::string_view text, toolkit::TextArena* arena) {
  if (arena) {
    field.placeShared(*arena, text);
  } else {
    field.assign(text);
  }
}

// An address into entry, its domain in the arena when there is one.
void setAddress(FidoAddress& field, const FidoAddress& address, toolkit::TextArena* arena) {
  field.zone = address.zone;
  field.net = address.net;
  field.node = address.node;
  field.point = address.point;
  setText(field.domain, address.domain, arena);
}

}  // namespace

void ControlParser::parseOriginLine(std::string_view line) {
  const size_t open = line.rfind('(');
  if (open == std::string_view::npos) return;
  const std::string_view digits = toolkit::STRSKIPNONNUM(line.substr(open));
  if (digits.empty()) return;
  const size_t close = digits.find(')');
  if (close == std::string_view::npos) return;
  std::string_view word = digits.substr(0, close);
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  FidoAddress address;
  // What stands between the parentheses must be an address as a whole: "(1042)" is none.
  if (toolkit::parseAddressWord(word, address, false)) {
    originAddress_ = address;
    originFound_ = true;
  }
}

void ControlParser::applyCharset(MessageEntry& entry) {
  if (!chrsSeen_ && codepage_.empty()) return;
  const size_t held = std::min(lookupsMade_, lookups_.size());
  for (size_t i = 0; i < held; ++i) {
    const CharsetLookup& l = lookups_[i];
    if (l.chrs == chrs_ && l.codepage == codepage_) {
      entry.charset = l.id;
      return;
    }
  }
  // The oldest makes room.
  CharsetLookup& l = lookups_[lookupsMade_++ % lookups_.size()];
  l.id = toolkit::charsetFromKludge(chrs_, codepage_);
  l.chrs = chrs_;
  l.codepage = codepage_;
  entry.charset = l.id;
}

void ControlParser::parseKludgeBody(std::string_view body, MessageEntry& entry) {
  // The kludges looked at start with these letters; the others (PID, TID, PATH, ...) stop here.
  if (body.empty()) return;
  switch (body[0]) {
    case 'M':
    case 'F':
    case 'T':
    case 'I':
    case 'C':
      break;
    default:
      return;
  }
  if (startsWith(body, "MSGID:")) {
    const std::string_view value = kludgeValue(body, "MSGID:");
    if (value.empty()) return;
    msgidSeen_ = true;
    FidoAddress address;
    // The serial number behind the address is not used. A first word that is no address as a
    // whole ("4768.tag@21:1/242") gives no address: the header's net and node stay.
    if (toolkit::parseAddressWord(firstWordOnly(value), address, false)) msgidAddress_ = address;
  } else if (startsWith(body, "FMPT ")) {
    const std::string_view value = kludgeValue(body, "FMPT ");
    if (const auto point = pointValue(value)) entry.orig.point = *point;
  } else if (startsWith(body, "TOPT ")) {
    const std::string_view value = kludgeValue(body, "TOPT ");
    if (const auto point = pointValue(value)) entry.dest.point = *point;
  } else if (startsWith(body, "INTL ")) {
    std::string_view rest;
    const std::string_view destWord = firstWord(body.substr(5), rest);
    const std::string_view origWord = firstWord(rest, rest);
    if (destWord.empty() || origWord.empty()) return;  // fewer than two words: nothing taken
    intlSeen_ = true;
    FidoAddress d, o;
    // INTL is there for the zones: a word without one gives nothing.
    if (toolkit::parseAddressWord(destWord, d, true)) {
      intlDest_ = d;
      entry.dest.zone = d.zone;
    }
    if (toolkit::parseAddressWord(origWord, o, true)) {
      intlOrig_ = o;
      entry.orig.zone = o.zone;
    }
  } else if (startsWith(body, "CHRS:") || startsWith(body, "CHARSET:")) {
    const std::string_view value = kludgeValue(body, startsWith(body, "CHRS:") ? "CHRS:" : "CHARSET:");
    if (value.empty()) return;
    chrsSeen_ = true;
    chrs_.assign(value);
    applyCharset(entry);
  } else if (startsWith(body, "CODEPAGE:")) {
    const std::string_view value = kludgeValue(body, "CODEPAGE:");
    if (value.empty()) return;
    codepage_.assign(value);
    applyCharset(entry);  // CODEPAGE may come before or after CHRS
  }
}

// The lines that can matter (see parseLine), kept out of line so that the test for all the
// others costs no more than a call.
void ControlParser::parseCandidateLine(std::string_view line, int lineNumber, MessageEntry& entry,
                                       toolkit::TextArena* arena) {
  if (lineNumber == 0 && startsWith(line, kArea)) {
    const std::string_view tag = toolkit::STRSKIPSPACE(line.substr(0, kAreaLineLimit).substr(kArea.size()));
    // A blank tag leaves the message netmail.
    if (!tag.empty()) {
      entry.hasArea = true;
      setText(entry.area, tag, arena);
    }
    return;
  }
  if (line.empty() || line[0] != kControl) {
    if (!wantsOriginLines()) return;
    if (!startsWith(line, kOrigin)) return;
    parseOriginLine(line);
    return;
  }
  parseKludgeBody(line.substr(1), entry);
}

void ControlParser::parseLine(std::string_view line, int lineNumber, MessageEntry& entry, toolkit::TextArena* arena) {
  // Most lines are ordinary text: only line 0, control lines and lines that start with a blank
  // (a possible origin line) can matter.
  if (line.empty()) return;
  const char first = line[0];
  if (first != kControl && first != ' ' && lineNumber != 0) return;
  parseCandidateLine(line, lineNumber, entry, arena);
}

void ControlParser::end(MessageEntry& entry, toolkit::TextArena* arena, const MessageListState* list) {
  const bool msgidAddress = msgidSeen_ && msgidAddress_.zone != -1;
  if (!intlSeen_) {
    if (msgidAddress) {
      setAddress(entry.orig, msgidAddress_, arena);
      if (!entry.hasArea) {
        entry.dest.zone = msgidAddress_.zone;
        setText(entry.dest.domain, msgidAddress_.domain, arena);
      }
    } else if (originFound_) {
      setAddress(entry.orig, originAddress_, arena);
    }
    const MessageListState& s = list ? *list : state();
    if (entry.hasArea && s.store().can(StoreAbility::PacketHeader)) {
      if (entry.orig.zone == 0) entry.orig.zone = static_cast<std::int16_t>(packetOrigZone(s.packetHeader));
      if (entry.dest.zone == 0) entry.dest.zone = static_cast<std::int16_t>(packetDestZone(s.packetHeader));
      entry.dest.point = static_cast<std::int16_t>(s.packetHeader.destPoint);
    }
  } else if (msgidAddress) {
    setAddress(entry.orig, msgidAddress_, arena);
  }
  reset();
}

// As a new parser's, keeping the strings' buffers for the next message.
void ControlParser::reset() {
  msgidSeen_ = originFound_ = intlSeen_ = chrsSeen_ = false;
  clearAddress(msgidAddress_, -1);
  clearAddress(originAddress_);
  clearAddress(intlDest_);
  clearAddress(intlOrig_);
  chrs_.clear();
  codepage_.clear();
}

std::uint8_t classifyWithoutLookAhead(int lineNumber, std::string_view line, LookAhead& need) {
  need = LookAhead::None;
  if (line.empty()) return kClassText;
  const char first = line[0];
  if (first == kControl) return kClassControl;
  // A letter or digit first is ordinary text unless one of the prefixes or a ">" within the
  // first five characters says otherwise.
  if (first != 'A' && first != '-' && first != 'S' && first != ' ' && first != '\t' && first != ':' &&
      line.substr(0, 5).find('>') == std::string_view::npos) {
    return kClassText;
  }
  if (lineNumber == 0 && startsWith(line, kArea)) return kClassArea;
  if (startsWith(line, "---") && (line.size() == 3 || line[3] == ' ')) {
    need = LookAhead::AfterTear;
    return kClassText;
  }
  if (startsWith(line, kOrigin)) {
    need = LookAhead::AfterOrigin;
    return kClassText;
  }
  if (startsWith(line, kSeenBy)) return kClassSeenBy;
  size_t blanks = 0;
  while (blanks < line.size() && blanks <= 6 && (line[blanks] == ' ' || line[blanks] == '\t')) ++blanks;
  if (blanks <= 6 && blanks < line.size() && line[blanks] == ':') return kClassQuote;
  const std::string_view text = toolkit::STRSKIPSPACE(line);
  if (text.substr(0, 5).find('>') != std::string_view::npos) return kClassQuote;
  return kClassText;
}

namespace {

// The look-ahead through the line reader: reads the lines behind the current one and puts the
// reader back at the noted position.
bool lookAheadThroughReader(LookAhead kind, toolkit::LineReader& reader, toolkit::File& file) {
  const std::int64_t position = toolkit::FIDOMSGGETSTRTELL(reader);
  toolkit::FIDOMSGGETSTRSEEK(reader, file, position, 0);
  std::string next;
  bool more = false;
  bool success = false;
  for (;;) {
    // Called behind a line the text goes on after: a line follows. Whether the next is the
    // text's last line does not matter; only what it is.
    const bool got = toolkit::FIDOMSGGETSTR(reader, next, 8191, file, more) != 0;
    if (!got || (!next.empty() && next[0] == kControl)) {
      success = true;
    } else if (kind == LookAhead::AfterTear && startsWith(next, kOrigin)) {
      // Decided by the line behind the origin line, when there is one.
      if (!more) {
        success = true;
        break;
      }
      kind = LookAhead::AfterOrigin;
      continue;
    } else {
      success = kind == LookAhead::AfterOrigin && startsWith(next, kSeenBy);
    }
    break;
  }
  toolkit::FIDOMSGGETSTRSEEK(reader, file, position, 0);
  return success;
}

}  // namespace

std::uint8_t classifyLine(int lineNumber, std::string_view line, bool lastLine, MessageListState* source) {
  MessageListState& list = source ? *source : state();
  toolkit::File& file = list.sourceFile;
  LookAhead need;
  const std::uint8_t cls = classifyWithoutLookAhead(lineNumber, line, need);
  if (need == LookAhead::None) return cls;
  if (lastLine || !file.isOpen()) return kClassTearOrigin;
  return lookAheadThroughReader(need, list.textReader, file) ? kClassTearOrigin : kClassText;
}

void LineClassTracker::resolve(bool success) {
  for (int i = 0; i < slotCount_; ++i) {
    if (slots_[i]) *slots_[i] = success ? kClassTearOrigin : kClassText;
  }
  pending_ = LookAhead::None;
  slotCount_ = 0;
}

void LineClassTracker::add(int lineNumber, std::string_view line, bool more, std::uint8_t* slot) {
  if (pending_ != LookAhead::None) {
    const bool decided = !line.empty() && line[0] == kControl;
    if (pending_ == LookAhead::AfterOrigin) {
      resolve(decided || startsWith(line, kSeenBy));
    } else if (decided) {
      resolve(true);
    } else if (startsWith(line, kOrigin)) {
      // The tear line shares the origin line's outcome, decided by the line behind it.
      pending_ = LookAhead::AfterOrigin;
      slots_[slotCount_++] = slot;
      if (slot) *slot = kClassText;
      return;
    } else {
      resolve(false);
    }
  }
  LookAhead need;
  const std::uint8_t cls = classifyWithoutLookAhead(lineNumber, line, need);
  if (need == LookAhead::None) {
    if (slot) *slot = cls;
    return;
  }
  if (!more) {
    if (slot) *slot = kClassTearOrigin;  // nothing follows the last line
    return;
  }
  if (slot) *slot = kClassText;
  pending_ = need;
  slots_[0] = slot;
  slotCount_ = 1;
}

void LineClassTracker::finish(bool ended) {
  if (pending_ == LookAhead::None) return;
  MessageListState& list = state();
  if (ended || !list.sourceFile.isOpen()) {
    resolve(true);
  } else {
    resolve(lookAheadThroughReader(pending_, list.textReader, list.sourceFile));
  }
}

}  // namespace fido
