#pragma once
// Where problems and progress go, whoever finds them: the one reporter in force. The program's
// screen shows problems in its error box and progress in the scan window; the command-line modes
// write each problem to standard error as one line; the start-up keeps them until the screen is
// up; the tests keep them to look at. Readers and writers report here and never ask which.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/status.h"

namespace toolkit {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A problem: what it came to (ok: a message only), the text to show, the offset in the file
  // where it was found (-1: none).
  virtual void report(const Status& status, std::string_view text, std::int64_t offset = -1) = 0;
  // A reader starts (on) or ends going through a file of many messages.
  virtual void scanning(bool on) { (void)on; }
  // The messages read so far.
  virtual void progress(std::size_t count) { (void)count; }
  // Whether the texts name files whole (a stream) rather than shortened to fit a box.
  virtual bool wholePaths() const { return false; }
};

// The reporter in force: the one installed last (not owned; it must outlive its use), else
// standard error as a StreamReporter writes it.
Reporter& reporter();
// Installs r (null: the standard error default) and gives back the one it replaces.
Reporter* installReporter(Reporter* r);

// Installs a reporter while it lives; the one before comes back after.
class ReportTo {
 public:
  explicit ReportTo(Reporter& r) : before_(installReporter(&r)) {}
  ~ReportTo() { installReporter(before_); }
  ReportTo(const ReportTo&) = delete;
  ReportTo& operator=(const ReportTo&) = delete;

 private:
  Reporter* before_;
};

// Formats like printf and reports the text to the reporter in force: a message only, or with
// its status code and file offset.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportProblem(int code, std::int64_t offset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// For the command-line modes: every problem is one line on err, after "corvina: " (a line feed
// inside a text becomes a blank, see errorLine), and counted. out (when set) is flushed first,
// so that both streams sent into one pipe keep their lines whole. Files are named whole.
class StreamReporter : public Reporter {
 public:
  explicit StreamReporter(std::FILE* err, std::FILE* out = nullptr) : err_(err), out_(out) {}
  void report(const Status& status, std::string_view text, std::int64_t offset = -1) override;
  bool wholePaths() const override { return true; }
  int reported() const { return reported_; }

 private:
  std::FILE* err_;
  std::FILE* out_;
  int reported_ = 0;
};

// Keeps every problem's text, in order (into a list of the caller's when given): for texts
// that wait until they can be shown, and for the tests. Progress is dropped.
class CollectingReporter : public Reporter {
 public:
  CollectingReporter() : texts_(own_) {}
  explicit CollectingReporter(std::vector<std::string>& into) : texts_(into) {}
  CollectingReporter(const CollectingReporter&) = delete;
  CollectingReporter& operator=(const CollectingReporter&) = delete;
  void report(const Status&, std::string_view text, std::int64_t = -1) override { texts_.emplace_back(text); }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> own_;
  std::vector<std::string>& texts_;
};

// Drops every problem (the benchmarks' and fuzzers' inputs are damaged on purpose).
class QuietReporter : public Reporter {
 public:
  void report(const Status&, std::string_view, std::int64_t = -1) override {}
};

}  // namespace toolkit
