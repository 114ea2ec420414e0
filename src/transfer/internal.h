#pragma once
// Helpers shared by the writers of the transfer commands: private scratch files, byte copies of
// message texts, the undo journal of a Move, and the check that no target is a source.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"
#include "toolkit/files.h"

namespace transfer::detail {

std::string directoryOf(const std::string& path);  // "." when the path has no directory
std::string shortPath(const std::string& path, std::size_t width = 50);
bool selected(const fido::MessageEntry& e);

// How a finished file takes its target's name.
enum class Place {
  New,         // the name must be free: a file that appeared there meanwhile is never replaced
  Replace,     // replaces the target, unless another running program holds it open
  ReplaceOwn,  // replaces a target whose lock this program holds itself
};

// A scratch file of our own in the target's directory (so that the final rename is atomic).
// Removed again unless it was placed over its target.
class Scratch {
 public:
  Scratch() = default;
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Creates it for target (named in its error boxes); shows message about target on failure.
  bool create(const std::string& dir, const std::string& target,
              const char* message = "Can't create file '%s'");
  toolkit::File& file() { return file_; }
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  // Flushes to disk and closes; 0, or 29 after "Error write to file '%s'" about the target.
  // Without durable, the caller makes the data durable itself (syncDirectory) before the rename.
  [[nodiscard]] int finish(bool durable = true);
  // finish, then placeFile over target; 0, 29, 110 or the rename's result, shown.
  [[nodiscard]] int place(const std::string& target, Place how, bool journaled = true);
  void discard();         // closes and removes it
  std::string release();  // the path, no longer removed by this object (after finish)
  // "Error write to file '%s'" about the target, with the cause of errno.
  void reportWriteError() const;

 private:
  toolkit::File file_;
  std::string path_;
  std::string target_;
};

// The text of an error box: the fixed first line with the file, then the cause.
std::string withCause(const char* format, const std::string& path, int error);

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
    enum Kind { Created, Replaced } kind;
    std::string path;
    std::string backup;               // Replaced: a hard link to the old file
    toolkit::File::Identity written;  // the file that was put there
  };
  bool active = false;
  std::vector<Step> steps;
  void begin(bool undoable);
  void commit();  // keeps what was written
  // Undoes it; the files that could not be taken back (each with its cause) are returned.
  std::vector<std::string> rollback();
};
Journal& journal();

// Packed messages (type word to the text's NUL) that take the place of these entries' ones.
using Replacements = std::map<const fido::MessageEntry*, std::string>;
// The whole packet in a new scratch file beside target: with newPacket a new header and the
// selected messages, else the open packet's header bytes and its unselected messages, then the
// bytes of a damaged packet's unread rest that no salvaged message holds (fido::unclaimedRest).
// With replacements, every message of the open packet, those given replaced (an edit keeps them all).
// 0, 110, 29, 30 or 8; errors are shown.
[[nodiscard]] int writePacket(bool newPacket, const std::string& target, Scratch& out,
                              const Replacements* replacements = nullptr);

// The rewrite of the open packet, in two steps so that a Move can write its targets between them.
// prepareRewrite writes the packet's new copy into scratch (without the selected messages, or with
// replacements as writePacket takes them), after refusing a read-only or changed packet;
// commitRewrite puts it over the packet, which must still be the file that was read, and closes
// it. path: the open packet's (sourcePath when set). 0, or a status after its error box.
[[nodiscard]] int prepareRewrite(const std::string& path, Scratch& scratch,
                                 const Replacements* replacements = nullptr);
[[nodiscard]] int commitRewrite(const std::string& path, Scratch& scratch);
// A rewrite that keeps more, or changes less, than the user may expect (a damaged packet's unread
// rest, a packet with other names) asks first; false when the user said no.
bool confirmRewrite(std::string_view question);

// Puts a finished scratch file at target as how says, recorded in the journal when it is active,
// and syncs target's directory (unless syncDir is false: the caller does it once for many).
// 0; EEXIST (not shown) when how is New and the name is taken; else 110 or the rename's result
// after its error box. The scratch file is removed unless it was placed (or EEXIST came back).
[[nodiscard]] int placeFile(const std::string& scratch, const std::string& target, Place how, bool journaled,
                            bool syncDir = true);
// Makes every file written into dir durable at once (one sync of its file system); false on failure.
bool syncDirectory(const std::string& dir);

// True (after an error box) when writing to target would replace or delete a file that the
// command reads from: the open packet, or one of the selected stored messages.
bool refuseSourceTarget(const std::string& target);

}  // namespace transfer::detail
