// Sorting of the message list: the date conversion, the comparison rules, the sort driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "fido/records.h"
#include "select/select.h"

namespace {

using fido::MessageEntry;
using selection::fidoDateTime;
using selection::SortWord;

struct Msg {
  std::string from, to, subject, date;
  const char* area;  // null: netmail
  std::int32_t size;
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fido::state().messageList.clear();
    fido::state().originalOrder.clear();
    fido::state().currentMessage = nullptr;
    config::live().sortEnabled = 1;
    config::live().sortFromCurrent = 0;
    config::live().messageSortKey = 0;
    selection::preselectMessageSort(0);
  }
  void TearDown() override {
    fido::state().currentMessage = nullptr;
    fido::state().originalOrder.clear();
    fido::state().messageList.clear();
  }
  // Loads the messages as a reader would; subject doubles as the name in order().
  void load(const std::vector<Msg>& ms) {
    for (const Msg& m : ms) {
      auto e = std::make_unique<MessageEntry>();
      e->fromName = m.from;
      e->toName = m.to;
      e->subject = m.subject;
      e->dateTime = m.date;
      e->hasArea = m.area != nullptr;
      if (m.area) e->area = m.area;
      e->size = m.size;
      fido::state().addEntry(std::move(*e));
    }
    selection::buildOriginalOrder();
  }
  static std::string order() {
    std::string s;
    for (const auto& e : fido::state().messageList) s += e->subject + " ";
    if (!s.empty()) s.pop_back();
    return s;
  }
  static void choose(SortWord w) {
    selection::messageSortChoice().fill(0);
    selection::messageSortChoice()[w] = 1;
  }
};

TEST(FidoDateTime, OrdersAndForms) {
  struct Case {
    const char* earlier;
    const char* later;
  };
  const Case cases[] = {
      {"01 Jan 98  00:00:00", "01 Jan 98  00:00:01"},
      {"31 Dec 99  23:59:59", "01 Jan 00  00:00:00"},  // 99 is 1999, 00 is 2000
      {"15 Jun 99  12:00:00", "15 Jun 01  12:00:00"},  // 1999 before 2001
      {"02 Jan 70  00:00:00", "01 Jan 80  00:00:00"},  // 70 to 79 are 1970 to 1979
      {"31 Dec 79  23:59:59", "01 Jan 80  00:00:00"},
      {"01 Jan 99  00:00:00", "01 Jan 69  00:00:00"},  // 69 is 2069
      {"28 Feb 98  10:00:00", "01 Mar 98  09:00:00"},
      {"Mon  5 Jan 98 12:34", "05 Jan 98  12:34:01"},  // the weekday form, seconds 0
      {"05 Jan 98  12:33:59", "Mon  5 Jan 98 12:34"},
      {"garbage", "01 Jan 80  00:00:00"},  // unreadable first
      {"", "Thu  1 Jan 70 00:00"},
  };
  for (const Case& c : cases)
    EXPECT_LT(fidoDateTime(c.earlier), fidoDateTime(c.later)) << c.earlier << " / " << c.later;

  struct Equal {
    const char* a;
    const char* b;
  };
  const Equal equal[] = {
      {"05 JAN 98  12:34:00", "05 jan 98  12:34:00"},  // month names compare without case
      {"05 Jan 98  12:34:00", "Mon  5 Jan 98 12:34"},
      {"31 Xyz 98  00:00:00", "31 Jan 99  00:00:00"},  // an unknown month is January of the next year
      {" 5 Jan 98  12:34", "05 Jan 98  12:34:00"},     // no seconds: 0
      {"32 Jan 98  00:00:00", "01 Feb 98  00:00:00"},  // out-of-range fields are carried over
  };
  for (const Equal& e : equal) EXPECT_EQ(fidoDateTime(e.a), fidoDateTime(e.b)) << e.a << " / " << e.b;

  for (const char* bad :
       {"", "   ", "Jan 98", "05 Jan", "05 Jan 98", "05 Jan 98  12", "Mon Jan 98 12:34", "1998-01-05"})
    EXPECT_EQ(fidoDateTime(bad), selection::kUnreadableDate) << bad;
}

TEST_F(SortTest, MessageSortChoiceLaterWordsWin) {
  struct Case {
    std::array<std::uint16_t, 7> words;
    SortWord expected;
  };
  const Case cases[] = {
      {{1, 0, 0, 0, 0, 0, 0}, selection::kUnsorted}, {{0, 1, 1, 0, 0, 0, 0}, selection::kByTo},
      {{1, 1, 0, 0, 0, 0, 0}, selection::kByFrom},   {{0, 0, 0, 1, 1, 1, 0}, selection::kByDateTime},
      {{0, 1, 0, 0, 0, 1, 1}, selection::kBySize},   {{0, 0, 0, 0, 0, 0, 0}, selection::kUnsorted},
  };
  for (const Case& c : cases) {
    selection::messageSortChoice() = c.words;
    EXPECT_EQ(selection::effectiveSortWord(), c.expected);
    EXPECT_EQ(static_cast<bool>(selection::messageCompare()), c.expected != selection::kUnsorted);
  }
  // Preselection from the configured key: 1..6 are From..Size, anything else Unsorted.
  for (int key : {-1, 0, 1, 3, 6, 7, 100}) {
    selection::preselectMessageSort(key);
    const int expected = key >= 1 && key <= 6 ? key : 0;
    for (int w = 0; w < 7; ++w) EXPECT_EQ(selection::messageSortChoice()[w], w == expected ? 1 : 0) << key;
  }
}

TEST_F(SortTest, KeysSortAscending) {
  load({{"bob", "zed", "m1", "05 Jan 98  10:00:00", "ru.linux", 300},
        {"Alice", "Yan", "m2", "05 Jan 01  10:00:00", nullptr, 100},
        {"carl", "xia", "m3", "05 JAN 99  10:00:00", "FIDO.SOFT", 200},
        {"ALICE", "Zed", "m4", "Mon  4 Jan 98 10:00", "Fido.Soft", 50},
        {"dave", "abe", "m5", "bad date", nullptr, -5}});
  struct Case {
    SortWord key;
    const char* expected;
  };
  const Case cases[] = {
      {selection::kByFrom, "m2 m4 m1 m3 m5"},  // equal keys keep their starting (load) order
      {selection::kByTo, "m5 m3 m2 m1 m4"},
      {selection::kByArea, "m2 m5 m3 m4 m1"},  // netmail first, then areas without case
      {selection::kBySubj, "m1 m2 m3 m4 m5"},
      {selection::kByDateTime, "m5 m4 m1 m3 m2"},  // unreadable first; 1998, 1999, 2001
      {selection::kBySize, "m5 m4 m2 m3 m1"},      // signed
      {selection::kUnsorted, "m1 m2 m3 m4 m5"},
  };
  for (const Case& c : cases) {
    selection::sortMessages(c.key);
    EXPECT_EQ(order(), c.expected) << c.key;
    // The fast sort agrees with the comparator of that key.
    choose(c.key);
    if (auto cmp = selection::messageCompare()) {
      const auto& list = fido::state().messageList;
      for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(cmp(*list[i - 1], *list[i]), 0) << c.key << " at " << i;
    }
  }
}

TEST_F(SortTest, ComparatorRules) {
  MessageEntry net1, net2, echo;
  echo.hasArea = true;
  echo.area = "A";
  choose(selection::kByArea);
  auto cmp = selection::messageCompare();
  EXPECT_EQ(cmp(net1, net2), 0);
  EXPECT_LT(cmp(net1, echo), 0);
  EXPECT_GT(cmp(echo, net1), 0);

  MessageEntry a, b;
  a.dateTime = "05 jan 98  12:00:00";
  b.dateTime = "05 JAN 98  12:00:00";
  choose(selection::kByDateTime);
  EXPECT_EQ(selection::messageCompare()(a, b), 0);

  a.fromName = "\xe9t\xe9";  // bytes above 0x7F are unsigned and not folded
  b.fromName = "Zed";
  choose(selection::kByFrom);
  EXPECT_GT(selection::messageCompare()(a, b), 0);
}

TEST_F(SortTest, UnsortedRestoresFileOrderOrKeepsCurrent) {
  load({{"c", "", "s1", "", nullptr, 0}, {"a", "", "s2", "", nullptr, 0}, {"b", "", "s3", "", nullptr, 0}});
  MessageEntry* second = fido::state().messageList[1];
  fido::state().currentMessage = second;

  selection::sortMessages(selection::kByFrom);
  EXPECT_EQ(order(), "s2 s3 s1");
  EXPECT_EQ(fido::state().currentMessage, second);  // entries are not moved
  EXPECT_EQ(fido::state().messageList[0], second);

  config::live().sortFromCurrent = 1;
  selection::sortMessages(selection::kUnsorted);
  EXPECT_EQ(order(), "s2 s3 s1");  // from the current order: unchanged

  config::live().sortFromCurrent = 0;
  selection::sortMessages(selection::kUnsorted);
  EXPECT_EQ(order(), "s1 s2 s3");  // the order of the file again

  // An originalOrder that no longer holds the listed entries is not used.
  selection::sortMessages(selection::kByFrom);
  fido::state().messageList.pop_back();
  fido::state().currentMessage = nullptr;
  selection::sortMessages(selection::kUnsorted);
  EXPECT_EQ(order(), "s2 s3");
}

TEST_F(SortTest, SortFromCurrentKeepsTiesInCurrentOrder) {
  load({{"x", "", "s1", "", nullptr, 1}, {"x", "", "s2", "", nullptr, 2}, {"x", "", "s3", "", nullptr, 1}});
  selection::sortMessages(selection::kBySize);
  EXPECT_EQ(order(), "s1 s3 s2");
  config::live().sortFromCurrent = 1;
  selection::sortMessages(selection::kByFrom);  // all equal: stays as it is now
  EXPECT_EQ(order(), "s1 s3 s2");
  config::live().sortFromCurrent = 0;
  selection::sortMessages(selection::kByFrom);  // from the file order
  EXPECT_EQ(order(), "s1 s2 s3");
}

// Many ties among many messages (beyond the sort's small-range insertion): each key's order is
// the stable order of its comparator, from the load order and from a shuffled current order.
TEST_F(SortTest, LargeListsWithTiesSortStably) {
  const char* const dates[] = {"05 Jan 98  10:00:00", "bad", "Mon  4 Jan 98 10:00", "05 jan 98  10:00"};
  const char* const names[] = {"bob", "Alice", "ALICE", "carl"};
  std::vector<Msg> ms;
  for (int i = 0; i < 3000; ++i)
    ms.push_back({names[(i * 7) % 4], names[(i * 5) % 4], "m" + std::to_string(i), dates[(i * 13) % 4],
                  i % 3 == 0 ? nullptr : names[i % 4], (i * 31) % 5 - 2});
  load(ms);
  const SortWord keys[] = {selection::kByDateTime, selection::kBySize, selection::kByFrom, selection::kByArea};
  for (const int fromCurrent : {0, 1}) {
    config::live().sortFromCurrent = fromCurrent;
    for (const SortWord key : keys) {
      auto& list = fido::state().messageList;
      // The order the sort starts from: the load order, or the list as the last sort left it.
      std::vector<MessageEntry*> expected = fromCurrent ? list : fido::state().originalOrder;
      choose(key);
      const auto cmp = selection::messageCompare();
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const MessageEntry* a, const MessageEntry* b) { return cmp(*a, *b) < 0; });
      selection::sortMessages(key);
      EXPECT_TRUE(list == expected) << "key " << key << ", from current " << fromCurrent;
    }
  }
}

TEST_F(SortTest, LoadTimeSort) {
  const std::vector<Msg> ms = {{"b", "", "s1", "", nullptr, 0}, {"a", "", "s2", "", nullptr, 0}};
  struct Case {
    int sortEnabled, configuredKey;
    SortWord choice;
    const char* expected;
    size_t originals;
  };
  const Case cases[] = {
      {1, 1, selection::kByFrom, "s2 s1", 2},
      {1, 0, selection::kByFrom, "s1 s2", 2},  // configured "Unsorted": no load-time sort
      {1, 1, selection::kUnsorted, "s1 s2", 2},
      {0, 1, selection::kByFrom, "s1 s2", 0},  // sorting off: no originalOrder either
  };
  for (const Case& c : cases) {
    fido::state().messageList.clear();
    for (const Msg& m : ms) {
      auto e = std::make_unique<MessageEntry>();
      e->fromName = m.from;
      e->subject = m.subject;
      fido::state().addEntry(std::move(*e));
    }
    config::live().sortEnabled = static_cast<std::int16_t>(c.sortEnabled);
    config::live().messageSortKey = static_cast<std::int16_t>(c.configuredKey);
    choose(c.choice);
    selection::sortLoadedMessages();
    EXPECT_EQ(order(), c.expected);
    EXPECT_EQ(fido::state().originalOrder.size(), c.originals);
  }
}

}  // namespace
