#include "fido/errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "frame/boxes.h"

namespace fido {

namespace {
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

void setErrorSink(ErrorSink s) {
  sink() = std::move(s);
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  if (sink()) {
    sink()(text);
  } else {
    frame::showError("%s", text.c_str());
  }
}

ErrorStreamGuard::~ErrorStreamGuard() {
  streaming = false;
  setErrorSink(nullptr);
}

ErrorStreamGuard::ErrorStreamGuard(std::FILE* err, int& errors) {
  streaming = true;
  setErrorSink([err, &errors](const std::string& text) {
    std::string line = "corvina: " + text;
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), err);
    ++errors;
  });
}

}  // namespace fido
