// Selection of messages by criteria: the Select/Unselect form kept for the run, its F3 lists of
// distinct values, matching, and inverting the marks.
#include "select/select.h"

#include <algorithm>
#include <unordered_set>

#include "frame/screen.h"
#include "msglist/list.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"
#include "toolkit/lists.h"
#include "toolkit/picklist.h"
#include "toolkit/strings.h"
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

bool textMatches(std::string_view value, std::string_view pattern, bool caseSensitive) {
  return caseSensitive ? value == pattern : toolkit::equalNoCase(value, pattern);
}

bool areaMatches(const MessageEntry& e, std::string_view pattern, bool caseSensitive) {
  if (!e.hasArea) return textMatches(kNetmail, pattern, caseSensitive);
  return textMatches(e.area, pattern, caseSensitive);
}

// An address field that does not parse matches no message.
bool addressMatches(const toolkit::FidoAddress& address, std::string_view pattern) {
  toolkit::FidoAddress parsed;
  if (toolkit::FIDOSTR2ADDR(pattern, parsed) == 0) return false;
  return toolkit::FIDOCMPADDR(address, parsed) == 0;
}

bool messageMatches(const MessageEntry& e, const Criteria& c, unsigned active) {
  const bool cs = c.caseSensitive != 0;
  if ((active & kFrom) && !textMatches(e.fromName, c.fromPattern, cs)) return false;
  if ((active & kTo) && !textMatches(e.toName, c.toPattern, cs)) return false;
  if ((active & kArea) && !areaMatches(e, c.areaPattern, cs)) return false;
  if ((active & kSubj) && !textMatches(e.subject, c.subjectPattern, cs)) return false;
  if ((active & kFromAddr) && !addressMatches(e.orig, c.fromAddrPattern)) return false;
  if ((active & kToAddr) && !addressMatches(e.dest, c.toAddrPattern)) return false;
  return true;
}

std::string itemValue(const MessageEntry& e, int item) {
  switch (item) {
    case 1:
      return e.fromName;
    case 2:
      return toolkit::FIDOADDR2STR(e.orig);
    case 3:
      return e.toName;
    case 4:
      return toolkit::FIDOADDR2STR(e.dest);
    case 5:
      return e.subject;
    case 6:
      return e.hasArea ? e.area : std::string(kNetmail);
    default:
      return {};
  }
}

// The list shows what the marks now are.
void redrawList() {
  msglist::ListState& ls = msglist::listState();
  if (!ls.messagePickList) return;
  msglist::drawSelectedCount();
  toolkit::WPSHOW(*ls.messagePickList, 0, 1, -1, -1);
}

int runSelectionDialog(bool select) {
  msglist::ListState& ls = msglist::listState();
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
  applySelection(select, false);
  redrawList();
  return 0;
}

}  // namespace

Criteria& criteria() {
  static Criteria c;
  return c;
}

void applySelection(bool select, bool all) {
  auto& st = fido::state();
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
  for (auto& e : st.messageList) {
    if (!messageMatches(*e, c, active)) continue;
    if (select && e->mark == ' ') {
      e->mark = '*';
      if (st.markedCount < total) ++st.markedCount;
    } else if (!select && e->mark != ' ') {
      e->mark = ' ';
      if (st.markedCount > 0) --st.markedCount;
    }
  }
}

void toggleMark(fido::MessageEntry& message) {
  auto& st = fido::state();
  if (message.mark == ' ') {
    message.mark = '*';
    ++st.markedCount;
  } else {
    message.mark = ' ';
    if (st.markedCount > 0) --st.markedCount;
  }
}

void invertMarks() {
  auto& st = fido::state();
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

int selectMessages() {
  return runSelectionDialog(true);
}
int unselectMessages() {
  return runSelectionDialog(false);
}

void onSelectionField(int item) {
  frame::paintKeyBar(item == 0 ? &frame::keyBars().emptyKeyBar : &frame::keyBars().selectKeyBar);
}

std::vector<std::string> distinctValues(int item) {
  std::vector<std::string> values;
  if (item < 1 || item > 6) return values;
  // A set of folded values in place of a linear search: a large packet stays quick.
  std::unordered_set<std::string> seen;
  for (const auto& e : fido::state().messageList) {
    std::string v = itemValue(*e, item);
    if (seen.insert(toolkit::toLowerAscii(v)).second) values.push_back(std::move(v));
  }
  // The values differ case-insensitively, so the order is fully defined.
  std::sort(values.begin(), values.end(),
            [](const std::string& a, const std::string& b) { return toolkit::compareNoCase(a, b) < 0; });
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
    field = list[static_cast<size_t>(chosen)].text.substr(0, static_cast<size_t>(s.capacity));
    redraw = true;
    result = toolkit::kFormNext;
  }
  toolkit::WPRELEASE(pick, 1);
  toolkit::MLISTFREE(list);
  return result;
}

}  // namespace selection
