#pragma once
// The commands of the message list and the message viewer, as one table: each command's keys,
// key-bar slot and label and help topic in either view, when it is enabled and what it does.
// Both views look their keys up here and paint their key bars from it, so a command the two
// share behaves alike in both.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/keys.h"

namespace msglist {

enum class ViewKind : std::uint8_t { List, Viewer };
inline constexpr std::array<ViewKind, 2> kViewKinds = {ViewKind::List, ViewKind::Viewer};

// The viewer's page during one run (viewer.cpp).
struct ViewerPage;

// The view a command runs in.
struct View {
  ViewKind kind = ViewKind::List;
  frame::ViewContext context;  // the view's list, marks and program, as its opener gave them
  // The file the commands are given: the list's current path (it changes as folder messages are
  // opened), or the path the viewer was run for. Stays valid while the view runs.
  const std::string* path = nullptr;
  ViewerPage* page = nullptr;  // the viewer's page; null in the list
  std::uint32_t key = 0;       // the key code that started the command

  fido::MessageListState& list() const { return context.list; }
};

// What a command asks of its view: stay, hand a key to the list's pick list (a cursor move), or
// end the view with a key (the viewer's caller acts on it; the list ends on any). An ending may
// carry a request for the main loop, which runKey leaves in the view's program.
struct Outcome {
  enum class Kind : std::uint8_t { Stay, Pass, End };
  enum class Request : std::uint8_t { None, Browse, Exit, Reopen };
  Kind kind = Kind::Stay;
  std::uint32_t key = 0;
  Request request = Request::None;
  static Outcome stay() { return {}; }
  static Outcome pass(std::uint32_t k) { return {Kind::Pass, k}; }
  static Outcome end(std::uint32_t k = toolkit::keys::Esc) { return {Kind::End, k}; }
  static Outcome ask(Request r) { return {Kind::End, toolkit::keys::Esc, r}; }
};

// Where a command sits in one view. No keys: the view has no such command.
struct Binding {
  std::vector<std::uint32_t> keys;  // key codes (toolkit::keyCode)
  int slot = -1;                    // key-bar slot, F1 = 0; -1: none
  std::string_view help;            // the help topic that describes it there
};

struct Command {
  std::string_view name;
  std::string_view label;        // on the key bar, padded to six columns
  std::array<Binding, 2> in;     // by ViewKind
  bool (*enabled)(const View&);  // null: always; a disabled command's key does nothing
  bool blankWhenDisabled = false;  // its slot is shown blank rather than dimmed
  Outcome (*run)(View&);

  const Binding& binding(ViewKind kind) const { return in[static_cast<size_t>(kind)]; }
  bool isEnabled(const View& view) const { return !enabled || enabled(view); }
};

const std::vector<Command>& commands();
// The command of a key code in a view; null when the view has none for it.
const Command* commandFor(ViewKind kind, std::uint32_t code);
// The view's key bar as the table gives it (labels, dimmed and blank slots).
frame::KeyBar keyBarOf(const View& view);
void paintKeyBarOf(const View& view);
// Runs the command of code in view when it is enabled (a disabled one stays); none: the key is
// not a command of the view.
std::optional<Outcome> runKey(View& view, std::uint32_t code);

// After a move or delete wrote the file again (or it changed on disk): stored messages are listed
// again in place, a packet is read again by the main loop. The viewer ends either way.
Outcome afterRemoval(const View& view);

// The steps of the commands that are the list's or the viewer's own (list.cpp, viewer.cpp).
namespace steps {
// The list.
void redrawListItems();
Outcome saveHeader(View& view);
Outcome editHeader(View& view);
Outcome searchList(View& view);
Outcome sortList(View& view);
Outcome selectOrUnselect(View& view);
Outcome invertMarks(View& view);
Outcome salvage(View& view);
Outcome editInList(View& view);
Outcome retag(View& view);
Outcome viewMessage(View& view);
// The viewer.
void deactivateViewer();
bool viewerShowsText(const View& view);
Outcome searchText(View& view);
Outcome editInViewer(View& view);
Outcome toggleHexDump(View& view);
Outcome toggleKludges(View& view);
Outcome scroll(View& view);
Outcome previous(View& view);
Outcome next(View& view);
Outcome attributes(View& view);
}  // namespace steps

}  // namespace msglist
