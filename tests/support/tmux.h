#pragma once
// Drives a real program in a tmux pane of its own server (own socket), for the tests that run
// the real binary on a real terminal. Waiting is done by polling the pane's text, never by
// sleeping a fixed time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TmuxSession {
 public:
  // True when a tmux binary can be run (tests skip otherwise).
  static bool available();

  TmuxSession(int columns = 80, int rows = 25);
  ~TmuxSession();  // kills the server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts argv (words are quoted for the shell) in a new session; the pane stays after the
  // program ends so that its screen and exit status can be read. env: "NAME=value" settings.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& workingDirectory = {});
  // Sends tmux key names ("Down", "M-x", "F1", "Enter") or literal text (literal = true).
  void sendKeys(const std::vector<std::string>& keys, bool literal = false);
  // Sends bytes as they are (also ones that are no key or no character).
  void sendBytes(const std::string& bytes);
  // Gives the window a new size (the program sees a resize).
  void resize(int columns, int rows);
  // The pane's text now (rows joined by '\n'); with colours (-e) when escapes is set.
  std::string capture(bool escapes = false) const;
  // Appends every byte the program writes to the pane from now on to path: a screen shown for less
  // than a poll is caught there.
  void record(const std::string& path);
  // Polls until the pane shows text; false on timeout.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Polls until the program has ended; its exit status, or nothing on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The process id of the program started in the pane (the shell's child), 0 when not found.
  int programPid() const;

  const std::string& socket() const { return socket_; }

 private:
  std::string tmux(const std::string& arguments) const;  // runs tmux -L socket arguments, its output
  std::string socket_;
  std::string statusFile_;
  int columns_, rows_;
  bool started_ = false;
};

}  // namespace testsupport
