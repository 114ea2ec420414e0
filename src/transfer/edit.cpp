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

// A header field on one line: each line end in it becomes one blank.
std::string headerValue(std::string_view bytes, toolkit::CharsetId charset) {
  std::string flat;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    flat += bytes[i] == '\r' || bytes[i] == '\n' ? ' ' : bytes[i];
  }
  return toolkit::decodeToUtf8(flat, charset);
}

std::string lineShown(std::string_view bytes, toolkit::CharsetId charset) {
  if (!bytes.empty() && bytes[0] == '\x01') return "@" + toolkit::decodeToUtf8(bytes.substr(1), charset);
  if (!bytes.empty() && bytes[0] == '@') return "@" + toolkit::decodeToUtf8(bytes, charset);
  return toolkit::decodeToUtf8(bytes, charset);
}

std::string attributeText(std::uint16_t attributes) {
  std::string labels = fido::attributeShortLabels(attributes);
  if (!labels.empty()) labels.pop_back();  // the blank behind the last label
  return labels;
}

bool isUtf8(toolkit::CharsetId id) {
  return toolkit::charsetName(id) == "UTF-8";
}

// The next code point of UTF-8 text at i (advanced); -1 for a byte that starts no well-formed
// sequence (i then steps over that byte).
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

// The charset the edited text names by its control lines, as the reader would find it.
toolkit::CharsetId charsetOfLines(const std::vector<std::string>& lines) {
  fido::MessageEntry scratch;
  fido::resetControlParse();
  int n = 0;
  for (const std::string& line : lines) fido::parseControlLine(line, n++, scratch);
  fido::endControlParse(scratch);
  return scratch.charset;
}

enum { kFrom, kTo, kSubj, kDate, kOrig, kDest, kAttr, kKeys };
constexpr std::array<const char*, kKeys> kKeyNames = {"From", "To", "Subj", "Date", "Orig", "Dest", "Attr"};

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
  out += "\n";
  for (const SourceLine& line : splitText(text)) out += lineShown(line.bytes, cs) + "\n";
  return out;
}

EditCheck parseEditable(std::string_view edited, const fido::MessageEntry& e, std::string_view text,
                        MessageDraft& draft) {
  EditCheck check;
  draft = draftOf(e, text);
  // The file's lines; CR LF and a lone CR (an editor's own line ends) end a line as LF does.
  std::vector<std::string> lines;
  {
    size_t start = 0;
    while (start < edited.size()) {
      size_t end = edited.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = edited.size();
      lines.emplace_back(edited.substr(start, end - start));
      start = end + (edited.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
  }
  // A NUL ends a packed text and every header field: one written would cut the message there and
  // leave the rest of the packet unreadable.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('\0') != std::string::npos) {
      check.error = toolkit::format("Line %d: a NUL byte (it ends a message)", static_cast<int>(i) + 1);
      return check;
    }
  }

  // The header block: up to the first empty line.
  std::array<int, kKeys> lineOf{};
  std::array<std::string, kKeys> values;
  size_t n = 0;
  for (; n < lines.size() && !lines[n].empty(); ++n) {
    const int number = static_cast<int>(n) + 1;
    const std::string& line = lines[n];
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      check.error = toolkit::format("Line %d: not a 'Name: value' line", number);
      return check;
    }
    const std::string_view key = std::string_view(line).substr(0, colon);
    int k = 0;
    while (k < kKeys && !toolkit::equalNoCase(key, kKeyNames[static_cast<size_t>(k)])) ++k;
    if (k == kKeys) {
      check.error = toolkit::format("Line %d: unknown field '%.20s'", number, std::string(key).c_str());
      return check;
    }
    if (lineOf[static_cast<size_t>(k)] != 0) {
      check.error = toolkit::format("Line %d: '%s:' given twice", number, kKeyNames[static_cast<size_t>(k)]);
      return check;
    }
    lineOf[static_cast<size_t>(k)] = number;
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);  // the blank the form puts there
    values[static_cast<size_t>(k)] = std::string(value);
  }
  for (int k = 0; k < kKeys; ++k) {
    if (lineOf[static_cast<size_t>(k)] == 0) {
      check.error = toolkit::format("The '%s:' line is missing", kKeyNames[static_cast<size_t>(k)]);
      return check;
    }
  }
  // The text: behind the empty line. "@@" stands for a text line's own "@", "@" for the 0x01 of a
  // control line.
  std::vector<std::string> body;
  std::vector<int> bodyLine;
  for (size_t i = n + 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line[0] == '@') {
      if (line.size() > 1 && line[1] == '@')
        line.erase(0, 1);
      else
        line[0] = '\x01';
    }
    body.push_back(std::move(line));
    bodyLine.push_back(static_cast<int>(i) + 1);
  }

  const toolkit::CharsetId oldCharset = e.charset;
  const toolkit::CharsetId charset = charsetOfLines(body);
  const bool utf8 = isUtf8(charset);

  // Header fields: as shown, the old bytes; else encoded and cut to the field.
  const auto field = [&](int k, std::string_view before, size_t size, std::string& out) {
    const std::string& value = values[static_cast<size_t>(k)];
    if (value == headerValue(before, oldCharset)) return true;
    std::string bytes;
    if (!encodeLine(value, charset, lineOf[static_cast<size_t>(k)], bytes, check.error)) return false;
    if (bytes.size() > size) {
      check.warnings.push_back(toolkit::format("Line %d: '%s:' cut to %zu bytes",
                                               lineOf[static_cast<size_t>(k)],
                                               kKeyNames[static_cast<size_t>(k)], size));
      bytes = cutField(std::move(bytes), size, utf8);
    }
    out = std::move(bytes);
    return true;
  };
  if (!field(kFrom, e.fromName, kNameBytes, draft.fromName) ||
      !field(kTo, e.toName, kNameBytes, draft.toName) ||
      !field(kSubj, e.subject, kSubjectBytes, draft.subject) ||
      !field(kDate, e.dateTime, kDateBytes, draft.dateTime))
    return check;

  // Addresses, checked as the header editor checks them. Only net and node live in the header: the
  // zone and the point are read from the INTL, FMPT and TOPT lines and are changed there.
  const auto address = [&](int k, const toolkit::FidoAddress& before, toolkit::FidoAddress& out) {
    const std::string& value = values[static_cast<size_t>(k)];
    const int number = lineOf[static_cast<size_t>(k)];
    if (value == toolkit::FIDOADDR2STR(before)) return true;
    toolkit::FidoAddress parsed;
    if (toolkit::FIDOSTR2ADDR(value, parsed, &before) != 1 || !parsed.domain.empty() ||
        (parsed.point != 0 && static_cast<std::uint16_t>(parsed.net) == 0xFFFF)) {
      check.error = toolkit::format("Line %d: bad address '%.24s'", number, value.c_str());
      return false;
    }
    if ((parsed.zone != before.zone || parsed.point != before.point)) {
      check.error = toolkit::format("Line %d: zone and point are in INTL, FMPT, TOPT", number);
      return false;
    }
    out = parsed;
    return true;
  };
  if (!address(kOrig, e.orig, draft.orig) || !address(kDest, e.dest, draft.dest)) return check;

  {
    std::uint16_t attributes = 0;
    std::string_view rest = values[kAttr];
    std::string word;
    while (!(rest = toolkit::STRSKIPSPACE(rest)).empty()) {
      rest = toolkit::STRGETWORD(rest, word, 64);
      size_t bit = 0;
      while (bit < fido::kAttributeShort.size() && !toolkit::equalNoCase(word, fido::kAttributeShort[bit]))
        ++bit;
      if (bit == fido::kAttributeShort.size()) {
        check.error = toolkit::format("Line %d: unknown attribute '%.20s'", lineOf[kAttr], word.c_str());
        return check;
      }
      attributes = static_cast<std::uint16_t>(attributes | (1u << bit));
    }
    draft.attributes = attributes;
  }

  // Lines shown as they were take their old bytes and line ends; the others are encoded.
  const std::vector<SourceLine> old = splitText(text);
  std::map<std::string, std::deque<size_t>> unused;
  for (size_t i = 0; i < old.size(); ++i) unused[lineShown(old[i].bytes, oldCharset)].push_back(i);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const bool last = i + 1 == body.size();
    std::string shown = lines[static_cast<size_t>(bodyLine[i]) - 1];
    auto it = unused.find(shown);
    if (it != unused.end() && !it->second.empty()) {
      const SourceLine& kept = old[it->second.front()];
      it->second.pop_front();
      out.append(kept.bytes);
      // A last line without an end gets one when another line follows it now.
      out.append(kept.end.empty() && !last ? std::string_view("\r") : kept.end);
      continue;
    }
    if (!encodeLine(body[i], charset, bodyLine[i], out, check.error)) return check;
    out += '\r';
  }
  draft.text = std::move(out);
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
