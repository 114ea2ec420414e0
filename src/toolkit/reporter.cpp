#include "toolkit/reporter.h"

#include <cstdarg>

#include "toolkit/strings.h"

namespace toolkit {

namespace {

Reporter*& installed() {
  static Reporter* r = nullptr;
  return r;
}

}  // namespace

Reporter& reporter() {
  static StreamReporter fallback(stderr, stdout);
  Reporter* r = installed();
  return r ? *r : fallback;
}

Reporter* installReporter(Reporter* r) {
  Reporter* before = installed();
  installed() = r;
  return before;
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  reporter().report(Status(), text);
}

void reportProblem(int code, std::int64_t offset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  reporter().report(Status(code), text, offset);
}

void StreamReporter::report(const Status&, std::string_view text, std::int64_t) {
  if (out_ != nullptr) std::fflush(out_);
  const std::string line = errorLine(text);
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  ++reported_;
}

}  // namespace toolkit
