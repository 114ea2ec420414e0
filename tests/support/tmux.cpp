#include "support/tmux.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "toolkit/strings.h"

namespace testsupport {

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

}  // namespace

bool TmuxSession::available() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TmuxSession::TmuxSession(int columns, int rows) : columns_(columns), rows_(rows) {
  static std::atomic<int> counter{0};
  socket_ = "corvina-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

TmuxSession::~TmuxSession() {
  if (started_) tmux("kill-server");
  if (!statusFile_.empty()) std::remove(statusFile_.c_str());
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return run("tmux -L " + toolkit::shellQuote(socket_) + " " + arguments + " 2>/dev/null");
}

bool TmuxSession::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& workingDirectory) {
  // The exit status goes to a file of its own: tmux's pane_dead_status is not always filled in.
  statusFile_ = "/tmp/" + socket_ + ".status";
  std::remove(statusFile_.c_str());
  std::string program;
  for (const std::string& a : argv) program += toolkit::shellQuote(a) + " ";
  const std::string partial = toolkit::shellQuote(statusFile_ + ".part");
  const std::string script = program + "; s=$?; printf %s \"$s\" > " + partial + " && mv " + partial + " " +
                             toolkit::shellQuote(statusFile_);
  std::string command = "env TERM=tmux-256color";
  for (const std::string& e : env) command += " " + toolkit::shellQuote(e);
  command += " sh -c " + toolkit::shellQuote(script);
  // No configuration file: the user's settings must not change the test. The options are set in
  // the same call as the session, so that even a program that ends at once leaves its pane.
  std::string args =
      "-f /dev/null start-server \\; set -g escape-time 10 \\; set -g remain-on-exit on \\; "
      "set -g default-terminal tmux-256color \\; new-session -d -s t -x " +
      std::to_string(columns_) + " -y " + std::to_string(rows_);
  if (!workingDirectory.empty()) args += " -c " + toolkit::shellQuote(workingDirectory);
  args += " " + toolkit::shellQuote(command);
  tmux(args);
  started_ = true;
  return tmux("has-session -t t; echo $?").find('0') != std::string::npos;
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys, bool literal) {
  std::string args = "send-keys -t t";
  if (literal) args += " -l";
  for (const std::string& k : keys) args += " " + toolkit::shellQuote(k);
  tmux(args);
}

void TmuxSession::sendBytes(const std::string& bytes) {
  std::string args = "send-keys -t t -H";
  char hex[4];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, " %02x", c);
    args += hex;
  }
  tmux(args);
}

void TmuxSession::resize(int columns, int rows) {
  tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::string TmuxSession::capture(bool escapes) const {
  return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "") + " -t t");
}

void TmuxSession::record(const std::string& path) {
  tmux("pipe-pane -o -t t " + toolkit::shellQuote("cat >> " + toolkit::shellQuote(path)));
}

bool TmuxSession::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

int TmuxSession::programPid() const {
  // The pane's shell runs a shell that runs the program: the program is the last of the line.
  int pid = std::atoi(tmux("display -p -t t '#{pane_pid}'").c_str());
  for (int depth = 0; pid > 0 && depth < 5; ++depth) {
    const int child = std::atoi(run("pgrep -P " + std::to_string(pid) + " 2>/dev/null").c_str());
    if (child <= 0) break;
    pid = child;
  }
  return pid;
}

std::optional<int> TmuxSession::waitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (std::FILE* f = std::fopen(statusFile_.c_str(), "r")) {
      int status = -1;
      const int n = std::fscanf(f, "%d", &status);
      std::fclose(f);
      if (n == 1) return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

}  // namespace testsupport
