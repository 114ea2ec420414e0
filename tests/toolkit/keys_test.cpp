#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

struct TerminfoKey {
  const char* terminals;
  const char* cap;
  const char* sequence;
};

constexpr TerminfoKey kTerminfoKeys[] = {
#include "toolkit/terminfo_keys.inc"
};

// The capabilities whose key every terminal means alike.
std::optional<std::uint32_t> capKey(std::string_view cap) {
  static const std::pair<std::string_view, std::uint32_t> caps[] = {
      {"kf1", keys::F1},     {"kf2", keys::F2},       {"kf3", keys::F3},          {"kf4", keys::F4},
      {"kf5", keys::F5},     {"kf6", keys::F6},       {"kf7", keys::F7},          {"kf8", keys::F8},
      {"kf9", keys::F9},     {"kf10", keys::F10},     {"kf11", keys::F11},        {"kf12", keys::F12},
      {"kcuu1", keys::Up},   {"kcud1", keys::Down},   {"kcub1", keys::Left},      {"kcuf1", keys::Right},
      {"khome", keys::Home}, {"kend", keys::End},     {"kpp", keys::PgUp},        {"knp", keys::PgDn},
      {"kich1", keys::Ins},  {"kdch1", keys::Del},    {"kcbt", keys::ShiftTab},   {"kent", keys::KeypadEnter},
      {"kLFT5", keys::CtrlLeft}, {"kRIT5", keys::CtrlRight}, {"kbs", keys::Backspace}, {"kpZRO", '0'},
      {"kpDOT", '.'},        {"kpADD", '+'},          {"kpSUB", '-'},             {"kpMUL", '*'}};
  for (const auto& [name, key] : caps)
    if (name == cap) return key;
  return std::nullopt;
}

std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += c == 27    ? std::string("ESC")
           : c < 0x20 ? "^" + std::string(1, char(c + 64))
                      : std::string(1, char(c));
  return out;
}

// Every key string of those terminals is one key or nothing, never an Esc and never a tail of
// typed characters: a letter typed right behind it comes out as itself, alone.
TEST(KeyDecoding, EveryTerminfoKeyIsAKeyOrNothing) {
  for (const auto& t : kTerminfoKeys) {
    if (std::string_view(t.cap) == "kmous") continue;  // the start of a mouse report, not a key
    const std::string seq = t.sequence;
    const std::string what = std::string(t.terminals) + " " + t.cap + " " + shown(seq);
    const auto got = decodeKeys(seq + "x");
    ASSERT_FALSE(got.empty()) << what;
    EXPECT_EQ(keyCode(got.back()), 'x') << what;
    EXPECT_LE(got.size(), 2u) << what;
    if (got.size() == 2) {
      EXPECT_NE(keyCode(got[0]), keys::Esc) << what;
      if (const auto want = capKey(t.cap)) {
        EXPECT_EQ(keyCode(got[0]), *want) << what;
      }
    } else {
      EXPECT_FALSE(capKey(t.cap).has_value()) << what << " gave nothing";
    }
  }
}

// Sequences seen from terminals beside their terminfo entries: what each gives, in a row of
// keys (0: nothing), with a letter behind to show that no tail is typed.
TEST(KeyDecoding, SequencesOutsideTheTableGiveNothing) {
  const SequenceCase cases[] = {
      {"keypad 5, NumLock off", "\033[E", keys::KeypadCenter},
      {"keypad 5, application", "\033OE", keys::KeypadCenter},
      {"tmux KP0", "\033Op", '0'},
      {"tmux KP5", "\033Ou", '5'},
      {"tmux KP.", "\033On", '.'},
      {"rxvt Shift-F3", "\033[25~", keys::ShiftF3},
      {"rxvt Shift-F8", "\033[32~", keys::ShiftF8},
      {"rxvt Shift-F10", "\033[34~", keys::ShiftF10},
      {"rxvt Shift-Ins", "\033[2$", 0},
      {"SS3 x", "\033Ox", '8'},
      {"focus in", "\033[I", 0},
      {"focus out", "\033[O", 0},
      {"SGR mouse, reporting off", "\033[<0;12;5M", 0},
      {"X10 mouse, reporting off", "\033[M !!", 0},
      {"unknown private CSI", "\033[?1;2c", 0},
      {"CSI with intermediate", "\033[1 q", 0},
      {"CSI with a parameter behind its intermediate", "\033[1 2q", 0},
      {"Alt-Enter", "\033\r", 0},
      {"Alt-1", "\0331", 0},
      {"Alt-Backspace", "\033\177", keys::AltBackspace},
      {"Alt-Ctrl-H", "\033\010", keys::AltBackspace},
      {"Alt-x", "\033x", keys::AltX},
      {"Alt-Up, rxvt", "\033\033[A", 0},
      {"Alt-F1, rxvt", "\033\033[11~", keys::AltF1},
      {"Alt-e acute", "\033\303\251", 0},
  };
  for (const auto& c : cases) {
    const auto got = decodeKeys(c.sequence + "x");
    std::vector<std::uint32_t> want;
    if (c.code) want.push_back(c.code);
    want.push_back('x');
    std::vector<std::uint32_t> codes;
    for (auto k : got) codes.push_back(keyCode(k));
    EXPECT_EQ(codes, want) << c.what;
  }
}

// What a sequence cut short or broken into gives: Esc only for ESC alone, and the byte that
// broke a sequence is read as the next key.
TEST(KeyDecoding, LoneEscAndBrokenSequences) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"Esc alone", "\033", {keys::Esc}},
      {"Esc Esc", "\033\033", {keys::Esc, keys::Esc}},
      {"Esc Esc x", "\033\033x", {keys::Esc, keys::AltX}},
      {"Alt-[ (a CSI cut short)", "\033[", {}},
      {"Alt-O (an SS3 cut short)", "\033O", {}},
      {"CSI broken by Esc", "\033[1;\033", {keys::Esc}},
      {"CSI broken by a control", "\033[12\r", {keys::Enter}},
      {"long parameters", "\033[" + std::string(200, '1') + "~q", {'q'}},
      {"console F1", "\033[[A", {keys::F1}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> codes;
    for (auto k : decodeKeys(c.bytes)) codes.push_back(keyCode(k));
    EXPECT_EQ(codes, c.want) << c.what;
  }
}

// A byte that does not decode in the terminal's encoding is dropped (and marked, for a beep);
// what follows is read as ever.
TEST(KeyDecoding, UndecodableBytesAreDroppedAndReadingGoesOn) {
  KeyDecoderSetup latin1;
  latin1.utf8 = false;
  latin1.upper[0xE9 - 0x80] = U'é';
  KeyDecoderSetup plain;  // the C locale: no character above 0x7F
  plain.utf8 = false;
  struct Case {
    const char* what;
    KeyDecoderSetup setup;
    std::string bytes;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"UTF-8 e acute", {}, "\303\251\033", {U'é', keys::Esc}},
      {"UTF-8 lone 0x80", {}, "\200\033", {keys::Esc}},
      {"UTF-8 lead byte then Esc", {}, "\303\033", {keys::Esc}},
      {"UTF-8 Latin-1 e acute then text", {}, "\351ab", {'a', 'b'}},
      {"UTF-8 0xFF", {}, "\377\r", {keys::Enter}},
      {"UTF-8 surrogate", {}, "\355\240\200q", {'q'}},
      {"UTF-8 overlong", {}, "\340\200\200q", {'q'}},
      {"C locale UTF-8 e acute", plain, "\303\251\033[21~", {keys::F10}},
      {"Latin-1 locale", latin1, "\351\033", {U'é', keys::Esc}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> codes;
    for (auto k : decodeKeys(c.bytes, c.setup)) codes.push_back(keyCode(k));
    EXPECT_EQ(codes, c.want) << c.what;
  }
  // The mark that makes the backend beep.
  KeyDecoder decoder(plain);
  std::string bytes = "\351";
  size_t at = 0;
  const auto r = decoder.read([&](int) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; });
  EXPECT_FALSE(r.key.has_value());
  EXPECT_TRUE(r.undecodable);
}

TEST(KeyDecoding, MouseReportsWhileReportingIsOn) {
  KeyDecoder decoder;
  decoder.setMouse(true);
  std::string bytes;
  size_t at = 0;
  const KeyDecoder::ByteSource source = [&](int) {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1;
  };
  auto feed = [&](std::string b) {
    bytes = std::move(b);
    at = 0;
    std::vector<MouseEvent> events;
    while (at < bytes.size() || decoder.hasPending())
      if (const auto r = decoder.read(source); r.key && keyCode(*r.key) == keys::Mouse)
        events.push_back(lastMouseEvent());
    return events;
  };
  using Kind = MouseEvent::Kind;
  auto one = feed("\033[<64;3;4M");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, Kind::WheelUp);
  EXPECT_EQ(one[0].column, 2);
  EXPECT_EQ(one[0].row, 3);
  auto clicks = feed("\033[<0;10;5M\033[<0;10;5m\033[<0;10;5M\033[<0;10;5m");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].kind, Kind::Click);
  EXPECT_EQ(clicks[1].kind, Kind::DoubleClick);
  auto x10 = feed("\033[M !%\033[M#!%\033[Ma!%");  // press, release at (0,4), wheel down
  ASSERT_EQ(x10.size(), 2u);
  EXPECT_EQ(x10[0].kind, Kind::Click);
  EXPECT_EQ(x10[0].row, 4);
  EXPECT_EQ(x10[1].kind, Kind::WheelDown);
  EXPECT_TRUE(feed("\033[<2;1;1M\033[<2;1;1m\033[<32;1;1M").empty());  // right button, a move
}

// The seeds of the decoder's fuzz target, whole, cut at every length and with single bytes
// spoiled: reading always ends, and never gives more keys than there were bytes.
TEST(KeyDecoding, FuzzSeedsCutAndSpoiledNeverHang) {
  const std::filesystem::path seeds = std::filesystem::path(CORVINA_SOURCE_DIR) / "fuzz/corpus/keys";
  ASSERT_TRUE(std::filesystem::is_directory(seeds));
  KeyDecoderSetup single;
  single.utf8 = false;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& setup : {KeyDecoderSetup{}, single}) {
      for (size_t n = 0; n <= bytes.size(); ++n)
        EXPECT_LE(decodeKeys(bytes.substr(0, n), setup).size(), n) << entry.path().filename();
      for (size_t i = 0; i < bytes.size(); ++i)
        for (char c : {'\033', '[', ';', '\xc3', '\0'}) {
          std::string spoiled = bytes;
          spoiled[i] = c;
          EXPECT_LE(decodeKeys(spoiled, setup).size(), spoiled.size()) << entry.path().filename() << " at " << i;
        }
    }
  }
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
