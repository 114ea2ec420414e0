// The reporter in force nests: an inner reporter (a listing's stream) gives the outer one (the
// screen, a test's list) back when it ends; the stream writes each problem as one line.
#include "toolkit/reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

TEST(Reporter, AnInnerReporterGivesTheOuterOneBackAndTheStreamWritesWholeLines) {
  std::vector<std::string> outer;
  toolkit::CollectingReporter collected(outer);
  const toolkit::ReportTo toOuter(collected);
  std::FILE* err = std::tmpfile();
  {
    toolkit::StreamReporter stream(err);
    const toolkit::ReportTo toStream(stream);
    EXPECT_TRUE(toolkit::reporter().wholePaths());
    toolkit::reportProblem(toolkit::kReadFault, 7, "\xE2\x96\xA0 Cut '%s'\n%s", "a.pkt", "cut short");
    toolkit::reportError("second");
    EXPECT_EQ(stream.reported(), 2);
  }
  toolkit::reportError("after %d", 1);
  EXPECT_EQ(contents(err), "corvina: Cut 'a.pkt': cut short\ncorvina: second\n");
  EXPECT_EQ(outer, std::vector<std::string>{"after 1"});
  EXPECT_FALSE(toolkit::reporter().wholePaths());
  std::fclose(err);
}

}  // namespace
