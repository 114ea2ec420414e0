#include "toolkit/status.h"

#include <gtest/gtest.h>

namespace {

using toolkit::Status;

TEST(Status, EachCodeHasItsOneTextWithThePathAsShown) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {toolkit::kReadFault, "Error read file '/.../a.pkt'"},
      {toolkit::kWriteFault, "Error write to file '/.../a.pkt'"},
      {toolkit::kOpenFailed, "Can't open file '/.../a.pkt'"},
      {toolkit::kNoMemory, "Not enough memory."},
      {toolkit::kOk, ""},
      {toolkit::kCancelled, ""},
  };
  for (const auto& c : cases) {
    const Status s(c.code, 5, "/very/long/a.pkt");
    EXPECT_EQ(s.message("/.../a.pkt"), c.text) << c.code;
    EXPECT_EQ(s.ok(), c.code == toolkit::kOk);
  }
  EXPECT_TRUE(Status().ok());
}

}  // namespace
