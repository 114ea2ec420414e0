#include "fido/errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/strings.h"

namespace fido {

namespace {

// Without a screen: one line on standard error.
class StreamReporter : public Reporter {
 public:
  void problem(int, const std::string& text, std::int64_t) override {
    std::fputs(toolkit::errorLine(text).c_str(), stderr);
  }
};

Reporter*& installed() {
  static Reporter* r = nullptr;
  return r;
}

ErrorSink& sink() {
  static ErrorSink s;
  return s;
}
}  // namespace

namespace {
bool streaming = false;
}  // namespace

bool errorsToStream() {
  return streaming;
}

void setReporter(Reporter* r) {
  installed() = r;
}

Reporter& reporter() {
  static StreamReporter fallback;
  Reporter* r = installed();
  return r ? *r : fallback;
}

void setErrorSink(ErrorSink s) {
  sink() = std::move(s);
}

namespace {

std::string vformatText(const char* format, va_list args) {
  // Measuring uses up an argument list, so it works on a copy and args stays fresh for the second
  // pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // One byte more for the terminating NUL: "%d" with 42 gives n = 2, a buffer of 3 and a text of
    // 2.
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(n));
  }
  return text;
}

void deliver(int code, std::int64_t offset, const std::string& text) {
  if (sink()) {
    sink()(text);
  } else {
    reporter().problem(code, text, offset);
  }
}

}  // namespace

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformatText(format, args);
  va_end(args);
  deliver(0, -1, text);
}

void reportProblem(int code, std::int64_t offset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformatText(format, args);
  va_end(args);
  deliver(code, offset, text);
}

ErrorStreamGuard::~ErrorStreamGuard() {
  streaming = false;
  setErrorSink(nullptr);
}

ErrorStreamGuard::ErrorStreamGuard(std::FILE* err, int& errors, std::FILE* out) {
  streaming = true;
  setErrorSink([err, &errors, out](const std::string& text) {
    if (out != nullptr) std::fflush(out);
    const std::string line = toolkit::errorLine(text);
    std::fwrite(line.data(), 1, line.size(), err);
    ++errors;
  });
}

}  // namespace fido
