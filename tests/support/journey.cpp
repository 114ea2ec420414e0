#include "support/journey.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "toolkit/strings.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

template <typename Done>
bool pollUntil(Done done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return done();
}

}  // namespace

std::vector<std::string> rowsOf(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

std::string trimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

Journey::Journey() : work_(root_.path() + "/work") {
  for (const char* dir : {"work", "config", "run", "home"}) fs::create_directories(root_.path() + "/" + dir);
}

Journey::~Journey() = default;

std::string Journey::path(std::string_view relative) const {
  return work_ + "/" + std::string(relative);
}

std::string Journey::write(std::string_view relative, std::string_view bytes) const {
  const std::string full = path(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string Journey::read(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Journey::exists(std::string_view relative) const {
  return fs::exists(path(relative));
}

std::string Journey::copyDemo(std::string_view relative) const {
  const std::string full = path(relative);
  fs::create_directories(fs::path(full).parent_path());
  fs::copy_file(std::string(CORVINA_SOURCE_DIR) + "/data/demo.pkt", full,
                fs::copy_options::overwrite_existing);
  return full;
}

int Journey::shell(const std::string& command) const {
  return std::system(("cd " + toolkit::shellQuote(work_) + " && " + command + " >/dev/null 2>&1").c_str());
}

bool Journey::start(const std::vector<std::string>& arguments, const std::string& afterwards) {
  tmux_ = std::make_unique<TmuxSession>(kColumns, kRows);
  std::vector<std::string> argv{CORVINA_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!afterwards.empty()) {
    std::string script;
    for (const std::string& a : argv) script += toolkit::shellQuote(a) + " ";
    script += "; s=$?; " + afterwards + "; exit $s";
    argv = {"/bin/sh", "-c", script};
  }
  // The world of the journey only: its own configuration, temporary folder and home; UTF-8 so
  // that frames and marks are the box-drawing characters.
  const std::vector<std::string> env{"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + root_.path() + "/home",
                                     "XDG_CONFIG_HOME=" + root_.path() + "/config",
                                     "XDG_RUNTIME_DIR=" + root_.path() + "/run"};
  return tmux_->start(argv, env, work_);
}

void Journey::keys(std::initializer_list<std::string> names) {
  tmux_->sendKeys(std::vector<std::string>(names));
}

void Journey::type(const std::string& text) {
  tmux_->sendKeys({text}, true);
}

bool Journey::see(const std::string& text, std::chrono::milliseconds timeout) {
  return tmux_->waitForText(text, timeout);
}

bool Journey::gone(const std::string& text, std::chrono::milliseconds timeout) {
  return pollUntil([&] { return tmux_->capture().find(text) == std::string::npos; }, timeout);
}

bool Journey::seeOnRow(int index, const std::string& text, std::chrono::milliseconds timeout) {
  return pollUntil([&] { return row(index).find(text) != std::string::npos; }, timeout);
}

std::string Journey::screen() const {
  return tmux_ ? "\n" + tmux_->capture() : std::string("(not started)");
}

std::string Journey::row(int index) const {
  const std::vector<std::string> rows = rowsOf(tmux_->capture());
  return index >= 0 && index < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(index)]
                                                             : std::string();
}

std::optional<int> Journey::exitStatus(std::chrono::milliseconds timeout) {
  return tmux_->waitForExit(timeout);
}

void Journey::retype(int count, const std::string& text) {
  std::vector<std::string> erase(static_cast<size_t>(count), "BSpace");
  tmux_->sendKeys(erase);
  type(text);
}

bool Journey::browseTo(const std::string& name) {
  // The status line, above the bottom frame and the key bar, names the entry under the cursor.
  const int statusRow = kRows - 3;
  std::string now = trimRight(row(statusRow));
  for (int pass = 0; pass < 2; ++pass) {
    for (int step = 0; step < 500; ++step) {
      if (now == name) return true;
      const std::string before = now;
      keys({"Down"});
      // The line does not change any more at the end of the listing.
      if (!pollUntil([&] { return (now = trimRight(row(statusRow))) != before; }, std::chrono::seconds(2)))
        break;
    }
    const std::string bottom = now;
    keys({"Home"});
    pollUntil([&] { return (now = trimRight(row(statusRow))) != bottom; }, std::chrono::seconds(2));
  }
  return now == name;
}

}  // namespace testsupport
