// The editable form of a message and its reading back: the parts that know no screen.
#include "transfer/edit.h"

#include <array>
#include <deque>
#include <map>

#include "fido/control.h"
#include "toolkit/charset.h"
#include "toolkit/strings.h"

namespace transfer {

namespace {

// Text lines of a message: CR, CR LF and LF end a line once, as in the text export; a line end
// that ends the text starts no empty line.
struct SourceLine {
  std::string_view bytes;
  std::string_view end;  // "\r", "\r\n", "\n", or empty for a last line without one
};

std::vector<SourceLine> splitText(std::string_view text) {
  std::vector<SourceLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    const size_t length = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({text.substr(start, end - start), text.substr(end, length)});
    start = end + length;
  }
  return lines;
}

bool isUtf8(toolkit::CharsetId id) {
  return toolkit::charsetName(id) == "UTF-8";
}

// The next code point of UTF-8 text at i (advanced); -1 for a byte that starts no well-formed
// sequence (i then steps over that byte).
long nextCodePoint(std::string_view s, size_t& i);

void putEscape(std::string& out, unsigned char b) {
  out += toolkit::format("\\x%02X", b);
}

// Bytes as the form shows them: decoded with the charset; a byte no character stands for (or
// that would come back as another byte), and a control character but TAB, as "\xHH"; a backslash
// as "\\". Read back by readBack to the same bytes.
std::string shownBytes(std::string_view bytes, toolkit::CharsetId charset) {
  std::string out;
  const auto plain = [&out](unsigned char b) {
    if (b == '\\')
      out += "\\\\";
    else if (b < 0x20 && b != '\t')
      putEscape(out, b);
    else
      out += static_cast<char>(b);
  };
  if (isUtf8(charset)) {
    for (size_t i = 0; i < bytes.size();) {
      const size_t at = i;
      const long cp = nextCodePoint(bytes, i);
      if (cp < 0)
        putEscape(out, static_cast<unsigned char>(bytes[at]));
      else if (cp < 0x80)
        plain(static_cast<unsigned char>(cp));
      else
        out.append(bytes.substr(at, i - at));
    }
    return out;
  }
  const toolkit::UpperUtf8* table = toolkit::singleByteTable(charset);
  if (!table) {
    // A multi-byte charset: decoded as a whole; its undecodable bytes are kept only where a line
    // is left as it was.
    for (const char c : toolkit::decodeToUtf8(bytes, charset)) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80)
        plain(b);
      else
        out += c;
    }
    return out;
  }
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      plain(b);
      continue;
    }
    const toolkit::Utf8Char& ch = (*table)[b - 0x80];
    const std::string_view utf8(ch.bytes, ch.length);
    const toolkit::Encoded back = toolkit::encodeFromUtf8(utf8, charset);
    if (utf8 == "\xEF\xBF\xBD" || !back.whole || back.bytes != std::string_view(&c, 1))
      putEscape(out, b);
    else
      out.append(utf8);
  }
  return out;
}

// A header field on one line: each line end in it becomes one blank.
std::string headerValue(std::string_view bytes, toolkit::CharsetId charset) {
  return shownBytes(toolkit::oneLine(bytes), charset);
}

std::string lineShown(std::string_view bytes, toolkit::CharsetId charset) {
  if (!bytes.empty() && bytes[0] == '\x01') return "@" + shownBytes(bytes.substr(1), charset);
  if (!bytes.empty() && bytes[0] == '@') return "@" + shownBytes(bytes, charset);
  return shownBytes(bytes, charset);
}

std::string attributeText(std::uint16_t attributes) {
  std::string labels = fido::attributeShortLabels(attributes);
  if (!labels.empty()) labels.pop_back();  // the blank behind the last label
  return labels;
}

long nextCodePoint(std::string_view s, size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t length = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return -1;
  }
  long cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::array<long, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += length;
  return cp;
}

// UTF-8 text in the charset. On a character the charset cannot hold (or broken UTF-8): false,
// with what was wrong in error.
bool encodeLine(std::string_view utf8, toolkit::CharsetId id, int lineNumber, std::string& out,
                std::string& error) {
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t at = i;
    const long cp = nextCodePoint(utf8, i);
    if (cp < 0) {
      error = toolkit::format("Line %d: not UTF-8 text", lineNumber);
      return false;
    }
    if (!toolkit::canEncode(static_cast<char32_t>(cp), id)) {
      error = toolkit::format("Line %d: '%.*s' (U+%04lX) is not in %s", lineNumber, static_cast<int>(i - at),
                              utf8.data() + at, cp, std::string(toolkit::charsetName(id)).c_str());
      return false;
    }
  }
  out += toolkit::encodeFromUtf8(utf8, id).bytes;
  return true;
}

// At most n bytes of a field, not splitting a UTF-8 character.
std::string cutField(std::string bytes, size_t n, bool utf8) {
  if (bytes.size() <= n) return bytes;
  size_t cut = n;
  if (utf8)
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  bytes.resize(cut);
  return bytes;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A changed value of the form as bytes of the charset: "\xHH" gives the byte HH as it is, "\\" a
// backslash (any other backslash stands for itself). A control character typed as it is, but TAB,
// is refused: a control line is written only as "@" asks, and a CR or LF would end the line. So is
// an escape that would break the message (NUL, CR, LF) or make a control line of a text line (SOH
// first).
bool readBack(std::string_view shown, toolkit::CharsetId id, int lineNumber, bool lineStart, std::string& out,
              std::string& error) {
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t') {
      error = toolkit::format("Line %d: a control character (0x%02X): kludges are written as '@'", lineNumber, b);
      return false;
    }
  }
  const size_t startSize = out.size();
  std::string pending;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      pending += shown[i];
    } else if (shown[i + 1] == '\\') {
      pending += '\\';
      ++i;
    } else if (shown[i + 1] == 'x' && i + 3 < shown.size() && isHexDigit(shown[i + 2]) &&
               isHexDigit(shown[i + 3])) {
      const auto b = static_cast<unsigned char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
      if (!encodeLine(pending, id, lineNumber, out, error)) return false;
      pending.clear();
      if (b == 0 || b == '\r' || b == '\n' || (b == 1 && lineStart && out.size() == startSize)) {
        error = toolkit::format("Line %d: '\\x%02X' cannot stand there", lineNumber, b);
        return false;
      }
      out += static_cast<char>(b);
      i += 3;
    } else {
      pending += '\\';
    }
  }
  return encodeLine(pending, id, lineNumber, out, error);
}

// What the readers find in a message of these lines (control lines start with SOH) whose header
// holds the net and node of orig and dest: its addresses, area and charset.
fido::MessageEntry readersView(const std::vector<std::string>& lines, const toolkit::FidoAddress& orig,
                               const toolkit::FidoAddress& dest) {
  fido::MessageEntry scratch;
  scratch.orig.net = orig.net;
  scratch.orig.node = orig.node;
  scratch.dest.net = dest.net;
  scratch.dest.node = dest.node;
  fido::ControlParser parser;
  int n = 0;
  for (const std::string& line : lines) parser.parseLine(line, n++, scratch);
  parser.end(scratch);
  return scratch;
}

// The line whose address the sender's is (a MSGID or an Origin line), or -1: the one without
// which the readers would find another. Tried with two header addresses unlike orig, so that a
// line that decides is found also when it names what the header holds.
int senderLineOf(const std::vector<std::string>& lines, const toolkit::FidoAddress& orig,
                 const toolkit::FidoAddress& dest) {
  for (const int shift : {1, 2}) {
    toolkit::FidoAddress probe = orig;
    probe.net = static_cast<std::int16_t>(orig.net + shift);
    const toolkit::FidoAddress found = readersView(lines, probe, dest).orig;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].starts_with("\x01MSGID:") && !lines[i].starts_with(" * Origin:")) continue;
      std::vector<std::string> without = lines;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      if (toolkit::FIDOCMPADDR(readersView(without, probe, dest).orig, found) != 0) return static_cast<int>(i);
    }
  }
  return -1;
}

const char* senderLineKind(const std::string& line) {
  return line.starts_with("\x01MSGID:") ? "MSGID" : "Origin";
}

// A date as the message header holds it: "DD Mon YY  HH:MM:SS" (a blank may stand for the
// day's first digit).
bool isHeaderDate(std::string_view d) {
  const auto digit = [&d](size_t i) { return d[i] >= '0' && d[i] <= '9'; };
  const auto number = [&d](size_t i) { return (d[i] == ' ' ? 0 : d[i] - '0') * 10 + (d[i + 1] - '0'); };
  if (d.size() != 19 || d[2] != ' ' || d[6] != ' ' || d.substr(9, 2) != "  " || d[13] != ':' || d[16] != ':')
    return false;
  if (!(digit(0) || d[0] == ' ') || !digit(1)) return false;
  for (const size_t i : {7u, 8u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (!digit(i)) return false;
  if (std::find(fido::kMonthNames.begin(), fido::kMonthNames.end(), d.substr(3, 3)) == fido::kMonthNames.end())
    return false;
  const int day = number(0);
  return day >= 1 && day <= 31 && number(11) <= 23 && number(14) <= 59 && number(17) <= 59;
}

enum { kFrom, kTo, kSubj, kDate, kOrig, kDest, kAttr, kKeys };
constexpr std::array<const char*, kKeys> kKeyNames = {"From", "To", "Subj", "Date", "Orig", "Dest", "Attr"};

// A line of the edited text: as the form holds it, and its number in the form.
struct FormLine {
  std::string shown;
  int number = 0;
  // The line as the readers see it: "@" made SOH, "@@" one "@" (escapes are left: what the
  // readers look for is ASCII).
  std::string raw() const {
    if (shown.starts_with("@@")) return shown.substr(1);
    if (shown.starts_with("@")) return "\x01" + shown.substr(1);
    return shown;
  }
};

std::vector<std::string> rawLines(const std::vector<FormLine>& body) {
  std::vector<std::string> raw;
  raw.reserve(body.size());
  for (const FormLine& l : body) raw.push_back(l.raw());
  return raw;
}

// The control lines of a netmail's zones and points made to say what orig and dest are: INTL,
// FMPT and TOPT rewritten where they stand, added where one is needed (in front, or behind the
// INTL line), FMPT and TOPT taken out for point 0.
void matchNetmailKludges(std::vector<FormLine>& body, const toolkit::FidoAddress& orig,
                         const toolkit::FidoAddress& dest, int number) {
  const fido::MessageEntry now = readersView(rawLines(body), orig, dest);
  const auto noPoint = [](toolkit::FidoAddress a) {
    a.point = 0;
    a.domain.clear();
    return toolkit::FIDOADDR2STR(a);
  };
  const auto u = [](std::int16_t v) { return static_cast<unsigned>(static_cast<std::uint16_t>(v)); };
  struct Kludge {
    std::string prefix, value;
    bool needed;
  };
  const std::array<Kludge, 3> kludges = {{
      {"@INTL ", noPoint(dest) + " " + noPoint(orig), now.orig.zone != orig.zone || now.dest.zone != dest.zone},
      {"@FMPT ", toolkit::format("%u", u(orig.point)), orig.point != 0},
      {"@TOPT ", toolkit::format("%u", u(dest.point)), dest.point != 0},
  }};
  size_t front = 0;
  for (const Kludge& k : kludges) {
    const auto it = std::find_if(body.begin(), body.end(), [&k](const FormLine& l) { return l.shown.starts_with(k.prefix); });
    const bool keep = k.prefix == "@INTL " || k.value != "0";
    if (it != body.end()) {
      if (keep) {
        it->shown = k.prefix + k.value;
        front = static_cast<size_t>(it - body.begin()) + 1;  // the ones added follow it
      } else {
        if (static_cast<size_t>(it - body.begin()) < front) --front;
        body.erase(it);
      }
    } else if (k.needed) {
      body.insert(body.begin() + static_cast<std::ptrdiff_t>(front++), FormLine{k.prefix + k.value, number});
    }
  }
}

}  // namespace

MessageDraft draftOf(const fido::MessageEntry& e, std::string_view text) {
  MessageDraft d;
  d.fromName = e.fromName;
  d.toName = e.toName;
  d.subject = e.subject;
  d.dateTime = e.dateTime;
  d.orig = e.orig;
  d.dest = e.dest;
  d.attributes = e.attributes;
  d.text = std::string(text);
  return d;
}

std::string editableText(const fido::MessageEntry& e, std::string_view text) {
  const auto cs = e.charset;
  std::string out;
  // "Key: value", or "Key:" alone for an empty value (no blank at the end of a line).
  const auto put = [&out](int key, const std::string& value) {
    out += kKeyNames[static_cast<size_t>(key)];
    out += value.empty() ? ":\n" : ": " + value + "\n";
  };
  put(kFrom, headerValue(e.fromName, cs));
  put(kTo, headerValue(e.toName, cs));
  put(kSubj, headerValue(e.subject, cs));
  put(kDate, headerValue(e.dateTime, cs));
  put(kOrig, toolkit::FIDOADDR2STR(e.orig));
  put(kDest, toolkit::FIDOADDR2STR(e.dest));
  put(kAttr, attributeText(e.attributes));
  std::string body;
  std::vector<std::string> raw;
  for (const SourceLine& line : splitText(text)) {
    body += lineShown(line.bytes, cs) + "\n";
    raw.emplace_back(line.bytes);
  }
  // What the form does not show by itself, in comment lines.
  if (const int sender = senderLineOf(raw, e.orig, e.dest); sender >= 0)
    out += toolkit::format("# 'Orig:' is the address of the %s line: change that line with it.\n",
                           senderLineKind(raw[static_cast<size_t>(sender)]));
  if (out.find('\\') != std::string::npos || body.find('\\') != std::string::npos)
    out += "# \\xFF is a byte no character shows, \\\\ a backslash.\n";
  out += "\n";
  out += body;
  return out;
}

namespace {

// The file's lines. LF ends a line, CR LF too (an editor's own line ends); a CR elsewhere is a
// character of the line, unless the file ends its lines with CR alone.
std::vector<std::string> editedLines(std::string_view edited) {
  std::vector<std::string> lines;
  const char end = edited.find('\n') == std::string_view::npos ? '\r' : '\n';
  size_t start = 0;
  while (start < edited.size()) {
    size_t stop = edited.find(end, start);
    if (stop == std::string_view::npos) stop = edited.size();
    std::string_view line = edited.substr(start, stop - start);
    if (end == '\n' && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = stop + 1;
  }
  return lines;
}

// A NUL ends a packed text and every header field: one written would cut the message there and
// leave the rest of the packet unreadable.
std::string nulLineError(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('\0') != std::string::npos)
      return toolkit::format("Line %d: a NUL byte (it ends a message)", static_cast<int>(i) + 1);
  }
  return {};
}

// The edited form taken apart: each header key's value and line number, and the text lines.
struct EditedForm {
  std::array<int, kKeys> lineOf{};
  std::array<std::string, kKeys> values;
  std::vector<FormLine> body;
  const std::string& value(int k) const { return values[static_cast<size_t>(k)]; }
  int lineNumber(int k) const { return lineOf[static_cast<size_t>(k)]; }
};

// The header block: up to the first empty line; lines that start with "#" are comments. The
// text: behind the empty line.
std::string readForm(const std::vector<std::string>& lines, EditedForm& form) {
  size_t n = 0;
  for (; n < lines.size() && !lines[n].empty(); ++n) {
    const int number = static_cast<int>(n) + 1;
    const std::string& line = lines[n];
    if (line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return toolkit::format("Line %d: not a 'Name: value' line", number);
    const std::string_view key = std::string_view(line).substr(0, colon);
    int k = 0;
    while (k < kKeys && !toolkit::equalNoCase(key, kKeyNames[static_cast<size_t>(k)])) ++k;
    if (k == kKeys) return toolkit::format("Line %d: unknown field '%.20s'", number, std::string(key).c_str());
    if (form.lineNumber(k) != 0)
      return toolkit::format("Line %d: '%s:' given twice", number, kKeyNames[static_cast<size_t>(k)]);
    form.lineOf[static_cast<size_t>(k)] = number;
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);  // the blank the form puts there
    form.values[static_cast<size_t>(k)] = std::string(value);
  }
  for (int k = 0; k < kKeys; ++k) {
    if (form.lineNumber(k) == 0)
      return toolkit::format("The '%s:' line is missing", kKeyNames[static_cast<size_t>(k)]);
  }
  for (size_t i = n + 1; i < lines.size(); ++i) form.body.push_back({lines[i], static_cast<int>(i) + 1});
  return {};
}

// The message's charset before the edit and the one its edited control lines name. A changed
// charset writes every field and line anew in it: bytes of the old one would read as something
// else.
struct Recoding {
  toolkit::CharsetId before, charset;
  bool recode() const { return charset != before; }
};

// With a changed charset, a CHRS or CHARSET line must name one we can write in.
std::string unknownCharsetError(const std::vector<FormLine>& body) {
  for (const FormLine& line : body) {
    const std::string raw = line.raw();
    const size_t colon = raw.find(':');
    if (colon == std::string::npos ||
        !(raw.starts_with("\x01"
                          "CHRS:") ||
          raw.starts_with("\x01"
                          "CHARSET:")))
      continue;
    std::string name;
    (void)toolkit::STRGETWORD(toolkit::STRSKIPSPACE(std::string_view(raw).substr(colon + 1)), name, 64);
    if (toolkit::charsetByName(name) == toolkit::kDefaultCharset && !toolkit::equalNoCase(name, "IBMPC"))
      return toolkit::format("Line %d: no charset '%.32s' is known to write in", line.number, name.c_str());
  }
  return {};
}

// A header field: as shown, the old bytes; else read back and cut to the field.
bool readField(const EditedForm& form, int k, std::string_view before, size_t size, const Recoding& cs,
               std::string& out, EditCheck& check) {
  const std::string& value = form.value(k);
  const int number = form.lineNumber(k);
  if (value == headerValue(before, cs.before) && !cs.recode()) return true;
  if (k == kDate && value != headerValue(before, cs.before) && !isHeaderDate(value)) {
    check.error = toolkit::format("Line %d: '%.40s' is no date 'DD Mon YY  HH:MM:SS'", number, value.c_str());
    return false;
  }
  std::string bytes;
  if (!readBack(value, cs.charset, number, false, bytes, check.error)) return false;
  if (bytes.size() > size) {
    check.warnings.push_back(
        toolkit::format("Line %d: '%s:' cut to %zu bytes", number, kKeyNames[static_cast<size_t>(k)], size));
    bytes = cutField(std::move(bytes), size, isUtf8(cs.charset));
  }
  out = std::move(bytes);
  return true;
}

bool readFields(const EditedForm& form, const fido::MessageEntry& e, const Recoding& cs, MessageDraft& draft,
                EditCheck& check) {
  return readField(form, kFrom, e.fromName, kNameBytes, cs, draft.fromName, check) &&
         readField(form, kTo, e.toName, kNameBytes, cs, draft.toName, check) &&
         readField(form, kSubj, e.subject, kSubjectBytes, cs, draft.subject, check) &&
         readField(form, kDate, e.dateTime, kDateBytes, cs, draft.dateTime, check);
}

// An address: the whole text an address, or refused. Net and node go into the header; the rest
// is what the control lines say, checked by addressLinesError.
std::string readAddress(const EditedForm& form, int k, const toolkit::FidoAddress& before,
                        toolkit::FidoAddress& out) {
  const std::string& value = form.value(k);
  const int number = form.lineNumber(k);
  if (value == toolkit::FIDOADDR2STR(before)) return {};
  toolkit::FidoAddress parsed;
  if (!toolkit::parseAddressText(value, parsed, &before) ||
      (parsed.point != 0 && static_cast<std::uint16_t>(parsed.net) == 0xFFFF))
    return toolkit::format("Line %d: '%.40s' is no address", number, value.c_str());
  if (parsed.zone == 0 && before.zone != 0) return toolkit::format("Line %d: zone 0 is no zone", number);
  if (toolkit::compareNoCase(parsed.domain, before.domain) != 0)
    return toolkit::format("Line %d: a domain is written only in a MSGID line", number);
  parsed.domain = before.domain;
  out = parsed;
  return {};
}

// The list shows what the readers find: a netmail's zones and points are made so in its control
// lines; what they cannot make so is refused, naming the line that decides.
std::string addressLinesError(EditedForm& form, const fido::MessageEntry& e, const MessageDraft& draft) {
  if (draft.orig == e.orig && draft.dest == e.dest) return {};
  std::vector<FormLine>& body = form.body;
  if (!readersView(rawLines(body), draft.orig, draft.dest).hasArea)
    matchNetmailKludges(body, draft.orig, draft.dest, form.lineNumber(kOrig));
  const std::vector<std::string> raw = rawLines(body);
  const fido::MessageEntry found = readersView(raw, draft.orig, draft.dest);
  // What else decides: an echomail's packet header, or a netmail's other control lines (a second
  // INTL, say).
  const std::string otherwise = found.hasArea ? "echomail takes this zone and point from the packet header"
                                              : "other control lines give another address";
  if (toolkit::FIDOCMPADDR(found.orig, draft.orig) != 0) {
    const int sender = senderLineOf(raw, draft.orig, draft.dest);
    if (sender >= 0)
      return toolkit::format("Line %d: 'Orig:' is the address of the %s line: change line %d",
                             form.lineNumber(kOrig), senderLineKind(raw[static_cast<size_t>(sender)]),
                             body[static_cast<size_t>(sender)].number);
    return toolkit::format("Line %d: %s", form.lineNumber(kOrig), otherwise.c_str());
  }
  if (toolkit::FIDOCMPADDR(found.dest, draft.dest) != 0)
    return toolkit::format("Line %d: %s", form.lineNumber(kDest), otherwise.c_str());
  return {};
}

std::string readAttributes(const EditedForm& form, std::uint16_t& out) {
  std::uint16_t attributes = 0;
  std::string_view rest = form.value(kAttr);
  std::string word;
  while (!(rest = toolkit::STRSKIPSPACE(rest)).empty()) {
    rest = toolkit::STRGETWORD(rest, word, 64);
    size_t bit = 0;
    while (bit < fido::kAttributeShort.size() && !toolkit::equalNoCase(word, fido::kAttributeShort[bit])) ++bit;
    if (bit == fido::kAttributeShort.size())
      return toolkit::format("Line %d: unknown attribute '%.20s'", form.lineNumber(kAttr), word.c_str());
    attributes = static_cast<std::uint16_t>(attributes | (1u << bit));
  }
  out = attributes;
  return {};
}

// Lines shown as they were take their old line ends, and their old bytes unless the charset
// changed; the others are read back.
bool readText(const std::vector<FormLine>& body, std::string_view text, const Recoding& cs, std::string& result,
              std::string& error) {
  const std::vector<SourceLine> old = splitText(text);
  std::map<std::string, std::deque<size_t>> unused;
  for (size_t i = 0; i < old.size(); ++i) unused[lineShown(old[i].bytes, cs.before)].push_back(i);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const bool last = i + 1 == body.size();
    const FormLine& line = body[i];
    auto it = unused.find(line.shown);
    const SourceLine* kept = nullptr;
    if (it != unused.end() && !it->second.empty()) {
      kept = &old[it->second.front()];
      it->second.pop_front();
    }
    if (kept && !cs.recode()) {
      out.append(kept->bytes);
    } else {
      // "@" and "@@" are the form's: what follows them is read back.
      const bool control = line.shown.starts_with("@") && !line.shown.starts_with("@@");
      const std::string_view rest = std::string_view(line.shown).substr(line.shown.starts_with("@") ? 1 : 0);
      if (control) out += '\x01';
      if (line.shown.starts_with("@@")) out += '@';
      if (!readBack(line.shown.starts_with("@@") ? rest.substr(1) : rest, cs.charset, line.number,
                    !control && !line.shown.starts_with("@@"), out, error))
        return false;
    }
    // A last line without an end gets one when another line follows it now.
    if (kept)
      out.append(kept->end.empty() && !last ? std::string_view("\r") : kept->end);
    else
      out += '\r';
  }
  result = std::move(out);
  return true;
}

}  // namespace

EditCheck parseEditable(std::string_view edited, const fido::MessageEntry& e, std::string_view text,
                        MessageDraft& draft) {
  EditCheck check;
  draft = draftOf(e, text);
  const std::vector<std::string> lines = editedLines(edited);
  EditedForm form;
  check.error = nulLineError(lines);
  if (check.error.empty()) check.error = readForm(lines, form);
  if (!check.ok()) return check;
  const Recoding cs{e.charset, readersView(rawLines(form.body), e.orig, e.dest).charset};
  if (cs.recode()) check.error = unknownCharsetError(form.body);
  if (!check.ok() || !readFields(form, e, cs, draft, check)) return check;
  check.error = readAddress(form, kOrig, e.orig, draft.orig);
  if (check.ok()) check.error = readAddress(form, kDest, e.dest, draft.dest);
  if (check.ok()) check.error = addressLinesError(form, e, draft);
  if (check.ok()) check.error = readAttributes(form, draft.attributes);
  if (check.ok()) (void)readText(form.body, text, cs, draft.text, check.error);
  return check;
}

std::string retaggedText(std::string_view text, std::string_view tag) {
  const std::string line = "AREA:" + std::string(tag);
  const std::vector<SourceLine> lines = splitText(text);
  if (!lines.empty() && lines[0].bytes.substr(0, 5) == "AREA:") {
    return line + std::string(lines[0].end.empty() ? std::string_view("\r") : lines[0].end) +
           std::string(text.substr(lines[0].bytes.size() + lines[0].end.size()));
  }
  return line + "\r" + std::string(text);
}

std::string checkAreaTag(std::string_view tag) {
  if (tag.empty()) return "No area tag given";
  for (const char c : tag) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return "An area tag is one word of ASCII letters";
  }
  return {};
}

}  // namespace transfer
