// Selection of messages by criteria: the Select/Unselect form kept for the run, its F3 lists of
// distinct values, matching, and inverting the marks.
#include "select/select.h"

#include <algorithm>
#include <unordered_set>

#include "frame/list_window.h"
#include "frame/screen.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"
#include "toolkit/lists.h"
#include "toolkit/picklist.h"
#include "toolkit/strings.h"
#include "toolkit/textmatch.h"
#include "toolkit/window.h"

namespace selection {

using fido::MessageEntry;

namespace {

// Criterion bits, one per non-empty field.
enum : unsigned { kFrom = 1, kTo = 2, kFromAddr = 4, kToAddr = 8, kSubj = 16, kArea = 32 };

// The value a netmail message (no area) shows in the Area list, and that selects it.
constexpr std::string_view kNetmail = "Netmail";

// Field capacities in characters: a whole name (36), subject (72) or area tag fits.
struct FieldSpec {
  int column, row;
  const char* label;
  std::string Criteria::*buffer;
  int capacity, width;
};
constexpr std::array<FieldSpec, 6> kTextFields = {{
    {5, 2, "From:", &Criteria::fromPattern, 36, 30},
    {41, 2, "Addr:", &Criteria::fromAddrPattern, 30, 23},
    {5, 3, "To  :", &Criteria::toPattern, 36, 30},
    {41, 3, "Addr:", &Criteria::toAddrPattern, 30, 23},
    {5, 4, "Subj:", &Criteria::subjectPattern, 72, 59},
    {5, 5, "Area:", &Criteria::areaPattern, 64, 30},
}};

// The form over the kept criteria. The window and form are built for each dialog and released
// after it (handles do not outlive a screen rebuild); the criteria live for the whole run.
struct SelectionForm {
  toolkit::Win window = 0;
  toolkit::FormHandle form{nullptr, [](toolkit::Form*) {}};
  SelectionForm() {
    const frame::Screen& scr = frame::screen();
    window = toolkit::WDEFINE(scr.W / 2 - 36, scr.H / 2 - 5, scr.W / 2 + 35, scr.H / 2 + 4, 11, 128,
                              toolkit::kFrameBox, "");
    form = toolkit::WFORMDEFINE(window);
    Criteria& c = criteria();
    toolkit::WFORMCHECK(*form, 1, 1, "All", &c.selectAll, -1, 0);
    // Items 1..7 are switched on while "All" is clear.
    for (const FieldSpec& s : kTextFields)
      toolkit::WFORMSTRING(*form, s.column, s.row, s.label, &(c.*s.buffer), nullptr, s.capacity, s.width, 0,
                           0, 1);
    toolkit::WFORMCHECK(*form, 1, 6, "Case sensitive", &c.caseSensitive, 0, 1);
    toolkit::WFORMSETFUNC(*form, onSelectionField, nullptr, onSelectionKey);
  }
  ~SelectionForm() {
    toolkit::WFORMRELEASE(form, 0);
    toolkit::WRELEASE(window);
  }
  SelectionForm(const SelectionForm&) = delete;
  SelectionForm& operator=(const SelectionForm&) = delete;
};

// The typed criteria, prepared once for a walk over the list.
struct Patterns {
  toolkit::TextPattern from, to, subject, area;
  explicit Patterns(const Criteria& c)
      : from(c.fromPattern, c.caseSensitive != 0),
        to(c.toPattern, c.caseSensitive != 0),
        subject(c.subjectPattern, c.caseSensitive != 0),
        area(c.areaPattern, c.caseSensitive != 0) {}
};

bool areaMatches(const MessageEntry& e, const toolkit::TextPattern& pattern) {
  if (!e.hasArea) return pattern.equalsText(kNetmail);
  return pattern.equalsText(toolkit::fieldText(e.area, e.charset));
}

// An address field that is no address as a whole ("2:5020/1x") matches no message.
bool addressMatches(const toolkit::FidoAddress& address, std::string_view pattern) {
  toolkit::FidoAddress parsed;
  if (!toolkit::parseAddressText(pattern, parsed)) return false;
  return toolkit::FIDOCMPADDR(address, parsed) == 0;
}

// Texts are compared as the screen shows them (toolkit::fieldText).
bool messageMatches(const MessageEntry& e, const Criteria& c, const Patterns& p, unsigned active) {
  if ((active & kFrom) && !p.from.equalsText(toolkit::fieldText(e.fromName, e.charset))) return false;
  if ((active & kTo) && !p.to.equalsText(toolkit::fieldText(e.toName, e.charset))) return false;
  if ((active & kArea) && !areaMatches(e, p.area)) return false;
  if ((active & kSubj) && !p.subject.equalsText(toolkit::fieldText(e.subject, e.charset))) return false;
  if ((active & kFromAddr) && !addressMatches(e.orig, c.fromAddrPattern)) return false;
  if ((active & kToAddr) && !addressMatches(e.dest, c.toAddrPattern)) return false;
  return true;
}

// The value as the screen shows it (UTF-8), so that a chosen value is what the form holds.
std::string itemValue(const MessageEntry& e, int item) {
  switch (item) {
    case 1:
      return toolkit::fieldText(e.fromName, e.charset);
    case 2:
      return toolkit::FIDOADDR2STR(e.orig);
    case 3:
      return toolkit::fieldText(e.toName, e.charset);
    case 4:
      return toolkit::FIDOADDR2STR(e.dest);
    case 5:
      return toolkit::fieldText(e.subject, e.charset);
    case 6:
      return e.hasArea ? toolkit::fieldText(e.area, e.charset) : std::string(kNetmail);
    default:
      return {};
  }
}

// The list shows what the marks now are.
void redrawList(const fido::MessageListState& list) {
  frame::ListState& ls = frame::listState();
  if (!ls.messagePickList) return;
  drawSelectedCount(list);
  toolkit::WPSHOW(*ls.messagePickList, 0, 1, -1, -1);
}

int runSelectionDialog(fido::MessageListState& list, bool select) {
  frame::ListState& ls = frame::listState();
  if (ls.messagePickList) toolkit::WPSHOW(*ls.messagePickList, 1, 0, -1, -1);
  frame::paintKeyBar(&frame::keyBars().emptyKeyBar);
  int rc = 0;
  {
    SelectionForm f;
    toolkit::WSETTITLE(f.window, select ? " Select " : " Unselect ");
    toolkit::WACTIVE(f.window);
    rc = toolkit::WFORMGET(*f.form);
    toolkit::WDEACTIVE(f.window);
  }
  if (rc != 0) return rc;
  applySelection(list, select, false);
  redrawList(list);
  return 0;
}

}  // namespace

void drawSelectedCount(const fido::MessageListState& list) {
  const auto w = frame::screen().subjectBar;
  const auto marked = list.markedCount;
  // The counter's field ends at column 26, or further where a longer count was drawn before
  // (" Selected: 10000 " reaches 22): all of it is border again when the count is shorter.
  static int drawnEnd = 26;
  const auto border = [](int n) {
    std::string fill;
    for (int i = 0; i < n; ++i) fill += "═";
    return fill;
  };
  if (marked > 0) {
    const std::string text = toolkit::format(" Selected: %u ", unsigned{marked});
    const int end = 6 + static_cast<int>(text.size());
    toolkit::WPUTBS(w, 0, 6, toolkit::WGETSCHCOLOR(w, 6), text);
    if (end < drawnEnd) toolkit::WPUTBS(w, 0, end, toolkit::WGETSCHCOLOR(w, 2), border(drawnEnd - end));
    drawnEnd = std::max(end, 26);
  } else {
    toolkit::WPUTBS(w, 0, 2, toolkit::WGETSCHCOLOR(w, 2), border(drawnEnd - 2));
  }
}

Criteria& criteria() {
  static Criteria c;
  return c;
}

void applySelection(fido::MessageListState& st, bool select, bool all) {
  const Criteria& c = criteria();
  if (c.selectAll != 0 || all) {
    for (auto& e : st.messageList) e->mark = select ? '*' : ' ';
    st.markedCount = select ? static_cast<std::uint32_t>(st.messageCount()) : 0;
    return;
  }
  unsigned active = 0;
  if (!c.fromPattern.empty()) active |= kFrom;
  if (!c.toPattern.empty()) active |= kTo;
  if (!c.fromAddrPattern.empty()) active |= kFromAddr;
  if (!c.toAddrPattern.empty()) active |= kToAddr;
  if (!c.subjectPattern.empty()) active |= kSubj;
  if (!c.areaPattern.empty()) active |= kArea;
  if (active == 0) return;
  const auto total = static_cast<std::uint32_t>(st.messageCount());
  const Patterns patterns(c);
  for (auto& e : st.messageList) {
    if (!messageMatches(*e, c, patterns, active)) continue;
    if (select && e->mark == ' ') {
      e->mark = '*';
      if (st.markedCount < total) ++st.markedCount;
    } else if (!select && e->mark != ' ') {
      e->mark = ' ';
      if (st.markedCount > 0) --st.markedCount;
    }
  }
}

void toggleMark(fido::MessageListState& st, fido::MessageEntry& message) {
  if (message.mark == ' ') {
    message.mark = '*';
    ++st.markedCount;
  } else {
    message.mark = ' ';
    if (st.markedCount > 0) --st.markedCount;
  }
}

void invertMarks(fido::MessageListState& st) {
  st.markedCount = 0;
  for (auto& e : st.messageList) {
    if (e->mark == ' ') {
      e->mark = '*';
      ++st.markedCount;
    } else {
      e->mark = ' ';
    }
  }
}

int selectMessages(fido::MessageListState& list) {
  return runSelectionDialog(list, true);
}
int unselectMessages(fido::MessageListState& list) {
  return runSelectionDialog(list, false);
}

// The forms for the list in front.
int selectMessages() {
  return selectMessages(fido::state());
}
int unselectMessages() {
  return unselectMessages(fido::state());
}
void invertMarks() {
  invertMarks(fido::state());
}
void toggleMark(fido::MessageEntry& message) {
  toggleMark(fido::state(), message);
}
void applySelection(bool select, bool all) {
  applySelection(fido::state(), select, all);
}
void drawSelectedCount() {
  drawSelectedCount(fido::state());
}

void onSelectionField(int item) {
  frame::paintKeyBar(item == 0 ? &frame::keyBars().emptyKeyBar : &frame::keyBars().selectKeyBar);
}

std::vector<std::string> distinctValues(int item) {
  std::vector<std::string> values;
  if (item < 1 || item > 6) return values;
  // A set of folded values in place of a linear search: a large packet stays quick.
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& e : fido::state().messageList) {
    std::string v = itemValue(*e, item);
    std::string key = toolkit::foldedKey(v);
    if (!seen.insert(key).second) continue;
    keyed.emplace_back(std::move(key), std::move(v));
  }
  // The folded values differ, so the order is fully defined (UTF-8 bytes sort as code points).
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  values.reserve(keyed.size());
  for (auto& k : keyed) values.push_back(std::move(k.second));
  return values;
}

std::uint32_t onSelectionKey(int item, std::uint32_t key, bool& redraw) {
  if (toolkit::keyCode(key) != toolkit::keys::F3 || item < 1 || item > 7) return key;
  toolkit::List list;
  for (const std::string& v : distinctValues(item)) toolkit::MLISTADD(list, 0, v);
  const toolkit::Win win = frame::screen().valueListWindow;
  toolkit::PickHandle pick = toolkit::WPDEFINE(win, list, 0);
  toolkit::WACTIVE(win);
  const int chosen = toolkit::WPACTIVE(*pick);
  toolkit::WDEACTIVE(win);
  std::uint32_t result = toolkit::kFormSwallow;
  if (chosen >= 0 && static_cast<size_t>(chosen) < list.size() && item <= 6) {
    const FieldSpec& s = kTextFields[static_cast<size_t>(item - 1)];
    std::string& field = criteria().*s.buffer;
    // Cut by characters: the capacity counts them, and a cut must not split one.
    field = toolkit::cutCharacters(list[static_cast<size_t>(chosen)].text, static_cast<size_t>(s.capacity));
    redraw = true;
    result = toolkit::kFormNext;
  }
  toolkit::WPRELEASE(pick, 1);
  toolkit::MLISTFREE(list);
  return result;
}

}  // namespace selection
