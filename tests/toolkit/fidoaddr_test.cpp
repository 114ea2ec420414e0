#include "toolkit/fidoaddr.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

FidoAddress addr(int z, int n, int f, int p, std::string d = {}) {
  return FidoAddress{static_cast<std::int16_t>(z), static_cast<std::int16_t>(n), static_cast<std::int16_t>(f),
                     static_cast<std::int16_t>(p), std::move(d)};
}

TEST(FidoAddressTest, ParsesForms) {
  const FidoAddress defaults = addr(2, 5020, 1, 7, "fidonet");
  struct Case {
    const char* text;
    bool withDefaults;
    int result;
    FidoAddress expected;
  } cases[] = {
      {"3:100/200.1@testnet", false, 1, addr(3, 100, 200, 1, "testnet")},
      {"3:100/200", false, 1, addr(3, 100, 200, 0)},
      {"3:100/200 12345678", false, 1, addr(3, 100, 200, 0)},  // MSGID serial behind the address
      {"3:100/200.1)", false, 1, addr(3, 100, 200, 1)},
      {"100/200", true, 1, addr(2, 100, 200, 0, "fidonet")},
      {"100/200.3", true, 1, addr(2, 100, 200, 3, "fidonet")},
      {"200", true, 1, addr(2, 5020, 200, 0, "fidonet")},
      {".9", true, 1, addr(2, 5020, 1, 9, "fidonet")},
      {"100/200", false, 1, addr(0, 100, 200, 0)},
      {"  1:2/3", false, 1, addr(1, 2, 3, 0)},
      {"2:5020/1.", false, 1, addr(2, 5020, 1, 0)},  // a full stop behind the address
      {"1:2/3@", false, 0, {}},
      {"1:2/3@a234567890123456", false, 0, {}},  // domain longer than 15
      {"1:2/3@a23456789012345", false, 1, addr(1, 2, 3, 0, "a23456789012345")},
      {"65535:1/2", false, 1, addr(-1, 1, 2, 0)},  // 16-bit pattern kept
      {"65536:1/2", false, 0, {}},
      {"3:100/99999999999999999999", false, 0, {}},
      {"1:2/3.70000", false, 0, {}},
      {"", false, 0, {}},
      {"abc", false, 0, {}},
      {"3:100", false, 0, {}},
      {"3:/200", false, 0, {}},
      {"100/", false, 0, {}},
      {".", false, 0, {}},
      {"-1:2/3", false, 0, {}},
  };
  for (const Case& c : cases) {
    FidoAddress out = addr(9, 9, 9, 9, "untouched");
    const int r = FIDOSTR2ADDR(c.text, out, c.withDefaults ? &defaults : nullptr);
    EXPECT_EQ(r, c.result) << c.text;
    if (r == 1) {
      EXPECT_EQ(out, c.expected) << c.text << " gave " << FIDOADDR2STR(out);
    } else {
      EXPECT_EQ(out, addr(9, 9, 9, 9, "untouched")) << c.text;  // a failed parse changes nothing
    }
  }
}

TEST(FidoAddressTest, AddressWordsAreWholeAddresses) {
  struct Case {
    const char* word;
    bool zoneRequired;
    bool ok;
    FidoAddress expected;
  } cases[] = {
      {"3:100/200.1@testnet", true, true, addr(3, 100, 200, 1, "testnet")},
      {"21:1/242", true, true, addr(21, 1, 242, 0)},
      {"21:4/148.0", true, true, addr(21, 4, 148, 0)},
      {"5020/1042", false, true, addr(0, 5020, 1042, 0)},
      {"5020/1042.3@fidonet", false, true, addr(0, 5020, 1042, 3, "fidonet")},
      {"5020/1042", true, false, {}},
      {"4768.fsx_adq@21:1/242", false, false, {}},
      {"68558.fsxnet_fsx_dat@21:4/141", false, false, {}},
      {"2:5020/1042.x", false, false, {}},
      {"2:5020/1042.", false, false, {}},
      {"2:5020/1042)", false, false, {}},
      {"1042", false, false, {}},
      {".5", false, false, {}},
      {" 1:2/3", false, false, {}},
      {"1:2/3@", false, false, {}},
      {"1:2/3@a234567890123456", false, false, {}},
      {"1:2/3.70000", false, false, {}},
      {"", false, false, {}},
  };
  for (const Case& c : cases) {
    FidoAddress out = addr(9, 9, 9, 9, "untouched");
    EXPECT_EQ(parseAddressWord(c.word, out, c.zoneRequired), c.ok) << c.word;
    EXPECT_EQ(out, c.ok ? c.expected : addr(9, 9, 9, 9, "untouched")) << c.word;
  }
}

TEST(FidoAddressTest, FormatsAndCompares) {
  EXPECT_EQ(FIDOADDR2STR(addr(3, 100, 200, 0)), "3:100/200");
  EXPECT_EQ(FIDOADDR2STR(addr(3, 100, 200, 1, "testnet")), "3:100/200.1@testnet");
  EXPECT_EQ(FIDOADDR2STR(addr(0, -1, 0, 0)), "0:65535/0");
  EXPECT_EQ(FIDOCMPADDR(addr(1, 2, 3, 4, "Fido"), addr(1, 2, 3, 4, "fido")), 0);
  EXPECT_NE(FIDOCMPADDR(addr(1, 2, 3, 4), addr(1, 2, 3, 5)), 0);
  EXPECT_NE(FIDOCMPADDR(addr(1, 2, 3, 4), addr(1, 2, 3, 4, "x")), 0);
  EXPECT_LT(FIDOCMPADDR(addr(1, 2, 3, 0), addr(2, 0, 0, 0)), 0);
  FidoAddress to;
  FIDOSTOREADDR(to, addr(1, 2, 3, 4, "d"));
  EXPECT_EQ(to, addr(1, 2, 3, 4, "d"));
  // Round trip through the text.
  FidoAddress back;
  ASSERT_EQ(FIDOSTR2ADDR(FIDOADDR2STR(addr(2, 40000, 1, 2, "z")), back), 1);
  EXPECT_EQ(back, addr(2, 40000, 1, 2, "z"));
}

}  // namespace
}  // namespace toolkit
