#include "toolkit/charset.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <stdlib.h>

#include <array>

namespace toolkit {
namespace {

class CharsetTest : public ::testing::Test {
 protected:
  void TearDown() override { setDefaultCharset(kCharsetCp437); }
};

TEST_F(CharsetTest, KnownBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"CP866", "\x80", "\xD0\x90"},       // А
      {"CP866", "\xEF", "\xD1\x8F"},       // я
      {"CP437", "\xC4", "\xE2\x94\x80"},   // ─
      {"CP437", "\x81", "\xC3\xBC"},       // ü
      {"KOI8-R", "\xC1", "\xD0\xB0"},      // а
      {"CP1251", "\xC0", "\xD0\x90"},      // А
      {"CP1251", "\x98", "\xEF\xBF\xBD"},  // undefined
      {"CP1252", "\x80", "\xE2\x82\xAC"},  // €
      {"CP1252", "\x81", "\xEF\xBF\xBD"},  // undefined
      {"CP850", "\xD5", "\xC4\xB1"},       // ı
      {"LATIN-1", "\xE9", "\xC3\xA9"},     // é
      {"ISO-8859-5", "\xB0", "\xD0\x90"},  // А
      {"ASCII", "a\x80", "a\xEF\xBF\xBD"},
      {"CP437", std::string("\x01\x1B\x00z", 4), std::string("\x01\x1B\x00z", 4)},
      // The tables built from iconv, against the published mappings.
      {"CP852", "\xA5\x9F", "ąč"},
      {"CP862", "\x80\x9A", "את"},
      {"CP865", "\x9B\x9D", "øØ"},
      {"CP1250", "\x8A\xB9", "Šą"},
      {"CP1250", "\x81", "\xEF\xBF\xBD"},  // undefined
      {"LATIN-2", "\xB1\xA9", "ąŠ"},
      {"ISO-8859-2", "\xB1", "ą"},
      {"LATIN-9", "\xA4\xBD", "€œ"},
      {"KOI8-U", "\xA4\xBD\xAD\xC1", "єҐґа"},
      {"CP848", "\xF2\xF4\xF6\xF8\x80", "ҐЄІЇА"},
      {"MAC", "\x80\x8E", "Äé"},
  };
  for (const Case& c : cases) {
    const CharsetId id = charsetByName(c.name);
    ASSERT_NE(id, kDefaultCharset) << c.name;
    EXPECT_EQ(decodeToUtf8(c.bytes, id), c.utf8) << c.name << " " << testing::PrintToString(c.bytes);
  }
}

TEST_F(CharsetTest, TolerantUtf8) {
  const CharsetId utf8 = charsetByName("UTF-8");
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xD0\x90z", "\xD0\x90z"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80z", bad + "z"},                         // stray continuation
      {"\xC0\xAF", bad + bad},                      // overlong
      {"\xE0\x80\x80", bad + bad + bad},            // overlong three-byte form
      {"\xED\xA0\x80", bad + bad + bad},            // surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
      {"\xE2\x94", bad},                            // cut short at the end
      {"\xE2\x94z", bad + "z"},                     // cut short before ASCII
      {"\xFF", bad},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeToUtf8(c.in, utf8), c.out) << testing::PrintToString(c.in);
}

// ASCII is copied in runs of up to eight bytes at a time: a non-ASCII byte (or a cut UTF-8
// sequence) at every position of a run, and runs longer than a word, must decode as alone.
TEST_F(CharsetTest, AsciiRunsEndAtEveryPosition) {
  const std::string ascii = "The quick brown fox, 0123456789";
  struct Case {
    CharsetId id;
    std::string special, decoded;
  } cases[] = {
      {kCharsetCp866, "\x80", "\xD0\x90"},
      {kCharsetAscii, "\xFF", "\xEF\xBF\xBD"},
      {kCharsetUtf8, "\xD0\x90", "\xD0\x90"},
      {kCharsetUtf8, "\xE2\x94", "\xEF\xBF\xBD"},  // cut short before ASCII
  };
  for (const Case& c : cases)
    for (size_t at = 0; at <= 17; ++at) {
      const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
      EXPECT_EQ(decodeToUtf8(head + c.special + tail + c.special, c.id), head + c.decoded + tail + c.decoded)
          << "charset " << c.id << " at " << at;
      std::string appended = "kept ";
      appendDecoded(appended, head, c.id);
      EXPECT_EQ(appended, "kept " + head);
    }
}

// The printable-ASCII scan and copy look at four or eight bytes at once, overlapping at the end:
// every length up to past two words, each with a byte that stops them (the ends of the printable
// range and beyond) at every position, must give what a byte-by-byte look gives.
TEST_F(CharsetTest, PrintableAsciiStopsAtEveryPosition) {
  const std::string printable = " !09AZaz~The quick brown fox, 0123456789";
  for (size_t length = 0; length <= 24; ++length) {
    const std::string clean = printable.substr(0, length);
    char out[32];
    ASSERT_TRUE(copyPrintableAscii(out, clean)) << length;
    EXPECT_EQ(std::string(out, length), clean);
    EXPECT_EQ(printableAsciiRun(clean), length);
    for (size_t at = 0; at < length; ++at)
      for (const char stop : {'\x00', '\x1F', '\x7F', '\x80', '\xC2', '\xFF', '\t'}) {
        std::string bytes = clean;
        bytes[at] = stop;
        EXPECT_FALSE(copyPrintableAscii(out, bytes)) << length << " at " << at << " " << int(stop);
        EXPECT_EQ(printableAsciiRun(bytes), at) << length << " at " << at << " " << int(stop);
      }
  }
}
TEST_F(CharsetTest, KludgeNames) {
  struct Case {
    const char* chrs;
    const char* codepage;
    CharsetId id;
  } cases[] = {
      {"CP866 2", "", kCharsetCp866},    {"cp866", "", kCharsetCp866},      {"IBMPC 2", "", kCharsetCp437},
      {"IBMPC 2", "866", kCharsetCp866}, {"IBMPC 2", "850", kCharsetCp850}, {"IBMPC 2", "999", kCharsetCp437},
      {"LATIN-1 2", "", kCharsetLatin1}, {"UTF-8 4", "", kCharsetUtf8},     {"FIDO7 2", "", kCharsetCp866},
      {"+7_FIDO 2", "", kCharsetCp866},  {"KOI8-R 2", "", kCharsetKoi8r},   {"MAC 2", "", kCharsetMac},
      {"LATIN-2 2", "", kCharsetLatin2}, {"LATIN-9 2", "", kCharsetLatin9}, {"KOI8-U 2", "", kCharsetKoi8u},
      {"CP848 2", "", kCharsetCp848},    {"IBMPC 2", "852", kCharsetCp852}, {"", "866", kCharsetCp866},
      {"", "", kDefaultCharset},         {"", "12345", kDefaultCharset},
  };
  for (const Case& c : cases)
    EXPECT_EQ(charsetFromKludge(c.chrs, c.codepage), c.id) << c.chrs << "/" << c.codepage;
}

// The code point's UTF-8.
std::string utf8Of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every table, our own and those iconv gives, against Python's codecs for all 128 upper bytes;
// the reference was generated once into the file beside this one (MAC follows Apple's current
// table there: 0xC6 U+2206, 0xF0 U+F8FF).
TEST_F(CharsetTest, EveryTableAgreesWithTheReference) {
  struct Row {
    const char* name;
    std::array<char16_t, 128> upper;
  };
  static const Row rows[] = {
#include "charset_reference.inc"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CharsetId id = charsetFromKludge(std::string(row.name) + " 2");
    ASSERT_EQ(unknownCharsetName(id), "");
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string got = decodeToUtf8(std::string(1, static_cast<char>(b)), id);
      EXPECT_EQ(got, utf8Of(row.upper[static_cast<size_t>(b - 0x80)])) << "byte " << std::hex << b;
    }
  }
}

// Names no table here has come from iconv, for CHRS and CODEPAGE alike; the screen, the listing
// and the editor all go through these ids.
TEST_F(CharsetTest, NamesOnlyIconvKnowsAreDecodedAndEncoded) {
  struct Case {
    const char* chrs;
    const char* codepage;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"CP855 2", "", "\x80", "ђ"},
      {"", "855", "\x80", "ђ"},                  // CODEPAGE alone
      {"IBMPC 2", "857", "\x8D", "ı"},           // IBMPC with its code page
      {"cp1125 2", "", "\xF2", "Ґ"},             // any case
      {"LATIN-5 2", "", "\xFD", "ı"},            // the FTS-5003 name, iconv's LATIN5
      {"ISO-8859-7 2", "", "\xE1", "α"},         //
      {"CP10000 2", "", "\xC6\xF0", "∆\uF8FF"},  // MAC's number
      {"EUC-KR 2", "", "\xB0\xA1 a", "가 a"},    // more than one byte a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chrs) + "/" + c.codepage);
    const CharsetId id = charsetFromKludge(c.chrs, c.codepage);
    EXPECT_EQ(unknownCharsetName(id), "");
    EXPECT_EQ(decodeToUtf8(c.bytes, id), c.utf8);
    // What the editor writes back.
    const Encoded back = encodeFromUtf8(c.utf8, id);
    if (singleByteTable(id) != nullptr) {
      EXPECT_TRUE(back.whole);
      EXPECT_EQ(back.bytes, c.bytes);
    }
  }
  // Two charsets iconv decodes as they come, one after the other on one thread: each its own.
  const CharsetId korean = charsetByName("EUC-KR");
  EXPECT_EQ(decodeToUtf8("\x82\xA0", kCharsetCp932), "あ");
  EXPECT_EQ(decodeToUtf8("\xB0\xA1", korean), "가");
  EXPECT_EQ(decodeToUtf8("\x82\xA0", kCharsetCp932), "あ");
  EXPECT_EQ(charsetFromKludge("cp855"), charsetByName("CP855"));  // one id a name
  EXPECT_EQ(charsetName(charsetByName("latin-5")), "LATIN-5");
  // Not ASCII below 0x80 (the kludges could not be read), a suffix of iconv's, no such charset:
  // unknown, with the note.
  for (const char* name : {"UTF-16", "IBM037", "CP855//TRANSLIT", "X-KLINGON"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(charsetByName(name), kDefaultCharset);
    EXPECT_EQ(unknownCharsetName(charsetFromKludge(name)), name);
  }
  // The default may be one of them too.
  ::setenv("CORVINA_CHARSET", "CP869", 1);
  EXPECT_EQ(initDefaultCharset(), "");
  EXPECT_EQ(decodeToUtf8("\xD6", kDefaultCharset), "α");
  ::unsetenv("CORVINA_CHARSET");
}
// An unknown name decodes as the default (whatever it is when decoding) and keeps its name, so the
// viewer can say which one it did not know; known ids have no such name.
TEST_F(CharsetTest, UnknownNamesDecodeAsTheDefaultAndKeepTheirName) {
  forgetUnknownCharsetNames();  // the tests that change bytes of packets make up many names
  const CharsetId id = charsetFromKludge("X-KLINGON 2");
  EXPECT_NE(id, kDefaultCharset);
  EXPECT_EQ(charsetFromKludge("x-klingon 1"), id);
  EXPECT_EQ(unknownCharsetName(id), "X-KLINGON");
  EXPECT_EQ(unknownCharsetName(kCharsetCp866), "");
  EXPECT_EQ(unknownCharsetName(kDefaultCharset), "");
  EXPECT_EQ(decodeToUtf8("\x81", id), "ü");
  setDefaultCharset(kCharsetCp866);
  EXPECT_EQ(decodeToUtf8("\x81", id), "Б");
}

// A name longer than the 32 bytes kept is found again as kept, so it keeps one id, and the ids
// left still give later names their own.
TEST_F(CharsetTest, LongUnknownNameKeepsOneId) {
  const std::string name(40, 'Q');
  const CharsetId id = charsetFromKludge(name + " 2");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(charsetFromKludge(name + " 2"), id);
  EXPECT_EQ(unknownCharsetName(id), name.substr(0, 32));
  const CharsetId later = charsetFromKludge("X-LATER-LONG-NAME 2");
  EXPECT_NE(later, id);
  EXPECT_EQ(unknownCharsetName(later), "X-LATER-LONG-NAME");
}

// iconv's output split at every boundary (a full buffer is no bad byte) gives the text decoded in
// one piece: kanji of two bytes, a halfwidth katakana of one, a byte no character starts with, and a
// lead byte cut short at the end.
TEST_F(CharsetTest, IconvDecodingSplitAnywhereGivesTheSameText) {
  const std::string bytes = "ab\x93\xFA\x96\x7B\xB1 x\xA0y\x93\xFA" + std::string(20, 'z') + "\x93";
  const std::string expected = "ab日本ｱ x\uFFFDy日" + std::string(20, 'z') + "\uFFFD";
  EXPECT_EQ(decodeToUtf8(bytes, kCharsetCp932), expected);
  for (size_t piece = 1; piece <= expected.size() + 1; ++piece) {
    std::string out = "kept";
    detail::appendFromIconvInPieces(out, bytes, "CP932", piece);
    EXPECT_EQ(out, "kept" + expected) << "pieces of " << piece;
  }
}

// Each thread decodes with a conversion of its own, closed when the thread ends (the sanitizer
// build's leak check sees one left open).
TEST_F(CharsetTest, IconvDecodingOnThreads) {
  std::vector<std::string> out(4);
  std::vector<std::thread> threads;
  for (std::string& o : out)
    threads.emplace_back([&o] {
      for (int i = 0; i < 100; ++i) o = decodeToUtf8("\x93\xFA\x96\x7B", kCharsetCp932);
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& o : out) EXPECT_EQ(o, "日本");
}

// Runs of upper-half bytes of every length, sixteen at a time and byte by byte, with ASCII around
// them at every offset, decode as each byte alone does, in every single-byte charset.
TEST_F(CharsetTest, UpperHalfRunsDecodeAsTheirBytesOneByOne) {
  for (const CharsetId id : {kCharsetCp437, kCharsetCp866, kCharsetCp1251, kCharsetKoi8r, kCharsetLatin1,
                             kCharsetAscii, kCharsetCp852, kCharsetMac}) {
    for (size_t length = 0; length <= 40; ++length)
      for (size_t lead = 0; lead <= 3; ++lead) {
        std::string bytes(lead, 'a'), expected(lead, 'a');
        for (size_t k = 0; k < length; ++k) bytes += static_cast<char>(0x80 + (k * 37 + length) % 128);
        bytes += "z\x81";
        for (size_t k = lead; k < bytes.size(); ++k) expected += decodeToUtf8(bytes.substr(k, 1), id);
        EXPECT_EQ(decodeToUtf8(bytes, id), expected) << charsetName(id) << " " << length << "+" << lead;
      }
  }
}

TEST_F(CharsetTest, DefaultFollowsEnvironment) {
  EXPECT_EQ(charsetName(kDefaultCharset), "CP437");
  ::setenv("CORVINA_CHARSET", "koi8-r", 1);
  EXPECT_EQ(initDefaultCharset(), "");
  EXPECT_EQ(defaultCharset(), kCharsetKoi8r);
  EXPECT_EQ(decodeToUtf8("\xC1", kDefaultCharset), "\xD0\xB0");
  ::setenv("CORVINA_CHARSET", "no-such-set", 1);
  EXPECT_EQ(initDefaultCharset(), "no-such-set");  // for the warning
  EXPECT_EQ(defaultCharset(), kCharsetCp437);
  ::unsetenv("CORVINA_CHARSET");
  EXPECT_EQ(initDefaultCharset(), "");
  EXPECT_EQ(charsetName(kDefaultCharset), "CP437");
}

}  // namespace
}  // namespace toolkit
