#pragma once
// A user's session with the real program: a private world (work folder, configuration and
// temporary folders, home) and a tmux pane that runs the program in the work folder. Nothing of
// the user's own setup or of the repository is touched; everything is removed at the end.
//
//   Journey j;
//   j.write("mail.pkt", bytes);
//   ASSERT_TRUE(j.start({"mail.pkt"}));
//   ASSERT_TRUE(j.see("Packet from:")) << j.screen();
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/packet_builder.h"
#include "support/tmux.h"

namespace testsupport {

class Journey {
 public:
  static constexpr int kColumns = 80, kRows = 25;

  Journey();
  ~Journey();
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  // The folder that holds the journey's world: work/, config/, run/ (XDG_RUNTIME_DIR), home/.
  const std::string& root() const { return root_.path(); }
  // The program's current folder; relative names below are taken from here.
  const std::string& work() const { return work_; }
  std::string path(std::string_view relative) const;
  std::string write(std::string_view relative, std::string_view bytes) const;  // makes parent folders
  std::string read(std::string_view relative) const;                           // empty when absent
  bool exists(std::string_view relative) const;
  // Copies the demo packet of the source tree to relative.
  std::string copyDemo(std::string_view relative) const;
  // Runs a shell command in the work folder (for tools such as zip); its exit status.
  int shell(const std::string& command) const;

  // Starts the program with these arguments in the work folder (again after it ended: a restart
  // runs in a fresh pane with the same world).
  // afterwards: a shell command run on the same terminal once the program has ended (the exit
  // status stays the program's).
  bool start(const std::vector<std::string>& arguments = {}, const std::string& afterwards = {});
  void keys(std::initializer_list<std::string> names);  // tmux key names: "Down", "M-c", "F5"
  void type(const std::string& text);                   // literal text
  // Waits until the screen shows text (or no longer shows it); false on timeout.
  bool see(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool gone(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until screen row `row` (0-based) holds text.
  bool seeOnRow(int row, const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string screen() const;  // for failure messages
  std::string row(int index) const;
  std::optional<int> exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // In a text field whose cursor stands at its end: removes `count` characters and types text.
  void retype(int count, const std::string& text);
  // In the file browser: moves the cursor (Home, then Down) until the status line names the
  // entry; false when it is not in the listing.
  bool browseTo(const std::string& name);

 private:
  TempDir root_;
  std::string work_;
  std::unique_ptr<TmuxSession> tmux_;
};

// The rows of a text (split at '\n').
std::vector<std::string> rowsOf(const std::string& screen);
// Trailing blanks removed.
std::string trimRight(std::string text);

}  // namespace testsupport
