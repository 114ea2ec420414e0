#pragma once
// The configuration record, its built-in defaults and the file "corvina.cfg".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/window.h"

namespace config {

inline constexpr int kArchiveKinds = 4;  // 0 ZIP, 1 ARJ, 2 LHA, 3 RAR
inline constexpr int kCommandSlots = 8;  // 0 Unpack, 1 Extract, 2 Delete, 3..7 unused
inline constexpr int kSchemes = 24;

struct CommandSet {
  std::string tempDir;
  std::string viewerCommand;
  std::array<std::array<std::string, kCommandSlots>, kArchiveKinds> archiveCommands;
  friend bool operator==(const CommandSet&, const CommandSet&) = default;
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
  friend bool operator==(const Config&, const Config&) = default;
};

// Key names of the sort-key tables.
inline constexpr std::array<const char*, 5> kFileKeyNames = {"Name", "Extension", "Time", "Size", "Unsorted"};
inline constexpr std::array<const char*, 7> kMessageKeyNames = {"Unsorted", "From", "To",  "Area",
                                                                "Subj",     "Time", "Size"};
// A key's name, or null when the key lies outside its table (such a key selects no key).
const char* fileKeyName(int key);
const char* messageKeyName(int key);

// The live record, in force for the whole run. It starts as the built-in defaults.
Config& live();
// The built-in defaults (POSIX: '/' for '\', the user's private temporary directory).
Config defaults();
void copyConfig(Config& to, const Config& from);

// The file messages go to the reporter in force (toolkit/reporter.h), one text each.
// Reads path over the live record. Returns 0, or the status
// (110 cannot open, 30 read fault / bad layout, 11 wrong signature or version). A rejected file
// changes nothing: also offsets outside the string area and a text without its terminating zero
// reject the whole file (30).
int readConfigFile(const std::string& path);
// Writes the live record to path atomically; 0 or 110. A missing
// parent directory is created.
int writeConfigFile(const std::string& path);
// Resets the live record to the defaults and writes "corvina.cfg" in the current directory.
int createConfigFile();
// The same with another path (tests).
int createConfigFile(const std::string& path);

// Which of the record's two command sets is in force for the run (always 0, "OS/2").
int& commandSetIndex();
// The command set in force (the one commandSetIndex() names).
const CommandSet& commandsInForce();

// ---- The file's layout (little-endian), shared with the tests and the fuzz target.
inline constexpr std::string_view kSignature = "Corvina/2 Config";  // 16 bytes, no terminator
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kHeaderSize = 786;
inline constexpr std::size_t kOffsetVersion = 16, kOffsetAreaSize = 20, kOffsetZero = 24,
                             kOffsetReserved1 = 28, kOffsetFields = 32, kOffsetReserved2 = 44,
                             kOffsetSchemes = 106,
                             kOffsetTexts = 514;                        // 2 sets x 34 offsets
inline constexpr int kTextsPerSet = 2 + kArchiveKinds * kCommandSlots;  // 34
inline constexpr int kTexts = 2 * kTextsPerSet;                         // 68

// The file's bytes for a record (what writeConfigFile writes, reserved fields as last read).
std::string encodeConfig(const Config& c);

// ---- Paths.
// The user's private temporary directory: $XDG_RUNTIME_DIR/corvina, else /tmp/corvina-<uid>.
std::string privateTempDir();
// Makes sure dir exists (created with mode 0700, parents too) and is a real directory owned by
// this user (not a symbolic link); the private temporary directory is also kept at mode 0700.
// Returns false when it cannot be had or is not safe to use.
bool ensurePrivateTempDir(const std::string& dir);
// The private temporary directory, ready for use; empty when it cannot be had.
std::string ensurePrivateTempDir();
// The temporary directory of a command set: its text, or the private one when the text is empty.
std::string tempDirectory(const CommandSet& set);
// $XDG_CONFIG_HOME/corvina/corvina.cfg (else ~/.config/corvina/corvina.cfg); empty without a home.
std::string userConfigPath();

}  // namespace config
