#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_fixture.h"
#include "toolkit/compositor.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"

namespace {

using namespace toolkit;

// Keys typed into a text field, then Enter: the text it leaves.
struct EditCase {
  const char* what;
  std::string start;
  std::vector<std::uint32_t> keys;
  std::string result;
};

class FormTest : public testsupport::ScreenTest {
 protected:
  void SetUp() override {
    win = WDEFINE(0, 0, 59, 11, 0, 0, kFrameBox, " Test ");
    WACTIVE(win);
    form = WFORMDEFINE(win);
  }
  // Each case typed into a field of that capacity and width.
  template <size_t N>
  void typeIntoField(const EditCase (&cases)[N], int capacity, int width) {
    for (const auto& c : cases) {
      std::string text = c.start;
      FormHandle f = WFORMDEFINE(win);
      WFORMSTRING(*f, 1, 1, "Name: ", &text, nullptr, capacity, width, 0, -1, 0);
      term.keys(c.keys).key(keys::Enter);
      EXPECT_EQ(WFORMGET(*f), 0) << c.what;
      EXPECT_EQ(text, c.result) << c.what;
      EXPECT_TRUE(term.scriptDone()) << c.what;
    }
  }
  Win win = 0;
  FormHandle form{nullptr, nullptr};
};

TEST_F(FormTest, TypingEditsTheBufferWithinItsCapacity) {
  const EditCase cases[] = {
      {"typing after End appends", "ab", {keys::End, 'c', 'd'}, "abcd"},
      {"capacity stops typing", "", {'1', '2', '3', '4', '5', '6', '7'}, "12345"},
      {"Backspace", "abc", {keys::End, keys::Backspace}, "ab"},
      {"Backspace at the start", "abc", {keys::Home, keys::Backspace}, "abc"},
      {"Home and insert", "bc", {keys::Home, 'a'}, "abc"},
      {"Del under the cursor", "abc", {keys::Home, keys::Del}, "bc"},
      {"Del at the end", "abc", {keys::End, keys::Del}, "abc"},
      {"Left and insert", "ac", {keys::Left, 'b'}, "abc"},
      {"Right stops at the end", "ab", {keys::Home, keys::Right, keys::Right, keys::Right, 'c'}, "abc"},
      {"End after Home", "ab", {keys::Home, keys::End, 'c'}, "abc"},
      {"Space is a character", "a", {keys::End, ' ', 'b'}, "a b"},
      {"extended keys insert nothing", "a", {keys::F5, keys::Ins}, "a"},
      {"UTF-8 text is edited by characters", "äö", {keys::End, keys::Backspace, 'x'}, "äx"},
  };
  typeIntoField(cases, 5, 3);
  EXPECT_GT(term.beeps(), 0);  // typing into a full field
}

// Line editing: the text selected on entry, the control keys, words, overwrite. The field holds
// at most 12 characters and shows 8.
TEST_F(FormTest, LineEditingKeys) {
  const EditCase cases[] = {
      {"the first printable key replaces the selected text", "/mail/out", {'x', 'y'}, "xy"},
      {"Backspace takes the selection away", "abc", {keys::Backspace}, ""},
      {"Del too", "abc", {keys::Del}, ""},
      {"Home keeps the text and drops the selection", "abc", {keys::Home, 'x'}, "xabc"},
      {"Left keeps it", "abc", {keys::Left, 'x'}, "abxc"},
      {"Ctrl-U clears", "abc def", {keys::End, keys::CtrlU, 'x'}, "x"},
      {"Ctrl-Y clears", "abc", {keys::Home, keys::CtrlY}, ""},
      {"Ctrl-K deletes to the end", "abc def", {keys::Home, keys::CtrlRight, keys::CtrlK}, "abc"},
      {"Ctrl-W deletes the word before", "/mail/out/pk", {keys::CtrlW}, "/mail/out/"},
      {"Ctrl-W again passes the separator", "/mail/out/", {keys::CtrlW, keys::CtrlW}, "/"},
      {"Ctrl-W in the middle", "one two", {keys::Left, keys::CtrlW}, "one o"},
      {"Ctrl-Backspace as Ctrl-W", "one two", {keys::End, keys::CtrlBackspace}, "one "},
      {"Alt-Backspace as Ctrl-W", "one two", {keys::End, keys::AltBackspace, 'x'}, "one x"},
      {"Alt-letters do nothing", "ab", {keys::End, keys::AltX, toolkit::altKey('q'), 'c'}, "abc"},
      {"Ctrl-W at the start does nothing", "ab", {keys::Home, keys::CtrlW}, "ab"},
      {"Ctrl-Right to the end of words", "one two six", {keys::Home, keys::CtrlRight, keys::CtrlRight, 'X'},
       "one twoX six"},
      {"Ctrl-Left to the start of words", "one two six", {keys::CtrlLeft, keys::CtrlLeft, 'X'}, "one Xtwo six"},
      {"Ctrl-A and Ctrl-E", "bc", {keys::CtrlA, 'a', keys::CtrlE, 'd'}, "abcd"},
      {"Ins overwrites", "abcd", {keys::Home, keys::Ins, 'x', 'y'}, "xycd"},
      {"overwriting at the end appends", "ab", {keys::End, keys::Ins, 'c'}, "abc"},
      {"Ins again inserts", "ab", {keys::Home, keys::Ins, keys::Ins, 'x'}, "xab"},
      {"a full field can still be overwritten", "123456789012", {keys::Home, keys::Ins, 'a'}, "a23456789012"},
      {"Cyrillic letters make words", "привет мир", {keys::CtrlW}, "привет "},
  };
  typeIntoField(cases, 12, 8);
}

// A character the field's charset cannot hold is refused with a beep; the text, its selection
// and the cursor stay as they were.
TEST_F(FormTest, RefusedCharacterKeepsTheCursor) {
  const EditCase cases[] = {
      {"over the selection", "abc", {U'日', keys::Left, 'x'}, "abxc"},
      {"in the middle", "abc", {keys::Left, U'日', 'x'}, "abxc"},
  };
  for (const auto& c : cases) {
    std::string text = c.start;
    FormHandle f = WFORMDEFINE(win);
    WFORMCHARSET(*f, WFORMSTRING(*f, 1, 1, "Name: ", &text, nullptr, 12, 8, 0, -1, 0), kDefaultCharset);
    term.keys(c.keys).key(keys::Enter);
    EXPECT_EQ(WFORMGET(*f), 0) << c.what;
    EXPECT_EQ(text, c.result) << c.what;
  }
  EXPECT_EQ(term.beeps(), 2);
}

// A bracketed paste goes in as text: over the selection, or at the cursor; line ends dropped,
// tabs as blanks, cut at the capacity with a beep.
TEST_F(FormTest, PasteGoesInAsText) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> before;
    std::string pasted, result;
  };
  const Case cases[] = {
      {"over the selection", {}, "/new/\r\npath\n", "/new/path"},
      {"at the cursor", {keys::Home}, "x\ty", "x yold"},
      {"cut at the capacity", {keys::End}, "0123456789", "old012345678"},
  };
  for (const auto& c : cases) {
    std::string text = "old";
    FormHandle f = WFORMDEFINE(win);
    WFORMSTRING(*f, 1, 1, "Name: ", &text, nullptr, 12, 8, 0, -1, 0);
    term.keys(c.before).paste(c.pasted).key(keys::Enter);
    EXPECT_EQ(WFORMGET(*f), 0) << c.what;
    EXPECT_EQ(text, c.result) << c.what;
  }
  EXPECT_EQ(term.beeps(), 1);
}

// The selection is drawn apart from the text; overwrite mode shows a block cursor, and the
// cursor is normal again after the form.
TEST_F(FormTest, SelectionAndOverwriteAreShown) {
  std::string text = "abc";
  WFORMSTRING(*form, 1, 1, "Name: ", &text, nullptr, 12, 8, 0, -1, 0);
  std::vector<std::uint8_t> attrs;
  std::vector<bool> blocks;
  WFORMSETFUNC(*form, nullptr, nullptr, [&](int, std::uint32_t key, bool&) -> std::uint32_t {
    if (keyCode(key) != keys::F2) return key;
    WREFRESH();
    attrs.push_back(term.cellAt(8, 2).attr);  // the field's first character
    blocks.push_back(term.cursorBlock());
    return kFormSwallow;
  });
  term.keys({keys::F2, keys::End, keys::F2, keys::Ins, keys::F2, keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_NE(attrs[0], attrs[1]);  // selected, then not
  EXPECT_EQ(blocks, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(term.cursorBlock());
  EXPECT_EQ(text, "abc");
}

// The PC code of an extended key is a multiple of 256; a character with such a code point is
// still a character (U+2D00 is not Alt-X, U+5200 not Ins, U+0100 is typable).
TEST_F(FormTest, EveryCodePointThatLooksLikeAPcKeyIsTypedAsACharacter) {
  std::u32string typed;
  for (char32_t cp = 0x100; cp <= 0xFF00; cp += 0x100)
    if (cp < 0xD800 || cp > 0xDFFF) typed.push_back(cp);
  typed += U"\U0001F600";
  std::string text;
  FormHandle f = WFORMDEFINE(win);
  WFORMSTRING(*f, 1, 1, "Password: ", &text, nullptr, 300, 10, 0, -1, 0);
  for (char32_t cp : typed) term.key(cp);
  term.key(keys::Enter);
  EXPECT_EQ(WFORMGET(*f), 0);
  EXPECT_TRUE(term.scriptDone());
  EXPECT_EQ(detail::decodeUtf8(text), typed);
}

TEST_F(FormTest, TextScrollsWithinItsShownWidth) {
  std::string text;
  WFORMSTRING(*form, 1, 1, "Name: ", &text, nullptr, 20, 4, 0, -1, 0);
  term.text("abcdef").capture().keys({keys::Home}).capture().key(keys::Esc);
  EXPECT_NE(WFORMGET(*form), 0);
  // Screen row 2 (the field's row under the frame): the label, then four shown characters.
  auto row = [this](size_t i) {
    const std::string& s = term.captures()[i];
    const size_t start = s.find('\n', s.find('\n') + 1) + 1;
    return s.substr(start, s.find('\n', start) - start);
  };
  EXPECT_NE(row(0).find("Name: def "), std::string::npos) << row(0);  // the cursor's cell behind the text
  EXPECT_NE(row(1).find("Name: abcd"), std::string::npos) << row(1);
  EXPECT_EQ(text, "abcdef");  // Esc does not undo edits made in place
}

TEST_F(FormTest, TextThatFillsItsFieldIsShownFromItsStart) {
  // A full field (capacity = width, and capacity > width with the text exactly as wide).
  for (const int capacity : {8, 20}) {
    std::string text = "PassWord";
    FormHandle f = WFORMDEFINE(win);
    WFORMSTRING(*f, 1, 1, "Password: ", &text, nullptr, capacity, 8, 0, -1, 0);
    term.capture().key(keys::Esc);
    EXPECT_NE(WFORMGET(*f), 0);
    const std::string& shot = term.captures().back();
    EXPECT_NE(shot.find("Password: PassWord"), std::string::npos) << capacity << "\n" << shot;
    EXPECT_EQ(term.cursorCol(), 1 + 1 + 10 + 7) << capacity;  // on the last character's column
  }
}

TEST_F(FormTest, PickFieldShowsAShorterChoiceFromItsStart) {
  // Cycling past a choice longer than the shown width must not leave the next one scrolled.
  const std::vector<std::string> choices = {"Name", "Extension", "Time", "Size"};
  std::string text = "Name";
  WFORMSTRING(*form, 1, 1, "Files: ", &text, &choices, 15, 9, 0, -1, 0);
  term.keys({' ', ' ', ' '}).capture().key(keys::Esc);
  EXPECT_NE(WFORMGET(*form), 0);
  EXPECT_EQ(text, "Size");
  EXPECT_NE(term.captures()[0].find("Files: Size "), std::string::npos) << term.captures()[0];
}

TEST_F(FormTest, MovingBetweenFieldsRunsTheCallbacks) {
  std::string a = "a", b = "b";
  std::uint16_t box = 0;
  WFORMSTRING(*form, 1, 1, "A: ", &a, nullptr, 10, 10, 0, -1, 0);
  WFORMSTRING(*form, 1, 2, "B: ", &b, nullptr, 10, 10, 0, -1, 0);
  WFORMCHECK(*form, 1, 3, "Box", &box, -1, 0);
  std::vector<std::string> log;
  WFORMSETFUNC(
      *form, [&log](int f) { log.push_back("enter " + std::to_string(f)); },
      [&log](int f) { log.push_back("leave " + std::to_string(f)); }, nullptr);
  term.keys({keys::Tab, keys::Down, keys::Tab, keys::ShiftTab, keys::Up, ' ', keys::Down, ' ', keys::Down,
             keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"enter 0", "leave 0", "enter 1", "leave 1", "enter 2", "leave 2",
                                           "enter 0", "leave 0", "enter 2", "leave 2", "enter 1", "leave 1",
                                           "enter 2", "leave 2", "enter 0", "leave 0"}));
  EXPECT_EQ(a, "a");
  EXPECT_EQ(b, " ");  // Space replaced the text selected on entry
  EXPECT_EQ(box, 1);  // Space toggles the box
}

TEST_F(FormTest, KeyCallbackResults) {
  std::string a, b;
  WFORMSTRING(*form, 1, 1, "A: ", &a, nullptr, 10, 10, 0, -1, 0);
  WFORMSTRING(*form, 1, 2, "B: ", &b, nullptr, 10, 10, 0, -1, 0);
  int leaves = 0;
  WFORMSETFUNC(*form, nullptr, [&leaves](int) { ++leaves; },
               [](int, std::uint32_t key, bool& redraw) -> std::uint32_t {
                 switch (keyCode(key)) {
                   case 'x': return 0;                  // swallowed
                   case keys::F2: return kFormNext;     // next field
                   case keys::F10: return kFormAccept;  // accept
                   case 'u': redraw = true; return 'U';
                   default: return key;
                 }
               });
  term.keys({'x', 'u', keys::F2, 'x', 'u', 'v', keys::F10});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(a, "U");
  EXPECT_EQ(b, "Uv");
  EXPECT_EQ(leaves, 2);  // leaving field 0, and field 1 on accept
  EXPECT_EQ(WFORMCURRENT(*form), 1);
}

TEST_F(FormTest, EscCancelsWithoutLeaving) {
  std::string a;
  WFORMSTRING(*form, 1, 1, "A: ", &a, nullptr, 10, 10, 0, -1, 0);
  int leaves = 0;
  WFORMSETFUNC(*form, nullptr, [&leaves](int) { ++leaves; }, nullptr);
  term.key(keys::Esc);
  EXPECT_NE(WFORMGET(*form), 0);
  EXPECT_EQ(leaves, 0);
}

TEST_F(FormTest, RadioGroupsKeepExactlyOneOn) {
  std::uint16_t set[2] = {0, 0};
  std::uint16_t kind[3] = {1, 1, 0};
  for (int i = 0; i < 2; ++i) WFORMRADIO(*form, 1, 1 + i, "set", &set[i], -1, 0);
  std::string text;
  WFORMSTRING(*form, 20, 1, "T: ", &text, nullptr, 10, 10, 0, -1, 0);
  for (int i = 0; i < 3; ++i) WFORMRADIO(*form, 1, 4 + i, "kind", &kind[i], -1, 0);
  // Down to the second set radio, Space; to the third kind radio, Space; Enter.
  term.keys({keys::Down, ' ', keys::Down, keys::Down, keys::Down, keys::Down, ' ', keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(set[0], 0);
  EXPECT_EQ(set[1], 1);
  EXPECT_EQ(kind[0], 0);
  EXPECT_EQ(kind[1], 0);
  EXPECT_EQ(kind[2], 1);
  // Enter on a radio chooses it and accepts.
  term.keys({keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(set[1], 0);
}

TEST_F(FormTest, ControllingBoxSwitchesFieldsOff) {
  std::uint16_t sort = 0, all = 1;
  std::string files = "Name", pattern;
  const std::vector<std::string> choices = {"Name", "Extension", "Time", "Size", "Unsorted"};
  const int box = WFORMCHECK(*form, 1, 1, "Sort", &sort, -1, 0);
  WFORMSTRING(*form, 10, 1, "Files: ", &files, &choices, 15, 9, 0, box, 0);
  const int allBox = WFORMCHECK(*form, 1, 3, "All", &all, -1, 0);
  WFORMSTRING(*form, 10, 4, "From: ", &pattern, nullptr, 15, 9, 0, allBox, 1);  // on while All is clear
  // Sort is clear and All set: Tab goes from the box straight to All and back.
  term.keys({keys::Tab, keys::Tab, keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(WFORMCURRENT(*form), 0);
  // Check Sort: the pick field cycles with Space (case of the text does not matter) and stays editable.
  files = "size";
  term.keys({' ', keys::Tab, ' ', ' ', keys::Backspace, keys::Backspace, 'm', 'e', keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(sort, 1);
  EXPECT_EQ(files, "Name");
  // Clear All: the From field takes input.
  term.keys({keys::Tab, keys::Tab, ' ', keys::Tab, 'x', keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(pattern, "x");
}

TEST_F(FormTest, ButtonsAcceptCancelOrCallBack) {
  std::string text;
  std::uint16_t okPressed = 0;
  int calls = 0;
  WFORMSTRING(*form, 1, 1, "A: ", &text, nullptr, 10, 10, 0, -1, 0);
  WFORMBUTTON(*form, 1, 3, "[ Ok ]", &okPressed, nullptr, -1, 4);
  WFORMBUTTON(*form, 10, 3, "[ Cancel ]", nullptr, nullptr, -1, 8);
  WFORMBUTTON(*form, 22, 3, "[ More ]", nullptr, [&calls]() { return ++calls == 1 ? 0 : 8; }, -1, 2);
  term.keys({keys::Tab, keys::Enter});
  EXPECT_EQ(WFORMGET(*form), 0);
  EXPECT_EQ(okPressed, 1);
  term.keys({keys::Tab, keys::Tab, keys::Enter});
  EXPECT_NE(WFORMGET(*form), 0);
  term.keys({keys::ShiftTab, keys::Enter, ' '});
  EXPECT_NE(WFORMGET(*form), 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(FormTest, FieldsAreDrawnLabelFirst) {
  std::string text = "hello";
  std::uint16_t box = 1, radio = 0;
  WFORMSTRING(*form, 1, 0, "Name: ", &text, nullptr, 10, 8, 0, -1, 0);
  WFORMCHECK(*form, 1, 1, "Sort", &box, -1, 0);
  WFORMRADIO(*form, 1, 2, "Zip", &radio, -1, 0);
  WFORMSHOW(*form);
  EXPECT_EQ(WGETROWTEXT(win, 0).substr(0, 15), " Name: hello   ");
  EXPECT_EQ(WGETROWTEXT(win, 1).substr(0, 9), " [X] Sort");
  EXPECT_EQ(WGETROWTEXT(win, 2).substr(0, 8), " ( ) Zip");
}

}  // namespace
