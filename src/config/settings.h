#pragma once
// Settings the binary configuration record has no field for, in a small text file of our own
// beside corvina.cfg ("corvina.settings"): one "key = value" a line; blank lines and lines
// starting with '#' are skipped, unknown keys are kept and written back.
#include <map>
#include <string>

namespace config {

struct Settings {
  std::map<std::string, std::string> values;
  // The charset names of archive members are decoded with when they are not UTF-8; empty: the
  // run's default.
  std::string archiveNames() const;
  void setArchiveNames(const std::string& name);
  // "mouse = on|off": mouse reporting (off keeps the terminal's own selection); on unless "off".
  bool mouse() const;
  void setMouse(bool on);
};

// The settings in force for the run.
Settings& settings();
// The settings file beside a configuration file path.
std::string settingsPath(const std::string& configPath);
// Reads the file into settings(); a missing file leaves them empty. false on a read error.
bool readSettingsFile(const std::string& path);
// Writes settings() (whole, through a temporary file and a rename). false on failure.
bool writeSettingsFile(const std::string& path);
// Puts settings() in force (the archive-name charset).
void applySettings();

}  // namespace config
