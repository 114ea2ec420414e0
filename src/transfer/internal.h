#pragma once
// Helpers shared by the writers of the transfer commands: private scratch files, byte copies of
// message texts, the undo journal of a Move, and the check that no target is a source.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"
#include "toolkit/files.h"

namespace transfer::detail {

std::string directoryOf(const std::string& path);  // "." when the path has no directory
std::string shortPath(const std::string& path, std::size_t width = 50);
bool selected(const fido::MessageEntry& e);

// A scratch file of our own in the target's directory (so that the final rename is atomic).
// Removed again unless it was placed over its target.
class Scratch {
 public:
  Scratch() = default;
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Creates it; shows message (about shown) on failure.
  bool create(const std::string& dir, const std::string& shown,
              const char* message = "Can't create file '%s'");
  toolkit::File& file() { return file_; }
  const std::string& path() const { return path_; }
  // Flushes to disk and closes; 0, or 29 after "Error write to file '%s'".
  // Without durable, the caller makes the data durable itself (syncDirectory) before the rename.
  [[nodiscard]] int finish(bool durable = true);
  // finish, then FRENFILE over target (recorded in the journal); 0, 29 or the rename's result after
  // "Can't rename file '%s' to '%s'". The file keeps the old target's permissions.
  [[nodiscard]] int place(const std::string& target, bool journaled = true);
  void discard();         // closes and removes it
  std::string release();  // the path, no longer removed by this object (after finish)

 private:
  toolkit::File file_;
  std::string path_;
};

// Reads from src (at its position) up to the NUL that ends a text or the end of the file; the NUL
// is consumed. Returns false when the text ended at the end of the file.
bool readText(toolkit::File& src, std::string& text);
// Copies a text from src (at its position) into dst, then a CR when the text does not end with
// one, then the NUL: every written text ends with CR and NUL, its other bytes unchanged.
// A failed write clears ok (and the rest is not written).
void copyText(toolkit::File& src, toolkit::File& dst, bool& ok);
// Copies count NUL-ended strings from src into dst, adding the NULs the end of the file cut off.
// Returns false when the end of the file came first.
bool copyStrings(toolkit::File& src, toolkit::File& dst, int count, bool& ok);

// What a Move did to its targets, so that a failed removal of the sources can undo it: then the
// targets are as before the command and no message exists twice.
struct Journal {
  struct Step {
    enum Kind { Created, Replaced, Appended } kind;
    std::string path;
    std::string backup;         // Replaced: a hard link to the old file
    std::int64_t oldSize = 0;   // Appended: the size before
    std::int64_t position = 0;  // Appended: where the old bytes were overwritten from
    std::string saved;          // Appended: the old bytes from position to oldSize
  };
  bool active = false;
  std::vector<Step> steps;
  void begin(bool undoable);
  void commit();    // keeps what was written
  void rollback();  // undoes it
};
Journal& journal();

// The whole packet in a new scratch file beside target: with newPacket a new header and the
// selected messages, else the open packet's header bytes and its unselected messages.
// 0, 110, 29, 30 or 8; errors are shown.
[[nodiscard]] int writePacket(bool newPacket, const std::string& target, Scratch& out);

// FRENFILE of a finished scratch file over target, recorded in the journal when it is active;
// 0, or the rename's result after "Can't rename file '%s' to '%s'" (the scratch file is removed).
[[nodiscard]] int placeFile(const std::string& scratch, const std::string& target, bool journaled);
// Makes every file written into dir durable at once (one sync of its file system); false on failure.
bool syncDirectory(const std::string& dir);

// True (after an error box) when writing to target would replace or delete a file that the
// command reads from: the open packet, or one of the selected stored messages.
bool refuseSourceTarget(const std::string& target);
// Gives a file the permissions the old target had (or the default ones for a new file).
void copyPermissions(const std::string& scratch, const std::string& target);

}  // namespace transfer::detail
