// The message viewer: header with border fields, the text page, and its keys.
#include "msglist/viewer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/config.h"
#include "dialogs/dialogs.h"
#include "dialogs/setup.h"
#include "fido/jam.h"
#include "fido/store.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/commands.h"
#include "msglist/list.h"
#include "select/search.h"
#include "select/select.h"
#include "toolkit/columns.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/keys.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/textmatch.h"
#include "transfer/commands.h"
#include "transfer/edit.h"

namespace msglist {

namespace keys = toolkit::keys;
using toolkit::WGETSCHCOLOR;
using toolkit::WPUTBS;

namespace {

// The list position of the shown message; a viewer run for a single stored message (from the
// dispatcher) finds no list position of its own.
int shownIndex(const fido::MessageListState& st) {
  const int count = static_cast<int>(st.messageCount());
  return std::clamp(listState().currentIndex, 0, std::max(count - 1, 0));
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

}  // namespace

// The lines one viewing shows of its list's text: every text line, or with kludges hidden all but
// the control lines and the SEEN-BY lines (PATH is a control line). Top line and line count are
// counted in them. Owned by the viewer's page, so a nested viewer has its own.
struct ShownLines {
  const fido::MessageListState* list = nullptr;  // whose textLines
  const bool* hideKludges = nullptr;             // the program's switch
  std::vector<size_t> lines;                     // indices into textLines
  const void* builtFor = nullptr;                // the textLines they were made from
  size_t builtCount = 0;
  bool builtHiding = false;
  // The text searched for, its matches drawn in the highlight colour; the current match.
  std::optional<toolkit::TextPattern> highlight;
  size_t highlightLength = 0;  // code points
  int matchLine = -1;
  size_t matchPos = 0;

  ShownLines(const fido::MessageListState& l, const bool& hide) : list(&l), hideKludges(&hide) {}
  const std::vector<fido::TextLine>& text() const { return list->textLines; }
  bool hiding() const { return *hideKludges; }
};

namespace {

// Code points of well-formed UTF-8 (typed text): the bytes that start a character.
size_t codePoints(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isKludge(int lineClass) { return lineClass == fido::kClassControl || lineClass == fido::kClassSeenBy; }

// The bytes of the kludges in the text, each with its line end: the size field leaves them out
// while they are hidden.
std::int64_t kludgeBytes(const std::vector<fido::TextLine>& text) {
  std::int64_t bytes = 0;
  for (const auto& line : text)
    if (isKludge(line.lineClass)) bytes += static_cast<std::int64_t>(line.text.size()) + 1;
  return bytes;
}

// Rebuilds the shown lines when the text or the hide switch changed since they were made.
const std::vector<size_t>& shownLines(ShownLines& s) {
  const auto& text = s.text();
  if (s.builtFor == text.data() && s.builtCount == text.size() && s.builtHiding == s.hiding()) return s.lines;
  s.lines.clear();
  for (size_t i = 0; i < text.size(); ++i)
    if (!s.hiding() || !isKludge(text[i].lineClass)) s.lines.push_back(i);
  s.builtFor = text.data();
  s.builtCount = text.size();
  s.builtHiding = s.hiding();
  return s.lines;
}

const fido::TextLine* shownLine(ShownLines& s, int n) {
  const auto& lines = shownLines(s);
  if (n < 0 || static_cast<size_t>(n) >= lines.size()) return nullptr;
  return &s.text()[lines[static_cast<size_t>(n)]];
}

// A text line as drawTextLine shows it (before it is cut to the window).
std::string shownText(std::string_view text, toolkit::CharsetId charset) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  if (!text.empty() && text.front() == '\x01') text.remove_prefix(1);
  return displayText(text, charset);
}

toolkit::CharsetId shownCharset(const fido::MessageListState& st) {
  const auto* m = st.currentMessage;
  return m ? m->charset : toolkit::kDefaultCharset;
}

// Slot 12 of the viewer's scheme when it is set to something visible, else the line's own colour
// reversed.
std::uint8_t highlightAttribute(toolkit::Win w, int lineClass) {
  const std::uint8_t slot = WGETSCHCOLOR(w, 12);
  if ((slot >> 4) != (slot & 0x0F)) return slot;
  const std::uint8_t a = WGETSCHCOLOR(w, std::clamp(lineClass, 0, 16));
  const auto reversed = static_cast<std::uint8_t>(((a & 0x07) << 4) | ((a >> 4) & 0x0F));
  return (reversed >> 4) == (reversed & 0x0F) ? std::uint8_t{0x70} : reversed;
}

// The text line (as read, before the wrapping) that shown line n is a piece of: the shown lines
// first .. first + count - 1. Its pieces are hidden or shown together (they share its class).
struct LogicalLine {
  int first = 0, count = 0;
};
LogicalLine logicalLineOf(ShownLines& s, int n) {
  int first = n;
  while (first > 0 && shownLine(s, first) && shownLine(s, first)->continues) --first;
  int end = n + 1;
  while (shownLine(s, end) && shownLine(s, end)->continues) ++end;
  return {first, end - first};
}

// The shown text of a logical line, the pieces joined; starts: where each piece begins in it, in
// code points, and the total behind them.
std::string logicalText(ShownLines& s, LogicalLine l, toolkit::CharsetId charset, std::vector<size_t>& starts) {
  std::string text;
  starts.assign(1, 0);
  for (int i = 0; i < l.count; ++i) {
    const std::string piece = shownText(shownLine(s, l.first + i)->text, charset);
    text += piece;
    starts.push_back(starts.back() + toolkit::utf8Length(piece));
  }
  return text;
}

// Shown line n on a row of the text window, its part of the search's matches highlighted: they
// are found in its whole text line, so a match the wrapping split is lit on each of its rows.
void drawShownLine(ShownLines& s, int row, int width, int n) {
  const auto w = frame::screen().viewerText;
  const auto* line = shownLine(s, n);
  const auto charset = shownCharset(*s.list);
  if (!line) {
    drawTextLine(w, row, width, {}, fido::kClassText, charset);
    return;
  }
  drawTextLine(w, row, width, line->text, line->lineClass, charset);
  if (!s.highlight || s.highlightLength == 0) return;
  const LogicalLine logical = logicalLineOf(s, n);
  std::vector<size_t> starts;
  const std::string text = logicalText(s, logical, charset, starts);
  const size_t from = starts[static_cast<size_t>(n - logical.first)];
  const size_t to = starts[static_cast<size_t>(n - logical.first) + 1];
  const std::string piece = shownText(line->text, charset);
  const std::uint8_t attr = highlightAttribute(w, line->lineClass);
  for (size_t pos = s.highlight->findText(text); pos != toolkit::TextPattern::npos && pos < to;
       pos = s.highlight->findText(text, pos + s.highlightLength)) {
    const size_t a = std::max(pos, from), b = std::min(pos + s.highlightLength, to);
    if (a >= b) continue;  // a match on an earlier row of the line
    const auto column = static_cast<int>(toolkit::textColumns(toolkit::cutCharacters(piece, a - from)));
    if (column >= width) break;
    const auto end = static_cast<int>(toolkit::textColumns(toolkit::cutCharacters(piece, b - from)));
    toolkit::WSETATTRS(w, column, row, end - column, attr);
  }
}

// The next match at or after (line, pos) in the shown text lines, wrapping once to the top: line
// becomes the first shown line of the text line the match is in, pos its place in that line's
// whole text (code points). False when the text holds none.
bool nextMatch(ShownLines& s, int& line, size_t& pos) {
  if (!s.highlight) return false;
  const int count = static_cast<int>(shownLines(s).size());
  if (count == 0) return false;
  const auto charset = shownCharset(*s.list);
  std::vector<size_t> starts;
  LogicalLine l = logicalLineOf(s, std::clamp(line, 0, count - 1));
  for (int step = 0; step <= count; ++step) {
    const size_t from = step == 0 ? pos : 0;
    const size_t found = s.highlight->findText(logicalText(s, l, charset, starts), from);
    if (found != toolkit::TextPattern::npos) {
      line = l.first;
      pos = found;
      return true;
    }
    l = logicalLineOf(s, (l.first + l.count) % count);
  }
  return false;
}

// The shown line on which the match at pos of the text line starting at shown line first begins.
int matchRow(ShownLines& s, int first, size_t pos) {
  std::vector<size_t> starts;
  (void)logicalText(s, logicalLineOf(s, first), shownCharset(*s.list), starts);
  int k = 0;
  while (static_cast<size_t>(k) + 2 < starts.size() && starts[static_cast<size_t>(k) + 1] <= pos) ++k;
  return first + k;
}

}  // namespace

bool kludgesHidden() { return frame::program().hideKludges; }
void setKludgesHidden(bool hidden) { frame::program().hideKludges = hidden; }

void drawBaseNote(const fido::MessageListState& st, toolkit::Win w, int width) {
  const int room = width - 4 - 6 - 4;
  if (const std::string lacks = st.store().note(); !lacks.empty() && room > 0) {
    const std::string note = toolkit::cutMarked(toolkit::displayName(lacks), static_cast<size_t>(room));
    WPUTBS(w, 0, 6, WGETSCHCOLOR(w, 2), "┤");
    WPUTBS(w, 0, 7, WGETSCHCOLOR(w, 4), note);
    WPUTBS(w, 0, 7 + static_cast<int>(toolkit::utf8Length(note)), WGETSCHCOLOR(w, 2), "├");
  }
}

// The damaged (┤b├) and read-only (┤ro├) marks on a top border, shared by the list and the viewer.
void drawStateMarks(const fido::MessageListState& st, toolkit::Win w, int width) {
  const auto frameColour = WGETSCHCOLOR(w, 2);
  if (st.packetDamaged) {
    WPUTBS(w, 0, 2, frameColour, "┤ ├");
    WPUTBS(w, 0, 3, WGETSCHCOLOR(w, 4), "b");
  } else {
    WPUTBS(w, 0, 2, frameColour, "───");
  }
  drawBaseNote(st, w, width);
  if (st.readOnly) {
    WPUTBS(w, 0, width - 4, frameColour, "┤  ├");
    WPUTBS(w, 0, width - 3, WGETSCHCOLOR(w, 4), "ro");
  } else {
    WPUTBS(w, 0, width - 4, frameColour, "────");
  }
}

std::string displayText(std::string_view bytes, toolkit::CharsetId charset) {
  std::string decoded = toolkit::decodeToUtf8(bytes, charset);
  decoded.erase(std::remove_if(decoded.begin(), decoded.end(), [](char c) { return c == '\n' || c == '\r'; }),
                decoded.end());  // a soft line feed (CR LF texts) takes no place
  // Tabs to the next multiple of 8 columns, as a terminal would; any other control character would
  // steer the terminal: U+FFFD.
  return toolkit::withoutControls(toolkit::expandTabs(decoded));
}

std::string hexDumpLine(std::int64_t offset, std::string_view bytes, toolkit::CharsetId charset) {
  std::string line = toolkit::format("%08llX ", static_cast<unsigned long long>(offset));
  for (int i = 0; i < kHexDumpBytes; ++i) {
    if (i % 8 == 0) line += ' ';
    const auto at = static_cast<size_t>(i);
    line += at < bytes.size()
                ? toolkit::format("%02X ", static_cast<unsigned>(static_cast<unsigned char>(bytes[at])))
                : std::string("   ");
  }
  line += ' ';
  const bool utf8 = charset == toolkit::kCharsetUtf8 || (charset == toolkit::kDefaultCharset &&
                                                         toolkit::defaultCharset() == toolkit::kCharsetUtf8);
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      line += '.';
      ++i;
      continue;
    }
    if (!utf8) {
      line += toolkit::decodeToUtf8(bytes.substr(i, 1), charset);
      ++i;
      continue;
    }
    // UTF-8: a whole character inside the row at its first byte, blanks for its further bytes.
    const size_t length = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    std::string decoded;
    if (length > 0 && i + length <= bytes.size())
      decoded = toolkit::decodeToUtf8(bytes.substr(i, length), charset);
    if (decoded.empty() || decoded == "\xEF\xBF\xBD" || toolkit::utf8Length(decoded) != 1) {
      line += '.';
      ++i;
      continue;
    }
    line += decoded;
    line.append(length - 1, ' ');
    i += length;
  }
  return line;
}

std::string sizeFieldText(std::int64_t size) {
  const auto s = static_cast<unsigned long>(std::max<std::int64_t>(0, size));
  if (s >= 999999) return " ###### ";
  if (s <= 999) return toolkit::format(" %lu ", s);
  return toolkit::format(" %lu.%03lu ", s / 1000, s % 1000);
}

std::string attributeFieldText(std::uint16_t attributes) {
  if (attributes == 0) return {};
  std::string text = " ";
  for (int bit = 0; bit < 16; ++bit) {
    if (attributes & (1u << bit)) {
      text += fido::kAttributeShort[static_cast<size_t>(bit)];
      text += ' ';
    }
  }
  return text;
}

void drawMarkIndicator(const fido::MessageListState& st) {
  const auto w = frame::screen().viewerHeader;
  const auto* m = st.currentMessage;
  if (m && m->mark != ' ') {
    WPUTBS(w, 2, 2, WGETSCHCOLOR(w, 2), "╡ ╞");
    WPUTBS(w, 2, 3, WGETSCHCOLOR(w, 0), "s");
  } else if (m && m->salvagedAt >= 0) {  // unmarked, the field shows the salvaged state
    WPUTBS(w, 2, 2, WGETSCHCOLOR(w, 2), "╡ ╞");
    WPUTBS(w, 2, 3, WGETSCHCOLOR(w, 4), "!");
  } else {
    WPUTBS(w, 2, 2, WGETSCHCOLOR(w, 2), "═══");
  }
}

void drawSizeField(const frame::ViewContext& context) {
  const auto w = frame::screen().viewerHeader;
  const auto* m = context.list.currentMessage;
  // With kludges hidden the size is that of the text shown.
  std::int64_t size = m ? m->size : 0;
  if (context.program.hideKludges) size = std::max<std::int64_t>(0, size - kludgeBytes(context.list.textLines));
  const std::string text = sizeFieldText(size);
  WPUTBS(w, 2, 6, WGETSCHCOLOR(w, 4), text);
  const int len = static_cast<int>(text.size());
  if (len < 9) WPUTBS(w, 2, 6 + len, WGETSCHCOLOR(w, 2), repeat("═", 9 - len));
}

void drawAttributeField(const fido::MessageListState& st) {
  const auto& scr = frame::screen();
  const auto w = scr.viewerHeader;
  const auto* m = st.currentMessage;
  // The field runs to the column before the border's last (62 columns at 80); all 16 labels
  // (65 columns) are cut there.
  const int room = std::max(0, scr.viewerHeaderSize.width - 18);
  std::string field = attributeFieldText(m ? m->attributes : 0);
  // A base's message: its bits of its own too (Locked, Imm, ...).
  if (m && m->extraAttributes != 0) {
    std::string own;
    fido::jam::extraAttributeLabels(m->extraAttributes, own);
    if (!own.empty()) field += (field.empty() ? " " : "") + own + " ";
  }
  const std::string text = toolkit::cutMarked(field, static_cast<size_t>(room));
  const int len = static_cast<int>(toolkit::utf8Length(text));
  if (len > 0) WPUTBS(w, 2, 17, WGETSCHCOLOR(w, 4), text);
  if (len < room) WPUTBS(w, 2, 17 + len, WGETSCHCOLOR(w, 2), repeat("═", room - len));
}

void drawViewerHeader(const frame::ViewContext& context, const std::string& path) {
  const auto& scr = frame::screen();
  const auto& st = context.list;
  const auto w = scr.viewerHeader;
  const auto* m = st.currentMessage;
  if (!m) return;
  const int width = scr.viewerHeaderSize.width;
  const int c = scr.dataTimeColumn;

  // The "Msg" line: position in the list and the file's name with its extension.
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  const std::string name = dot == std::string::npos ? base : base.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
  const std::string fileText = toolkit::displayName(name + ext);
  std::string line =
      st.messageCount() > 0
          ? toolkit::format("%u - %u  (%s)", unsigned(shownIndex(st) + 1), unsigned(st.messageCount()),
                            fileText.c_str())
          : toolkit::format("1 - 1  (%s)", fileText.c_str());
  // The line ends a blank before the "Data/Time:" label (the label is drawn again all the same).
  toolkit::WSETCURCOLOR(w, 0);
  toolkit::WPRINTS(w, 6, 0, toolkit::fitMarked(line, static_cast<size_t>(std::max(0, c - 7))));
  toolkit::WSETCURCOLOR(w, 7);
  toolkit::WPRINTS(w, c, 0, "Data/Time:");

  const auto nameWidth = static_cast<size_t>(std::max(0, c - 7));
  toolkit::WPRINTS(w, 6, 1, toolkit::fitColumns(toolkit::fieldText(m->fromName, m->charset), nameWidth));
  toolkit::WPRINTS(w, 6, 2, toolkit::fitColumns(toolkit::fieldText(m->toName, m->charset), nameWidth));
  toolkit::WPRINTS(w, 6, 3,
                   toolkit::fitColumns(toolkit::fieldText(m->subject, m->charset), static_cast<size_t>(std::max(0, width - 6))));

  // The field holds a tag of 60 columns and its two blanks; a shorter tag's rest is border.
  constexpr int kAreaRoom = 62;
  const std::string area =
      m->hasArea ? " " + toolkit::cutMarked(toolkit::fieldText(m->area, m->charset), kAreaRoom - 2) + " "
                 : std::string(" Netmail ");
  WPUTBS(w, 0, 6, WGETSCHCOLOR(w, 4), area);
  int areaLen = static_cast<int>(toolkit::textColumns(area));
  // A CHRS name no table has: the text is shown in the default charset, and the border says why.
  if (const auto unknown = toolkit::unknownCharsetName(m->charset); !unknown.empty() && areaLen < kAreaRoom - 2) {
    const std::string name = toolkit::withoutControls(toolkit::decodeToUtf8(unknown, toolkit::kDefaultCharset));
    const std::string note = toolkit::cutColumns(toolkit::format(" CHRS '%s' unknown ", name.c_str()),
                                                 static_cast<size_t>(kAreaRoom - 1 - areaLen));
    WPUTBS(w, 0, 6 + areaLen, WGETSCHCOLOR(w, 2), "─");
    WPUTBS(w, 0, 7 + areaLen, WGETSCHCOLOR(w, 4), note);
    areaLen += 1 + static_cast<int>(toolkit::textColumns(note));
  }
  if (areaLen < kAreaRoom) WPUTBS(w, 0, 6 + areaLen, WGETSCHCOLOR(w, 2), repeat("─", kAreaRoom - areaLen));
  drawStateMarks(st, w, width);

  toolkit::WSETCURCOLOR(w, 0);
  toolkit::WPRINTS(w, c + 11, 0, toolkit::fitColumns(toolkit::fieldText(m->dateTime, m->charset), 20));
  const auto addrWidth = static_cast<size_t>(std::max(0, width - c));
  toolkit::WPRINTS(w, c, 1, toolkit::fitColumns(toolkit::FIDOADDR2STR(m->orig), addrWidth));
  if (m->hasArea) toolkit::WSETCURCOLOR(w, 7);
  toolkit::WPRINTS(w, c, 2, toolkit::fitColumns(toolkit::FIDOADDR2STR(m->dest), addrWidth));
  toolkit::WSETCURCOLOR(w, 0);

  drawMarkIndicator(st);
  drawSizeField(context);
  drawAttributeField(st);
}

void drawTextLine(toolkit::Win window, int row, int width, std::string_view text, int lineClass,
                  toolkit::CharsetId charset) {
  // Texts with CR LF line ends leave the LF at the start of the next line.
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  if (!text.empty() && text.front() == '\x01') text.remove_prefix(1);
  toolkit::WSETCURCOLOR(window, std::clamp(lineClass, 0, 16));
  toolkit::WPRINTS(window, 0, row, toolkit::fitColumns(displayText(text, charset), static_cast<size_t>(std::max(0, width))));
}

namespace {

// Text lines top, top + 1, ... into rows 0 .. height - 1 of the viewer's text window.
void drawTextPage(ShownLines& s, int width, int height, int top) {
  const auto w = frame::screen().viewerText;
  const size_t count = shownLines(s).size();
  int r = 0;
  for (; r < height && static_cast<size_t>(top + r) < count; ++r) drawShownLine(s, r, width, top + r);
  for (; r < height; ++r) {
    toolkit::WSETXY(w, 0, r);
    toolkit::WCLEARLINE(w);
  }
}

// The viewer's page during one run: its size, the top line, and the raw view (the message's
// bytes as a hex dump in place of its text, scrolled alike; the text keeps its own top line for
// the way back). A viewer opened from this one (a member of an archive) has a page of its own.
}  // namespace

TextPages::TextPages(const frame::ViewContext& context)
    : shown_(std::make_unique<ShownLines>(context.list, context.program.hideKludges)) {}
TextPages::~TextPages() = default;

void TextPages::draw(int width, int height, int top) { drawTextPage(*shown_, width, height, top); }

struct ViewerPage {
  explicit ViewerPage(const frame::ViewContext& c) : context(c) {}
  frame::ViewContext context;
  mutable ShownLines shown{context.list, context.program.hideKludges};
  std::string path;
  int width = 0, height = 0;
  int topLine = 0;
  bool raw = false;
  std::int64_t rawStart = 0;
  std::string rawBytes;
  int textTop = 0;

  int lineCount() const {
    return raw ? static_cast<int>((rawBytes.size() + kHexDumpBytes - 1) / kHexDumpBytes)
               : static_cast<int>(shownLines(shown).size());
  }
  void drawLine(int row, int index) const {
    if (!raw) {
      drawShownLine(shown, row, width, index);
      return;
    }
    const auto w = frame::screen().viewerText;
    const auto at = static_cast<size_t>(index) * kHexDumpBytes;
    const std::string text =
        at < rawBytes.size() ? hexDumpLine(rawStart + static_cast<std::int64_t>(at),
                                           std::string_view(rawBytes).substr(at, kHexDumpBytes), shownCharset(context.list))
                             : std::string();
    toolkit::WSETCURCOLOR(w, fido::kClassText);
    toolkit::WPRINTS(w, 0, row, toolkit::fitColumns(text, static_cast<size_t>(std::max(0, width))));
  }
  void redraw() const {
    if (!raw) {
      drawTextPage(shown, width, height, topLine);
      return;
    }
    for (int r = 0; r < height; ++r) drawLine(r, topLine + r);
  }
};

namespace {

void paintViewerKeyBar(const View& view) { paintKeyBarOf(view); }

// Every viewing starts on a text read anew, which may refill the same lines to the same length.
void startPage(ViewerPage& page) {
  toolkit::WGETSIZE(frame::screen().viewerText, page.width, page.height);
  auto& view = page.shown;
  view.builtFor = nullptr;
  view.highlight.reset();
  view.matchLine = -1;
}

}  // namespace

namespace steps {

void deactivateViewer() {
  toolkit::WDEACTIVE(frame::screen().viewerHeader);
  toolkit::WDEACTIVE(frame::screen().viewerText);
}

// The hex dump has nothing to search or hide, so "Search" is blank there.
bool viewerShowsText(const View& view) { return !view.page || !view.page->raw; }

// F7 asks for the text, Shift-F7 goes on from the last match (asking only when there is no text
// yet): the match is scrolled into view and every match is highlighted.
Outcome searchText(View& v) {
  auto& page = *v.page;
  auto& view = page.shown;
  auto& options = selection::searchOptions();
  if (v.key == keys::F7 || options.text.empty()) {
    const int r = selection::searchDialog();
    paintViewerKeyBar(v);
    if (r != 0) return Outcome::stay();
    view.matchLine = -1;
  }
  const bool sameText = view.highlight && view.matchLine >= 0;
  view.highlight.emplace(options.text, options.caseSensitive != 0);
  view.highlightLength = codePoints(options.text);
  int line = sameText ? view.matchLine : page.topLine;
  size_t pos = sameText ? view.matchPos + 1 : 0;
  if (!nextMatch(view, line, pos)) {
    view.highlight.reset();
    view.matchLine = -1;
    page.redraw();
    frame::showError("Not found.");
    return Outcome::stay();
  }
  view.matchLine = line;
  view.matchPos = pos;
  // The row the match begins on, which may be a later piece of its text line.
  const int row = matchRow(view, line, pos);
  if (row < page.topLine || row >= page.topLine + page.height)
    page.topLine = std::max(0, std::min(row, page.lineCount() - page.height));
  page.redraw();
  return Outcome::stay();
}

Outcome editInViewer(View& v) {
  auto& page = *v.page;
  auto& st = v.list();
  const int r = transfer::editMessage(v.context, *v.path);
  // The file changed behind our back (or could not be read again): the list reopens it.
  if (v.context.program.reopenRequested) {
    deactivateViewer();
    return Outcome::end();
  }
  if (r == toolkit::kOk) {
    // The message was written and read again: its new header and text.
    if (fido::readMessageText(st, st.store().filePerMessage(), frame::screen().viewerTextSize.width - 1) !=
        toolkit::kOk) {
      deactivateViewer();
      return Outcome::end();
    }
    // The new text: its shown lines are made again, and the text view replaces a hex dump of the
    // old bytes.
    page.shown.builtFor = nullptr;
    page.raw = false;
    page.rawBytes.clear();
    page.topLine = 0;
    drawViewerHeader(v.context, *v.path);
    page.redraw();
  }
  paintViewerKeyBar(v);
  return Outcome::stay();
}

Outcome attributes(View& v) {
  (void)editAttributes(v.context);
  paintViewerKeyBar(v);
  // Changed on disk meanwhile: as after a removal.
  return v.context.program.reopenRequested ? afterRemoval(v) : Outcome::stay();
}

Outcome toggleHexDump(View& v) {
  auto& page = *v.page;
  const auto* m = v.list().currentMessage;
  if (!page.raw) {
    if (!m || fido::readMessageBytes(v.list(), *m, page.rawStart, page.rawBytes) != toolkit::kOk) return Outcome::stay();
    page.textTop = page.topLine;
    page.topLine = 0;
  } else {
    page.rawBytes.clear();
    page.topLine = page.textTop;
  }
  page.raw = !page.raw;
  page.redraw();
  paintViewerKeyBar(v);
  return Outcome::stay();
}

// Hide or show the kludges: the top row keeps its text line, or the nearest shown one above it,
// and the page is filled as PgDn fills it (never past the last full page).
Outcome toggleKludges(View& v) {
  auto& page = *v.page;
  auto& view = page.shown;
  const auto& before = shownLines(view);
  const auto top = static_cast<size_t>(page.topLine);
  const size_t topText = top < before.size() ? before[top] : 0;
  v.context.program.hideKludges = !v.context.program.hideKludges;
  view.matchLine = -1;
  const auto& after = shownLines(view);
  const auto above = std::upper_bound(after.begin(), after.end(), topText) - after.begin();
  page.topLine = std::max(0, std::min(static_cast<int>(above) - 1, page.lineCount() - page.height));
  page.redraw();
  drawSizeField(v.context);
  return Outcome::stay();
}

// Home, End, line and page keys. A page step keeps one line of the old page; PgDn never goes past
// the last full page.
Outcome scroll(View& v) {
  auto& page = *v.page;
  int& top = page.topLine;
  const int h = page.height;
  const int count = page.lineCount();
  const auto text = frame::screen().viewerText;
  switch (v.key) {
    case keys::Home:
      if (top == 0) break;
      top = 0;
      page.redraw();
      break;
    case keys::Down:
      if (top + h >= count) break;
      ++top;
      toolkit::WSCROLLUP(text, 0);
      page.drawLine(h - 1, top + h - 1);
      break;
    case keys::Up:
      if (top <= 0) break;
      --top;
      toolkit::WSCROLLDOWN(text, 0);
      page.drawLine(0, top);
      break;
    case keys::PgUp:
      if (top <= 0) break;
      top = top < h - 1 ? 0 : top - (h - 1);
      page.redraw();
      break;
    case keys::PgDn:
      if (h > count) break;
      top = top + 2 * h < count ? top + (h - 1) : count - h;
      page.redraw();
      break;
    case keys::End:
      if (h > count) break;
      top = count - h;
      page.redraw();
      break;
    default:
      break;
  }
  return Outcome::stay();
}

// Left and Right step to the neighbour message: the list beneath opens it.
Outcome previous(View& v) {
  const int count = static_cast<int>(v.list().messageCount());
  return count > 1 && shownIndex(v.list()) > 0 ? Outcome::end(keys::Left) : Outcome::stay();
}

Outcome next(View& v) {
  const int count = static_cast<int>(v.list().messageCount());
  return count > 1 && shownIndex(v.list()) + 1 < count ? Outcome::end(keys::Right) : Outcome::stay();
}

}  // namespace steps

toolkit::ViewEnd runMessageViewer(const frame::ViewContext& context, const std::string& path, bool drawNow) {
  const auto& scr = frame::screen();
  toolkit::WACTIVE(scr.viewerHeader);
  toolkit::WACTIVE(scr.viewerText);
  toolkit::WACTIVE(scr.keyBarWindow);
  ViewerPage page(context);
  page.path = path;
  View view{ViewKind::Viewer, context, &page.path, &page, 0};
  paintViewerKeyBar(view);
  startPage(page);
  if (drawNow) {
    drawViewerHeader(context, path);
    drawTextPage(page.shown, page.width, page.height, 0);
  }
  // After a resize: the page takes the new size from the same top line (kept on the page).
  const toolkit::RepaintScope repaint([&] {
    toolkit::WGETSIZE(scr.viewerText, page.width, page.height);
    page.topLine = std::max(0, std::min(page.topLine, page.lineCount() - page.height));
    paintViewerKeyBar(view);
    drawViewerHeader(context, path);
    page.redraw();
  });
  for (;;) {
    const std::uint32_t code = toolkit::keyCode(toolkit::MGETKEYF(nullptr, 0));
    const std::optional<Outcome> outcome = runKey(view, code);
    if (outcome && outcome->kind == Outcome::Kind::End) return toolkit::ViewEnd(outcome->key);
  }
}

toolkit::ViewEnd runMessageViewer(const std::string& path, bool drawNow) {
  return runMessageViewer(frame::contextInFront(), path, drawNow);
}

}  // namespace msglist
