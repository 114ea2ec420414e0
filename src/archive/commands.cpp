// The keys of the archive view and the commands they start: view, extract, delete, mark.
#include "transfer/commands.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "archive/archive.h"
#include "browser/browser.h"
#include "config/config.h"
#include "config/setup.h"
#include "dialogs/dialogs.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/archives/archives.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"
#include "toolkit/picklist.h"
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

// Every marked entry in list order, or the current one when none is marked.
template <class F>
void forEachChosen(ListingRecord& r, std::size_t current, F&& f) {
  const bool anyMarked =
      std::any_of(r.entries.begin(), r.entries.end(), [](const ListNode& n) { return n.flag != 0; });
  if (!anyMarked) {
    if (current < r.entries.size()) f(r.entries[current]);
    return;
  }
  for (ListNode& n : r.entries) {
    if (n.flag == 0) continue;
    f(n);
    n.flag = 0;  // cleared whether the command worked or not
    redisplay(r);
  }
}

// The private directory a member of the view at depth is unpacked into: one per running
// program and nesting level, so an inner view never overwrites the file an outer view shows.
std::string unpackDirectory(std::size_t depth) {
  std::string temp = config::tempDirectory(config::commandsInForce());
  STRDELSLASH(temp);
  if (temp.empty() || !config::ensurePrivateTempDir(temp)) return {};
  std::string dir = temp + "/" + std::to_string(::getpid()) + "." + std::to_string(depth);
  return config::ensurePrivateTempDir(dir) ? dir : std::string();
}

// Removes the files in our own unpack directory (nothing but unpacked copies lies there).
void clearDirectory(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_symlink(ec) || !e.is_directory(ec)) {
      (void)makeWritable(e.path().string());
      (void)removeFile(e.path().string());
    }
  }
}

void removeUnpackDirectory(const std::string& dir) {
  clearDirectory(dir);
  std::error_code ec;
  fs::remove(dir, ec);  // only when empty
}

// The copy an archiver made of base in dir: some archivers fold the letter case of names.
std::string findCopy(const std::string& dir, const std::string& base) {
  const std::string exact = dir + "/" + base;
  if (fileExists(exact)) return exact;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec) && equalNoCase(e.path().filename().string(), base)) return e.path().string();
  return {};
}

void showUnzipError(int rc, const std::string& archivePath, const std::string& copy) {
  if (rc == kArchiveOpenFailed)
    frame::showError("Can't open file '%s'", frame::shortenPath(archivePath, 50).c_str());
  else if (rc == kArchiveWriteFault)
    frame::showError("Error write to file '%s'", frame::shortenPath(copy, 50).c_str());
  else
    frame::showError("Error read file '%s'", frame::shortenPath(archivePath, 50).c_str());
}

std::uint32_t viewMember(ListingRecord& r, std::size_t index) {
  auto& st = state();
  auto& prog = frame::program();
  auto& flags = dialogs::headerFlags();
  if (index >= r.entries.size()) return 0;
  const ListNode entry = r.entries[index];  // a copy: nothing below may move it
  const std::string base(memberFileName(entry.text));
  if (base.empty() || base == "." || base == "..") {
    // A directory entry (or a name no file can have): nothing to open.
    frame::showError("Can't open file '%s'", frame::shortenPath(entry.text, 50).c_str());
    return 0;
  }
  const std::string dir = unpackDirectory(st.views.size());
  if (dir.empty()) {
    frame::showError("Can't open file '%s'",
                     frame::shortenPath(config::tempDirectory(config::commandsInForce()), 50).c_str());
    return 0;
  }
  std::string copy = dir + "/" + base;
  clearDirectory(dir);  // never view a stale copy of an earlier member

  frame::showPleaseWait(true);
  int rc = 0;
  int unzipFailure = 0;
  if (config::live().internalUnzip && r.archiveType == kKindZip) {
    rc = FUNZIP(r.archivePath, entry.text, dir);
    if (rc == kArchiveNotHandled) {
      rc = runArchiver(commandFor(r, kSlotUnpack), r, entry, dir);
    } else if (rc != 0) {
      unzipFailure = rc;
    }
  } else {
    rc = runArchiver(commandFor(r, kSlotUnpack), r, entry, dir);
  }
  frame::showPleaseWait(false);
  if (unzipFailure != 0) showUnzipError(unzipFailure, r.archivePath, copy);
  if (rc == 0 && r.archiveType == kKindLha && findCopy(dir, base).empty() &&
      toLowerAscii(entry.text) != entry.text) {
    // lhasa folds the upper-case names of MS-DOS archives to lower case and matches members by
    // that name only.
    ListNode folded = entry;
    folded.text = toLowerAscii(entry.text);
    frame::showPleaseWait(true);
    rc = runArchiver(commandFor(r, kSlotUnpack), r, folded, dir);
    frame::showPleaseWait(false);
  }
  if (rc == 0) {
    const std::string found = findCopy(dir, base);
    if (found.empty()) {
      // The command said yes but left no file of that name.
      frame::showError("Can't open file '%s'", frame::shortenPath(copy, 50).c_str());
      rc = frame::kOpenFailed;
    } else {
      copy = found;
    }
  }
  if (rc != 0) {
    removeUnpackDirectory(dir);
    drawTitleLines();
    return 0;
  }

  const std::size_t remembered = st.nestedPath.size();
  st.nestedPath += st.nestedPath.empty() ? r.displayPath : std::string(memberFileName(r.archivePath));
  st.nestedPath += '/';
  // What the member's view changes is noticed through these flags.
  flags.fileChanged = false;
  flags.headerChanged = false;
  prog.reopenRequested = false;
  transfer::packetRewritten = false;
  st.archiveChanged = false;

  const int result = frame::dispatchFile(copy);
  st.nestedPath.resize(remembered);

  if (result == frame::kNoMemory) {
    fido::state().sourceFile.close();
    frame::clearFileState();
    frame::showError("Not enough memory.");
  } else if (flags.fileChanged || flags.headerChanged || transfer::packetRewritten || prog.reopenRequested ||
             st.archiveChanged) {
    // The copy was changed; nothing is written back into the archive.
    frame::showError("File '%s' deleting!\nChanging is lost!", frame::shortenPath(copy, 50).c_str());
  }
  // A reopen would be of the copy, which goes now.
  prog.reopenRequested = false;
  transfer::packetRewritten = false;
  flags.fileChanged = false;
  flags.headerChanged = false;
  st.archiveChanged = false;
  fido::state().sourceFile.close();
  (void)makeWritable(copy);
  (void)removeFile(copy);
  removeUnpackDirectory(dir);

  drawTitleLines();
  redisplay(r);
  // Leaving the program, or the browser asked for from the member's view, closes this view too.
  return prog.exitRequested || prog.browseRequested ? keys::Esc : 0;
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

  frame::showPleaseWait(true);
  const std::string& templ = commandFor(r, kSlotExtract);
  forEachChosen(r, current, [&](const ListNode& n) { (void)runArchiver(templ, r, n, st.lastDestination); });
  frame::showPleaseWait(false);
  browser::markDirectoryChanged(absoluteDirectory(st.lastDestination));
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
  forEachChosen(r, current, [&](const ListNode& n) { (void)runArchiver(templ, r, n, directory); });
  frame::showPleaseWait(false);
  browser::markDirectoryChanged(directoryOf(r.archivePath));
  st.archiveChanged = true;
  st.rereadArchive = true;
  return keys::Esc;
}

}  // namespace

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
      (void)config::runSetup();
      paintArchiveKeyBar();
      return prog.exitRequested ? keys::Esc : 0;
    case keys::ShiftF9:
      config::saveConfiguration();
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

int runArchiver(const std::string& templ, const ListingRecord& record, const ListNode& entry,
                const std::string& directory) {
  // The name comes from the archive: as the first character of an argument, '-' would make
  // the archiver read it as an option.
  const std::string_view base = memberFileName(entry.text);
  if ((!entry.text.empty() && entry.text[0] == '-') ||
      (insertsBareName(templ) && !base.empty() && base[0] == '-')) {
    frame::showError("Name '%s' starts with '-':\nit is not given to the archiver.",
                     frame::shortenPath(entry.text, 50).c_str());
    return frame::kBadFormat;
  }
  const std::string command = frame::expandTemplate(templ, asArgument(record.archivePath), entry.text,
                                                    asArgument(directory), shellQuote);
  if (STRSKIPSPACE(command).empty()) {
    frame::showError("No archiver command is set up\nfor this kind of archive.");
    return frame::kNoMemory;
  }
  // No input: an archiver that asks a question gets end of file instead of waiting for ever.
  const std::string full = command + " </dev/null >/dev/null 2>/dev/null";
  std::fflush(nullptr);
  const int status = std::system(full.c_str());
  long rc = 0;
  if (status == -1)
    rc = -1;
  else if (WIFEXITED(status))
    rc = WEXITSTATUS(status);
  else
    rc = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (rc != 0) frame::showError("Unpacker return code: %ld\nCommand: '%s'", rc, command.c_str());
  return static_cast<int>(rc);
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
