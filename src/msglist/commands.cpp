// The command table of the message list and the message viewer, and the commands both share.
#include "msglist/commands.h"

#include <algorithm>

#include "config/config.h"
#include "dialogs/dialogs.h"
#include "dialogs/setup.h"
#include "fido/store.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "msglist/list.h"
#include "msglist/viewer.h"
#include "select/select.h"
#include "transfer/commands.h"

namespace msglist {

namespace keys = toolkit::keys;

namespace {

constexpr std::string_view kListHelp = "PktSelect";
constexpr std::string_view kViewerHelp = "Corvina";

bool inList(const View& v) { return v.kind == ViewKind::List; }
// A packet header to edit and save, and the Info and Retag that go with it.
bool isPacket(const View& v) { return v.list().store().can(fido::StoreAbility::PacketHeader); }
bool packetOpen(const View& v) { return isPacket(v) && v.list().sourceFile.isOpen(); }
// The viewer always shows a message; the list may be empty.
bool hasMessage(const View& v) { return !inList(v) || v.list().messageCount() > 0; }

// Ends the view, with a request for the main loop; the viewer gives back the list beneath it.
Outcome leave(const View& v, Outcome::Request request = Outcome::Request::None) {
  if (!inList(v)) steps::deactivateViewer();
  return Outcome::ask(request);
}

}  // namespace

Outcome afterRemoval(const View& v) {
  if (!v.list().store().filePerMessage()) return leave(v, Outcome::Request::Reopen);
  const int r = msglist::rebuildMessageList(v.context);
  if (!inList(v)) return leave(v);
  return r == 0 ? Outcome::stay() : Outcome::end();
}

namespace {

Outcome help(View& v) {
  (void)frame::showHelp(commandFor(v.kind, keys::F1)->binding(v.kind).help);
  paintKeyBarOf(v);
  // The list hands F1 on to its pick list (which does nothing with it).
  return inList(v) ? Outcome::pass(keys::F1) : Outcome::stay();
}

Outcome load(View& v) {
  if (!inList(v)) return Outcome::end(keys::F3);  // the list beneath asks for the browser
  return Outcome::ask(Outcome::Request::Browse);
}

Outcome copy(View& v) {
  if (!hasMessage(v)) return Outcome::stay();
  if (packetOpen(v)) (void)dialogs::offerHeaderSave(*v.path);
  (void)transfer::copyMessages(v.context, !inList(v));
  const auto& prog = v.context.program;
  if (inList(v)) {
    if (prog.reopenRequested) return Outcome::end();  // changed on disk: read again
    drawHeaderChangedMark();
    paintKeyBarOf(v);
    drawSelectedCount(v.list());
    steps::redrawListItems();
    return Outcome::stay();
  }
  paintKeyBarOf(v);
  drawMarkIndicator(v.list());
  return prog.reopenRequested ? afterRemoval(v) : Outcome::stay();
}

Outcome move(View& v) {
  if (!hasMessage(v)) return Outcome::stay();
  if (packetOpen(v)) (void)dialogs::offerHeaderSave(*v.path);
  const int r = transfer::moveMessages(v.context, !inList(v));
  if (inList(v)) drawHeaderChangedMark();
  paintKeyBarOf(v);
  if (r == 0 || v.context.program.reopenRequested) return afterRemoval(v);
  return Outcome::stay();
}

Outcome remove(View& v) {
  if (!hasMessage(v)) return Outcome::stay();
  const int r = transfer::deleteMessages(v.context, !inList(v));
  paintKeyBarOf(v);
  if (r == 0 || v.context.program.reopenRequested) return afterRemoval(v);
  if (inList(v)) {
    drawSelectedCount(v.list());
    steps::redrawListItems();
  }
  return Outcome::stay();
}

// The information window tells about the packet or the single stored message; a netmail
// folder has no one file to tell about, in the list and in the viewer alike.
bool hasInformation(const View& v) { return isPacket(v) || !v.list().sourcePath.empty(); }

Outcome information(View& v) {
  (void)dialogs::showInfo(v.list());
  paintKeyBarOf(v);
  return Outcome::stay();
}

Outcome mark(View& v) {
  selection::toggleMark(v.list(), *v.list().currentMessage);
  if (!inList(v)) {
    drawMarkIndicator(v.list());
    return Outcome::stay();
  }
  drawSelectedCount(v.list());
  steps::redrawListItems();
  return Outcome::pass(keys::Down);
}

Outcome setup(View& v) {
  (void)dialogs::runSetup();
  paintKeyBarOf(v);
  return v.context.program.exitRequested ? leave(v) : Outcome::stay();
}

Outcome saveConfiguration(View&) {
  dialogs::saveConfiguration();
  return Outcome::stay();
}

Outcome exitProgram(View& v) { return leave(v, Outcome::Request::Exit); }

Outcome close(View& v) { return leave(v); }

bool headerChanged(const View&) { return dialogs::headerFlags().headerChanged; }
size_t messageCount(const View& v) { return v.list().messageCount(); }
bool currentMessage(const View& v) { return messageCount(v) > 0 && v.list().currentMessage; }
bool severalMessages(const View& v) { return messageCount(v) > 1; }
bool sortable(const View& v) { return config::live().sortEnabled && messageCount(v) > 1; }
bool retaggable(const View& v) { return messageCount(v) > 0 && isPacket(v); }

Outcome editMessage(View& v) { return inList(v) ? steps::editInList(v) : steps::editInViewer(v); }
Outcome search(View& v) { return inList(v) ? steps::searchList(v) : steps::searchText(v); }

using K = std::vector<std::uint32_t>;

std::vector<Command> makeCommands() {
  const auto list = [](K k, int slot = -1) { return Binding{std::move(k), slot, kListHelp}; };
  const auto viewer = [](K k, int slot = -1) { return Binding{std::move(k), slot, kViewerHelp}; };
  const Binding none;
  // Alt-letter keys go with their letters; a key belongs to one command per view.
  return {
      {"help", "Help  ", {list({keys::F1}, 0), viewer({keys::F1}, 0)}, nullptr, false, help},
      {"save header", "Save  ", {list({keys::F2}, 1), none}, headerChanged, false, steps::saveHeader},
      {"load", "Load  ", {list({keys::F3}, 2), viewer({keys::F3}, 2)}, nullptr, false, load},
      {"edit header", "Edit  ", {list({keys::F4}, 3), none}, nullptr, false, steps::editHeader},
      {"edit message", "Edit  ", {list({'e', 'E', keys::AltE}), viewer({keys::F4}, 3)}, hasMessage, false,
       editMessage},
      {"copy", "Copy  ", {list({keys::F5}, 4), viewer({keys::F5}, 4)}, nullptr, false, copy},
      {"move", "Move  ", {list({keys::F6}, 5), viewer({keys::F6}, 5)}, nullptr, false, move},
      {"search", "Search", {list({keys::F7, keys::ShiftF7}, 6), viewer({keys::F7, keys::ShiftF7}, 6)},
       steps::viewerShowsText, true, search},
      {"delete", "Delete", {list({keys::F8, keys::Del}, 7), viewer({keys::F8, keys::Del}, 7)}, nullptr, false,
       remove},
      {"setup", "Setup ", {list({keys::F9}, 8), viewer({keys::F9}, 8)}, nullptr, false, setup},
      {"close", "Exit  ", {list({keys::F10, keys::Esc}, 9), viewer({keys::F10, keys::Esc, keys::AltL, 'l', 'L'}, 9)},
       nullptr, false, close},
      {"save configuration", "", {list({keys::ShiftF9}), viewer({keys::ShiftF9})}, nullptr, false,
       saveConfiguration},
      {"exit program", "", {list({keys::AltX}), viewer({keys::AltX})}, nullptr, false, exitProgram},
      {"information", "", {list({'i', 'I', keys::AltI}), viewer({'i', 'I', keys::AltI})}, hasInformation, false,
       information},
      {"mark", "", {list({keys::Ins, keys::Space}), viewer({keys::Ins, keys::Space})}, currentMessage, false, mark},
      {"sort", "", {list({'s', 'S', keys::AltS}), none}, sortable, false, steps::sortList},
      {"select", "", {list({'+', '-'}), none}, severalMessages, false, steps::selectOrUnselect},
      {"invert marks", "", {list({'*'}), none}, severalMessages, false, steps::invertMarks},
      {"salvage", "", {list({'r', 'R', keys::AltR}), none}, nullptr, false, steps::salvage},
      {"retag", "", {list({'t', 'T', keys::AltT}), none}, retaggable, false, steps::retag},
      {"view message", "", {list({keys::Enter, keys::KeypadEnter, keys::Right, keys::Left}), none}, hasMessage, false,
       steps::viewMessage},
      {"previous message", "", {none, viewer({keys::Left, keys::ShiftTab, keys::CtrlEnter})}, nullptr, false,
       steps::previous},
      {"next message", "", {none, viewer({keys::Right, keys::Tab, keys::Enter, keys::KeypadEnter})}, nullptr, false,
       steps::next},
      {"attributes", "", {none, viewer({keys::AltC})}, nullptr, false, steps::attributes},
      {"hex dump", "", {none, viewer({'h', 'H', keys::AltH})}, nullptr, false, steps::toggleHexDump},
      {"hide kludges", "", {none, viewer({'k', 'K'})}, steps::viewerShowsText, false, steps::toggleKludges},
      {"scroll", "",
       {none, viewer({keys::Home, keys::Down, keys::Up, keys::PgUp, keys::PgDn, keys::End})}, nullptr, false,
       steps::scroll},
  };
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = makeCommands();
  return table;
}

const Command* commandFor(ViewKind kind, std::uint32_t code) {
  for (const auto& c : commands())
    for (const std::uint32_t k : c.binding(kind).keys)
      if (k == code) return &c;
  return nullptr;
}

frame::KeyBar keyBarOf(const View& view) {
  frame::KeyBar bar;
  for (const auto& c : commands()) {
    const int slot = c.binding(view.kind).slot;
    if (slot < 0) continue;
    auto& s = bar[static_cast<size_t>(slot)];
    const bool enabled = c.isEnabled(view);
    s.label = enabled || !c.blankWhenDisabled ? std::string(c.label) : std::string();
    s.enabled = enabled || c.blankWhenDisabled;
  }
  return bar;
}

void paintKeyBarOf(const View& view) {
  // The frame's copy stays what is painted (the header editor dims F2 there too).
  auto& bar = inList(view) ? frame::keyBars().listKeyBar : frame::keyBars().viewerKeyBar;
  bar = keyBarOf(view);
  frame::paintKeyBar(&bar);
}

std::optional<Outcome> runKey(View& view, std::uint32_t code) {
  const Command* c = commandFor(view.kind, code);
  if (!c) return std::nullopt;
  if (!c->isEnabled(view)) return Outcome::stay();
  view.key = code;
  const Outcome outcome = c->run(view);
  auto& prog = view.context.program;
  switch (outcome.request) {
    case Outcome::Request::None:
      break;
    case Outcome::Request::Browse:
      prog.browseRequested = true;
      break;
    case Outcome::Request::Exit:
      prog.exitRequested = true;
      break;
    case Outcome::Request::Reopen:
      prog.reopenRequested = true;
      break;
  }
  return outcome;
}

}  // namespace msglist
