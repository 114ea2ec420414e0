#include "toolkit/strings.h"

#include <gtest/gtest.h>

#include <climits>

#include "toolkit/textmatch.h"

namespace toolkit {
namespace {

// The edge cases are the root, which keeps its only slash on delete, and the empty string, which
// does not turn into "/" on add.
TEST(StringsTest, Slashes) {
  struct Case {
    const char* in;
    const char* added;
    const char* deleted;
  } cases[] = {
      {"/tmp", "/tmp/", "/tmp"}, {"/tmp/", "/tmp/", "/tmp"}, {"/", "/", "/"}, {"", "", ""}, {"a", "a/", "a"},
  };
  for (const Case& c : cases) {
    std::string a = c.in, d = c.in;
    STRADDSLASH(a);
    STRDELSLASH(d);
    EXPECT_EQ(a, c.added) << c.in;
    EXPECT_EQ(d, c.deleted) << c.in;
  }
}

// Just one line ending goes, with \r\n counting as one: "ab\n\n" keeps its first newline.
TEST(StringsTest, DelCr) {
  for (auto [in, out] : {std::pair{"ab\r\n", "ab"},
                         {"ab\n", "ab"},
                         {"ab\r", "ab"},
                         {"ab", "ab"},
                         {"\r\n", ""},
                         {"ab\n\n", "ab\n"}}) {
    std::string s = in;
    STRDELCR(s);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(StringsTest, WordsAndSkips) {
  std::string word;
  // The returned rest still starts with the separating blank, and the next call skips it, so calls
  // can be chained until the rest is empty.
  std::string_view rest = STRGETWORD("  3:100/200 3:300/400", word);
  EXPECT_EQ(word, "3:100/200");
  EXPECT_EQ(rest, " 3:300/400");
  rest = STRGETWORD(rest, word);
  EXPECT_EQ(word, "3:300/400");
  EXPECT_EQ(rest, "");
  rest = STRGETWORD("abcdefgh tail", word, 3);
  EXPECT_EQ(word, "abc");  // cut to the word buffer, the rest still behind the whole word
  EXPECT_EQ(rest, " tail");

  EXPECT_EQ(STRSKIPSPACE(" \t x y"), "x y");
  EXPECT_EQ(STRSKIPSPACE("   "), "");
  EXPECT_EQ(STRSKIPNONNUM("abc (3:1/2)"), "3:1/2)");
  EXPECT_EQ(STRSKIPNONNUM("none"), "");
  EXPECT_EQ(STRSKIPCHAR("word rest"), " rest");
  EXPECT_EQ(STRSKIPCHAR("word"), "");
  // The skip stops at the first blank, so a text that starts with one comes back whole.
  EXPECT_EQ(STRSKIPCHAR(" lead"), " lead");
  EXPECT_EQ(STRNUM2STR(42), "         42");
  EXPECT_EQ(STRNUM2STR(-7).size(), 11u);
}

// Parsing stops at the first character that is not a digit, gives 0 when there are no digits, and
// clamps to the limits of long on overflow.
TEST(StringsTest, ParseLong) {
  struct Case {
    const char* in;
    long out;
  } cases[] = {{"42", 42},
               {"  -17x", -17},
               {"+5", 5},
               {"", 0},
               {"abc", 0},
               {"-", 0},
               {"3 4", 3},
               {"99999999999999999999999", LONG_MAX},
               {"-99999999999999999999999", LONG_MIN}};
  for (const Case& c : cases) EXPECT_EQ(parseLong(c.in), c.out) << c.in;
}

TEST(StringsTest, DisplayNameShowsWhatCannotBeDrawnAsQuestionMarks) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"plain.pkt", "plain.pkt"},
      {"two\nlines", "two?lines"},
      {"esc\x1b[2J", "esc?[2J"},
      {"del\x7f", "del?"},
      {"\xff\xfe.msg", "??.msg"},              // not UTF-8
      {"\xc2\x9b.msg", "?.msg"},                // U+009B, a C1 control (CSI)
      {"\xe2\x82", "??"},                       // a sequence cut short
      {"\xc3\xa4rger \xe2\x80\xa6", "\xc3\xa4rger \xe2\x80\xa6"},  // printable UTF-8 stays
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit::displayName(c.name), c.shown) << c.name;
}

TEST(StringsTest, CaseHelpers) {
  EXPECT_EQ(compareNoCase("abc", "ABC"), 0);
  EXPECT_LT(compareNoCase("abc", "abd"), 0);
  EXPECT_LT(compareNoCase("ab", "abc"), 0);
  // E0 is 224 unsigned and sorts after 'a' (97); as a signed char it would be -32 and sort before.
  EXPECT_GT(compareNoCase("\xE0", "a"), 0);  // bytes compare unsigned
  EXPECT_TRUE(equalNoCase("FidoNet", "fidonet"));
  EXPECT_FALSE(equalNoCase("fido", "fidonet"));
  EXPECT_EQ(toLowerAscii("AbC\xC0"), "abc\xC0");
}

TEST(StringsTest, Columns) {
  const std::string text = "\xD0\x90\xD0\x91z";  // "АБz": three code points, five bytes
  EXPECT_EQ(utf8Length(text), 3u);
  EXPECT_EQ(cutColumns(text, 2), "\xD0\x90\xD0\x91");
  EXPECT_EQ(cutColumns(text, 9), text);
  // Three columns padded to five gain two blanks; counting the five bytes instead would add none.
  EXPECT_EQ(fitColumns(text, 5), text + "  ");
  EXPECT_EQ(fitColumns(text, 1), "\xD0\x90");
  EXPECT_EQ(fitColumns("", 0), "");
}

TEST(StringsTest, FormatAndQuote) {
  EXPECT_EQ(format("%d-%s", 5, "x"), "5-x");
  const std::string big(1000, 'q');
  EXPECT_EQ(format("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(shellQuote("a b"), "'a b'");
  // A quote cannot be escaped inside single quotes, so the quoting is closed, \' written, and the
  // quoting reopened.
  EXPECT_EQ(shellQuote("it's; rm -rf /"), "'it'\\''s; rm -rf /'");
  // Without the pair of quotes an empty argument would vanish from the command line.
  EXPECT_EQ(shellQuote(""), "''");
}

}  // namespace
}  // namespace toolkit

// The decoded-text search that Select (and searches) build on: decode with the field's charset,
// fold case for every script, find the typed text.
namespace {

TEST(TextPattern, FindsTypedTextInDecodedFieldsWithCaseFolded) {
  struct Case {
    const char* typed;
    const char* field;
    toolkit::CharsetId charset;
    bool caseSensitive;
    size_t from;
    size_t at;  // code points into the decoded field; npos: not found
  };
  constexpr size_t no = toolkit::TextPattern::npos;
  const Case cases[] = {
      {"мякотина", "\x9D\xE5\xA8 \xE1 \x8C\xEF\xAA\xAE\xE2\xA8\xAD\xA0", toolkit::kCharsetCp866, false, 0, 6},
      {"мякотина", "\x9D\xE5\xA8 \xE1 \x8C\xEF\xAA\xAE\xE2\xA8\xAD\xA0", toolkit::kCharsetCp866, true, 0, no},
      {"и", "\x9D\xE5\xA8 \xE1 \x8C\xEF\xAA\xAE\xE2\xA8\xAD\xA0", toolkit::kCharsetCp866, false, 3, 11},
      {"Σοφία", "ΣΟΦΊΑ", toolkit::kCharsetUtf8, false, 0, 0},
      {"ÉTÉ", "l'\xE9t\xE9", toolkit::kCharsetLatin1, false, 0, 2},
      {"x", "abc", toolkit::kCharsetUtf8, false, 9, no},
  };
  for (const Case& c : cases) {
    const toolkit::TextPattern p(c.typed, c.caseSensitive);
    EXPECT_EQ(p.find(c.field, c.charset, c.from), c.at) << c.typed;
  }
  EXPECT_EQ(toolkit::foldCase(U"ÀÉÎÕÜŸĀŁŽΆΏЁЇҐӀԱ"), U"àéîõüÿāłžάώёїґӏա");
  EXPECT_EQ(toolkit::cutCharacters("Привет", 3), "При");
}

// Every code point of the BMP folds to the lower case of the table made once from Unicode's data
// (Latin Extended-B's capitals such as U+018F, U+01C4, U+023A among them); final sigma to sigma.
TEST(TextMatch, FoldingIsTheLowerCaseOfEveryCodePointOfTheBmp) {
  static constexpr std::pair<char32_t, char32_t> kLower[] = {
#include "toolkit/lowercase_bmp.inc"
  };
  std::vector<char32_t> expected(0x10000);
  for (char32_t c = 0; c < expected.size(); ++c) expected[c] = c;
  for (const auto& [upper, lower] : kLower) expected[upper] = lower;
  expected[0x03C2] = 0x03C3;
  size_t wrong = 0;
  for (char32_t c = 0; c < expected.size(); ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (toolkit::foldCaseChar(c) != expected[c] && ++wrong <= 10)
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " folds to U+"
                    << static_cast<unsigned>(toolkit::foldCaseChar(c)) << ", not U+" << static_cast<unsigned>(expected[c]);
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
