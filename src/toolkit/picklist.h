#pragma once
// Pick lists over a List in a window: the cursor bar, scrolling, Enter picks, Esc and F10 end.
// Nodes with flag 1 are drawn highlighted (colour slot 2 of the window's scheme), flag 2 marked
// (slot 3, or slot 5 when slot 3's foreground is its background); the bar uses slot 1 (slot 6
// over a flagged line, when that slot is not 0); plain lines slot 0. The line text is asked for
// before the flag is read, so the callback may set it.
// Keys the list acts on: Up, Down, PgUp, PgDn, Home, End (Ctrl-Home/End/PgUp/PgDn too), Enter and
// keypad Enter (ignored on an empty list), Esc and F10 (end with -1); a mouse click puts the
// cursor on the clicked line, a double click there is Enter (given to on-key first). on-move runs
// once at the start and after moves, never for an empty list.
// Keys typed ahead: moves are drawn, and on-move called once for the row the cursor ends on, when
// the key layer is about to show the screen (no key waits), before on-key gets a key that is not
// a move key (isPickMove) and when the list ends. So on-key may get a move key while on-move has
// not yet been told of the moves before it: it is to pass such keys on, not act on the current
// line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/lists.h"
#include "toolkit/window.h"

namespace toolkit {

struct PickList;  // defined in picklist.cpp
using PickHandle = std::unique_ptr<PickList, void (*)(PickList*)>;

// on-move: the cursor came to index. on-key: returns 0 (handled), 27 (end the list) or a key the
// list is to act on itself. line-text: the line shown for an index, instead of the node's text;
// it returns UTF-8 and may use the attribute slot it writes (default: as above).
using PickMoveCallback = std::function<void(int index)>;
using PickKeyCallback = std::function<std::uint32_t(std::uint32_t key)>;
using PickLineCallback = std::function<std::string(int index)>;

using PickFlagCallback = std::function<std::uint16_t(int index)>;

// Up, Down, PgUp, PgDn, Home, End and their Ctrl forms: the keys a pick list moves its cursor by.
bool isPickMove(std::uint32_t key);

PickHandle WPDEFINE(Win w, List& list, int);
// A pick list of count lines that keeps no nodes (a list of a million messages costs no node a
// line): the lines come from line-text (WPSETFUNC), the flags from flagOf, asked after the line.
PickHandle WPDEFINECOUNTED(Win w, std::size_t count, PickFlagCallback flagOf);
// The counted list now has count lines: cursor and first line kept inside, drawn again.
void WPRECOUNT(PickList& pick, std::size_t count);
void WPSETFUNC(PickList& pick, PickMoveCallback onMove, int, PickKeyCallback onKey, PickLineCallback lineText);
// Runs the list: the index picked with Enter (>= 0), negative when ended (Esc, F10, on-key 27).
int WPACTIVE(PickList& pick);
// Redraws: (0, 1, -1, -1) in place; (1, 0, -1, -1) inactive (no bar, for a dialog above it);
// (0, 1, p1, p2) at a position saved by WPGETINFO; (0, 0, -1, -1) redraw lines only.
void WPSHOW(PickList& pick, int inactive, int activeBar, int p1, int p2);
void WPGETINFO(const PickList& pick, int& p1, int& p2);  // p1 = cursor index, p2 = first shown index
int WPCURRENT(const PickList& pick);                      // cursor index
void WPSETCURRENT(PickList& pick, int index);             // move the cursor (no callback)
void WPREDEFINE(PickList& pick, List& list);              // rebind to another list (same or other)
void WPRELEASE(PickHandle& pick, int);

}  // namespace toolkit
