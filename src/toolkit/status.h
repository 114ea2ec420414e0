#pragma once
// The status codes every layer returns (the numbers are the old program's error codes, which files
// and the screen show), the status value that carries one with its cause, and the key that ended a
// view, which is never a status.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace toolkit {

inline constexpr int kOk = 0, kCancelled = 1, kNoMemory = 8, kBadFormat = 11, kWriteFault = 29,
                     kReadFault = 30, kOpenFailed = 110;

// What an operation came to: its code (above), the errno that caused it (0 when none is known) and
// the file it is about. Default: ok.
class [[nodiscard]] Status {
 public:
  Status() = default;
  explicit Status(int code, int cause = 0, std::string path = {})
      : code_(code), cause_(cause), path_(std::move(path)) {}
  static Status readFault(std::string path, int cause = 0) {
    return Status(kReadFault, cause, std::move(path));
  }
  static Status writeFault(std::string path, int cause = 0) {
    return Status(kWriteFault, cause, std::move(path));
  }
  static Status openFailed(std::string path, int cause = 0) {
    return Status(kOpenFailed, cause, std::move(path));
  }

  bool ok() const { return code_ == kOk; }
  int code() const { return code_; }
  int cause() const { return cause_; }
  const std::string& path() const { return path_; }
  bool is(int code) const { return code_ == code; }

  // The one text of the code, its '%s' the file as the caller shows it (shortened on the screen,
  // whole on a stream): "Error read file '...'", "Error write to file '...'", "Can't open file
  // '...'", "Not enough memory."; empty for ok, cancelled and a bad format (whose reader says
  // itself what is wrong).
  std::string message(std::string_view shownPath) const;
  // The texts of the three file faults for any file: the one place each is spelt.
  static std::string readErrorText(std::string_view shownPath) { return readFault({}).message(shownPath); }
  static std::string writeErrorText(std::string_view shownPath) { return writeFault({}).message(shownPath); }
  static std::string openErrorText(std::string_view shownPath) { return openFailed({}).message(shownPath); }

 private:
  int code_ = kOk;
  int cause_ = 0;
  std::string path_;
};

// The key that ended a view (Esc, F3 "Load", Alt-X ...), apart from any status: a key code and a
// status code share numbers (Backspace and "Not enough memory" are both 8). None (0) when the view
// ended without one.
class ViewEnd {
 public:
  constexpr ViewEnd() = default;
  constexpr explicit ViewEnd(std::uint32_t key) : key_(key) {}
  constexpr std::uint32_t key() const { return key_; }
  constexpr bool byKey(std::uint32_t key) const { return key_ != 0 && key_ == key; }
  friend constexpr bool operator==(ViewEnd, ViewEnd) = default;

 private:
  std::uint32_t key_ = 0;
};

}  // namespace toolkit
