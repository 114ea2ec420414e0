// Pick lists: one line per node of a List, a cursor bar, scrolling, and the key loop.
// Colours: plain lines slot 0, flag 1 slot 2, flag 2 slot 3, the bar slot 1 (slot 6 over a
// flagged line when that slot is not 0).
#include "toolkit/picklist.h"

#include <algorithm>
#include <memory>

#include "toolkit/compositor.h"
#include "toolkit/keys.h"

namespace toolkit {

struct PickList {
  Win win = 0;
  List* list = nullptr;
  int cursor = 0;
  int top = 0;
  bool bar = true;
  PickMoveCallback onMove;
  PickKeyCallback onKey;
  PickLineCallback lineText;
  // Without a list: the number of lines and where their flags come from.
  std::size_t counted = 0;
  PickFlagCallback flagOf;
  // Moves by keys are drawn when the key layer is about to show the screen: behind, lines not
  // drawn since the last move; unseen, the cursor moved since on-move last ran.
  bool behind = false;
  bool unseen = false;
};

namespace {

int count(const PickList& p) {
  return static_cast<int>(p.list ? p.list->size() : p.counted);
}

int rowsShown(const PickList& p) {
  const detail::WindowData* wd = detail::window(p.win);
  return wd ? std::max(wd->innerHeight(), 1) : 1;
}

// Keeps cursor and first line inside the list and the cursor on the screen.
void clamp(PickList& p) {
  const int n = count(p);
  const int h = rowsShown(p);
  p.cursor = std::clamp(p.cursor, 0, std::max(n - 1, 0));
  if (p.cursor < p.top) p.top = p.cursor;
  if (p.cursor >= p.top + h) p.top = p.cursor - h + 1;
  p.top = std::clamp(p.top, 0, std::max(n - h, 0));
}

// Marked lines use slot 3; a scheme whose slot 3 cannot be read (foreground as background,
// black on black in the file list's built-in scheme) shows them in slot 5 instead.
int markedSlot(const detail::WindowData& wd) {
  const std::uint8_t a = detail::slotColor(wd, detail::kSlotMarked);
  return (a & 0x0F) == (a >> 4) ? detail::kSlotMarkedFallback : detail::kSlotMarked;
}

void draw(PickList& p) {
  detail::WindowData* wd = detail::window(p.win);
  if (!wd) return;
  const int n = count(p);
  const int w = wd->innerWidth();
  for (int row = 0; row < wd->innerHeight(); ++row) {
    const int index = p.top + row;
    std::u32string line;
    std::uint8_t attr = detail::slotColor(*wd, detail::kSlotText);
    if (index < n) {
      // The line text first: the callback may set the node's flag for this line.
      line = detail::decodeUtf8(p.lineText ? p.lineText(index)
                                : p.list   ? (*p.list)[static_cast<size_t>(index)].text
                                           : std::string());
      if (index >= count(p)) break;  // the callback shortened the list
      const std::uint16_t flag = p.list     ? (*p.list)[static_cast<size_t>(index)].flag
                                 : p.flagOf ? p.flagOf(index)
                                            : 0;
      int slot = flag == 1 ? detail::kSlotFrame : flag == 2 ? markedSlot(*wd) : detail::kSlotText;
      if (p.bar && index == p.cursor) {
        slot = detail::kSlotBar;
        if (flag != 0 && detail::slotColor(*wd, detail::kSlotBarFlag) != 0) slot = detail::kSlotBarFlag;
      }
      attr = detail::slotColor(*wd, slot);
    }
    for (int x = detail::putRun(*wd, 0, row, line, attr); x < w; ++x) detail::putInner(*wd, x, row, U' ', attr);
  }
}

// A move is only noted: keys typed ahead move the cursor without a drawing or an on-move each.
void moved(PickList& p, int before) {
  clamp(p);
  p.behind = true;
  if (p.cursor != before) p.unseen = true;
}

// The lines and one on-move for where the cursor is now, as the moves noted would have left them.
void catchUp(PickList& p) {
  if (!p.behind) return;
  p.behind = false;
  clamp(p);
  draw(p);
  if (!p.unseen) return;
  p.unseen = false;
  if (p.onMove && count(p) > 0) p.onMove(p.cursor);
}

}  // namespace

PickHandle WPDEFINE(Win w, List& list, int) {
  PickHandle h(std::make_unique<PickList>().release(), [](PickList* p) { std::default_delete<PickList>{}(p); });
  h->win = w;
  h->list = &list;
  WHIDECURSOR(w);
  return h;
}

PickHandle WPDEFINECOUNTED(Win w, std::size_t count, PickFlagCallback flagOf) {
  PickHandle h(std::make_unique<PickList>().release(),
               [](PickList* p) { std::default_delete<PickList>{}(p); });
  h->win = w;
  h->counted = count;
  h->flagOf = std::move(flagOf);
  WHIDECURSOR(w);
  return h;
}

void WPRECOUNT(PickList& pick, std::size_t count) {
  pick.list = nullptr;
  pick.counted = count;
  clamp(pick);
  draw(pick);
}

void WPSETFUNC(PickList& pick, PickMoveCallback onMove, int, PickKeyCallback onKey, PickLineCallback lineText) {
  pick.onMove = std::move(onMove);
  pick.onKey = std::move(onKey);
  pick.lineText = std::move(lineText);
}

bool isPickMove(std::uint32_t key) {
  switch (keyCode(key)) {
    case keys::Up:
    case keys::Down:
    case keys::PgUp:
    case keys::PgDn:
    case keys::Home:
    case keys::End:
    case keys::CtrlHome:
    case keys::CtrlEnd:
    case keys::CtrlPgUp:
    case keys::CtrlPgDn: return true;
    default: return false;
  }
}

int WPACTIVE(PickList& pick) {
  // After a resize the list fills its window's new height, keeping the cursor and top line.
  const RepaintScope repaint([&pick] {
    clamp(pick);
    draw(pick);
  });
  // Moves left undrawn while keys waited are drawn before the screen is shown.
  const BeforeShowScope show([&pick] { catchUp(pick); });
  pick.behind = pick.unseen = false;
  pick.bar = true;
  clamp(pick);
  draw(pick);
  WHIDECURSOR(pick.win);
  if (pick.onMove && count(pick) > 0) pick.onMove(pick.cursor);
  for (;;) {
    std::uint32_t key = MGETKEYF();
    // Any other key may act on the current line: it finds the list caught up.
    if (!isPickMove(key)) catchUp(pick);
    if (keyCode(key) == keys::Mouse) {
      // A click on a line moves the cursor there; a double click also picks it (as Enter does).
      const MouseEvent e = lastMouseEvent();
      const detail::WindowData* wd = detail::window(pick.win);
      if (wd && wd->active) {
        const int x = e.column - wd->left - wd->insetLeft, y = e.row - wd->top - wd->insetTop;
        const int index = pick.top + y;
        if (x >= 0 && y >= 0 && x < wd->innerWidth() && y < wd->innerHeight() && index < count(pick)) {
          const int before = pick.cursor;
          pick.cursor = index;
          moved(pick, before);
          if (e.kind != MouseEvent::Kind::DoubleClick) continue;
          catchUp(pick);
          key = keyForChar('\r');
        }
      }
    }
    if (pick.onKey) {
      key = pick.onKey(key);
      if (key == 0) continue;
      if (key == 27) {
        catchUp(pick);  // ended on a move key: the list is left as drawn key by key
        return -1;
      }
      clamp(pick);  // the callback may have changed the list
    }
    const int before = pick.cursor;
    const int h = rowsShown(pick);
    const int n = count(pick);
    switch (keyCode(key)) {
      case keys::Up: --pick.cursor; break;
      case keys::Down: ++pick.cursor; break;
      case keys::PgUp:
        pick.cursor -= h;
        pick.top -= h;
        break;
      case keys::PgDn:
        pick.cursor += h;
        pick.top += h;
        break;
      case keys::Home:
      case keys::CtrlHome:
      case keys::CtrlPgUp: pick.cursor = 0; break;
      case keys::End:
      case keys::CtrlEnd:
      case keys::CtrlPgDn: pick.cursor = n - 1; break;
      case keys::Enter:
      case keys::KeypadEnter:
        if (n > 0) return pick.cursor;
        break;
      case keys::Esc:
      case keys::F10: return -1;
      default: break;
    }
    moved(pick, before);
  }
}

void WPSHOW(PickList& pick, int inactive, int activeBar, int p1, int p2) {
  if (p1 >= 0) {
    pick.cursor = p1;
    pick.top = p2 >= 0 ? p2 : pick.top;
  }
  pick.bar = inactive == 0 && activeBar != 0;
  clamp(pick);
  draw(pick);
}

void WPGETINFO(const PickList& pick, int& p1, int& p2) {
  p1 = pick.cursor;
  p2 = pick.top;
}

int WPCURRENT(const PickList& pick) { return pick.cursor; }

void WPSETCURRENT(PickList& pick, int index) {
  pick.cursor = index;
  clamp(pick);
  draw(pick);
}

void WPREDEFINE(PickList& pick, List& list) {
  pick.list = &list;
  clamp(pick);
  draw(pick);
}

void WPRELEASE(PickHandle& pick, int) { pick.reset(); }

}  // namespace toolkit
