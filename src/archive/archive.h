#pragma once
// The archive listing ("ArcView") and its commands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/listing.h"

namespace archive {

// Lists the archive of the given type code (3 ZIP .. 6 RAR) and runs its view; 0.
int viewArchive(const std::string& path, int type);

// ---- added by the archive viewer

// Archive kinds of a listing (the index into archiveCommands) and the command slots used here.
inline constexpr std::uint16_t kKindZip = 0, kKindArj = 1, kKindLha = 2, kKindRar = 3;
inline constexpr int kSlotUnpack = 0, kSlotExtract = 1, kSlotDelete = 2;

// The line format given to the directory readers, and the column header above it.
inline constexpr const char* kArchiveLineFormat = "%s %s  %3d%%  %02d-%02d-%02d  %02d:%02d:%02d  %-29.29s";
inline constexpr const char* kArchiveHeaderText = "   Original     Packet  Ratio   Date      Time    Name";

// Reads the directory of the archive at path (kind 0 ZIP .. 3 RAR) into record, releasing what it
// held first. 0, else the reader's status (the error has been shown).
[[nodiscard]] int readArchive(ListingRecord& record, const std::string& path, int kind);
// Shows record in the "ArcView" pick list until the user leaves it; 0.
int showArchive(ListingRecord& record);

// One open archive view. current is the index of the entry under the cursor.
struct ArchiveView {
  ListingRecord* record = nullptr;
  std::size_t current = 0;
};
void pushView(ListingRecord& record);
ArchiveView* popView();  // the new top view, or null
ArchiveView* topView();  // the view on screen, or null

// The viewer's state for the whole run.
struct ArchiveState {
  std::vector<ArchiveView> views;  // outermost first; the last one is on screen
  // The chain of enclosing archives while a member is opened, each followed by '/'; empty when
  // no archive view is open around the current one.
  std::string nestedPath;
  bool rereadArchive = false;     // a Delete asks the dispatch loop to read the archive again
  bool tableInitialised = false;  // archiveSortKey was put into the sort table
  std::string lastDestination;    // of the last Extract; the Delete command's directory
  int statusWidth = 0;            // of the status line
};
ArchiveState& state();
// The archive sort table: "Name", "Extension", "Time", "Size", "Unsorted".
SortTable& archiveSortTable();
// Tests: forgets the views, the nested path, the flags and the table's choice (a fresh run).
void resetArchiveState();

// The pick list's callbacks (public for the tests).
void onArchiveMove(int index);
std::string archiveLineText(int index);
// The key callback: 27 ends the view, 0 nothing further, another key the pick list acts on.
std::uint32_t onArchiveKey(std::uint32_t key);
// The path, column header and status windows and the key bar of the top view.
void drawTitleLines();
// The same texts without raising the windows (a repaint of a view that may lie under another).
void drawTitleText();

// Runs template (slot of archiveCommands) for entry of record's archive with directory, through
// /bin/sh -c in a session of its own (no controlling terminal, so no question can wait on it)
// with standard input, output and error on /dev/null. Every inserted value is quoted for the
// shell; a member name that would be read as an option (leading '-'), a pattern or a list file
// is escaped (archiverName) or refused. While it runs, Esc stops its process group (SIGTERM,
// SIGKILL 2 s later) and "Cancelled." is shown.
// Returns the command's exit code (0 = success), 11 when refused, 8 when there is no command,
// kArchiverCancelled when stopped.
int runArchiver(const std::string& templ, const ListingRecord& record, const toolkit::ListNode& entry,
                const std::string& directory);
// The " Unpack " dialog on the main screen's dialog window; 0 when accepted (destination holds
// the directory), else the form's result. F10 or its "[ F10-Tree ]" button open pickDirectory.
int unpackDialog(std::string_view title, std::string_view prompt, std::string& destination);
// A small directory picker starting at directory (".": choose this one, "..": up, a name: into
// it). true when one was chosen (directory holds it), false on Esc.
bool pickDirectory(std::string& directory);

// The file name of a member name: behind its last '/'. Every reader gives '/' as the one
// separator ('\\' of a ZIP, ARJ or RAR name is a character, and may be a Shift-JIS trail byte).
std::string_view memberFileName(std::string_view name);
// The name the archive stores for entry, byte for byte: what every command is given.
const std::string& storedName(const toolkit::ListNode& entry);
// The file name of a stored name of an archive of kind: behind its last '/'.
std::string_view storedFileName(std::string_view stored, std::uint16_t kind);
// How many members of record the archiver of its kind acts on when given stored: 1 for a name
// of one member; more for members of one name (ZIP allows them) and, for LHA, for names lhasa
// folds to one (it matches an upper-case MS-DOS name in lower case).
std::size_t membersMatched(const ListingRecord& record, std::string_view stored);
// A name as a message box may show it: control characters as '?'.
std::string printableName(std::string_view name);

// How a member name is given to the archiver of kind: escaped where the archiver would read it
// as a pattern or a list file and has an escape (Info-ZIP: a backslash before "*?[\"); nothing
// where it has none (ARJ: "*?" or a leading '!'; LHA: "*?"; RAR: "*?" or a leading '@').
std::optional<std::string> archiverName(std::string_view stored, std::uint16_t kind);

// Start-up: removes the per-view directories that programs no longer running left behind in
// the temporary directory.
void removeStaleViewDirectories();

// Extract's staging directories in the destination: "<prefix>XXXXXX", locked while they live.
inline constexpr const char* kStagingPrefix = ".corvina-extract-";

// runArchiver's result when the user stopped the archiver with Esc.
inline constexpr int kArchiverCancelled = -2;

}  // namespace archive
