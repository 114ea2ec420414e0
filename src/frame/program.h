#pragma once
// Program-wide flags and paths. Views steer the main loop only through the three flags.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/status.h"

namespace fido {
struct MessageListState;
}

namespace frame {

struct Program {
  std::string openFileName;      // the file to open (command line, later the browser's pick)
  std::string configPath;        // the configuration file; empty: none is read
  std::string helpPath;          // corvina.hlp beside the program (or the installed data dir)
  std::string productListPath;   // ftscprod.fe, likewise
  std::string scratchDir;        // where writers make their private scratch files
  bool quickView = true;         // switch q clears it
  bool autoViewMessage = false;  // switch a sets it
  bool hideKludges = false;      // the viewer hides control and SEEN-BY lines (K; kept for the run)
  bool exitRequested = false;    // the main loop ends at its next turn; never cleared
  bool reopenRequested = false;  // dispatch the same file again
  bool browseRequested = false;  // show the file browser next
  // A header edit whose save was refused because the packet changed on disk: offered again on the
  // packet read anew (dialogs::offerRefusedHeaderEdit), then dropped. Its packet's path, and the
  // 58 header bytes as edited.
  std::string refusedHeaderPath;
  std::vector<std::uint8_t> refusedHeader;
};
Program& program();

// What a view changed in the file it shows. Each view has its own, given by whoever opens it (the
// main loop, dispatchFile, the browser's folder view) and installed with a ViewScope for the view's
// time; the view's commands mark the one in front, and the opener reads it when the view ends. So
// a nested view (an archive member) neither sees nor leaves marks of the view around it.
struct ViewChanges {
  bool headerChanged = false;    // unsaved edits of the kept packet header
  bool fileChanged = false;      // the open file was changed in place (header, attributes)
  bool packetRewritten = false;  // the open packet was replaced by its rewritten copy (Move, Delete)
  bool archiveChanged = false;   // a Delete changed the archive shown
  // Not a change: the file shown is the unpacked copy of an archive member, which goes when the
  // view ends. Nothing written into it would reach the archive, so its editors refuse at once.
  bool memberCopy = false;
};
// The marks of the view in front: the ones a ViewScope installed last, else ones that live for the
// whole run (the tests).
ViewChanges& viewChanges();
class ViewScope {
 public:
  explicit ViewScope(ViewChanges& changes);
  ~ViewScope();
  ViewScope(const ViewScope&) = delete;
  ViewScope& operator=(const ViewScope&) = delete;

 private:
  ViewChanges* previous_;
};

// What a view is given by whoever opens it: the list it shows, the marks it leaves for its opener
// and the program's switches, which it reads and in which it leaves its requests for the main loop
// (exit, browse, reopen). The opener keeps the three alive for the view's time; a view passes its
// own on to the commands and dialogs it runs, so none of them looks for the view in front.
struct ViewContext {
  fido::MessageListState& list;
  ViewChanges& changes;
  Program& program;
};
// The list, the marks and the program in front (fido::ListScope, ViewScope): the context of a
// view opened by a caller that holds none of its own (the file dispatcher, the tests).
ViewContext contextInFront();

// Opens a file of any kind in its view (packet, stored message, archive, other: the viewer).
// The program's top installs its dispatcher at start-up: a view that opens a file (an archive
// member) goes through it without knowing the other views, and views nest.
// What it came to: whether the file could be shown (status: ok, or why not), the key that ended
// its view, and for a file handed to the external viewer that program's exit status, which is its
// own and never read as one of ours.
struct [[nodiscard]] ViewOutcome {
  toolkit::Status status;
  toolkit::ViewEnd end;
  int viewerExit = 0;

  static ViewOutcome of(toolkit::Status status) {
    ViewOutcome outcome;
    outcome.status = std::move(status);
    return outcome;
  }
  static ViewOutcome endedBy(toolkit::ViewEnd end) {
    ViewOutcome outcome;
    outcome.end = end;
    return outcome;
  }
};
using FileOpener = ViewOutcome (*)(const std::string& path);
FileOpener& fileOpener();
// Through fileOpener(), with a message list of its own for the view opened (see fido::ListScope)
// and changes as its marks (cleared first; memberCopy as given); kOpenFailed when none is installed.
ViewOutcome dispatchFile(const std::string& path, ViewChanges& changes, bool memberCopy = false);
// In the view of an archive member's copy: says so (the editors refuse it as they refuse a
// read-only file) and gives true. The forms without a context here and below act on the view in
// front (contextInFront).
bool refuseMemberCopyEdit(const ViewContext& context);
bool refuseMemberCopyEdit();

// A command wrote into a directory (path names the directory or a file in it): the browser reads
// it again when it shows it next. The program installs the browser's notice at start-up (the
// browser lives above the commands); without one nothing is noted.
using DirectoryNotice = void (*)(const std::string& path);
DirectoryNotice& directoryNotice();
void markDirectoryChanged(const std::string& path);

// fido::sourceChangedOnDisk; when the file changed, it is dispatched again (reopenRequested).
bool sourceChangedOnDisk(const ViewContext& context, const std::string& path);
bool sourceChangedOnDisk(const std::string& path);

}  // namespace frame
