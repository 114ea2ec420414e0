#include "toolkit/processors.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(Processors, QuotaOfCpuMax) {
  const struct {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000", std::nullopt}, {"200000 100000", 2u}, {"150000 100000\n", 2u}, {"50000 100000", 1u},
      {"100000 100000", 1u},        {"", std::nullopt},    {"100000", std::nullopt}, {"x 100000", std::nullopt},
      {"100000 0", std::nullopt},   {"0 100000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(processorsOfQuota(c.text), c.processors) << c.text;
  EXPECT_GE(usableProcessors(), 1u);
}

}  // namespace
}  // namespace toolkit
