// Sorting of the message list: the comparison rules, the date conversion, the sort driver and
// the " Sort " dialog.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "config/config.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/screen.h"
#include "select/select.h"
#include "toolkit/form.h"
#include "toolkit/picklist.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace selection {

using fido::MessageEntry;

namespace {

// ---- a reader of date texts with the C library's scanf rules for %Nhd, %Ns, blanks and literals
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool number(int& value) {  // %2hd: blanks skipped, a sign counts towards the width
    skipBlanks();
    size_t width = 2;
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
      negative = text_[pos_] == '-';
      ++pos_;
      --width;
    }
    int digits = 0, v = 0;
    while (width > 0 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      v = v * 10 + (text_[pos_] - '0');
      ++pos_;
      --width;
      ++digits;
    }
    if (digits == 0) return false;
    value = negative ? -v : v;
    return true;
  }
  bool word(std::string_view& value) {  // %3s
    skipBlanks();
    const size_t start = pos_;
    while (pos_ < text_.size() && pos_ - start < 3 && !isBlank(text_[pos_])) ++pos_;
    value = text_.substr(start, pos_ - start);
    return !value.empty();
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atLetter() {
    skipBlanks();
    if (pos_ >= text_.size()) return false;
    const char c = static_cast<char>(text_[pos_] | 0x20);
    return c >= 'a' && c <= 'z';
  }

 private:
  static bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }
  std::string_view text_;
  size_t pos_ = 0;
};

int monthNumber(std::string_view name) {
  for (size_t m = 0; m < fido::kMonthNames.size(); ++m)
    if (toolkit::equalNoCase(name, fido::kMonthNames[m])) return static_cast<int>(m);
  return 12;  // unknown: the calendar conversion turns it into January of the next year
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 0..11, any day, normalised the
// way the C library's calendar conversion normalises out-of-range fields).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year += month >= 0 ? month / 12 : -((11 - month) / 12);
  month = ((month % 12) + 12) % 12 + 1;
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

std::int64_t calendarTime(int day, int month, int year, int hour, int minute, int second) {
  return daysFromCivil(toolkit::fullYear(year), month, day) * 86400 + std::int64_t{hour} * 3600 +
         std::int64_t{minute} * 60 + second;
}

// "DD Mon YY  HH:MM:SS"; a date without its seconds is taken with 0 seconds.
bool readStandardForm(std::string_view text, std::int64_t& time) {
  DateScanner s(text);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  std::string_view month;
  if (!s.number(day) || !s.word(month) || !s.number(year) || !s.number(hour) || !s.literal(':') ||
      !s.number(minute))
    return false;
  if (s.literal(':')) (void)s.number(second);
  time = calendarTime(day, monthNumber(month), year, hour, minute, second);
  return true;
}

// "Www DD Mon YY HH:MM", the older form that begins with a weekday.
bool readWeekdayForm(std::string_view text, std::int64_t& time) {
  DateScanner s(text);
  int day = 0, year = 0, hour = 0, minute = 0;
  std::string_view weekday, month;
  if (!s.atLetter() || !s.word(weekday) || !s.number(day) || !s.word(month) || !s.number(year) ||
      !s.number(hour) || !s.literal(':') || !s.number(minute))
    return false;
  time = calendarTime(day, monthNumber(month), year, hour, minute, 0);
  return true;
}

int compareAreas(const MessageEntry& a, const MessageEntry& b) {
  if (!a.hasArea || !b.hasArea) return static_cast<int>(a.hasArea) - static_cast<int>(b.hasArea);
  return toolkit::compareNoCase(a.area, b.area);
}

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A key with the place of its message in the starting order: equal keys are then ordered by
// place, and an in-place sort (no buffer of half the list, as a stable sort takes) gives the
// stable order. A number key takes 12 bytes a message.
struct [[gnu::packed]] NumberKeyed {
  std::int64_t key;
  std::uint32_t place;
};
template <class Key>
struct Keyed {
  Key key;
  std::uint32_t place;
};

// Sorts the messages of from into list (both the same entries, or the same vector) by a key
// computed once per message; equal keys keep their order in from. A list has fewer than 2^32
// entries (that many would take hundreds of gigabytes).
template <class MakeKey>
void sortByKey(const std::vector<MessageEntry*>& from, std::vector<MessageEntry*>& list, MakeKey makeKey) {
  using Key = decltype(makeKey(*from.front()));
  using Item = std::conditional_t<std::is_integral_v<Key>, NumberKeyed, Keyed<Key>>;
  std::vector<Item> keyed;
  keyed.reserve(from.size());
  for (std::size_t i = 0; i < from.size(); ++i)
    keyed.push_back(Item{makeKey(*from[i]), static_cast<std::uint32_t>(i)});
  std::sort(keyed.begin(), keyed.end(), [](const Item& a, const Item& b) {
    const auto ka = a.key, kb = b.key;  // copies: a packed member binds to no reference
    if (ka < kb) return true;
    if (kb < ka) return false;
    return a.place < b.place;
  });
  if constexpr (std::is_integral_v<Key>) {
    // The key's room takes the message it sorted, then the list takes them in order: no third
    // vector of the whole list.
    static_assert(sizeof(std::int64_t) == sizeof(MessageEntry*));
    for (Item& item : keyed) {
      MessageEntry* const e = from[item.place];
      std::memcpy(&item.key, &e, sizeof e);
    }
    for (std::size_t i = 0; i < keyed.size(); ++i) std::memcpy(&list[i], &keyed[i].key, sizeof list[i]);
  } else {
    std::vector<MessageEntry*> order;
    order.reserve(keyed.size());
    for (const Item& item : keyed) order.push_back(from[item.place]);
    list = std::move(order);
  }
}

// originalOrder may be used only when it holds exactly the listed entries.
bool originalOrderUsable() {
  const auto& st = fido::state();
  if (st.originalOrder.size() != st.messageList.size()) return false;
  // Right after the load (and after any sort of it) the list holds the same entries: in the same
  // order they need no copies to tell.
  if (st.originalOrder == st.messageList) return true;
  std::vector<MessageEntry*> listed, original = st.originalOrder;
  listed.reserve(st.messageList.size());
  for (const auto& p : st.messageList) listed.push_back(p);
  std::sort(listed.begin(), listed.end());
  std::sort(original.begin(), original.end());
  return listed == original;
}

constexpr std::array<const char*, kSortWords> kSortLabels = {"Unsorted", "From",        "To",  "Area",
                                                             "Subj",     "Date & Time", "Size"};

}  // namespace

std::int64_t fidoDateTime(std::string_view text) {
  std::int64_t time = 0;
  if (readStandardForm(text, time) || readWeekdayForm(text, time)) return time;
  return kUnreadableDate;
}

std::array<std::uint16_t, kSortWords>& messageSortChoice() {
  static std::array<std::uint16_t, kSortWords> choice{1, 0, 0, 0, 0, 0, 0};
  return choice;
}

void preselectMessageSort(int messageSortKey) {
  auto& choice = messageSortChoice();
  choice.fill(0);
  choice[messageSortKey >= 1 && messageSortKey < kSortWords ? messageSortKey : kUnsorted] = 1;
}

SortWord effectiveSortWord() {
  SortWord word = kUnsorted;
  const auto& choice = messageSortChoice();
  for (int w = kByFrom; w < kSortWords; ++w)
    if (choice[w] != 0) word = static_cast<SortWord>(w);
  return word;
}

MessageCompare messageCompare() {
  switch (effectiveSortWord()) {
    case kByFrom:
      return [](const MessageEntry& a, const MessageEntry& b) {
        return toolkit::compareNoCase(a.fromName, b.fromName);
      };
    case kByTo:
      return [](const MessageEntry& a, const MessageEntry& b) {
        return toolkit::compareNoCase(a.toName, b.toName);
      };
    case kByArea:
      return compareAreas;
    case kBySubj:
      return [](const MessageEntry& a, const MessageEntry& b) {
        return toolkit::compareNoCase(a.subject, b.subject);
      };
    case kByDateTime:
      return [](const MessageEntry& a, const MessageEntry& b) {
        return threeWay(fidoDateTime(a.dateTime), fidoDateTime(b.dateTime));
      };
    case kBySize:
      return [](const MessageEntry& a, const MessageEntry& b) { return threeWay(a.size, b.size); };
    default:
      return {};
  }
}

void buildOriginalOrder() {
  auto& st = fido::state();
  st.originalOrder.clear();
  st.originalOrder.reserve(st.messageList.size());
  for (const auto& p : st.messageList) st.originalOrder.push_back(p);
}

void sortMessages(SortWord key) {
  auto& st = fido::state();
  auto& list = st.messageList;
  if (list.empty()) return;
  // The order the sort starts from: the load order, or the list as it is.
  const std::vector<MessageEntry*>& from =
      config::live().sortFromCurrent == 0 && originalOrderUsable() ? st.originalOrder : list;
  switch (key) {
    case kByFrom:
      sortByKey(from, list, [](const MessageEntry& e) { return toolkit::toLowerAscii(e.fromName); });
      break;
    case kByTo:
      sortByKey(from, list, [](const MessageEntry& e) { return toolkit::toLowerAscii(e.toName); });
      break;
    case kByArea:
      sortByKey(from, list, [](const MessageEntry& e) {
        return std::make_pair(e.hasArea, e.hasArea ? toolkit::toLowerAscii(e.area) : std::string());
      });
      break;
    case kBySubj:
      sortByKey(from, list, [](const MessageEntry& e) { return toolkit::toLowerAscii(e.subject); });
      break;
    case kByDateTime:
      sortByKey(from, list, [](const MessageEntry& e) { return fidoDateTime(e.dateTime); });
      break;
    case kBySize:
      sortByKey(from, list, [](const MessageEntry& e) { return e.size; });
      break;
    default:
      if (&from != &list) list = from;  // "Unsorted": the starting order as it is
      break;
  }
}

void sortLoadedMessages(bool keepLoadOrder) {
  auto& st = fido::state();
  st.originalOrder.clear();
  const config::Config& cfg = config::live();
  if (cfg.sortEnabled == 0 || st.messageList.empty()) return;
  if (keepLoadOrder) buildOriginalOrder();
  if (cfg.messageSortKey >= 1 && cfg.messageSortKey < kSortWords) sortMessages(effectiveSortWord());
}

bool listedInFileOrder() {
  const config::Config& cfg = config::live();
  return cfg.sortEnabled == 0 || cfg.messageSortKey < 1 || cfg.messageSortKey >= kSortWords ||
         effectiveSortWord() == kUnsorted;
}

int messageSortDialog() {
  frame::ListState& ls = frame::listState();
  if (ls.messagePickList) toolkit::WPSHOW(*ls.messagePickList, 1, 0, -1, -1);
  const frame::Screen& scr = frame::screen();
  const toolkit::Win win = toolkit::WDEFINE(scr.W / 2 - 9, scr.H / 2 - 5, scr.W / 2 + 9, scr.H / 2 + 5, 11,
                                            130, toolkit::kFrameBox, " Sort ");
  auto& choice = messageSortChoice();
  const auto before = choice;
  toolkit::FormHandle form = toolkit::WFORMDEFINE(win);
  for (int w = 0; w < kSortWords; ++w)
    toolkit::WFORMRADIO(*form, 1, w + 1, kSortLabels[w], &choice[w], -1, 0);
  frame::paintKeyBar(&frame::keyBars().emptyKeyBar);
  toolkit::WACTIVE(win);
  const int rc = toolkit::WFORMGET(*form);
  toolkit::WFORMRELEASE(form, 0);
  toolkit::WRELEASE(win);
  if (rc != 0) {
    choice = before;  // a cancelled dialog changes nothing, not even the choice
    return rc;
  }
  frame::showPleaseWait(true);
  sortMessages(effectiveSortWord());
  frame::showPleaseWait(false);

  // The cursor stays on the message it was on.
  auto& st = fido::state();
  for (size_t i = 0; i < st.messageList.size(); ++i) {
    if (st.messageList[i] == st.currentMessage) {
      ls.currentIndex = static_cast<int>(i);
      break;
    }
  }
  if (ls.messagePickList) {
    toolkit::WPSETCURRENT(*ls.messagePickList, ls.currentIndex);
    toolkit::WPSHOW(*ls.messagePickList, 0, 1, -1, -1);
  }
  return 0;
}

}  // namespace selection
