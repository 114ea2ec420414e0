// The message viewer: header with border fields, the text page, and its keys.
#include "msglist/viewer.h"

#include <algorithm>

#include "config/config.h"
#include "config/setup.h"
#include "dialogs/dialogs.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "toolkit/columns.h"
#include "toolkit/fidoaddr.h"
#include "select/select.h"
#include "toolkit/keys.h"
#include "toolkit/strings.h"
#include "transfer/commands.h"

namespace msglist {

namespace keys = toolkit::keys;
using toolkit::WGETSCHCOLOR;
using toolkit::WPUTBS;

namespace {

// The list position of the shown message; a viewer run for a single stored message (from the
// dispatcher) finds no list position of its own.
int shownIndex() {
  const int count = static_cast<int>(fido::state().messageCount());
  return std::clamp(listState().currentIndex, 0, std::max(count - 1, 0));
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

void paintViewerKeyBar() { frame::paintKeyBar(&frame::keyBars().viewerKeyBar); }

void deactivateViewer() {
  toolkit::WDEACTIVE(frame::screen().viewerHeader);
  toolkit::WDEACTIVE(frame::screen().viewerText);
}


// After a successful move or delete: the list shows what is left, or the packet is read again.
int afterRemoval() {
  if (fido::state().sourceKind == fido::kSourceStored) {
    (void)rebuildMessageList();
  } else {
    frame::program().reopenRequested = true;
  }
  deactivateViewer();
  return keys::Esc;
}

bool packetOpen() {
  const auto& st = fido::state();
  return st.sourceKind == fido::kSourcePacket && st.sourceFile.isOpen();
}

}  // namespace

// The damaged (┤b├) and read-only (┤ro├) marks on a top border, shared by the list and the viewer.
void drawStateMarks(toolkit::Win w, int width) {
  const auto& st = fido::state();
  const auto frameColour = WGETSCHCOLOR(w, 2);
  if (st.packetDamaged) {
    WPUTBS(w, 0, 2, frameColour, "┤ ├");
    WPUTBS(w, 0, 3, WGETSCHCOLOR(w, 4), "b");
  } else {
    WPUTBS(w, 0, 2, frameColour, "───");
  }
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

void drawMarkIndicator() {
  const auto w = frame::screen().viewerHeader;
  const auto* m = fido::state().currentMessage;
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

void drawSizeField() {
  const auto w = frame::screen().viewerHeader;
  const auto* m = fido::state().currentMessage;
  const std::string text = sizeFieldText(m ? m->size : 0);
  WPUTBS(w, 2, 6, WGETSCHCOLOR(w, 4), text);
  const int len = static_cast<int>(text.size());
  if (len < 9) WPUTBS(w, 2, 6 + len, WGETSCHCOLOR(w, 2), repeat("═", 9 - len));
}

void drawAttributeField() {
  const auto& scr = frame::screen();
  const auto w = scr.viewerHeader;
  const auto* m = fido::state().currentMessage;
  // The field runs to the column before the border's last (62 columns at 80); all 16 labels
  // (65 columns) are cut there.
  const int room = std::max(0, scr.viewerHeaderSize.width - 18);
  const std::string text = toolkit::cutMarked(attributeFieldText(m ? m->attributes : 0), static_cast<size_t>(room));
  const int len = static_cast<int>(toolkit::utf8Length(text));
  if (len > 0) WPUTBS(w, 2, 17, WGETSCHCOLOR(w, 4), text);
  if (len < room) WPUTBS(w, 2, 17 + len, WGETSCHCOLOR(w, 2), repeat("═", room - len));
}

void drawViewerHeader(const std::string& path) {
  const auto& scr = frame::screen();
  const auto& st = fido::state();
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
          ? toolkit::format("%u - %u  (%s)", unsigned(shownIndex() + 1), unsigned(st.messageCount()),
                            fileText.c_str())
          : toolkit::format("1 - 1  (%s)", fileText.c_str());
  // The line ends a blank before the "Data/Time:" label (the label is drawn again all the same).
  toolkit::WSETCURCOLOR(w, 0);
  toolkit::WPRINTS(w, 6, 0, toolkit::fitMarked(line, static_cast<size_t>(std::max(0, c - 7))));
  toolkit::WSETCURCOLOR(w, 7);
  toolkit::WPRINTS(w, c, 0, "Data/Time:");

  const auto nameWidth = static_cast<size_t>(std::max(0, c - 7));
  toolkit::WPRINTS(w, 6, 1, toolkit::fitColumns(displayText(m->fromName, m->charset), nameWidth));
  toolkit::WPRINTS(w, 6, 2, toolkit::fitColumns(displayText(m->toName, m->charset), nameWidth));
  toolkit::WPRINTS(w, 6, 3,
                   toolkit::fitColumns(displayText(m->subject, m->charset), static_cast<size_t>(std::max(0, width - 6))));

  // The field holds a tag of 60 columns and its two blanks; a shorter tag's rest is border.
  constexpr int kAreaRoom = 62;
  const std::string area =
      m->hasArea ? " " + toolkit::cutMarked(displayText(m->area, m->charset), kAreaRoom - 2) + " "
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
  drawStateMarks(w, width);

  toolkit::WSETCURCOLOR(w, 0);
  toolkit::WPRINTS(w, c + 11, 0, toolkit::fitColumns(displayText(m->dateTime, m->charset), 20));
  const auto addrWidth = static_cast<size_t>(std::max(0, width - c));
  toolkit::WPRINTS(w, c, 1, toolkit::fitColumns(toolkit::FIDOADDR2STR(m->orig), addrWidth));
  if (m->hasArea) toolkit::WSETCURCOLOR(w, 7);
  toolkit::WPRINTS(w, c, 2, toolkit::fitColumns(toolkit::FIDOADDR2STR(m->dest), addrWidth));
  toolkit::WSETCURCOLOR(w, 0);

  drawMarkIndicator();
  drawSizeField();
  drawAttributeField();
}

void drawTextLine(toolkit::Win window, int row, int width, std::string_view text, int lineClass,
                  toolkit::CharsetId charset) {
  // Texts with CR LF line ends leave the LF at the start of the next line.
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  if (!text.empty() && text.front() == '\x01') text.remove_prefix(1);
  toolkit::WSETCURCOLOR(window, std::clamp(lineClass, 0, 16));
  toolkit::WPRINTS(window, 0, row, toolkit::fitColumns(displayText(text, charset), static_cast<size_t>(std::max(0, width))));
}

void drawTextPage(int width, int height, int top) {
  const auto& st = fido::state();
  const auto w = frame::screen().viewerText;
  const auto charset = st.currentMessage ? st.currentMessage->charset : toolkit::kDefaultCharset;
  int r = 0;
  for (; r < height && static_cast<size_t>(top + r) < st.textLineCount(); ++r) {
    const auto& line = st.textLines[static_cast<size_t>(top + r)];
    drawTextLine(w, r, width, line.text, line.lineClass, charset);
  }
  for (; r < height; ++r) {
    toolkit::WSETXY(w, 0, r);
    toolkit::WCLEARLINE(w);
  }
}

int runMessageViewer(const std::string& path, bool drawNow) {
  const auto& scr = frame::screen();
  auto& st = fido::state();
  auto& prog = frame::program();
  toolkit::WACTIVE(scr.viewerHeader);
  toolkit::WACTIVE(scr.viewerText);
  toolkit::WACTIVE(scr.keyBarWindow);
  paintViewerKeyBar();
  int width = 0, h = 0;
  toolkit::WGETSIZE(scr.viewerText, width, h);
  int topLine = 0;
  if (drawNow) {
    drawViewerHeader(path);
    drawTextPage(width, h, 0);
  }
  // The raw view: the message's bytes as a hex dump in place of its text, scrolled alike; the
  // text keeps its own top line for the way back.
  bool raw = false;
  std::int64_t rawStart = 0;
  std::string rawBytes;
  int textTop = 0;
  const auto charset = [&] {
    return st.currentMessage ? st.currentMessage->charset : toolkit::kDefaultCharset;
  };
  const auto lineCount = [&] {
    return raw ? static_cast<int>((rawBytes.size() + kHexDumpBytes - 1) / kHexDumpBytes)
               : static_cast<int>(st.textLineCount());
  };
  const auto drawLine = [&](int row, int index) {
    if (raw) {
      const auto at = static_cast<size_t>(index) * kHexDumpBytes;
      const std::string text =
          at < rawBytes.size() ? hexDumpLine(rawStart + static_cast<std::int64_t>(at),
                                             std::string_view(rawBytes).substr(at, kHexDumpBytes), charset())
                               : std::string();
      toolkit::WSETCURCOLOR(scr.viewerText, fido::kClassText);
      toolkit::WPRINTS(scr.viewerText, 0, row,
                       toolkit::fitColumns(text, static_cast<size_t>(std::max(0, width))));
      return;
    }
    const auto* line = frame::textLineAt(static_cast<size_t>(index));
    drawTextLine(scr.viewerText, row, width, line ? std::string_view(line->text) : std::string_view(),
                 line ? int{line->lineClass} : int{fido::kClassText}, charset());
  };
  const auto redraw = [&] {
    if (!raw) {
      drawTextPage(width, h, topLine);
      return;
    }
    for (int r = 0; r < h; ++r) drawLine(r, topLine + r);
  };
  // After a resize: the page takes the new size from the same top line (kept on the page).
  const toolkit::RepaintScope repaint([&] {
    toolkit::WGETSIZE(scr.viewerText, width, h);
    topLine = std::max(0, std::min(topLine, lineCount() - h));
    paintViewerKeyBar();
    drawViewerHeader(path);
    redraw();
  });
  const int count = static_cast<int>(st.messageCount());
  const int index = shownIndex();

  for (;;) {
    const std::uint32_t key = toolkit::MGETKEYF(nullptr, 0);
    const std::uint32_t code = toolkit::keyCode(key);
    switch (code) {
      case keys::F1:
        (void)frame::showHelp("Corvina");
        paintViewerKeyBar();
        break;
      case keys::F3:
        return keys::F3;
      case keys::F5:
        if (packetOpen()) (void)dialogs::offerHeaderSave(path);
        (void)transfer::copyMessages(true);
        paintViewerKeyBar();
        drawMarkIndicator();
        // The packet changed on disk under the list: it is read again.
        if (prog.reopenRequested) return afterRemoval();
        break;
      case keys::F6: {
        if (packetOpen()) (void)dialogs::offerHeaderSave(path);
        const int r = transfer::moveMessages(true);
        paintViewerKeyBar();
        if (r == 0 || prog.reopenRequested) return afterRemoval();
        break;
      }
      case keys::F8:
      case keys::Del: {
        const int r = transfer::deleteMessages(true);
        paintViewerKeyBar();
        if (r == 0 || prog.reopenRequested) return afterRemoval();
        break;
      }
      case 'i':
      case 'I':
      case keys::AltI:
        (void)dialogs::showInfo();
        paintViewerKeyBar();
        break;
      case keys::Ins:
      case keys::Space:
        if (count > 0 && st.currentMessage) {
          selection::toggleMark(*st.currentMessage);
          drawMarkIndicator();
        }
        break;
      case keys::AltC:
        (void)editAttributes();
        paintViewerKeyBar();
        if (prog.reopenRequested) return afterRemoval();
        break;
      case keys::F9:
        (void)config::runSetup();
        paintViewerKeyBar();
        if (prog.exitRequested) {
          deactivateViewer();
          return keys::Esc;
        }
        break;
      case keys::ShiftF9:
        config::saveConfiguration();
        break;
      case 'h':
      case 'H':
      case keys::AltH:
        if (!raw) {
          if (!st.currentMessage ||
              fido::readMessageBytes(*st.currentMessage, rawStart, rawBytes) != frame::kOk)
            break;
          textTop = topLine;
          topLine = 0;
        } else {
          rawBytes.clear();
          topLine = textTop;
        }
        raw = !raw;
        redraw();
        break;
      case keys::Home:
        if (topLine != 0) {
          topLine = 0;
          redraw();
        }
        break;
      case keys::Down:
        if (topLine + h < lineCount()) {
          ++topLine;
          toolkit::WSCROLLUP(scr.viewerText, 0);
          drawLine(h - 1, topLine + h - 1);
        }
        break;
      case keys::Up:
        if (topLine > 0) {
          --topLine;
          toolkit::WSCROLLDOWN(scr.viewerText, 0);
          drawLine(0, topLine);
        }
        break;
      case keys::PgUp:
        if (topLine > 0) {
          topLine = topLine < h - 1 ? 0 : topLine - (h - 1);
          redraw();
        }
        break;
      case keys::PgDn:
        if (h <= lineCount()) {
          topLine = topLine + 2 * h < lineCount() ? topLine + (h - 1) : lineCount() - h;
          redraw();
        }
        break;
      case keys::End:
        if (h <= lineCount()) {
          topLine = lineCount() - h;
          redraw();
        }
        break;
      case keys::Left:
      case keys::ShiftTab:
      case keys::CtrlEnter:
        if (count > 1 && index > 0) return keys::Left;
        break;
      case keys::Right:
      case keys::Tab:
      case keys::Enter:
      case keys::KeypadEnter:
        if (count > 1 && index + 1 < count) return keys::Right;
        break;
      case keys::AltX:
        prog.exitRequested = true;
        deactivateViewer();
        return keys::Esc;
      case keys::F10:
      case keys::Esc:
      case keys::AltL:
      case 'l':
      case 'L':
        deactivateViewer();
        return keys::Esc;
      default:
        break;
    }
  }
}

}  // namespace msglist
