#pragma once
// (namespace "selection": "select" is taken by POSIX.)
// Selection of messages by criteria and sorting of the message list.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"

namespace selection {

// Each acts on list; the forms without one on the list in front (fido::state()).
int selectMessages(fido::MessageListState& list);  // 0, or the form's non-zero result when cancelled
int unselectMessages(fido::MessageListState& list);
void invertMarks(fido::MessageListState& list);
// Space and Ins: a blank mark becomes '*', any other a blank; markedCount follows.
void toggleMark(fido::MessageListState& list, fido::MessageEntry& message);
void applySelection(fido::MessageListState& list, bool select, bool all);
// The " Selected: N " counter of list on the subject bar's top border (the border alone when none is).
void drawSelectedCount(const fido::MessageListState& list);
int selectMessages();
int unselectMessages();
void invertMarks();
void toggleMark(fido::MessageEntry& message);
void applySelection(bool select, bool all);
void drawSelectedCount();
// The Sort dialog of the message list; 0 when a sort was applied.
int messageSortDialog();
// Preselects the dialog's choice from the configuration's messageSortKey (at start-up).
void preselectMessageSort(int messageSortKey);
// The comparator of the current choice; empty for "Unsorted".
using MessageCompare = std::function<int(const fido::MessageEntry&, const fido::MessageEntry&)>;
MessageCompare messageCompare();
// After a reader loaded the list: builds originalOrder and sorts by the configured key when
// sortEnabled is on. keepLoadOrder false: no originalOrder, for a list that no view shows (no
// later sort starts from the load order).
void sortLoadedMessages(bool keepLoadOrder = true);
// Whether the configured order of a packet's messages is the file order (no sort in force), so
// they can be handled one by one as the packet is read.
bool listedInFileOrder();

// ---- below: the parts the screens above are made of (tests and readers use them too)

// Indices of the dialog's radio words, in dialog order.
enum SortWord : int { kUnsorted = 0, kByFrom, kByTo, kByArea, kBySubj, kByDateTime, kBySize, kSortWords };
// One 16-bit word per radio button of the Sort dialog; lives for the whole run.
std::array<std::uint16_t, kSortWords>& messageSortChoice();
// The key messageCompare() acts on: the last set word of From..Size, else kUnsorted.
SortWord effectiveSortWord();

// The calendar time (seconds, UTC-like; only the order matters) of a message date text:
// "DD Mon YY  HH:MM:SS" or the older "Www DD Mon YY HH:MM". Years 80..99 are 19xx, 00..79 20xx;
// an unknown month name counts as month 12 (January of the next year). A text that reads in
// neither form gives kUnreadableDate, which sorts before all others.
inline constexpr std::int64_t kUnreadableDate = std::numeric_limits<std::int64_t>::min();
std::int64_t fidoDateTime(std::string_view text);

// Reorders fido::state().messageList by the given key: from originalOrder when it holds the
// same entries and sortFromCurrent is 0, else from the current order. Keys are computed once
// per message; equal keys keep their starting order. Entries are not moved in memory, so
// pointers to them (currentMessage) stay valid.
void sortMessages(SortWord key);
// Builds originalOrder from the current list order (the folder reader's own sort uses it).
void buildOriginalOrder();

// The criteria of the Select/Unselect form, kept for the run.
struct Criteria {
  std::uint16_t selectAll = 1;
  std::string fromPattern, fromAddrPattern, toPattern, toAddrPattern, subjectPattern, areaPattern;
  std::uint16_t caseSensitive = 0;
};
Criteria& criteria();

// The form's callbacks (item numbers as the form gives them: 0 "All" .. 7 "Case sensitive").
void onSelectionField(int item);
std::uint32_t onSelectionKey(int item, std::uint32_t key, bool& redraw);
// The sorted distinct values the F3 list offers for an item.
std::vector<std::string> distinctValues(int item);

}  // namespace selection
