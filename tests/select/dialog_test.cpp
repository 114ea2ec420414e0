// The Select / Unselect and Sort dialogs, driven by key scripts on the memory terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "fido/records.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "select/select.h"
#include "toolkit/backend_memory.h"
#include "toolkit/keys.h"
#include "toolkit/window.h"

namespace {

namespace keys = toolkit::keys;

// Queues key presses on an 80 by 25 memory terminal, runs a dialog to its end, then checks the
// captured screen and the message list. SetUp builds the frame around four messages; their order,
// marks and current message are what the tests compare. Keys and captures have to be queued before
// the dialog is called, because it reads them while it runs; it returns 0 when accepted. The list
// and the criteria are shared state, so SetUp starts them afresh and TearDown clears the list and
// puts the criteria back.
class SelectionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term = &toolkit::installMemoryBackend(80, 25);
    toolkit::resetScreenForTests();
    fido::state() = fido::MessageListState{};
    config::live() = config::defaults();
    frame::buildScreen();
    toolkit::WACTIVE(frame::screen().keyBarWindow);  // as the message list shows it
    msglist::listState() = msglist::ListState{};
    savedCriteria = selection::criteria();
    selection::criteria() = selection::Criteria{};
    selection::preselectMessageSort(0);
    add("John Smith", "RU.FIDONET", "05 Mar 24  10:00:00");
    add("Anna Berg", "", "Mon  4 Mar 24 09:00");
    add("john smith", "", "01 Jan 99  00:00:00");
    add("Olga Popov", "SU.GENERAL", "xx");
    // The order is recorded after the four adds, since "Unsorted" later goes back to what was
    // recorded here. The current message is neither first nor last, so a sort can move it.
    fido::state().currentMessage = fido::state().messageList[1];
    selection::buildOriginalOrder();
  }
  void TearDown() override {
    fido::state() = fido::MessageListState{};
    selection::criteria() = savedCriteria;
    selection::preselectMessageSort(0);
    // Keys that a failed test left unread are dropped, or the next test's dialog could take them
    // as its own.
    toolkit::clearKeyQueue();
  }
  // An empty area string makes a netmail message. The sender's name serves as the subject too.
  void add(const char* from, const char* area, const char* date) {
    auto e = std::make_unique<fido::MessageEntry>();
    e->fromName = from;
    e->subject = from;
    e->hasArea = area[0] != '\0';
    e->area = area;
    e->dateTime = date;
    fido::state().addEntry(std::move(*e));
  }
  static std::string marks() {
    std::string s;
    for (const auto& e : fido::state().messageList) s += e->mark == ' ' ? '.' : e->mark;
    return s;
  }
  // The initials keep their case, which tells "John Smith" (J) from "john smith" (j): the load
  // order reads JAjO.
  static std::string order() {
    std::string s;
    for (const auto& e : fido::state().messageList) s += e->fromName.substr(0, 1);
    return s;
  }
  // Rows first..last of a capture, each cut to the columns from..to (columns are characters).
  static std::string region(const std::string& screen, int first, int last, size_t from, size_t to) {
    // Every row of the capture, the last one too, has to end in a newline, as the next row is
    // taken to start just behind it. Rows and columns count from 0 with both ends included:
    // columns 31 to 49 give 19 characters.
    std::string out;
    size_t start = 0;
    for (int row = 0; start < screen.size() && row <= last; ++row) {
      const size_t end = screen.find('\n', start);
      if (row >= first) {
        std::vector<std::string> cells;
        for (size_t i = start; i < end;) {
          const auto c = static_cast<unsigned char>(screen[i]);
          // The first byte of a UTF-8 character tells its length. The frame character │ starts
          // with 0xE2, so its 3 bytes make one cell; counting bytes would shift the columns behind
          // it.
          const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
          cells.push_back(screen.substr(i, len));
          i += len;
        }
        for (size_t col = from; col <= to && col < cells.size(); ++col) out += cells[col];
        out += "\n";
      }
      start = end + 1;
    }
    return out;
  }
  toolkit::MemoryBackend* term = nullptr;
  selection::Criteria savedCriteria;
};

TEST_F(SelectionDialogTest, SortDialogChoosesByKeys) {
  // Five times Down leads from "Unsorted" over From, To, Area and Subj to "Date & Time". Down
  // moves only the cursor, so the capture taken before Enter still shows the mark on "Unsorted".
  term->keys({keys::Down, keys::Down, keys::Down, keys::Down, keys::Down}).capture().key(keys::Enter);
  EXPECT_EQ(selection::messageSortDialog(), 0);
  ASSERT_EQ(term->captures().size(), 1u);
  EXPECT_EQ(region(term->captures()[0], 7, 17, 31, 49),
            "╒═════ Sort ══════╕\n"
            "│                 │\n"
            "│ (*) Unsorted    │\n"
            "│ ( ) From        │\n"
            "│ ( ) To          │\n"
            "│ ( ) Area        │\n"
            "│ ( ) Subj        │\n"
            "│ ( ) Date & Time │\n"  // the cursor is here; Enter chooses it
            "│ ( ) Size        │\n"
            "│                 │\n"
            "╘═════════════════╛\n");
  EXPECT_EQ(selection::effectiveSortWord(), selection::kByDateTime);
  EXPECT_EQ(order(), "OjAJ");  // unreadable date first, then 1999, 4 and 5 March 2024
  EXPECT_EQ(fido::state().currentMessage->fromName, "Anna Berg");
  EXPECT_EQ(msglist::listState().currentIndex, 2);  // the cursor follows its message
  EXPECT_TRUE(term->scriptDone());

  // Esc after moving the choice: neither the choice nor the order changes.
  term->keys({keys::Down, keys::Space, keys::Esc});
  EXPECT_NE(selection::messageSortDialog(), 0);
  EXPECT_EQ(selection::effectiveSortWord(), selection::kByDateTime);
  EXPECT_EQ(order(), "OjAJ");

  // "Unsorted" gives the load order back.
  term->key(keys::Enter);  // the cursor starts on "Unsorted"
  EXPECT_EQ(selection::messageSortDialog(), 0);
  EXPECT_EQ(order(), "JAjO");
}

// The steps build on one another because the criteria outlive a dialog: mark all four, unmark the
// two John Smiths, cancel once, then mark those two again with the name still in the form.
TEST_F(SelectionDialogTest, SelectThenUnselectWithKeptCriteria) {
  // "All" is set at start: the first Select marks everything.
  term->capture().key(keys::Enter);
  EXPECT_EQ(selection::selectMessages(), 0);
  EXPECT_EQ(marks(), "****");
  EXPECT_EQ(fido::state().markedCount, 4u);
  EXPECT_EQ(region(term->captures().at(0), 24, 24, 0, 79).find("List"), std::string::npos);  // on "All"

  // Clear "All", type a name into From:, accept.
  term->key(keys::Space).key(keys::Tab).text("JOHN SMITH").capture().key(keys::Enter);
  EXPECT_EQ(selection::unselectMessages(), 0);
  EXPECT_EQ(marks(), ".*.*");
  EXPECT_EQ(fido::state().markedCount, 2u);
  // Captures add up over the whole test, so the picture of this second dialog has index 1.
  EXPECT_EQ(region(term->captures().at(1), 7, 16, 4, 75),
            "╒══════════════════════════════ Unselect ══════════════════════════════╕\n"
            "│                                                                      │\n"
            "│ [ ] All                                                              │\n"
            "│     From:JOHN SMITH                     Addr:                        │\n"
            "│     To  :                               Addr:                        │\n"
            "│     Subj:                                                            │\n"
            "│     Area:                                                            │\n"
            "│ [ ] Case sensitive                                                   │\n"
            "│                                                                      │\n"
            "╘══════════════════════════════════════════════════════════════════════╛\n");

  // On a field other than "All" the key bar offers F3 "List".
  EXPECT_NE(region(term->captures().at(1), 24, 24, 0, 79).find("List"), std::string::npos);

  // The next dialog holds the same criteria; Esc changes nothing.
  term->key(keys::Esc);
  EXPECT_NE(selection::selectMessages(), 0);
  EXPECT_EQ(marks(), ".*.*");
  EXPECT_EQ(selection::criteria().fromPattern, "JOHN SMITH");
  EXPECT_EQ(selection::criteria().selectAll, 0);
  term->key(keys::Enter);
  EXPECT_EQ(selection::selectMessages(), 0);
  EXPECT_EQ(marks(), "****");
}

TEST_F(SelectionDialogTest, AreaListOffersNetmailOnce) {
  // "All" has to be cleared first: while it is set, the other fields do not count.
  term->key(keys::Space);
  // The six stops are From, its Addr, To, its Addr, Subj and Area.
  for (int i = 0; i < 6; ++i) term->key(keys::Tab);  // to "Area:"
  // The first Enter takes "Netmail", the top row of the list, into the field; the second accepts
  // the dialog itself.
  term->key(keys::F3).capture().key(keys::Enter).key(keys::Enter);
  EXPECT_EQ(selection::selectMessages(), 0);
  ASSERT_EQ(term->captures().size(), 1u);
  const std::string list = region(term->captures()[0], 5, 8, 40, 75);
  EXPECT_EQ(list,
            "╒══════════════════════════════════╕\n"
            "│Netmail                           │\n"
            "│RU.FIDONET                        │\n"
            "│SU.GENERAL                        │\n");
  EXPECT_EQ(selection::criteria().areaPattern, "Netmail");
  EXPECT_EQ(marks(), ".**.");  // the messages without an area
  EXPECT_TRUE(term->scriptDone());
}

}  // namespace
