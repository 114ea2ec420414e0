#include "config/settings.h"

#include <fstream>

#include "toolkit/charset.h"
#include "toolkit/files.h"

namespace config {

namespace {

constexpr const char* kArchiveNamesKey = "archive-names";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string Settings::archiveNames() const {
  const auto it = values.find(kArchiveNamesKey);
  return it == values.end() ? std::string() : it->second;
}

void Settings::setArchiveNames(const std::string& name) {
  // An empty name removes the key, so the default applies again.
  if (name.empty()) values.erase(kArchiveNamesKey);
  else values[kArchiveNamesKey] = name;
}

bool Settings::mouse() const {
  const auto it = values.find("mouse");
  // The match is exact and case-sensitive: "Off" still counts as on.
  return it == values.end() || (it->second != "off" && it->second != "no" && it->second != "0");
}

void Settings::setMouse(bool on) {
  if (on) values.erase("mouse");
  else values["mouse"] = "off";
}

Settings& settings() {
  static Settings s;
  return s;
}

std::string settingsPath(const std::string& configPath) {
  const auto slash = configPath.find_last_of('/');
  // The slash is kept: "/a/corvina.cfg" gives "/a/corvina.settings", a bare name gives a relative
  // path.
  return (slash == std::string::npos ? std::string() : configPath.substr(0, slash + 1)) + "corvina.settings";
}

bool readSettingsFile(const std::string& path) {
  Settings& s = settings();
  s.values.clear();
  std::ifstream in(path);
  if (!in) return true;  // no file: nothing set
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(text).substr(0, eq));
    // Only the first '=' splits: "a = b = c" stores "b = c" under "a". A repeated key keeps its
    // last value.
    if (!key.empty()) s.values[key] = trimmed(std::string_view(text).substr(eq + 1));
  }
  // End of file also stops the loop, so only bad() tells a read error.
  return !in.bad();
}

bool writeSettingsFile(const std::string& path) {
  std::string text;
  for (const auto& [key, value] : settings().values) text += key + " = " + value + '\n';
  // A scratch file of this program's own, synced and renamed: two programs saving at once never share
  // a temporary name, and a crash leaves the old file or the new one.
  return toolkit::writeWholeFile(path, text);
}

void applySettings() {
  const std::string name = settings().archiveNames();
  toolkit::setArchiveNameCharset(name.empty() ? toolkit::kDefaultCharset : toolkit::charsetByName(name));
}

}  // namespace config
