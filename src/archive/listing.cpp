// The generic listing: release, sort driver, " Sort " dialog, line dates.
#include "archive/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <unordered_map>

#include "frame/boxes.h"
#include "frame/screen.h"
#include "toolkit/form.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace archive {

using namespace toolkit;

void releaseListing(ListingRecord& record) {
  record.pickList = nullptr;
  record.displayPath.clear();
  record.archivePath.clear();
  record.loadOrder.clear();
  record.loadOrder.shrink_to_fit();
  MLISTFREE(record.entries);
  record.count = 0;
}

void keepLoadOrder(ListingRecord& record) {
  try {
    record.loadOrder.resize(record.entries.size());
    std::iota(record.loadOrder.begin(), record.loadOrder.end(), 0u);
  } catch (const std::bad_alloc&) {
    // Without it "Unsorted" keeps the current order.
    record.loadOrder.clear();
  }
}

std::size_t sortKeyCount(const SortTable& table) {
  std::size_t n = 0;
  while (n < table.size() && table[n].caption != nullptr) ++n;
  return n;
}

const SortKey* selectedKey(const SortTable& table) {
  const std::size_t n = sortKeyCount(table);
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].selected != 0) return &table[i];
  return nullptr;
}

CompareFunction selectedCompare(const SortTable& table) {
  const SortKey* key = selectedKey(table);
  return key ? key->compare : nullptr;
}

namespace {

// The six numbers of a listing line's date and time; false when the text does not read so.
struct LineDate {
  short day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};
bool readLineDate(std::string_view text, LineDate& d) {
  // sscanf needs a terminated text; the date part is short.
  char copy[65];
  const std::size_t n = std::min(text.size(), sizeof copy - 1);
  std::memcpy(copy, text.data(), n);
  copy[n] = '\0';
  return std::sscanf(copy, "%2hd-%2hd-%2hd  %2hd:%2hd:%2hd", &d.day, &d.month, &d.year, &d.hour, &d.minute,
                     &d.second) == 6;
}

std::time_t localTime(const LineDate& d, bool midnight) {
  std::tm t{};
  t.tm_mday = d.day;
  t.tm_mon = d.month - 1;
  // Two-digit years in the window 1970..2069, so dates from 2000 on sort after the 1990s.
  t.tm_year = toolkit::fullYear(d.year) - 1900;
  if (!midnight) {
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
  }
  t.tm_isdst = 0;
  return std::mktime(&t);
}

// lineTime over a whole listing: mktime (which consults the time zone every call) once per
// distinct day, the time of day added to that day's start.
class LineTimes {
 public:
  std::time_t operator()(std::string_view text) {
    LineDate d;
    if (!readLineDate(text, d)) return 0;
    const std::uint32_t day = static_cast<std::uint32_t>(static_cast<std::uint16_t>(d.year)) << 16 |
                              static_cast<std::uint32_t>(static_cast<std::uint8_t>(d.month)) << 8 |
                              static_cast<std::uint8_t>(d.day);
    auto [at, added] = midnights_.try_emplace(day, 0);
    if (added) at->second = localTime(d, true);
    return at->second + (d.hour * 60 + d.minute) * 60 + d.second;
  }

 private:
  std::unordered_map<std::uint32_t, std::time_t> midnights_;
};

}  // namespace

int sortListing(ListingRecord& record) {
  const std::size_t count = record.entries.size();
  record.count = static_cast<std::int32_t>(count);
  if (count <= 1) return toolkit::kOk;
  const SortKey* key = record.sortTable ? selectedKey(*record.sortTable) : nullptr;
  const CompareFunction compare = key ? key->compare : nullptr;
  const bool haveLoadOrder = record.loadOrder.size() == count;
  try {
    // Positions into entries; every sort starts from the load order when it is kept.
    std::vector<std::size_t> order(count);
    if (haveLoadOrder) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t at = record.loadOrder[i];
        if (at >= count) return toolkit::kOk;  // not a permutation: leave the order alone
        order[at] = i;
      }
    } else {
      std::iota(order.begin(), order.end(), std::size_t{0});
    }
    const List& entries = record.entries;
    if (compare && key->dateText && key->timedCompare) {
      // The dates converted once, by position in entries; the same order as compare gives.
      std::vector<std::time_t> times(count);
      LineTimes lineTimes;
      for (std::size_t i = 0; i < count; ++i) times[i] = lineTimes(key->dateText(entries[i]));
      const TimedCompare timed = key->timedCompare;
      MSHELLSORT<std::size_t>(order, [&entries, &times, timed](const std::size_t& a, const std::size_t& b) {
        return timed(entries[a], times[a], entries[b], times[b]);
      });
    } else if (compare) {
      MSHELLSORT<std::size_t>(order, [&entries, compare](const std::size_t& a, const std::size_t& b) {
        return compare(entries[a], entries[b]);
      });
    }
    List sorted;
    sorted.reserve(count);
    std::vector<std::uint32_t> sortedLoad;
    if (haveLoadOrder) sortedLoad.reserve(count);
    for (std::size_t i : order) {
      sorted.push_back(std::move(record.entries[i]));
      if (haveLoadOrder) sortedLoad.push_back(record.loadOrder[i]);
    }
    record.entries = std::move(sorted);
    if (haveLoadOrder) record.loadOrder = std::move(sortedLoad);
  } catch (const std::bad_alloc&) {
    return toolkit::kNoMemory;
  }
  return toolkit::kOk;
}

int listingSortDialog(ListingRecord& record) {
  if (!record.sortTable) return toolkit::kOk;
  SortTable& table = *record.sortTable;
  const int n = static_cast<int>(sortKeyCount(table));
  int longest = 0;
  for (int i = 0; i < n; ++i)
    longest = std::max(longest, static_cast<int>(utf8Length(table[static_cast<std::size_t>(i)].caption)));
  const int d = (longest + 1) / 2 + 3;
  const int cols = frame::screen().W, rows = frame::screen().H;
  const Win w = WDEFINE(cols / 2 - d, rows / 2 - ((n + 1) / 2 + 1), cols / 2 + d + 1, rows / 2 + n / 2 + 2,
                        11, 130, kFrameBox, " Sort ");
  FormHandle form = WFORMDEFINE(w);
  for (int i = 0; i < n; ++i) {
    SortKey& key = table[static_cast<std::size_t>(i)];
    WFORMRADIO(*form, 1, i + 1, key.caption, &key.selected, -1, 0);
  }
  frame::paintKeyBar(nullptr);
  WACTIVE(w);
  const int result = WFORMGET(*form);
  WFORMRELEASE(form, 0);
  WRELEASE(w);
  if (result != 0) return result;

  frame::showPleaseWait(true);
  (void)sortListing(record);  // out of memory: the order stays as it was
  frame::showPleaseWait(false);
  if (record.pickList) {
    WPREDEFINE(*record.pickList, record.entries);
    WPSHOW(*record.pickList, 0, 1, -1, -1);
  }
  return toolkit::kOk;
}

std::time_t lineTime(std::string_view text) {
  LineDate d;
  return readLineDate(text, d) ? localTime(d, false) : 0;
}

int compareNames(const ListNode& a, const ListNode& b) {
  return compareNoCase(a.text, b.text);
}

std::string_view nameExtension(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
}

}  // namespace archive
