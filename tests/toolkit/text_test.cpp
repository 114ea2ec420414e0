// Text fields placed in an arena, and the arena that shares a text repeated from an earlier one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/text.h"

namespace {

using toolkit::Text;
using toolkit::TextArena;

TEST(TextArenaSharing, RepeatsTakeTheSameBytesAndStayIndependentFields) {
  TextArena arena(true);
  Text a, b, c, empty, longer;
  a.placeShared(arena, "RU.FIDONET");
  b.placeShared(arena, std::string("RU.FIDONET"));  // other bytes, the same text
  c.placeShared(arena, "RU.FIDONE");                // a prefix is not a repeat
  empty.placeShared(arena, "");
  const std::string big(300, 'x');  // past the short length: never shared, still placed whole
  longer.placeShared(arena, big);
  Text longer2;
  longer2.placeShared(arena, big);
  EXPECT_EQ(a.data(), b.data());
  EXPECT_NE(a.data(), c.data());
  EXPECT_EQ(c, "RU.FIDONE");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(longer, big);
  EXPECT_EQ(longer2, big);

  // A field changed later changes only itself; a copy owns its bytes.
  Text copy = a;
  EXPECT_NE(copy.data(), a.data());
  b = "other";
  EXPECT_EQ(a, "RU.FIDONET");
  EXPECT_EQ(copy, "RU.FIDONET");
  b.placeShared(arena, "RU.FIDONET");
  EXPECT_EQ(b.data(), a.data());

  // After a clear nothing placed before is handed out again (ASan would see the freed block).
  a.clear();
  b.clear();
  arena.clear();
  Text again;
  again.placeShared(arena, "RU.FIDONET");
  EXPECT_EQ(again, "RU.FIDONET");
}

TEST(TextArenaSharing, AnArenaWithoutSharingCopiesEachText) {
  TextArena arena;
  Text a, b;
  a.placeShared(arena, "All");
  b.placeShared(arena, "All");
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(a, b);
}

TEST(TextArenaSharing, ManyDifferentTextsAllReadBack) {
  // More texts than the table has slots: each slot is taken over in turn, none is mixed up.
  TextArena arena(true);
  std::vector<Text> texts(20000);
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i].placeShared(arena, "name " + std::to_string(i % 9000));
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], "name " + std::to_string(i % 9000)) << i;
}

}  // namespace
