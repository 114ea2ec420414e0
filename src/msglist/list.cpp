// The message list: header panel, pick list of messages, subject bar, quick view, key filter.
#include "msglist/list.h"

#include <algorithm>

#include "config/config.h"
#include "dialogs/dialogs.h"
#include "dialogs/setup.h"
#include "fido/store.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "fido/salvage.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/commands.h"
#include "msglist/viewer.h"
#include "select/search.h"
#include "select/select.h"
#include "toolkit/charset.h"
#include "toolkit/keys.h"
#include "toolkit/picklist.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer/commands.h"
#include "transfer/edit.h"

namespace msglist {

namespace keys = toolkit::keys;
using toolkit::keyCode;
using toolkit::WGETSCHCOLOR;
using toolkit::WPUTBS;

namespace {

// Netmail-folder mode: the list shows stored messages and no packet header exists.
bool folderMode(const fido::MessageListState& list) { return !list.store().can(fido::StoreAbility::PacketHeader); }
bool folderMode(const View& v) { return folderMode(v.list()); }

// The list as its commands see it.
View listView(const frame::ViewContext& context) {
  return View{ViewKind::List, context, &listState().currentPath, nullptr, 0};
}

void paintListKeyBar(const View& v) { paintKeyBarOf(v); }

void redrawItems() {
  if (auto* pick = listState().messagePickList) toolkit::WPSHOW(*pick, 0, 1, -1, -1);
}

// A marked message's line is highlighted.
std::uint16_t markFlag(const fido::MessageListState& list, int index) {
  const auto* entry = frame::messageAt(list, static_cast<size_t>(std::max(0, index)));
  return entry && entry->mark != ' ' ? 1 : 0;
}

// F7 (asking for the text) and Shift-F7 (the text kept, asked only when there is none yet): the
// cursor goes to the next message that matches, wrapping once.
std::uint32_t findInList(const View& v, bool ask) {
  auto& ls = listState();
  if (ask || selection::searchOptions().text.empty()) {
    const int r = selection::searchDialog();
    paintListKeyBar(v);
    if (r != 0) return 0;
  }
  const int found = selection::findMessage(selection::searchOptions(), ls.currentIndex);
  if (found < 0) {
    frame::showError("Not found.");
    return 0;
  }
  if (auto* pick = ls.messagePickList) {
    toolkit::WPSETCURRENT(*pick, found);
    toolkit::WPSHOW(*pick, 0, 1, -1, -1);
  }
  onListMove(v.context, found);
  return 0;
}

// The salvage count on the header panel's top border, behind the damaged mark; the border line
// when the packet was not salvaged.
void drawSalvagedCount(const fido::MessageListState& st) {
  const auto w = frame::screen().headerPanel;
  constexpr int kRoom = 24;
  std::string line;
  for (int i = 0; i < kRoom; ++i) line += "─";
  WPUTBS(w, 0, 6, WGETSCHCOLOR(w, 2), line);
  if (st.salvaged) WPUTBS(w, 0, 6, WGETSCHCOLOR(w, 4), toolkit::format(" Salvaged: %zu ", st.salvagedCount));
  else drawBaseNote(st, w, frame::screen().headerPanelSize.width);
}

// Where the current message was found, on the subject bar's top border (right end), once the
// packet was salvaged.
void drawSalvagedOffset(const fido::MessageListState& st, const fido::MessageEntry& m) {
  const auto& scr = frame::screen();
  if (!st.salvaged) return;
  const std::string text = m.salvagedAt >= 0 ? toolkit::format(" salvaged@0x%08llX ",
                                                               static_cast<unsigned long long>(m.salvagedAt))
                                             : std::string();
  constexpr int kRoom = 24;  // the longest text, offsets beyond 4 GB included
  const int column = scr.subjectBarSize.width - 2 - kRoom;
  const int fillCount = kRoom - static_cast<int>(text.size());  // the text is ASCII
  std::string fill;
  for (int i = 0; i < fillCount; ++i) fill += "═";
  WPUTBS(scr.subjectBar, 0, column, WGETSCHCOLOR(scr.subjectBar, 2), fill);
  if (!text.empty()) WPUTBS(scr.subjectBar, 0, column + fillCount, WGETSCHCOLOR(scr.subjectBar, 4), text);
}

// R in the list of a damaged packet: the messages behind the damage join the list, the cursor goes
// to the first of them. quiet: no box when none was found (the list reopened after a rewrite).
void salvageRest(const View& v, bool quiet) {
  auto& st = v.list();
  auto& ls = listState();
  if (folderMode(st) || !st.packetDamaged || st.salvaged || !st.sourceFile.isOpen()) return;
  const auto before = static_cast<int>(st.messageCount());
  fido::SalvageReport report;
  fido::activateScanWindow(true);
  const int rc = fido::salvageOpenPacket(st, report);
  fido::activateScanWindow(false);
  ls.salvagedPath = ls.currentPath;
  if (rc == toolkit::kNoMemory) frame::showError("Not enough memory.");
  drawSalvagedCount(st);
  if (report.messages == 0) {
    if (!quiet)
      frame::showError("No message found behind the damage in '%s'", fido::shortPath(ls.currentPath).c_str());
    return;
  }
  ls.currentIndex = before;
  (void)msglist::rebuildMessageList(v.context);
}

// After an edit or a retag: the list shows the new values (it was read again), or the main loop
// opens the file again.
Outcome afterEdit(const View& v) {
  if (v.context.program.reopenRequested) return Outcome::end();
  drawHeaderChangedMark();
  paintListKeyBar(v);
  drawSelectedCount(v.list());
  redrawItems();
  return Outcome::stay();
}

}  // namespace

toolkit::FidoAddress packetOrigin(const fido::PacketHeader& h) {
  toolkit::FidoAddress a;
  a.zone = static_cast<std::int16_t>(fido::packetOrigZone(h));
  a.net = static_cast<std::int16_t>(h.origPoint != 0 && h.origNet == 0xFFFF ? h.auxNet : h.origNet);
  a.node = static_cast<std::int16_t>(h.origNode);
  a.point = static_cast<std::int16_t>(h.origPoint);
  return a;
}

toolkit::FidoAddress packetDestination(const fido::PacketHeader& h) {
  toolkit::FidoAddress a;
  a.zone = static_cast<std::int16_t>(fido::packetDestZone(h));
  a.net = static_cast<std::int16_t>(h.destNet);
  a.node = static_cast<std::int16_t>(h.destNode);
  a.point = static_cast<std::int16_t>(h.destPoint);
  return a;
}

void drawPacketPanel(const fido::MessageListState& list, const toolkit::FidoAddress& orig,
                     const toolkit::FidoAddress& dest, const std::string& password) {
  const auto& scr = frame::screen();
  const auto w = scr.headerPanel;
  const int panelWidth = scr.headerPanelSize.width;
  const int c = scr.dataTimeColumn;
  const size_t addrWidth = static_cast<size_t>(std::max(0, c - 14));
  const bool packet = !folderMode(list);
  const auto& h = list.packetHeader;

  toolkit::WSETCURCOLOR(w, 0);
  toolkit::WPRINTS(w, 13, 0, toolkit::fitColumns(packet ? toolkit::FIDOADDR2STR(orig) : "", addrWidth));
  toolkit::WPRINTS(w, 13, 1, toolkit::fitColumns(packet ? toolkit::FIDOADDR2STR(dest) : "", addrWidth));
  std::string date(21, ' ');
  std::string pass(8, ' ');
  if (packet) {
    date = toolkit::format("%2u %s %04u  %02u:%02u:%02u", unsigned{h.day}, fido::kMonthNames[h.month % 12],
                           unsigned{h.year}, unsigned{h.hour}, unsigned{h.minute}, unsigned{h.second});
    // The password is bytes of the packet: shown as code-page text, at most 8 characters.
    pass = password.empty() ? std::string("<none>") : displayText(password.substr(0, 8), toolkit::kDefaultCharset);
    pass = toolkit::fitColumns(pass, 8);
  }
  toolkit::WPRINTS(w, c + 11, 0, date);
  toolkit::WPRINTS(w, c + 11, 1, pass);

  drawStateMarks(list, w, panelWidth);
  drawSalvagedCount(list);
}

std::string formatListLine(const fido::MessageListState& list, int index) {
  auto& ls = listState();
  const auto* entry = frame::messageAt(list, static_cast<size_t>(std::max(0, index)));
  if (!entry) return {};
  std::uint32_t number;
  std::string third;
  if (folderMode(list)) {
    number = static_cast<std::uint32_t>(entry->messageNumber);
    third = toolkit::fieldText(entry->dateTime, entry->charset);
  } else {
    number = static_cast<std::uint32_t>(index + 1);
    third = entry->hasArea ? toolkit::fieldText(entry->area, entry->charset) : std::string("<Netmail>");
  }
  // The number column is five wide; a packet of more messages widens it for every row (the third
  // column gives the room), so that no number is cut or wraps and the columns stay aligned.
  const std::uint32_t widest = folderMode(list) ? number : static_cast<std::uint32_t>(list.messageCount());
  const int numberWidth = std::max(5, static_cast<int>(std::to_string(widest).size()));
  // A mark shows first; an unmarked salvaged message shows its state.
  char mark = entry->mark == '\0' ? ' ' : entry->mark;
  if (mark == ' ' && entry->salvagedAt >= 0) mark = '!';
  std::string line = toolkit::format("%*u %c ", numberWidth, unsigned{number}, mark);
  const size_t nw = static_cast<size_t>(std::max(0, ls.nameWidth));
  line += toolkit::fitColumns(toolkit::fieldText(entry->fromName, entry->charset), nw);
  line += ' ';
  line += toolkit::fitColumns(toolkit::fieldText(entry->toName, entry->charset), nw);
  line += ' ';
  line += toolkit::fitColumns(third, static_cast<size_t>(std::max(0, ls.areaWidth - (numberWidth - 5))));
  return line;
}

void onListMove(const frame::ViewContext& context, int index) {
  auto& st = context.list;
  if (st.messageCount() == 0) return;
  auto& ls = listState();
  ls.currentIndex = std::clamp(index, 0, static_cast<int>(st.messageCount()) - 1);
  st.currentMessage = frame::messageAt(st, static_cast<size_t>(ls.currentIndex));
  drawHeaderChangedMark();
  const auto& scr = frame::screen();
  const auto* m = st.currentMessage;
  toolkit::WSETCURCOLOR(scr.subjectBar, 3);
  toolkit::WPRINTS(scr.subjectBar, 6, 0,
                   toolkit::fitColumns(toolkit::fieldText(m->subject, m->charset),
                                       static_cast<size_t>(std::max(0, scr.subjectBarSize.width - 6))));
  drawSalvagedOffset(st, *m);
  if (context.program.quickView) {
    const int width = scr.quickViewPanelSize.width;
    // The quick view hides what the viewer hides.
    const std::vector<fido::PreviewLine> preview = fido::previewLines(st, *m, context.program.hideKludges);
    for (int row = 0; row < 5; ++row) {
      const auto r = static_cast<size_t>(row);
      if (r < preview.size())
        drawTextLine(scr.quickViewPanel, row, width, preview[r].text, preview[r].lineClass, m->charset);
      else
        drawTextLine(scr.quickViewPanel, row, width, {}, fido::kClassText, m->charset);
    }
  }
}

int rebuildMessageList(const frame::ViewContext& context) {
  auto& st = context.list;
  auto& ls = listState();
  // A folder whose files changed under the list is read again in place (a packet or a single
  // stored message is reopened by the main loop).
  auto& prog = context.program;
  if (st.store().readsAgainInPlace() && st.changedOnDisk) {
    prog.reopenRequested = false;
    const fido::ReadOptions options{prog.quickView, config::live().sortEnabled != 0};
    if (st.store().readAgain(st, options) == toolkit::kNoMemory) {
      frame::clearFileState(context);
      frame::showError("Not enough memory.");
      prog.browseRequested = true;
      return keys::Esc;
    }
    st.currentMessage = nullptr;
    if (st.messageCount() > 0)
      st.currentMessage = st.messageList[static_cast<size_t>(
          std::clamp(ls.currentIndex, 0, static_cast<int>(st.messageCount()) - 1))];
  }
  if (st.messageCount() == 0) {
    prog.reopenRequested = true;
    return keys::Esc;
  }
  ls.currentIndex = std::clamp(ls.currentIndex, 0, static_cast<int>(st.messageCount()) - 1);
  if (auto* pick = ls.messagePickList) {
    toolkit::WPRECOUNT(*pick, st.messageCount());
    toolkit::WPSETCURRENT(*pick, ls.currentIndex);
    toolkit::WPSHOW(*pick, 0, 1, -1, -1);
  }
  drawSelectedCount(st);
  onListMove(context, ls.currentIndex);
  return 0;
}

namespace {

// A key of the list as its command gives it to the pick list: 0 consumed, Esc ends the list, any
// other key is handled by the pick list (a cursor move).
std::uint32_t handleListKey(const frame::ViewContext& context, std::uint32_t key) {
  std::uint32_t code = keyCode(key);
  // The main-row key of "8" and "*", and the keypad "*", all invert the marks.
  const auto scan = toolkit::keyScan(key);
  if (scan == 9 || scan == 55) code = '*';
  View view = listView(context);
  const std::optional<Outcome> outcome = runKey(view, code);
  if (!outcome) return key;
  switch (outcome->kind) {
    case Outcome::Kind::Stay:
      return 0;
    case Outcome::Kind::Pass:
      return outcome->key;
    case Outcome::Kind::End:
      break;
  }
  return keys::Esc;
}

}  // namespace

std::uint32_t onListKey(const frame::ViewContext& context, std::uint32_t key) {
  // A move key changes no mark and is passed on; the pick list draws after it (once for keys
  // typed ahead), and the current message may not follow the cursor yet (see isPickMove).
  if (toolkit::isPickMove(key)) return key;
  const std::uint32_t result = handleListKey(context, key);
  // The viewer and the commands change marks (a copy clears them, Space in the viewer sets
  // one): the visible lines and the counter are drawn again from the marks after every key.
  if (listState().messagePickList && !context.program.reopenRequested) {
    redrawItems();
    drawSelectedCount(context.list);
  }
  return result;
}

namespace steps {

void redrawListItems() { redrawItems(); }

Outcome saveHeader(View& view) {
  auto& st = view.list();
  // The header is only ever written into an open packet file.
  if (folderMode(st) || !st.sourceFile.isOpen()) return Outcome::stay();
  frame::paintKeyBar(nullptr);
  (void)dialogs::writePacketHeader(*view.path);
  if (!st.sourceFile.isOpen() || view.context.program.reopenRequested) return Outcome::end();
  drawHeaderChangedMark();
  paintListKeyBar(view);
  return Outcome::stay();
}

Outcome editHeader(View& view) {
  if (folderMode(view)) return Outcome::stay();  // no packet header to edit
  (void)dialogs::editPacketHeader();
  drawHeaderChangedMark();
  paintListKeyBar(view);
  return view.context.program.exitRequested ? Outcome::end() : Outcome::stay();
}

Outcome searchList(View& view) {
  if (view.list().messageCount() == 0) return Outcome::stay();
  (void)findInList(view, view.key == keys::F7);
  return Outcome::stay();
}

Outcome sortList(View& view) {
  (void)selection::messageSortDialog();
  paintListKeyBar(view);
  redrawItems();
  onListMove(view.context, listState().currentIndex);
  return Outcome::stay();
}

Outcome selectOrUnselect(View& view) {
  if (view.key == '+')
    (void)selection::selectMessages(view.list());
  else
    (void)selection::unselectMessages(view.list());
  paintListKeyBar(view);
  drawSelectedCount(view.list());
  redrawItems();
  return Outcome::stay();
}

Outcome invertMarks(View& view) {
  selection::invertMarks(view.list());
  drawSelectedCount(view.list());
  redrawItems();
  return Outcome::stay();
}

// R in the list of a store that mends itself (a base): asked first, as its files are written
// anew; what was put right is told (the first lines and a count of the rest), and the list is
// read again from the mended store.
Outcome repairStore(View& view) {
  auto& st = view.list();
  const std::string name = fido::shortPath(st.jamBase, 24);
  if (frame::askConfirm(toolkit::format("Repair '%s'?", name.c_str()),
                        "Index and counts rebuilt, old files kept as .bak") != 0)
    return Outcome::stay();
  std::vector<std::string> mended;
  if (st.store().repair(st, mended) != toolkit::kOk) return Outcome::stay();  // its errors were told
  if (mended.empty()) {
    frame::showError("Nothing to mend in '%s'.", name.c_str());
    return Outcome::stay();
  }
  constexpr std::size_t kShown = 5;
  std::string told = toolkit::format("Repaired '%s':", name.c_str());
  for (std::size_t i = 0; i < mended.size() && i < kShown; ++i) told += "\n" + mended[i];
  if (mended.size() > kShown) told += toolkit::format("\n... and %zu more", mended.size() - kShown);
  frame::showError("%s", told.c_str());
  return Outcome::ask(Outcome::Request::Reopen);
}

Outcome salvage(View& view) {
  if (view.list().store().repairs()) return repairStore(view);
  salvageRest(view, false);
  return Outcome::stay();
}

Outcome editInList(View& view) {
  (void)transfer::editMessage(view.context, *view.path);
  return afterEdit(view);
}

Outcome retag(View& view) {
  (void)transfer::retagMessages(view.context, *view.path);
  return afterEdit(view);
}

// Enter, Right or Left in the list: load the text and run the viewer on the current message; the
// key that ended the viewer says what the list does next.
Outcome viewMessage(View& view) {
  auto& ls = listState();
  auto& st = view.list();
  const bool parse = folderMode(st);
  if (parse && st.currentMessage) ls.currentPath = st.currentMessage->fileName;
  if (fido::readMessageText(st, parse, frame::screen().viewerTextSize.width - 1) != toolkit::kOk)
    return Outcome::end();
  const std::uint32_t r = runMessageViewer(view.context, ls.currentPath, true).key();
  frame::freeTextLines(st);
  const auto& prog = view.context.program;
  if (prog.reopenRequested) return Outcome::end();
  switch (r) {
    case keys::Left:  // the previous message opens in the viewer
      toolkit::MPUTKEY(toolkit::keyForChar('\r'));
      return Outcome::pass(keys::Up);
    case keys::Right:
      toolkit::MPUTKEY(toolkit::keyForChar('\r'));
      return Outcome::pass(keys::Down);
    case keys::F3:
      return Outcome::ask(Outcome::Request::Browse);
    case keys::Esc:
    case keys::F10:
      paintListKeyBar(view);
      drawSelectedCount(st);
      return prog.exitRequested ? Outcome::end() : Outcome::stay();
    default:
      return Outcome::pass(r);
  }
}

}  // namespace steps

toolkit::ViewEnd runMessageList(const frame::ViewContext& context, const std::string& path) {
  const View view = listView(context);
  auto& ls = listState();
  auto& st = context.list;
  const auto& scr = frame::screen();
  auto& prog = context.program;
  ls.currentPath = path;
  ls.currentIndex = 0;
  // A packet salvaged before (the same file, read again after a rewrite) is salvaged again.
  const bool salvageAgain = !path.empty() && path == ls.salvagedPath;
  if (!salvageAgain) ls.salvagedPath.clear();

  toolkit::WCLEAR(scr.viewerText);
  toolkit::WDEACTIVE(scr.viewerHeader);
  toolkit::WDEACTIVE(scr.viewerText);
  toolkit::WACTIVE(scr.headerPanel);
  toolkit::WACTIVE(scr.listWindow);
  toolkit::WACTIVE(scr.subjectBar);
  toolkit::WACTIVE(scr.keyBarWindow);
  if (prog.quickView) {
    toolkit::WCLEAR(scr.quickViewPanel);
    toolkit::WACTIVE(scr.quickViewPanel);
  }
  drawHeaderChangedMark();
  paintListKeyBar(view);

  ls.packetOrigAddress = packetOrigin(st.packetHeader);
  ls.packetDestAddress = packetDestination(st.packetHeader);
  // A header edit refused on the old file is offered on this one.
  if (!folderMode(st) && !prog.refusedHeader.empty()) {
    (void)dialogs::offerRefusedHeaderEdit(path);
    if (prog.reopenRequested) {  // changed again meanwhile: read again once more
      (void)fido::closeSource(st);
      return toolkit::ViewEnd(keys::Esc);
    }
    ls.packetOrigAddress = packetOrigin(st.packetHeader);
    ls.packetDestAddress = packetDestination(st.packetHeader);
    drawPacketPanel(st, ls.packetOrigAddress, ls.packetDestAddress, fido::packetPassword(st.packetHeader));
    drawHeaderChangedMark();
    paintListKeyBar(view);
  }

  const auto takeColumnWidths = [&] {
    int listWidth = 0, listHeight = 0;
    toolkit::WGETSIZE(scr.listWindow, listWidth, listHeight);
    ls.nameWidth = std::min(listWidth * 25 / 80, 40);
    ls.areaWidth = std::max(0, listWidth - 2 * ls.nameWidth - 9);
  };
  takeColumnWidths();

  drawPacketPanel(st, ls.packetOrigAddress, ls.packetDestAddress, fido::packetPassword(st.packetHeader));
  drawSelectedCount(st);
  // After a resize: the columns follow the new width, the panels are drawn again (the pick list
  // redraws its lines itself).
  const toolkit::RepaintScope repaint([&] {
    takeColumnWidths();
    drawHeaderChangedMark();
    paintListKeyBar(view);
    drawPacketPanel(st, ls.packetOrigAddress, ls.packetDestAddress, fido::packetPassword(st.packetHeader));
    drawSelectedCount(st);
    if (st.messageCount() > 0) onListMove(context, ls.currentIndex);
  });

  if (salvageAgain) {
    salvageRest(view, true);
    ls.currentIndex = 0;
  }
  {
    toolkit::PickHandle pick = toolkit::WPDEFINECOUNTED(scr.listWindow, st.messageCount(),
                                                               [&st](int index) { return markFlag(st, index); });
    ls.messagePickList = pick.get();
    toolkit::WPSETFUNC(
        *pick, [&context](int index) { onListMove(context, index); }, 0,
        [&context](std::uint32_t key) { return onListKey(context, key); },
        [&st](int index) { return formatListLine(st, index); });
    if (prog.autoViewMessage && st.messageCount() > 0) toolkit::MPUTKEY(toolkit::keyForChar('\r'));
    (void)toolkit::WPACTIVE(*pick);
    ls.messagePickList = nullptr;
    toolkit::WPRELEASE(pick, 0);
  }

  // Without an open packet file there is nothing to save the header into: no question, and the
  // edit is dropped (a move or delete already wrote the packet with the kept header).
  auto& flags = dialogs::headerFlags();
  if (!folderMode(st) && st.sourceFile.isOpen())
    (void)dialogs::offerHeaderSave(ls.currentPath);
  else
    flags.headerChanged = false;
  (void)fido::closeSource(st);
  return toolkit::ViewEnd(keys::Esc);
}

toolkit::ViewEnd runMessageList(const std::string& path) {
  return runMessageList(frame::contextInFront(), path);
}

}  // namespace msglist
