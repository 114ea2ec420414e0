/*
 * Tests how key input is decoded and what happens while a caller waits for a key. Escape sequences
 * are turned into key values, whose code and scan parts are compared separately. The queue tests
 * script `term` with keys and events in order, then call MGETKEYF, which takes queued keys first
 * and afterwards works through the script. A capture placed in the script records the screen at
 * that point, so it shows what was drawn before the next key was read.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>

#include "support/screen_fixture.h"
#include "toolkit/keys.h"

namespace {

using namespace toolkit;

struct SequenceCase {
  const char* what;
  std::string sequence;
  std::uint32_t code;
};

TEST(KeySequences, DecodeToPcKeys) {
  const SequenceCase cases[] = {
      {"xterm F1", "\033OP", keys::F1},
      {"rxvt F1", "\033[11~", keys::F1},
      {"console F1", "\033[[A", keys::F1},
      {"console F5", "\033[[E", keys::F5},
      {"F4", "\033OS", keys::F4},
      {"F5", "\033[15~", keys::F5},
      {"F6", "\033[17~", keys::F6},
      {"F9", "\033[20~", keys::F9},
      {"F10", "\033[21~", keys::F10},
      {"xterm Shift-F7", "\033[18;2~", keys::ShiftF7},
      {"rxvt Shift-F7", "\033[31~", keys::ShiftF7},
      {"xterm Shift-F9", "\033[20;2~", keys::ShiftF9},
      {"rxvt Shift-F9", "\033[33~", keys::ShiftF9},
      {"xterm Alt-F1", "\033[1;3P", keys::AltF1},
      {"xterm Alt-F2", "\033[1;3Q", keys::AltF2},
      {"xterm Alt-F4", "\033[1;3S", keys::AltF4},
      {"rxvt Alt-F1", "\033\033[11~", keys::AltF1},
      {"Alt-x", "\033x", keys::AltX},
      {"Alt-X", "\033X", keys::AltX},
      {"Alt-s", "\033s", keys::AltS},
      {"Ins", "\033[2~", keys::Ins},
      {"Del", "\033[3~", keys::Del},
      {"Home", "\033[1~", keys::Home},
      {"xterm Home", "\033[H", keys::Home},
      {"application Home", "\033OH", keys::Home},
      {"rxvt Home", "\033[7~", keys::Home},
      {"End", "\033[4~", keys::End},
      {"xterm End", "\033[F", keys::End},
      {"rxvt End", "\033[8~", keys::End},
      {"PgUp", "\033[5~", keys::PgUp},
      {"PgDn", "\033[6~", keys::PgDn},
      {"Up", "\033[A", keys::Up},
      {"application Down", "\033OB", keys::Down},
      {"Left", "\033[D", keys::Left},
      {"application Right", "\033OC", keys::Right},
      {"Shift-Tab", "\033[Z", keys::ShiftTab},
      {"Ctrl-Enter", "\033[27;5;13~", keys::CtrlEnter},
      {"keypad Enter", "\033OM", keys::KeypadEnter},
      {"keypad star", "\033Oj", '*'},
  };
  for (const auto& c : cases) {
    const auto key = decodeKeySequence(c.sequence);
    // Must stop here on failure, as the next line dereferences the optional.
    ASSERT_TRUE(key.has_value()) << c.what;
    EXPECT_EQ(keyCode(*key), c.code) << c.what;
  }
  EXPECT_FALSE(decodeKeySequence("\033[99~").has_value());
}

TEST(KeySequences, TableHasNoDuplicateSequences) {
  std::set<std::string_view> seen;
  // insert() reports false for a sequence already seen. The message drops the first byte, the ESC,
  // so that it prints as plain text.
  for (const auto& e : keySequenceTable()) EXPECT_TRUE(seen.insert(e.sequence).second) << e.sequence.substr(1);
}

TEST(KeyScanCodes, UsLayoutScansAreSynthesised) {
  // '8' and '*' share scan 9 because Shift-8 types the star on a US keyboard; the keypad's own
  // star has scan 55. A character without a key there, such as 0xE4, gets scan 0.
  EXPECT_EQ(keyScan(keyForChar('8')), 9);
  EXPECT_EQ(keyScan(keyForChar('*')), 9);
  EXPECT_EQ(keyCode(keyForChar('*')), '*');
  EXPECT_EQ(keyScan(keypadKey('*')), 55);
  EXPECT_EQ(keyScan(keyForChar('a')), 30);
  EXPECT_EQ(keyScan(keyForChar('A')), 30);
  EXPECT_EQ(keyScan(keyForChar(13)), 0x1C);
  EXPECT_EQ(keyScan(keyForChar(27)), 1);
  EXPECT_EQ(keyScan(keyForChar(0xE4)), 0);
  EXPECT_EQ(altKey('x'), keys::AltX);
  EXPECT_EQ(altKey('I'), keys::AltI);
  EXPECT_EQ(keyScan(*decodeKeySequence("\033[21~")), 0x44);
}

class KeyQueue : public testsupport::ScreenTest {};

TEST_F(KeyQueue, QueuedKeysComeBeforeTheTerminals) {
  // Scripted first but read last: both MPUTKEY entries come out before it, in the order they were
  // put.
  term.key('b');
  MPUTKEY('a');
  MPUTKEY(keys::F1);
  std::uint32_t seen = 0;
  EXPECT_EQ(MGETKEYF(&seen), 'a');
  EXPECT_EQ(seen, 'a');
  EXPECT_EQ(MGETKEYF(), keys::F1);
  EXPECT_EQ(MGETKEYF(), 'b');
  // With queue and script both empty, the wait ends in an exception instead of blocking the test.
  EXPECT_THROW(MGETKEYF(), ScriptExhausted);
}

TEST_F(KeyQueue, WaitingForAKeyFlushesTheScreen) {
  const Win w = WDEFINE(0, 0, 4, 0, 0, 0, "", "");
  WPUTS(w, "hello");
  WACTIVE(w);
  // The capture stands before the key, so it can hold "hello" only if the wait itself flushed the
  // window.
  term.capture().key('x');
  MGETKEYF();
  ASSERT_EQ(term.captures().size(), 1u);
  EXPECT_EQ(term.captures()[0].substr(0, 5), "hello");
}

// Keys typed ahead are read without showing the screen; what was put off is drawn by the hooks
// right before it is shown, so the screen shown has it.
TEST_F(KeyQueue, HooksDrawBeforeTheScreenIsShown) {
  const Win w = WDEFINE(0, 0, 9, 0, 0, 0, "", "");
  WACTIVE(w);
  int calls = 0;
  const BeforeShowScope scope([&] {
    ++calls;
    WPRINTS(w, 0, 0, "shown " + std::to_string(calls));
  });
  // 'a' and 'b' count as typed ahead and leave the hook uncalled; the capture before 'c' forces a
  // real wait, which runs it once.
  term.typeahead(true).keys({'a', 'b'}).capture().key('c');
  EXPECT_EQ(keyCode(MGETKEYF()), 'a');
  EXPECT_EQ(keyCode(MGETKEYF()), 'b');
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(keyCode(MGETKEYF()), 'c');
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(term.captures().at(0).substr(0, 7), "shown 1");
  (void)MPOLLKEY();
  // Polling with no key pending shows the screen too, hence the second call.
  EXPECT_EQ(calls, 2);
}

volatile std::sig_atomic_t interrupted = 0;

TEST_F(KeyQueue, CtrlCRaisesSigint) {
  // Without this handler SIGINT's default action would end the test process.
  auto* old = std::signal(SIGINT, [](int) { interrupted = 1; });
  term.key(keyForChar(3));
  MGETKEYF();
  std::signal(SIGINT, old);
  EXPECT_EQ(interrupted, 1);
}

// Keys the screen acts on itself, for every key loop (and input that is no key): none of them
// reaches the caller.
TEST_F(KeyQueue, ResizeCtrlLAndCtrlZAreHandledWhileWaiting) {
  const Win w = WDEFINE(10, 5, 14, 5, 0, 0, "", "");  // not at an edge: it keeps its place from the centre
  WPUTS(w, "hello");
  WACTIVE(w);
  int repaints = 0;
  const RepaintScope scope([&repaints] { ++repaints; });
  // Only 'x' may come back: NoKey is skipped, 0x0C (Ctrl-L) redraws, 0x1A (Ctrl-Z) suspends, and
  // the resize is applied before the capture.
  term.key(keys::NoKey).key(keyForChar(0x0C)).key(keyForChar(0x1A)).resize(100, 35).capture().key('x');
  EXPECT_EQ(keyCode(MGETKEYF()), 'x');
  EXPECT_EQ(term.redraws(), 1);
  EXPECT_EQ(term.suspends(), 1);
  EXPECT_EQ(term.stops(), 1);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(WSCRMAXX(), 100);
  const std::string& shot = term.captures().at(0);
  size_t start = 0;
  // Each half is an integer division: 17 - 12 moves row 5 to row 10, so ten newlines are skipped.
  // Likewise 50 - 40 moves column 10 to 20.
  for (int r = 0; r < 10; ++r) start = shot.find('\n', start) + 1;  // 5 + (35 / 2 - 25 / 2)
  EXPECT_EQ(shot.substr(start + 20, 5), "hello") << shot;              // 10 + (100 / 2 - 80 / 2)
}

}  // namespace
