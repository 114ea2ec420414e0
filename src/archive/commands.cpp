// The keys of the archive view and the commands they start: view, extract, delete, mark.
#include "transfer/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "archive/archive.h"
#include "config/config.h"
#include "dialogs/setup.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/archives/archives.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"
#include "toolkit/picklist.h"
#include "toolkit/scratch.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace archive {

using namespace toolkit;
namespace fs = std::filesystem;

namespace {

void paintArchiveKeyBar() {
  frame::paintKeyBar(&frame::keyBars().archiveKeyBar);
}

void redisplay(ListingRecord& r) {
  if (r.pickList) WPSHOW(*r.pickList, 0, 1, -1, -1);
}

std::string currentDirectory() {
  std::string dir = toolkit::currentDirectory();
  return dir.empty() ? std::string(".") : dir;
}

// A relative path that starts with '-' would be read as an option: "./" keeps it a path.
std::string asArgument(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// The directory a path lies in, absolute (for the browser's re-read).
std::string directoryOf(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return ".";
  return p.lexically_normal().parent_path().string();
}

std::string absoluteDirectory(const std::string& dir) {
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(dir), ec);
  if (ec) return dir;
  std::string s = p.lexically_normal().string();
  STRDELSLASH(s);
  return s;
}

// Does the template insert the member's bare file name (%N) or its name without extension (%n)?
bool insertsBareName(std::string_view templ) {
  for (std::size_t i = 0; i + 1 < templ.size(); ++i) {
    if (templ[i] != '%') continue;
    if (templ[i + 1] == 'N' || templ[i + 1] == 'n') return true;
    ++i;  // "%%" and every other pair are one unit
  }
  return false;
}

const std::string& commandFor(const ListingRecord& r, int slot) {
  return config::commandsInForce()
      .archiveCommands[r.archiveType % config::kArchiveKinds][static_cast<std::size_t>(slot)];
}

// Every marked entry in list order, or the current one when none is marked; f returns false to
// stop (the user cancelled), and the marks of the entries not reached stay.
template <class F>
void forEachChosen(ListingRecord& r, std::size_t current, F&& f) {
  const bool anyMarked =
      std::any_of(r.entries.begin(), r.entries.end(), [](const ListNode& n) { return n.flag != 0; });
  if (!anyMarked) {
    if (current < r.entries.size()) (void)f(r.entries[current]);
    return;
  }
  for (ListNode& n : r.entries) {
    if (n.flag == 0) continue;
    const bool more = f(n);
    n.flag = 0;  // cleared whether the command worked or not
    redisplay(r);
    if (!more) return;
  }
}

// The names of members in one message box: as many as fit, and how many more there are.
std::string nameList(const std::vector<std::string>& names) {
  constexpr std::size_t kRoom = 200;
  std::string out;
  std::size_t shown = 0;
  for (const std::string& n : names) {
    const std::string piece = (shown ? ", " : "") + frame::shortenPath(n, 50);
    if (shown > 0 && out.size() + piece.size() > kRoom) break;
    out += piece;
    ++shown;
  }
  if (shown < names.size()) out += format(" and %zu more", names.size() - shown);
  return out;
}

// One private directory registered for the signal path while it lives; removed at the end
// without following any link.
class ScratchDirectory {
 public:
  // lifeLock: the directory carries its owner's life lock, so that a sweep at the next start of
  // another program removes it only once this one is gone.
  explicit ScratchDirectory(std::string path, bool lifeLock = false) : path_(std::move(path)) {
    if (!path_.empty()) slot_ = registerScratchDirectory(path_);
    if (!path_.empty() && lifeLock) (void)toolkit::holdDirectory(life_, path_);
  }
  ~ScratchDirectory() {
    if (!path_.empty()) (void)removeTree(path_);
    forgetScratchDirectory(slot_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
  toolkit::LifeLock life_;
};

// The private directory a member of the view at depth is unpacked into: one per running
// program and nesting level, so an inner view never overwrites the file an outer view shows.
std::string unpackDirectory(std::size_t depth) {
  std::string temp = config::tempDirectory(config::commandsInForce());
  STRDELSLASH(temp);
  if (temp.empty() || !config::ensurePrivateTempDir(temp)) return {};
  std::string dir = temp + "/" + std::to_string(::getpid()) + "." + std::to_string(depth);
  return config::ensurePrivateTempDir(dir) ? dir : std::string();
}

// Empties our own unpack directory (nothing but unpacked copies lies there); links in it are
// removed, never followed.
void clearDirectory(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename() != toolkit::kDirectoryLockName) (void)removeTree(e.path().string());
}

// What an archiver left of base in dir: some archivers fold the letter case of names.
// found is empty when nothing of that name is there; regular tells whether it is a plain file.
struct Copy {
  std::string found;
  bool regular = false;
};
Copy findCopy(const std::string& dir, const std::string& base) {
  std::error_code ec;
  const fs::path exact = fs::path(dir) / base;
  if (const auto st = fs::symlink_status(exact, ec); !ec && fs::exists(st))
    return {exact.string(), fs::is_regular_file(st)};
  Copy other;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!equalNoCase(e.path().filename().string(), base)) continue;
    const bool regular = fs::is_regular_file(e.symlink_status(ec));
    if (regular) return {e.path().string(), true};
    other = {e.path().string(), false};
  }
  return other;
}

// Waits a little (the child runs meanwhile).
void pause(long milliseconds) {
  const struct timespec t {0, milliseconds * 1000 * 1000};
  (void)::nanosleep(&t, nullptr);
}

// Was Esc pressed? Other keys pressed while waiting are dropped: they were meant for a screen
// that did not answer.
bool escPressed() {
  while (const auto key = MPOLLKEY())
    if (keyCode(*key) == keys::Esc) return true;
  return false;
}

void showUnzipError(int rc, const std::string& archivePath, const std::string& copy, const std::string& shown) {
  if (rc == kArchiveCancelled)
    frame::showError("Cancelled.");
  else if (rc == kArchiveNoRoom)
    frame::showError("Member '%s' is larger than the free space\nof '%s': it is not unpacked.",
                     frame::shortenPath(shown, 40).c_str(), frame::shortenPath(fs::path(copy).parent_path().string(), 40).c_str());
  else if (rc == kArchiveOpenFailed)
    frame::showError("%s", toolkit::Status::openErrorText(toolkit::shortShownPath(archivePath, 50)).c_str());
  else if (rc == kArchiveWriteFault)
    frame::showError("%s", toolkit::Status::writeErrorText(frame::shortenPath(copy, 50)).c_str());
  else
    frame::showError("%s", toolkit::Status::readErrorText(toolkit::shortShownPath(archivePath, 50)).c_str());
}

// The internal unzip's progress in the please-wait box; Esc cancels it.
bool unzipProgress(std::uint64_t written, std::uint64_t total) {
  const unsigned percent =
      total == 0 ? 100u : static_cast<unsigned>(static_cast<unsigned __int128>(written) * 100 / total);
  frame::updatePleaseWait(format("%u %%   Esc: cancel", percent));
  return !escPressed();
}

std::uint32_t viewMember(ListingRecord& r, std::size_t index) {
  auto& st = state();
  auto& prog = frame::program();
  if (index >= r.entries.size()) return 0;
  const ListNode entry = r.entries[index];  // a copy: nothing below may move it
  const std::string stored = storedName(entry);
  const std::string base(storedFileName(stored, r.archiveType));
  if (base.empty() || base == "." || base == "..") {
    // A directory entry (or a name no file can have): nothing to open.
    frame::showError("%s", toolkit::Status::openErrorText(frame::shortenPath(entry.text, 50)).c_str());
    return 0;
  }
  if (entry.link) {
    // The listing knows it for a link: nothing is unpacked.
    frame::showError("Member '%s' is not a regular file:\nit is not shown.",
                     frame::shortenPath(printableName(entry.text), 40).c_str());
    return 0;
  }
  const std::string dir = unpackDirectory(st.views.size());
  if (dir.empty()) {
    frame::showError("%s", toolkit::Status::openErrorText(
                               frame::shortenPath(config::tempDirectory(config::commandsInForce()), 50))
                               .c_str());
    return 0;
  }
  const ScratchDirectory scratch(dir, true);  // goes however the view ends
  std::string copy = dir + "/" + base;
  clearDirectory(dir);  // never view a stale copy of an earlier member

  frame::showPleaseWait(true);
  int rc = 0;
  int unzipFailure = 0;
  if (config::live().internalUnzip && r.archiveType == kKindZip) {
    rc = FUNZIP(r.archivePath, stored, dir, unzipProgress, entry.place);
    if (rc == kArchiveNotHandled) {
      rc = runArchiver(commandFor(r, kSlotUnpack), r, entry, dir);
    } else if (rc != 0) {
      unzipFailure = rc;
    }
  } else {
    rc = runArchiver(commandFor(r, kSlotUnpack), r, entry, dir);
  }
  frame::showPleaseWait(false);
  if (unzipFailure != 0) showUnzipError(unzipFailure, r.archivePath, copy, entry.text);
  if (rc == 0 && r.archiveType == kKindLha && findCopy(dir, base).found.empty() && toLowerAscii(stored) != stored) {
    // lhasa folds the upper-case names of MS-DOS archives to lower case and matches members by
    // that name only.
    ListNode folded = entry;
    folded.stored = toLowerAscii(stored);
    frame::showPleaseWait(true);
    rc = runArchiver(commandFor(r, kSlotUnpack), r, folded, dir);
    frame::showPleaseWait(false);
  }
  if (rc == 0) {
    const Copy found = findCopy(dir, base);
    if (found.found.empty()) {
      // The command said yes but left no file of that name.
      frame::showError("%s", toolkit::Status::openErrorText(frame::shortenPath(copy, 50)).c_str());
      rc = toolkit::kOpenFailed;
    } else if (!found.regular) {
      // A link (or a device, a fifo) would open what lies outside the private directory.
      frame::showError("Member '%s' is not a regular file:\nit is not shown.",
                       frame::shortenPath(printableName(entry.text), 40).c_str());
      rc = toolkit::kOpenFailed;
    } else {
      copy = found.found;
    }
  }
  if (rc != 0) {
    drawTitleLines();
    return 0;
  }

  const std::size_t remembered = st.nestedPath.size();
  st.nestedPath += st.nestedPath.empty() ? r.displayPath : std::string(memberFileName(r.archivePath));
  st.nestedPath += '/';
  prog.reopenRequested = false;
  frame::ViewChanges changes;  // what the member's view changes in the copy
  const frame::ViewOutcome shown = frame::dispatchFile(copy, changes, true);
  st.nestedPath.resize(remembered);

  if (shown.status.is(toolkit::kNoMemory)) {
    fido::state().sourceFile.close();
    frame::clearFileState();
    frame::showError("Not enough memory.");
  } else if (changes.fileChanged || changes.headerChanged || changes.packetRewritten ||
             prog.reopenRequested || changes.archiveChanged) {
    // The copy was changed; nothing is written back into the archive.
    frame::showError("File '%s' deleting!\nChanging is lost!", frame::shortenPath(copy, 50).c_str());
  }
  // A reopen would be of the copy, which goes now.
  prog.reopenRequested = false;
  fido::state().sourceFile.close();
  clearDirectory(dir);

  drawTitleLines();
  redisplay(r);
  // Leaving the program, or the browser asked for from the member's view, closes this view too.
  return prog.exitRequested || prog.browseRequested ? keys::Esc : 0;
}

// What one member's archiver run left in its own staging directory.
struct Staged {
  bool refused = false;  // a link, a device or a fifo among it: nothing of the member is taken
  bool found = false;    // a file (or directory) of the member's name is there
};

Staged inspectStaged(const fs::path& stage, std::string_view base, bool directoryEntry) {
  Staged out;
  std::error_code ec;
  // The iterator never follows a link into a directory.
  for (fs::recursive_directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    const bool dir = fs::is_directory(st);
    if (!dir && !fs::is_regular_file(st)) {
      out.refused = true;
      continue;
    }
    if (dir) (void)::chmod(it->path().c_str(), 0700);  // ours: its entries must be movable
    if (dir == directoryEntry && equalNoCase(it->path().filename().string(), base)) out.found = true;
  }
  return out;
}

// Moves the regular files and directories under stage into destination, the same relative
// paths; a directory on the way that is a link or no directory in destination stops it.
bool moveStaged(const fs::path& stage, const fs::path& destination) {
  std::error_code ec;
  bool ok = true;
  for (fs::recursive_directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(stage);
    const fs::path target = destination / rel;
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_directory(st)) {
      const fs::file_status there = fs::symlink_status(target, ec);
      if (fs::exists(there)) {
        if (!fs::is_directory(there)) {
          ok = false;
          it.disable_recursion_pending();
        }
      } else if (::mkdir(target.c_str(), 0777) != 0) {
        ok = false;
        it.disable_recursion_pending();
      }
    } else if (fs::is_regular_file(st)) {
      // rename replaces a link at the target itself, never what it points at.
      if (::rename(it->path().c_str(), target.c_str()) != 0) ok = false;
    }
  }
  return ok && !ec;
}

std::uint32_t extractMembers(ListingRecord& r, std::size_t current, std::uint32_t key) {
  auto& st = state();
  if (current >= r.entries.size()) return 0;
  st.lastDestination = currentDirectory();
  const std::string prompt = "Extract " + std::string(memberFileName(r.entries[current].text)) + " to";
  const int result = unpackDialog(" Unpack ", prompt, st.lastDestination);
  paintArchiveKeyBar();
  STRDELSLASH(st.lastDestination);
  if (result != 0) return key;
  if (st.lastDestination.empty()) st.lastDestination.assign(1, '.');
  const std::string destination = st.lastDestination;

  // Every member is unpacked into a staging directory of its own on the destination's file
  // system and only its regular files and directories are moved on: a link one member makes
  // can never carry another member's file out of the destination.
  // A destination typed that is not there yet is made, as the archivers would make it.
  std::error_code made;
  fs::create_directories(destination, made);
  // A killed program's staging directories (their lock is free) go first.
  sweepStaleStaging(destination, kStagingPrefix);
  std::string stagingTemplate = destination + "/" + kStagingPrefix + "XXXXXX";
  StagingLock lock;  // held while the staging directory lives (declared first: released last)
  if (!lock.create(stagingTemplate)) {
    frame::showError("%s", toolkit::Status::writeErrorText(frame::shortenPath(destination, 50)).c_str());
    return 0;
  }
  const ScratchDirectory staging(stagingTemplate);
  std::vector<std::string> refused, missing, unmoved;
  unsigned counter = 0;
  frame::showPleaseWait(true);
  const std::string& templ = commandFor(r, kSlotExtract);
  forEachChosen(r, current, [&](const ListNode& n) {
    if (n.link) {
      refused.push_back(n.text);
      return true;
    }
    const fs::path stage = fs::path(staging.path()) / std::to_string(counter++);
    if (::mkdir(stage.c_str(), 0700) != 0) {
      unmoved.push_back(n.text);
      return true;
    }
    const std::string& stored = storedName(n);
    const std::string_view base = storedFileName(stored, r.archiveType);
    const bool directoryEntry = base.empty();
    const std::string_view wanted =
        directoryEntry ? storedFileName(std::string_view(stored).substr(0, stored.size() - 1), r.archiveType) : base;
    int rc = runArchiver(templ, r, n, stage.string());
    if (rc == kArchiverCancelled) return false;
    if (rc == 0 && r.archiveType == kKindLha && !inspectStaged(stage, wanted, directoryEntry).found &&
        toLowerAscii(stored) != stored) {
      // lhasa matches the upper-case names of MS-DOS archives only by their folded form.
      ListNode folded = n;
      folded.stored = toLowerAscii(stored);
      rc = runArchiver(templ, r, folded, stage.string());
      if (rc == kArchiverCancelled) return false;
    }
    const Staged staged = inspectStaged(stage, wanted, directoryEntry);
    if (staged.refused)
      refused.push_back(n.text);
    else if (rc == 0 && !staged.found)
      missing.push_back(n.text);  // the archiver said yes and wrote nothing (a failure has its own box)
    if (!staged.refused && !moveStaged(stage, destination)) unmoved.push_back(n.text);
    (void)removeTree(stage.string());
    return true;
  });
  frame::showPleaseWait(false);
  if (!refused.empty())
    frame::showError("Not extracted, a link or no regular file:\n%s", nameList(refused).c_str());
  if (!unmoved.empty())
    frame::showError("%s\nfor %s",
                     toolkit::Status::writeErrorText(frame::shortenPath(destination, 50)).c_str(),
                     nameList(unmoved).c_str());
  if (!missing.empty()) frame::showError("Not extracted: %s", nameList(missing).c_str());
  frame::markDirectoryChanged(absoluteDirectory(destination));
  return 0;
}

std::uint32_t deleteMembers(ListingRecord& r, std::size_t current) {
  auto& st = state();
  if (current >= r.entries.size()) return 0;
  const auto marked = static_cast<unsigned>(
      std::count_if(r.entries.begin(), r.entries.end(), [](const ListNode& n) { return n.flag != 0; }));
  const std::string text =
      marked > 1 ? format("Selected %u files.", marked) : std::string("Selected 1 file.");
  const int answer = frame::askConfirm(text, "Delete?");
  paintArchiveKeyBar();
  if (answer != 0) return 0;

  const std::string directory = st.lastDestination.empty() ? std::string(".") : st.lastDestination;
  frame::showPleaseWait(true);
  const std::string& templ = commandFor(r, kSlotDelete);
  forEachChosen(r, current, [&](const ListNode& n) { return runArchiver(templ, r, n, directory) != kArchiverCancelled; });
  frame::showPleaseWait(false);
  frame::markDirectoryChanged(directoryOf(r.archivePath));
  frame::viewChanges().archiveChanged = true;  // a copy's changes are lost
  st.rereadArchive = true;
  return keys::Esc;
}

}  // namespace

void removeStaleViewDirectories() {
  std::string temp = config::commandsInForce().tempDir;
  STRDELSLASH(temp);
  std::string own = config::privateTempDir();
  STRDELSLASH(own);
  // Only our private directory holds nothing but our own copies: a typed one may be any folder
  // of the user's, where a "2024.12" of theirs would look like a view's directory.
  if (temp != own) return;
  struct stat dirStat {};
  if (temp.empty() || ::lstat(temp.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode) ||
      dirStat.st_uid != ::geteuid())
    return;
  // Our per-view directories are named "<pid>.<depth>", the editor's "edit-XXXXXX".
  const auto viewName = [](const std::string& name) {
    const std::size_t dot = name.find('.');
    return !(dot == 0 || dot == std::string::npos || dot + 1 == name.size() ||
             name.find_first_not_of("0123456789.") != std::string::npos ||
             name.find('.', dot + 1) != std::string::npos);
  };
  const auto editName = [](const std::string& name) { return name.size() == 11 && name.starts_with("edit-"); };
  // Each holds its owner's life lock; one without its lock file was left by a kill right after it
  // was made (or by an older program): a view's by a process that is gone, an editor's after a day.
  toolkit::sweepDirectories(
      temp, [&](const std::string& name) { return viewName(name) || editName(name); },
      [&](const std::string& name, const struct stat& st) {
        if (editName(name)) return st.st_mtime < std::time(nullptr) - 24 * 60 * 60;
        const long pid = std::strtol(name.c_str(), nullptr, 10);
        return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
      });
}

std::uint32_t onArchiveKey(std::uint32_t key) {
  ArchiveView* view = topView();
  if (!view) return key;
  ListingRecord& r = *view->record;
  auto& prog = frame::program();
  const std::size_t current =
      r.pickList ? static_cast<std::size_t>(std::max(WPCURRENT(*r.pickList), 0)) : view->current;
  const std::uint32_t code = keyCode(key);

  switch (code) {
    case keys::Enter:
    case keys::KeypadEnter:
    case keys::F3:
      return viewMember(r, current);
    case keys::Space:
    case keys::Ins:
      if (current >= r.entries.size()) return 0;
      r.entries[current].flag = r.entries[current].flag == 0 ? 2 : 0;
      redisplay(r);
      return keys::Down;
    case keys::F4:
    case keys::AltF4:
      return extractMembers(r, current, key);
    case keys::F8:
    case keys::Del:
      return deleteMembers(r, current);
    case 'S':
    case 's':
    case keys::AltS:
      if (config::live().sortEnabled && !r.entries.empty()) {
        (void)listingSortDialog(r);
        paintArchiveKeyBar();
        onArchiveMove(r.pickList ? WPCURRENT(*r.pickList) : 0);
      }
      return 0;
    case keys::F1:
      (void)frame::showHelp("ArcView");
      paintArchiveKeyBar();
      return key;
    case keys::F9:
      (void)dialogs::runSetup();
      paintArchiveKeyBar();
      return prog.exitRequested ? keys::Esc : 0;
    case keys::ShiftF9:
      dialogs::saveConfiguration();
      return 0;
    case keys::F10:
    case keys::Esc:
      return keys::Esc;
    case keys::AltX:
      prog.exitRequested = true;
      return keys::Esc;
    default:
      return key;
  }
}

namespace {

// In the child, the leader of the archiver's new session, before the shell is started: the
// archiver must die with the program, also with a kill -9 that runs none of its handlers. The
// kernel's parent-death signal reaches only a direct child, and the shell forks the archiver,
// so this leader stays as the shell's parent: it waits for the shell and, when the program is
// gone, kills the whole group. It returns in the shell's process (which has the death signal
// itself, for a leader killed from outside).
void guardGroup(pid_t parent, const sigset_t& saved) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGUSR1);  // the program is gone
  sigaddset(&waited, SIGTERM);  // Esc's stop: meant for the shell and the archiver
  (void)::sigprocmask(SIG_BLOCK, &waited, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0 || ::getppid() != parent) {
    (void)::kill(0, SIGKILL);
  }
  const pid_t shell = ::fork();
  if (shell < 0) ::_exit(127);
  if (shell == 0) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) ::_exit(127);
    (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
    return;
  }
  for (;;) {
    int sig = 0;
    if (::sigwait(&waited, &sig) != 0) continue;
    if (sig == SIGUSR1) (void)::kill(0, SIGKILL);  // this leader goes with them
    if (sig != SIGCHLD) continue;
    int status = 0;
    const pid_t r = ::waitpid(shell, &status, WNOHANG);
    if (r == shell) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

// Runs command through /bin/sh in a new session, input and output on /dev/null, watching for
// Esc. The exit code, 128 + signal, -1 when it cannot be started, or kArchiverCancelled.
int runWatched(const std::string& command) {
  std::fflush(nullptr);
  // The program's break handler must never run in the child: the signals wait until the child
  // has its default handlers.
  sigset_t breaks, saved;
  sigemptyset(&breaks);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&breaks, sig);
  (void)::sigprocmask(SIG_BLOCK, &breaks, &saved);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    // No controlling terminal: an archiver that asks (a password) reads end of file at once.
    (void)::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd < 3; ++fd) (void)::dup2(null, fd);
      if (null > 2) (void)::close(null);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) (void)::sigaction(sig, &dfl, nullptr);
    guardGroup(parent, saved);
    (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  setRunningChildGroup(pid);
  struct Forget {
    ~Forget() { setRunningChildGroup(0); }
  } forget;
  int status = 0;
  const auto reaped = [&] {
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return true;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        status = -1;
        return true;
      }
      return false;
    }
  };
  for (;;) {
    if (reaped()) break;
    if (escPressed()) {
      // The whole group: a shell's children (an archiver started by it) go too. The child
      // itself as well, for when it has not made its group yet.
      const auto signalAll = [pid](int sig) {
        (void)::kill(-pid, sig);
        (void)::kill(pid, sig);
      };
      signalAll(SIGTERM);
      bool gone = false;
      for (int waited = 0; waited < 2000 && !(gone = reaped()); waited += 20) pause(20);
      if (!gone) {
        signalAll(SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      (void)::kill(-pid, SIGKILL);  // what is left of the group after its leader ended
      return kArchiverCancelled;
    }
    pause(20);
  }
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int runArchiver(const std::string& templ, const ListingRecord& record, const ListNode& entry,
                const std::string& directory) {
  // The name comes from the archive: as the first character of an argument, '-' would make
  // the archiver read it as an option.
  const std::string& stored = storedName(entry);
  const std::string_view base = storedFileName(stored, record.archiveType);
  const std::string shown = frame::shortenPath(printableName(entry.text), 50);
  if ((!stored.empty() && stored[0] == '-') || (insertsBareName(templ) && !base.empty() && base[0] == '-')) {
    frame::showError("Name '%s' starts with '-':\nit is not given to the archiver.", shown.c_str());
    return toolkit::kBadFormat;
  }
  if (membersMatched(record, stored) > 1) {
    // The archiver matches by name: it would act on each of them (and a Delete remove them all).
    frame::showError("The archive holds more than one member named '%s':\nthe archiver cannot tell them apart,\nso nothing is done.",
                     shown.c_str());
    return toolkit::kBadFormat;
  }
  const std::optional<std::string> given = archiverName(stored, record.archiveType);
  if (!given) {
    frame::showError("Name '%s' would be read by the archiver\nas a pattern or a list file:\nit is not given to it.",
                     shown.c_str());
    return toolkit::kBadFormat;
  }
  const std::string command = frame::expandTemplate(templ, asArgument(record.archivePath), *given,
                                                    asArgument(directory), shellQuote);
  if (STRSKIPSPACE(command).empty()) {
    frame::showError("No archiver command is set up\nfor this kind of archive.");
    return toolkit::kNoMemory;
  }
  frame::updatePleaseWait("Esc: cancel");
  const int rc = runWatched(command);
  frame::updatePleaseWait("");
  if (rc == kArchiverCancelled) {
    frame::showError("Cancelled.");
    return rc;
  }
  if (rc != 0) frame::showError("Unpacker return code: %ld\nCommand: '%s'", static_cast<long>(rc), command.c_str());
  return rc;
}

int unpackDialog(std::string_view title, std::string_view prompt, std::string& destination) {
  const frame::Screen& scr = frame::screen();
  const Win w = scr.dialogWindow;
  const int width = scr.dialogWindowSize.width;
  frame::paintKeyBar(nullptr);
  WSETCURCOLOR(w, 4);
  WCLEAR(w);
  WHLINE(w, 0, 2, width, 0);
  WPRINTS(w, 1, 0, fitColumns(prompt, static_cast<std::size_t>(std::max(width - 2, 0))));
  FormHandle form = WFORMDEFINE(w);
  // Room for any path the system can have, not only for the field's shown width.
  const int capacity = std::max(4096, static_cast<int>(destination.size()));
  WFORMSTRING(*form, 1, 1, "", &destination, nullptr, capacity, width - 2, 0, -1, 0);
  auto tree = [&destination]() {
    (void)pickDirectory(destination);
    return 0;  // the form goes on with the chosen directory in the field
  };
  WFORMBUTTON(*form, 14, 3, "[ Unpack ]", nullptr, nullptr, 0, 4);
  WFORMBUTTON(*form, 27, 3, "[ F10-Tree ]", nullptr, tree, 0, 2);
  WFORMBUTTON(*form, 42, 3, "[ Cancel ]", nullptr, nullptr, 0, 8);
  WFORMSETFUNC(*form, nullptr, nullptr, [&tree](int, std::uint32_t key, bool& redraw) -> std::uint32_t {
    if (keyCode(key) != keys::F10) return key;
    (void)tree();
    redraw = true;
    return kFormSwallow;
  });
  WSETTITLE(w, title);
  WACTIVE(w);
  const int result = WFORMGET(*form);
  WFORMRELEASE(form, 0);
  WDEACTIVE(w);
  WSETTITLE(w, "");
  return result;
}

bool pickDirectory(std::string& directory) {
  std::error_code ec;
  fs::path dir = fs::absolute(directory.empty() ? fs::path(".") : fs::path(directory), ec);
  if (ec) dir = fs::path("/");
  dir = dir.lexically_normal();
  // Start at the nearest directory that exists.
  while (!fs::is_directory(dir, ec) && dir.has_parent_path() && dir.parent_path() != dir)
    dir = dir.parent_path();
  const int W = frame::screen().W, H = frame::screen().H;

  for (;;) {
    std::string shown = dir.string();
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    List items;
    MLISTADD(items, 0, ".", ".  (this directory)");
    if (shown != "/") MLISTADD(items, 0, "..", "..");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec))
      if (e.is_directory(ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
    for (const auto& n : names) MLISTADD(items, 0, n, n + "/");

    std::string title(1, ' ');
    title.append(frame::shortenPath(shown, 34)).push_back(' ');
    const Win w = WDEFINE(W / 2 - 20, H / 2 - 8, W / 2 + 20, H / 2 + 7, 11, 0x82, kFrameBox, title);
    PickHandle pick = WPDEFINE(w, items, 0);
    WPSETFUNC(*pick, nullptr, 0, nullptr,
              [&items](int i) { return items[static_cast<std::size_t>(i)].data; });
    WACTIVE(w);
    const int picked = WPACTIVE(*pick);
    WPRELEASE(pick, 0);
    WRELEASE(w);
    if (picked < 0) return false;
    const std::string& name = items[static_cast<std::size_t>(picked)].text;
    if (name == ".") {
      directory = shown;
      return true;
    }
    dir = name == ".." ? fs::path(shown).parent_path() : dir / name;
  }
}

}  // namespace archive
