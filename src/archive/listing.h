#pragma once
// The generic listing shared by the archive viewer and the file browser: the listing record,
// sort tables, the " Sort " dialog, the sort driver and the date conversion of listing lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/lists.h"
#include "toolkit/picklist.h"
#include "toolkit/status.h"

namespace archive {

// A comparison of two listing nodes: negative, 0 or positive.
using CompareFunction = int (*)(const toolkit::ListNode& a, const toolkit::ListNode& b);

// For a key by a listing line's date: the node's date text (as lineTime reads it), and the key's
// comparison given both nodes' times. The sort driver then converts each date once per sort.
using DateTextFunction = std::string_view (*)(const toolkit::ListNode& node);
using TimedCompare = int (*)(const toolkit::ListNode& a, std::time_t ta, const toolkit::ListNode& b,
                             std::time_t tb);

// One key of a sort table. selected is the word the Sort dialog's radio button edits.
struct SortKey {
  std::uint16_t selected = 0;
  const char* caption = nullptr;      // null ends the table early
  CompareFunction compare = nullptr;  // null: keep the load order ("Unsorted")
  // Both set for a date key: compare(a, b) is timedCompare(a, lineTime(dateText(a)), b, ...).
  DateTextFunction dateText = nullptr;
  TimedCompare timedCompare = nullptr;
};
inline constexpr std::size_t kMaxSortKeys = 10;
// One table per kind of list, living for the whole run.
using SortTable = std::array<SortKey, kMaxSortKeys>;

// One open listing. The caller owns it; it starts empty and is reused across re-reads.
struct ListingRecord {
  std::int32_t count = 0;                 // entries.size() after a read
  std::uint16_t width = 0;                // of fileListWindow, for the header, path and status lines
  std::uint16_t height = 0;               // of fileListWindow
  std::uint16_t archiveType = 0;          // 0 ZIP, 1 ARJ, 2 LHA, 3 RAR (index into archiveCommands)
  const char* prefix = "";                // "ZIP: " ...; not owned
  std::string displayPath;                // what the path line shows after prefix
  std::string archivePath;                // the path as opened; given to the external commands
  const char* headerText = "";            // the column header line; not owned
  toolkit::PickList* pickList = nullptr;  // while the list is shown (owned by the showing code)
  toolkit::List entries;                  // in display order; flag non-zero = marked
  // The load position of each entry of entries (parallel to it), kept only when sorting is
  // enabled; empty otherwise. The sort driver reorders it along with entries.
  std::vector<std::uint32_t> loadOrder;
  SortTable* sortTable = nullptr;
};

// Releases what the record holds (entries, texts, load order); the record can be read again.
void releaseListing(ListingRecord& record);
// Remembers the current order of entries as the load order (called right after reading).
void keepLoadOrder(ListingRecord& record);

// The sort driver: orders entries by the first selected key of sortTable, starting from the load
// order when it is kept. 0, or 8 (toolkit::kNoMemory) when its working array cannot be had (the
// order is left as it was).
[[nodiscard]] int sortListing(ListingRecord& record);
// The compare function in force for a table (null: none selected, or "Unsorted").
CompareFunction selectedCompare(const SortTable& table);
// The key in force for a table (null: none selected).
const SortKey* selectedKey(const SortTable& table);
// The number of keys before the first key without a caption.
std::size_t sortKeyCount(const SortTable& table);

// The " Sort " dialog over record.sortTable. 0 after sorting (the pick list, when one is shown,
// is rebound and redrawn), else the form's non-zero result (cancelled; nothing changes).
int listingSortDialog(ListingRecord& record);

// A listing line's date and time text (day-month-year  hour:minute:second, two-digit year, as
// the line formats write them; leading blanks skipped) as a time value. Years 70..99 are
// 1970..1999, 00..69 are 2000..2069. A text that does not read as six numbers gives 0.
std::time_t lineTime(std::string_view text);

// Name order of two node texts: ASCII letters folded to lower case, bytes unsigned.
int compareNames(const toolkit::ListNode& a, const toolkit::ListNode& b);
// The extension of a name's last path component ('/' or '\' separated), dot included; empty
// when it has none.
std::string_view nameExtension(std::string_view name);

}  // namespace archive
