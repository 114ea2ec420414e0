#pragma once
// Where the readers' reports go: to the reporter their caller installs (the program's screen
// shows the error box and the scan window), or to a sink that the non-interactive modes and the
// tests install for the error texts, so that no screen is needed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace fido {

// What a reader tells its caller while it goes on: problems and progress.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // A problem: the status code it stands for (0: a message only), the text to show, the offset
  // in the file where it was found (-1: none).
  virtual void problem(int code, const std::string& text, std::int64_t offset) = 0;
  // A reader starts (on) or ends going through a file of many messages.
  virtual void scanning(bool on) { (void)on; }
  // The messages read so far.
  virtual void progress(std::size_t count) { (void)count; }
};
// The reporter in force (not owned; it must outlive its use). Null gives back the default, which
// writes each problem to standard error as one line and shows no progress.
void setReporter(Reporter* reporter);
Reporter& reporter();

using ErrorSink = std::function<void(const std::string&)>;
// While a sink is set, the error texts go to it instead of the reporter; an empty sink gives the
// reporter back.
void setErrorSink(ErrorSink sink);
// Formats like printf and reports the text once, to the sink when one is set, else the reporter.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// reportError with the problem's status code and file offset for the reporter.
void reportProblem(int code, std::int64_t offset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Whether an ErrorStreamGuard sends the errors to a stream. Paths in error texts are then whole:
// the shortening is for the box.
bool errorsToStream();

// For the non-interactive modes: while it lives, every error is written to err as one line, after
// "corvina: " (a line feed inside a text becomes a blank), and counted in errors. out (when set)
// is flushed first, so that both streams sent into one pipe keep their lines whole.
class ErrorStreamGuard {
 public:
  ErrorStreamGuard(std::FILE* err, int& errors, std::FILE* out = nullptr);
  ~ErrorStreamGuard();
  ErrorStreamGuard(const ErrorStreamGuard&) = delete;
  ErrorStreamGuard& operator=(const ErrorStreamGuard&) = delete;
};

}  // namespace fido
