// The directory browser ("TreeView"): the listing of the current directory, walking the tree,
// picking a file for the main loop, netmail folders, Setup and the configuration file.
#include "browser/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "archive/archive.h"
#include "archive/listing.h"
#include "config/config.h"
#include "dialogs/setup.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/picklist.h"
#include "toolkit/scratch.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace browser {

namespace keys = toolkit::keys;
using toolkit::keyCode;

namespace {
// The browser's sort keys; their order is the value range of fileSortKey.
archive::SortTable initialSortTable() {
  return {{{0, "Name", compareByName},
           {0, "Extension", compareByExtension},
           {0, "Time", compareByTime, nodeDateText, compareTimes},
           {0, "Size", compareBySize},
           {0, "Unsorted", nullptr}}};
}
}  // namespace

// Lives for the whole run: a key chosen in the Sort dialog stays in force.
archive::SortTable& browserSortTable() {
  static archive::SortTable table = initialSortTable();
  return table;
}

namespace {

// The browser's listing: the directory shown and its entries, with the pick list over them. Both
// live for the whole run, so a file picked and viewed comes back to the same listing.
struct Listing {
  archive::ListingRecord record;
  toolkit::PickHandle pick{nullptr, [](toolkit::PickList*) {}};
};
Listing& listing() {
  static Listing l;
  return l;
}

void releaseEntries(Listing& l) {
  if (l.pick) toolkit::WPRELEASE(l.pick, 0);
  l.pick = toolkit::PickHandle{nullptr, [](toolkit::PickList*) {}};
  // The record's displayPath is the directory shown; releasing the entries keeps it.
  std::string shown = std::move(l.record.displayPath);
  archive::releaseListing(l.record);
  l.record.displayPath = std::move(shown);
}

// The directory part of a path without its trailing slash ("/" stays); empty for a bare name.
std::string directoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether path is absolute and names the current directory (whatever links lead there).
bool namesCurrentDirectory(const std::string& path) {
  struct stat named {};
  struct stat current {};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &named) == 0 && ::stat(".", &current) == 0 &&
         named.st_dev == current.st_dev && named.st_ino == current.st_ino;
}

// An absolute path without "." or ".." parts, empty parts or a trailing slash ("/" aside).
bool isPlainAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// The current directory as the user walked to it, through symbolic links, as "cd -L" keeps it:
// the directory shown last (at the first showing the shell's $PWD) while it still names the
// current directory, else the system's name of it; empty when the current directory is gone.
std::string walkedCurrentDirectory() {
  const BrowserState& b = browserState();
  if (b.hasBrowserPath) {
    if (namesCurrentDirectory(b.browserPath)) return b.browserPath;
  } else if (const char* pwd = std::getenv("PWD");
             pwd && isPlainAbsolute(pwd) && namesCurrentDirectory(pwd)) {
    return pwd;
  }
  return toolkit::currentDirectory();
}

// When the current directory is gone, the nearest directory above the one last shown that can
// still be entered becomes current ("/" at the last).
std::string recoverCurrentDirectory() {
  std::string dir = browserState().browserPath;
  while (!dir.empty() && dir != "/") {
    dir = directoryPart(dir);
    if (!dir.empty() && chdir(dir.c_str()) == 0) return dir;
  }
  if (chdir("/") == 0) return toolkit::currentDirectory();
  return "/";
}

void showDirectoryError(const std::string& dir) {
  frame::showError("Can't open directory '%s'", toolkit::shortShownPath(dir, 50).c_str());
}

// Enters directory name of the one shown; ".." goes back up the way the user came, not to the
// parent of a link's target. The current directory is unchanged when it cannot be entered or
// read; otherwise browserPath is the new directory as walked.
bool enterDirectory(const std::string& name, const std::string& shownPath) {
  std::string walked;
  if (name == "..") {
    walked = directoryPart(shownPath);
  } else {
    walked = shownPath;
    toolkit::STRADDSLASH(walked);
    walked += name;
  }
  const int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = chdir(name == ".." ? walked.c_str() : name.c_str()) == 0;
  if (!ok && name == "..") {
    // The way back is gone: the system's parent is the one above then.
    ok = chdir("..") == 0;
    walked = toolkit::currentDirectory();
  }
  if (ok) {
    if (DIR* probe = opendir(".")) {
      closedir(probe);
    } else {
      ok = false;
      // Back where we were; should even that fail, the error below is all there is to say.
      if (saved >= 0 && fchdir(saved) != 0) {
      }
    }
  }
  if (saved >= 0) close(saved);
  if (ok) browserState().browserPath = walked;
  if (!ok) {
    std::string full = name;
    if (name != "/" && !name.empty() && name[0] != '/') {
      full = shownPath;
      toolkit::STRADDSLASH(full);
      full += name;
    }
    showDirectoryError(full);
  }
  return ok;
}

toolkit::ListNode* currentEntry() {
  const int i = browserState().currentIndex;
  if (i < 0) return nullptr;
  return frame::listNodeAt(listing().record.entries, static_cast<std::size_t>(i));
}

void paintBrowserKeyBar() {
  frame::paintKeyBar(&frame::keyBars().browserKeyBar);
}

// The five windows in their order, the key bar and the column header.
void bringWindowsForward() {
  const frame::Screen& s = frame::screen();
  for (toolkit::Win w : {s.pathWindow, s.columnWindow, s.fileListWindow, s.statusWindow, s.keyBarWindow})
    toolkit::WACTIVE(w);
  paintBrowserKeyBar();
  toolkit::WSETXY(s.columnWindow, 0, 0);
  toolkit::WPUTS(s.columnWindow, kColumnHeader);
}

void showPathLine(const std::string& path) {
  const toolkit::Win w = frame::screen().pathWindow;
  int width = 0, height = 0;
  toolkit::WGETSIZE(w, width, height);
  toolkit::WSETXY(w, 0, 0);
  toolkit::WCLEARLINE(w);
  toolkit::WPUTS(w, toolkit::displayName(frame::shortenPath(path, static_cast<std::size_t>(std::max(width - 1, 1)))));
}

std::pair<int, int>& levelPosition() {
  BrowserState& b = browserState();
  if (b.levelPositions.size() <= b.level) b.levelPositions.resize(b.level + 1, {0, 0});
  return b.levelPositions[b.level];
}

// The netmail-folder key: the current directory as a folder of stored messages.
std::uint32_t openNetmailFolder(std::uint32_t key) {
  frame::Program& prog = frame::program();
  std::string dir = walkedCurrentDirectory();
  if (dir.empty()) return key;
  toolkit::STRADDSLASH(dir);
  fido::MessageListState list;  // the folder view's, freed when it ends
  const fido::ListScope shown(list);
  frame::ViewChanges changes;  // the folder view's marks of a change, which no one reads
  const frame::ViewScope marks(changes);
  const fido::ReadOptions options{prog.quickView, config::live().sortEnabled != 0};
  if (fido::scanNetmailFolder(list, dir, options) == toolkit::kNoMemory) {
    frame::clearFileState();
    browserState().outOfMemory = true;
    return keys::Esc;
  }
  const frame::ViewContext context{list, changes, prog};
  if (list.messageCount() == 0) {
    frame::clearFileState(context);
    return key;
  }
  (void)msglist::runMessageList(context, "");
  frame::clearFileState(context);
  if (prog.exitRequested) return keys::Esc;
  bringWindowsForward();
  // Moves and deletes in the folder changed the listing: read it again.
  return browserState().rescanDirectory ? keys::Esc : 0;
}

}  // namespace

BrowserState& browserState() {
  static BrowserState s;
  return s;
}

void onBrowserMove(int index) {
  BrowserState& b = browserState();
  b.currentIndex = index;
  const toolkit::ListNode* e = currentEntry();
  const toolkit::Win w = frame::screen().statusWindow;
  toolkit::WSETXY(w, 0, 0);
  toolkit::WCLEARLINE(w);
  toolkit::WPUTS(w, e ? toolkit::displayName(e->data) : std::string());
}

std::uint32_t onBrowserKey(std::uint32_t key) {
  BrowserState& b = browserState();
  frame::Program& prog = frame::program();
  Listing& l = listing();
  const std::uint32_t code = keyCode(key);
  switch (code) {
    case keys::F3: {
      const toolkit::ListNode* e = currentEntry();
      if (e && !isDirectoryFlag(e->flag)) return keys::Enter;
      return key;
    }
    case keys::Space:
    case keys::Ins: {
      if (toolkit::ListNode* e = currentEntry()) {
        if (e->flag == kFlagFile) {
          e->flag = kFlagMarked;
        } else if (e->flag == kFlagMarked) {
          e->flag = kFlagFile;
        }
      }
      if (l.pick) toolkit::WPSHOW(*l.pick, 0, 1, -1, -1);
      return keys::Down;
    }
    case keys::F2:
    case keys::AltF1:
    case keys::AltF2:
      if (chooseDrive() < 0) {
        paintBrowserKeyBar();
        return 0;
      }
      b.driveChanged = true;
      return keys::Esc;
    case keys::CtrlBackslash:
      if (chdir("/") != 0) {
        showDirectoryError("/");
        return 0;
      }
      b.driveChanged = true;
      return keys::Esc;
    case keys::CtrlR:
      b.rescanDirectory = true;
      return keys::Esc;
    case 'L':
    case 'l':
      return openNetmailFolder(key);
    case 'S':
    case 's':
      if (config::live().sortEnabled != 0 && l.record.count > 0) {
        (void)archive::listingSortDialog(l.record);
        paintBrowserKeyBar();
        onBrowserMove(b.currentIndex);
      }
      return 0;
    case keys::Left:
      return keys::Home;
    case keys::Right:
      return keys::End;
    case keys::F1:
      (void)frame::showHelp("TreeView");
      paintBrowserKeyBar();
      return 0;
    case keys::F9:
      (void)dialogs::runSetup();
      paintBrowserKeyBar();
      return prog.exitRequested ? keys::Esc : 0;
    case keys::ShiftF9:
      dialogs::saveConfiguration();
      return 0;
    default:
      break;
  }
  if (code == toolkit::altKey('l')) return openNetmailFolder(key);
  if (code == toolkit::altKey('s')) return onBrowserKey('s');
  if (code == toolkit::altKey('x')) {
    prog.exitRequested = true;
    return keys::Esc;
  }
  return key;
}

int chooseDrive() {
  // A POSIX system has one drive: no dialog.
  frame::paintKeyBar(&frame::keyBars().emptyKeyBar);
  return 1;
}

void markDirectoryChanged(const std::string& path) {
  BrowserState& b = browserState();
  if (path.empty()) {
    b.rescanDirectory = true;
    return;
  }
  // A directory names itself; a file names the directory it is in.
  std::string dir = toolkit::isDirectory(path) ? path : directoryPart(path);
  if (dir.empty()) {
    b.rescanDirectory = true;
    return;
  }
  if (!b.hasBrowserPath) return;
  // Either side may lead through symbolic links: the directories are compared as the system
  // names them.
  const auto resolved = [](std::string p) {
    if (char* real = realpath(p.c_str(), nullptr)) {
      p = real;
      std::free(real);
    }
    toolkit::STRDELSLASH(p);
    return p;
  };
  dir = resolved(dir);
  const std::string shown = resolved(b.browserPath);
  if (toolkit::equalNoCase(dir, shown)) b.rescanDirectory = true;
}

int browseDirectory() {
  BrowserState& b = browserState();
  frame::Program& prog = frame::program();
  Listing& l = listing();
  b.outOfMemory = false;
  try {
    if (!b.sortKeyChosen) {
      b.sortKeyChosen = true;
      const int key = config::live().fileSortKey;
      archive::SortTable& table = browserSortTable();
      if (key >= 0 && static_cast<std::size_t>(key) < archive::sortKeyCount(table))
        table[static_cast<std::size_t>(key)].selected = 1;
    }
    bringWindowsForward();
    for (;;) {
      archive::ListingRecord& r = l.record;
      if (b.rescanDirectory && l.pick) releaseEntries(l);

      std::string cwd = walkedCurrentDirectory();
      if (cwd.empty()) cwd = recoverCurrentDirectory();
      if (l.pick && cwd != r.displayPath) {
        // Something else changed the current directory meanwhile: show where we are now.
        releaseEntries(l);
        levelPosition() = {0, 0};
      }
      r.displayPath = cwd;
      b.browserPath = cwd;
      b.hasBrowserPath = true;
      showPathLine(r.displayPath);

      if (!l.pick) {
        releaseEntries(l);
        // What a killed Extract left here (its staging directory's lock is free) goes unseen.
        toolkit::sweepStaleStaging(r.displayPath, archive::kStagingPrefix);
        if (readDirectoryEntries(r.displayPath, r.entries) != 0) {
          showDirectoryError(r.displayPath);
          // Up the way the user came, else to the system's parent.
          const std::string up = directoryPart(r.displayPath);
          b.browserPath = up;
          if (r.displayPath != "/" && (chdir(up.c_str()) == 0 || chdir("..") == 0)) {
            if (b.level > 0) --b.level;
            continue;
          }
        }
        r.count = static_cast<std::int32_t>(r.entries.size());
        r.sortTable = &browserSortTable();
        if (config::live().sortEnabled != 0) {
          archive::keepLoadOrder(r);
          (void)archive::sortListing(r);  // out of memory: shown in the order read
        }
        l.pick = toolkit::WPDEFINE(frame::screen().fileListWindow, r.entries, 0);
        r.pickList = l.pick.get();
        toolkit::WPSETFUNC(*l.pick, onBrowserMove, 0, onBrowserKey, nullptr);
      }
      b.driveChanged = false;
      b.rescanDirectory = false;
      paintBrowserKeyBar();

      b.currentIndex = 0;
      auto& pos = levelPosition();
      toolkit::WPSHOW(*l.pick, 0, 1, pos.first, pos.second);
      int chosen = -1;
      {
        // After a resize (the browser may lie under a netmail folder's list: nothing is raised).
        const toolkit::RepaintScope repaint([&r] {
          paintBrowserKeyBar();
          const frame::Screen& s = frame::screen();
          toolkit::WSETXY(s.columnWindow, 0, 0);
          toolkit::WPUTS(s.columnWindow, kColumnHeader);
          showPathLine(r.displayPath);
          onBrowserMove(browserState().currentIndex);
        });
        chosen = toolkit::WPACTIVE(*l.pick);
      }
      toolkit::WPGETINFO(*l.pick, levelPosition().first, levelPosition().second);
      if (b.outOfMemory) return toolkit::kNoMemory;

      if (chosen >= 0) {
        const toolkit::ListNode* e = frame::listNodeAt(r.entries, static_cast<std::size_t>(chosen));
        if (e && !isDirectoryFlag(e->flag)) {
          std::string full = r.displayPath;
          toolkit::STRADDSLASH(full);
          prog.openFileName = full + e->data;
          return toolkit::kOk;
        }
        if (e) {
          const std::string name = e->data;
          if (enterDirectory(name, r.displayPath)) {
            if (name != "..") {
              ++b.level;
              levelPosition() = {0, 0};
            } else if (b.level > 0) {
              --b.level;
            } else {
              levelPosition() = {0, 0};
            }
          }
        }
      }
      releaseEntries(l);
      if (!b.rescanDirectory) {
        if (b.driveChanged) {
          levelPosition() = {0, 0};
        } else if (chosen < 0) {
          return toolkit::kCancelled;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    releaseEntries(l);
    return toolkit::kNoMemory;
  }
}

bool enterWalkedDirectory(const std::string& dir) {
  std::string path = !dir.empty() && dir[0] == '/' ? dir : walkedCurrentDirectory() + "/" + dir;
  std::string logical = std::filesystem::path(path).lexically_normal().string();
  while (logical.size() > 1 && logical.back() == '/') logical.pop_back();
  if (chdir(logical.c_str()) != 0) {
    // The way as walked is not there (a ".." behind a link went elsewhere): the system's way.
    if (chdir(dir.c_str()) != 0) return false;
    logical = toolkit::currentDirectory();
  }
  // The first showing takes the walked path from $PWD, as a shell keeps it.
  (void)::setenv("PWD", logical.c_str(), 1);
  return true;
}

void resetBrowserForTests() {
  releaseEntries(listing());
  listing().record = archive::ListingRecord{};
  browserSortTable() = initialSortTable();
  browserState() = BrowserState{};
}

}  // namespace browser
