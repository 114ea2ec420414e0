// Selection of messages by criteria, inverting marks, the distinct values of the F3 lists.
#include "select/select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fido/records.h"

namespace {

using fido::MessageEntry;
using selection::Criteria;

// Fills the message list with made-up messages, applies selection criteria to it and compares the
// marks and their count with the expected ones. Msg rows become list entries through load(),
// applySelection() changes marks as the criteria say, and marks() turns the result into a string
// with one character per message. Criteria and list are shared state, so a test sets both before
// the call, and the fixture puts the criteria back and empties the list afterwards. Tests that
// need other charsets replace the four messages of reset() with their own.
struct Msg {
  const char* from;
  const char* fromAddr;
  const char* to;
  const char* toAddr;
  const char* subject;
  const char* area;  // null: netmail
  char mark;
};

toolkit::FidoAddress address(const char* text) {
  toolkit::FidoAddress a;
  // EXPECT and not ASSERT, because the ASSERT macros work only in functions that return void. A
  // text that does not parse fails the test and names itself, but the caller still gets an
  // address.
  EXPECT_EQ(toolkit::FIDOSTR2ADDR(text, a), 1) << text;
  return a;
}

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved here and not in reset(), which a test may call again: a second save would keep the
    // test's own criteria in place of the first ones.
    saved_ = selection::criteria();
    reset();
  }
  void reset() {
    selection::criteria() = Criteria{};
    // A new Criteria has "All" set, and then the other fields would be ignored.
    selection::criteria().selectAll = 0;
    // Messages 0 and 2 share sender and area name in different case, 1 and 3 are netmail, and
    // message 1 comes from a point of the address that 0 and 2 come from.
    load({{"John Smith", "2:5020/1", "All", "2:5020/0", "Hello", "RU.FIDONET", ' '},
          {"Anna Berg", "2:5020/1.7", "John Smith", "2:5020/1", "Re: Hello", nullptr, ' '},
          {"john smith", "2:5020/1", "Anna Berg", "2:5020/1.7", "Packets", "ru.fidonet", ' '},
          {"Olga Popov", "1:261/38", "Sysop", "2:5020/1", "hello", nullptr, ' '}});
  }
  void TearDown() override {
    fido::state().messageList.clear();
    fido::state().markedCount = 0;
    selection::criteria() = saved_;
  }
  // Replaces the list and sets markedCount to match the given marks, counting each one that is not
  // a space.
  void load(const std::vector<Msg>& ms) {
    auto& st = fido::state();
    st.messageList.clear();
    st.markedCount = 0;
    for (const Msg& m : ms) {
      auto e = std::make_unique<MessageEntry>();
      e->fromName = m.from;
      e->orig = address(m.fromAddr);
      e->toName = m.to;
      e->dest = address(m.toAddr);
      e->subject = m.subject;
      e->hasArea = m.area != nullptr;
      if (m.area) e->area = m.area;
      e->mark = m.mark;
      if (m.mark != ' ') ++st.markedCount;
      st.addEntry(std::move(*e));
    }
  }
  static std::string marks() {
    std::string s;
    for (const auto& e : fido::state().messageList) s += e->mark == ' ' ? '.' : e->mark;
    return s;
  }
  Criteria saved_;
};

TEST_F(SelectTest, CriteriaTable) {
  struct Case {
    const char* name;
    Criteria c;
    const char* expected;  // marks after Select from no marks
  };
  auto with = [](auto set) {
    Criteria c;
    c.selectAll = 0;
    set(c);
    return c;
  };
  const Case cases[] = {
      {"all set, fields ignored",
       [] {
         Criteria c;
         c.fromPattern = "nobody";
         return c;
       }(),
       "****"},
      {"all clear, fields empty", with([](Criteria&) {}), "...."},
      {"part of a name", with([](Criteria& c) { c.fromPattern = "John"; }), "...."},
      {"whole name, any case", with([](Criteria& c) { c.fromPattern = "JOHN SMITH"; }), "*.*."},
      {"case sensitive", with([](Criteria& c) {
         c.fromPattern = "john smith";
         c.caseSensitive = 1;
       }),
       "..*."},
      {"to", with([](Criteria& c) { c.toPattern = "sysop"; }), "...*"},
      {"from and subject", with([](Criteria& c) {
         c.fromPattern = "john smith";
         c.subjectPattern = "hello";
       }),
       "*..."},
      {"subject any case", with([](Criteria& c) { c.subjectPattern = "HELLO"; }), "*..*"},
      {"area", with([](Criteria& c) { c.areaPattern = "Ru.FidoNet"; }), "*.*."},
      {"area netmail", with([](Criteria& c) { c.areaPattern = "NETMAIL"; }), ".*.*"},
      {"area netmail, case sensitive", with([](Criteria& c) {
         c.areaPattern = "netmail";
         c.caseSensitive = 1;
       }),
       "...."},
      {"area netmail exact", with([](Criteria& c) {
         c.areaPattern = "Netmail";
         c.caseSensitive = 1;
       }),
       ".*.*"},
      {"from address", with([](Criteria& c) { c.fromAddrPattern = "2:5020/1"; }), "*.*."},
      {"from address of a point", with([](Criteria& c) { c.fromAddrPattern = "2:5020/1.7"; }), ".*.."},
      {"to address", with([](Criteria& c) { c.toAddrPattern = "2:5020/1"; }), ".*.*"},
      {"address that does not parse", with([](Criteria& c) { c.fromAddrPattern = "nowhere"; }), "...."},
      {"address with more behind it", with([](Criteria& c) { c.fromAddrPattern = "2:5020/1x"; }), "...."},
      {"address and area", with([](Criteria& c) {
         c.toAddrPattern = "2:5020/1";
         c.areaPattern = "netmail";
       }),
       ".*.*"},
  };
  for (const Case& c : cases) {
    reset();
    selection::criteria() = c.c;
    selection::applySelection(true, false);
    EXPECT_EQ(marks(), c.expected) << c.name;
    EXPECT_EQ(fido::state().markedCount, static_cast<unsigned>(std::count(c.expected, c.expected + 4, '*')))
        << c.name;
  }
}

// The count may change only when a mark does. Selecting John Smith with message 0 already marked
// adds just message 2, so the count goes from 1 to 2, not to 3.
TEST_F(SelectTest, NoDoubleCounting) {
  fido::state().messageList[0]->mark = '*';
  fido::state().markedCount = 1;
  selection::criteria().fromPattern = "john smith";
  selection::applySelection(true, false);  // message 0 already marked
  EXPECT_EQ(marks(), "*.*.");
  EXPECT_EQ(fido::state().markedCount, 2u);
  selection::applySelection(true, false);
  EXPECT_EQ(fido::state().markedCount, 2u);

  selection::criteria().fromPattern = "anna berg";  // not marked: unselecting it changes nothing
  selection::applySelection(false, false);
  EXPECT_EQ(marks(), "*.*.");
  EXPECT_EQ(fido::state().markedCount, 2u);
  selection::criteria().fromPattern = "john smith";
  selection::applySelection(false, false);
  EXPECT_EQ(marks(), "....");
  EXPECT_EQ(fido::state().markedCount, 0u);
  // Nothing is marked any more, so a repeated unselect must leave the count at 0.
  selection::applySelection(false, false);
  EXPECT_EQ(fido::state().markedCount, 0u);
}

TEST_F(SelectTest, AllClearsEveryMarkWhateverTheForm) {
  // A mark other than '*' has to go as well, and both are counted beforehand.
  fido::state().messageList[1]->mark = '>';
  fido::state().messageList[2]->mark = '*';
  fido::state().markedCount = 2;
  selection::criteria().fromPattern = "nobody";
  // The second argument makes the call act on all messages: "All" is clear in the form and
  // "nobody" fits no sender, yet both marks vanish.
  selection::applySelection(false, true);
  EXPECT_EQ(marks(), "....");
  EXPECT_EQ(fido::state().markedCount, 0u);
}

TEST_F(SelectTest, InvertTwiceRestores) {
  for (const char* start : {"....", "****", "*..*", ".**."}) {
    auto& list = fido::state().messageList;
    // The marks are written directly into the entries, so the count is rebuilt by hand to match
    // them.
    fido::state().markedCount = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      list[i]->mark = start[i] == '.' ? ' ' : '*';
      if (start[i] != '.') ++fido::state().markedCount;
    }
    const std::uint32_t count = fido::state().markedCount;
    selection::invertMarks();
    // Marked and unmarked messages change places: "****" goes from 4 to 0, while "*..*" stays at 2
    // with the other two marked.
    EXPECT_EQ(fido::state().markedCount, list.size() - count) << start;
    selection::invertMarks();
    EXPECT_EQ(marks(), start);
    EXPECT_EQ(fido::state().markedCount, count) << start;
  }
}

// The typed pattern is UTF-8; the field is compared as the screen shows it, decoded with the
// message's charset, and case is folded for every script unless "Case sensitive" is set.
TEST_F(SelectTest, TypedTextMeetsFieldsInTheirCharset) {
  struct Case {
    const char* typed;
    const char* field;  // the bytes stored in the message
    toolkit::CharsetId charset;
    bool caseSensitive;
    bool matched;
  };
  const Case cases[] = {
      {"Эхи с Мякотина", "\x9D\xE5\xA8 \xE1 \x8C\xEF\xAA\xAE\xE2\xA8\xAD\xA0", toolkit::kCharsetCp866, true, true},
      {"эхи с мякотина", "\x9D\x95\x88 \x91 \x8C\x9F\x8A\x8E\x92\x88\x8D\x80", toolkit::kCharsetCp866, false, true},
      {"эхи с мякотина", "\x9D\x95\x88 \x91 \x8C\x9F\x8A\x8E\x92\x88\x8D\x80", toolkit::kCharsetCp866, true, false},
      {"Сергей А.", "\x91\xA5\xE0\xA3\xA5\xA9 \x80.", toolkit::kCharsetCp866, true, true},
      {"Сергей", "\x91\xA5\xE0\xA3\xA5\xA9 \x80.", toolkit::kCharsetCp866, false, false},  // a part only
      {"ÄRGER", "\x84rger", toolkit::kCharsetCp437, false, true},
      {"ÄRGER", "\x84rger", toolkit::kCharsetCp437, true, false},
      {"ärger", "\xC4RGER", toolkit::kCharsetLatin1, false, true},
      {"ärger", "\x84rger", toolkit::kCharsetLatin1, false, false},  // the byte is not ä there
      {"ΑΘΉΝΑ ΣΟΦΊΑ", "αθήνα σοφία", toolkit::kCharsetUtf8, false, true},
      {"ΟΔΟΣ", "οδος", toolkit::kCharsetUtf8, false, true},  // final sigma
      {"Ґанок Їжак", "ґанок їжак", toolkit::kCharsetUtf8, false, true},
      {"Ґанок Їжак", "ґанок їжак", toolkit::kCharsetUtf8, true, false},
  };
  for (const Case& c : cases) {
    auto& st = fido::state();
    st.messageList.clear();
    st.markedCount = 0;
    auto e = std::make_unique<MessageEntry>();
    e->fromName = c.field;
    // The same bytes go into From and Subj, so one expected result holds for both passes below.
    e->subject = c.field;
    e->charset = c.charset;
    e->mark = ' ';
    st.addEntry(std::move(*e));
    for (bool subject : {false, true}) {
      // Fresh criteria for each pass; otherwise the From pattern of the first would still be a
      // condition when Subj is tried.
      selection::criteria() = Criteria{};
      selection::criteria().selectAll = 0;
      selection::criteria().caseSensitive = c.caseSensitive ? 1 : 0;
      (subject ? selection::criteria().subjectPattern : selection::criteria().fromPattern) = c.typed;
      // A mark left by the From pass would make a failed match in Subj look like a hit.
      st.messageList[0]->mark = ' ';
      st.markedCount = 0;
      selection::applySelection(true, false);
      EXPECT_EQ(st.messageList[0]->mark == '*', c.matched) << c.typed << (subject ? " in Subj" : " in From");
    }
  }
}

TEST_F(SelectTest, DistinctValuesAreDecodedAndFoldedForEveryScript) {
  load({{"\x91\xA5\xE0\xA3\xA5\xA9 \x80.", "2:5020/1", "All", "2:5020/0", "x", "RU.FIDONET", ' '},
        {"\x91\x85\x90\x83\x85\x89 \x80.", "2:5020/1", "All", "2:5020/0", "x", "RU.FIDONET", ' '},
        {"\x80\xAD\xAD\xA0", "2:5020/1", "All", "2:5020/0", "x", "RU.FIDONET", ' '}});
  // Msg has no charset, so it is set once the entries are in the list and before their names are
  // read.
  for (auto& e : fido::state().messageList) e->charset = toolkit::kCharsetCp866;
  // The first two senders differ only in case once decoded and give one value, in the form met
  // first. The values come out sorted, so the last message's sender leads.
  EXPECT_EQ(selection::distinctValues(1), (std::vector<std::string>{"Анна", "Сергей А."}));
}

TEST_F(SelectTest, DistinctValues) {
  using V = std::vector<std::string>;
  EXPECT_EQ(selection::distinctValues(1), (V{"Anna Berg", "John Smith", "Olga Popov"}));  // first form kept
  // Three values from four messages, as 0 and 2 share an address; a point counts as an address of
  // its own.
  EXPECT_EQ(selection::distinctValues(2), (V{"1:261/38", "2:5020/1", "2:5020/1.7"}));
  EXPECT_EQ(selection::distinctValues(3), (V{"All", "Anna Berg", "John Smith", "Sysop"}));
  // "Hello" and "hello" fall together, while "Re: Hello" stays apart because the prefix is part of
  // the value.
  EXPECT_EQ(selection::distinctValues(5), (V{"Hello", "Packets", "Re: Hello"}));
  EXPECT_EQ(selection::distinctValues(6), (V{"Netmail", "RU.FIDONET"}));  // "Netmail" once
  // A number that belongs to no field gives an empty list.
  EXPECT_EQ(selection::distinctValues(7), V{});
}

}  // namespace
