#pragma once
// Where the readers' error texts go: the error box (frame::showError), or a sink that the
// non-interactive listing installs so that no screen is needed.
#include <cstdio>
#include <functional>
#include <string>

namespace fido {

using ErrorSink = std::function<void(const std::string&)>;
// An empty sink gives the error box back.
void setErrorSink(ErrorSink sink);
// Formats like printf and reports the text once, to the sink when one is set, else the error box.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether an ErrorStreamGuard sends the errors to a stream. Paths in error texts are then whole:
// the shortening is for the box.
bool errorsToStream();

// For the non-interactive modes: while it lives, every error is written to err as one line, after
// "corvina: " (a line feed inside a text becomes a blank), and counted in errors.
class ErrorStreamGuard {
 public:
  ErrorStreamGuard(std::FILE* err, int& errors);
  ~ErrorStreamGuard();
  ErrorStreamGuard(const ErrorStreamGuard&) = delete;
  ErrorStreamGuard& operator=(const ErrorStreamGuard&) = delete;
};

}  // namespace fido
