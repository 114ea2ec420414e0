#pragma once
// The configuration record, its built-in defaults and the file "corvina.cfg".
#include <array>
#include <cstdint>
#include <string>

#include "toolkit/window.h"

namespace config {

inline constexpr int kArchiveKinds = 4;   // 0 ZIP, 1 ARJ, 2 LHA, 3 RAR
inline constexpr int kCommandSlots = 8;   // 0 Unpack, 1 Extract, 2 Delete, 3..7 unused
inline constexpr int kSchemes = 24;

struct CommandSet {
  std::string tempDir;
  std::string viewerCommand;
  std::array<std::array<std::string, kCommandSlots>, kArchiveKinds> archiveCommands;
};

struct Config {
  std::int16_t internalUnzip = 1;
  std::int16_t sortEnabled = 1;
  std::int16_t fileSortKey = 0;
  std::int16_t archiveSortKey = 0;
  std::int16_t messageSortKey = 0;
  std::int16_t sortFromCurrent = 0;
  std::array<toolkit::Scheme, kSchemes> colorSchemes{};
  std::array<CommandSet, 2> commandSets;
};

// Key names of the sort-key tables.
inline constexpr std::array<const char*, 5> kFileKeyNames = {"Name", "Extension", "Time", "Size", "Unsorted"};
inline constexpr std::array<const char*, 7> kMessageKeyNames = {"Unsorted", "From", "To",  "Area",
                                                               "Subj",     "Time", "Size"};

// The live record, in force for the whole run.
Config& live();
// The built-in defaults (POSIX: '/' for '\', the user's private temporary directory).
Config defaults();
void copyConfig(Config& to, const Config& from);

// Reads path over the live record (messages on standard output). Returns 0, or the status
// (110 cannot open, 30 read fault / bad layout, 11 wrong signature or version).
int readConfigFile(const std::string& path);
// Writes the live record to path (messages on standard output); 0 or a status.
int writeConfigFile(const std::string& path);
// Resets the live record to the defaults and writes "corvina.cfg" in the current directory.
int createConfigFile();

// The command set in force (commandSetIndex of the program, always 0).
const CommandSet& commandsInForce();

}  // namespace config
