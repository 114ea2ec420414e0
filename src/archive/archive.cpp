// The archive listing: reading, the "ArcView" pick list, the view stack, the archive sort keys.
#include "archive/archive.h"

#include <algorithm>
#include <cstring>

#include "config/config.h"
#include "frame/boxes.h"
#include "frame/screen.h"
#include "toolkit/archives/archives.h"
#include "toolkit/files.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace archive {

using namespace toolkit;

namespace {

// The size fields are right-aligned numbers at the start of a line; compared as numbers, so a
// size wider than its 11 columns still sorts right.
std::uint64_t lineSize(std::string_view line) {
  line = STRSKIPSPACE(line);
  std::uint64_t v = 0;
  // Digits are read up to the first other character, so "  1234    567" gives 1234 and a line with
  // no leading number gives 0.
  for (char c : line) {
    if (c < '0' || c > '9') break;
    // The limit is tested before multiplying: up to 1844674407370955160 any digit still fits,
    // above it v becomes UINT64_MAX. That value exceeds the limit too, so further digits leave it
    // there instead of wrapping round to a small size.
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The date text of a member's line: behind the ratio's '%' (column 28 of the standard format,
// further on when a size is wider than its columns).
std::string_view memberDateText(const ListNode& node) {
  const std::string_view line = node.data;
  const std::size_t percent = line.find('%');
  if (percent != std::string_view::npos) return line.substr(percent + 1);
  // Without a '%' the date is taken from a fixed column. The length test matters because substr
  // throws when its start lies beyond the end of the text.
  return line.size() > 30 ? line.substr(30) : std::string_view{};
}

int byExtension(const ListNode& a, const ListNode& b) {
  if (const int c = compareNoCase(nameExtension(a.text), nameExtension(b.text)); c != 0) return c;
  return compareNames(a, b);
}

// Takes times that are already parsed, so a caller holding them need not read the date text again.
// byTime gives the same order straight from two lines. Equal times fall back to the name.
int byTimes(const ListNode& a, std::time_t ta, const ListNode& b, std::time_t tb) {
  if (ta != tb) return ta < tb ? -1 : 1;
  return compareNames(a, b);
}

int byTime(const ListNode& a, const ListNode& b) {
  return byTimes(a, lineTime(memberDateText(a)), b, lineTime(memberDateText(b)));
}

int bySize(const ListNode& a, const ListNode& b) {
  const std::uint64_t sa = lineSize(a.data), sb = lineSize(b.data);
  if (sa != sb) return sa < sb ? -1 : 1;
  return compareNames(a, b);
}

// The position of a row is its key number: archiveSortKey of the configuration indexes this table
// in showArchive, so moving a row changes what a stored setting selects. No row starts selected,
// and "Unsorted" has no comparison function.
SortTable initialArchiveTable() {
  SortTable t{};
  t[0] = {0, "Name", compareNames};
  t[1] = {0, "Extension", byExtension};
  t[2] = {0, "Time", byTime, memberDateText, byTimes};
  t[3] = {0, "Size", bySize};
  t[4] = {0, "Unsorted", nullptr};
  return t;
}

// Indexed by kind, like kReaders below: both must keep the order of kKindZip, kKindArj, kKindLha
// and kKindRar.
constexpr const char* kPrefixes[4] = {"ZIP: ", "ARJ: ", "LZH: ", "RAR: "};

using Reader = int (*)(List&, const std::string&, const char*, const std::function<void(unsigned)>&);
constexpr Reader kReaders[4] = {FREADZIP, FREADARJ, FREADLHA, FREADRAR};

// Control characters would steer the terminal: shown as '?' on the status line.
std::string printable(std::string_view text) { return toolkit::displayName(text); }

}  // namespace

ArchiveState& state() {
  static ArchiveState s;
  return s;
}

SortTable& archiveSortTable() {
  static SortTable table = initialArchiveTable();
  return table;
}

void resetArchiveState() {
  state() = ArchiveState{};
  archiveSortTable() = initialArchiveTable();
}

std::string_view memberFileName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

const std::string& storedName(const ListNode& entry) {
  return entry.stored.empty() ? entry.text : entry.stored;
}

std::string_view storedFileName(std::string_view stored, std::uint16_t) {
  return memberFileName(stored);
}

namespace {

// An LHA name as lhasa may list it: an MS-DOS name without lower-case letters in lower case.
bool lhasaFolds(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         toLowerAscii(name) != name;
}

}  // namespace

std::size_t membersMatched(const ListingRecord& record, std::string_view stored) {
  const bool lha = record.archiveType == kKindLha;
  const std::string folded = lha && lhasaFolds(stored) ? toLowerAscii(stored) : std::string(stored);
  return static_cast<std::size_t>(std::count_if(record.entries.begin(), record.entries.end(), [&](const ListNode& e) {
    const std::string& other = storedName(e);
    if (other == stored) return true;
    // Which names lhasa folds depends on the header's system: either may be matched folded.
    return lha && (other == folded || (lhasaFolds(other) && toLowerAscii(other) == folded));
  }));
}

std::string printableName(std::string_view name) {
  return printable(name);
}

// For ZIP, "a[1].txt" becomes "a\[1].txt"; the closing bracket needs no escape once the opening
// one has it. For the other kinds the name is passed unchanged or not at all, and on nullopt
// runArchiver shows an error and starts nothing.
std::optional<std::string> archiverName(std::string_view stored, std::uint16_t kind) {
  const bool wildcard = stored.find_first_of("*?") != std::string_view::npos;
  switch (kind) {
    case kKindZip: {
      std::string out;
      for (char c : stored) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out;
    }
    case kKindArj:
      if (wildcard || (!stored.empty() && stored[0] == '!')) return std::nullopt;
      break;
    case kKindRar:
      if (wildcard || (!stored.empty() && stored[0] == '@')) return std::nullopt;
      break;
    default:
      if (wildcard) return std::nullopt;
      break;
  }
  return std::string(stored);
}

// Only the address of record is kept, so it must live until the matching popView. Growing the
// vector may move its elements: an ArchiveView pointer obtained earlier must not be used after a
// push.
void pushView(ListingRecord& record) {
  state().views.push_back(ArchiveView{&record, 0});
}

ArchiveView* popView() {
  auto& views = state().views;
  if (!views.empty()) views.pop_back();
  return topView();
}

ArchiveView* topView() {
  auto& views = state().views;
  return views.empty() ? nullptr : &views.back();
}

int readArchive(ListingRecord& record, const std::string& path, int kind) {
  releaseListing(record);
  if (kind < 0 || kind > 3) return toolkit::kBadFormat;
  const frame::Screen& scr = frame::screen();
  record.prefix = kPrefixes[kind];
  record.headerText = kArchiveHeaderText;
  record.archiveType = static_cast<std::uint16_t>(kind);
  record.archivePath = path;
  record.width = static_cast<std::uint16_t>(scr.fileListWindowSize.width);
  record.height = static_cast<std::uint16_t>(scr.fileListWindowSize.height);
  const std::string& nested = state().nestedPath;
  record.displayPath = nested.empty() ? path : nested + std::string(memberFileName(path));

  const Win scan = scr.scanWindow;
  auto progress = [scan](unsigned n) {
    if (scan == 0) return;
    WSETXY(scan, 19, 2);
    WPRINTF(scan, "%u    ", n);
    WREFRESHDUE();
  };
  if (scan != 0) {
    progress(0);  // no number of an earlier scan stays
    WACTIVE(scan);
  }
  const int rc = kReaders[kind](record.entries, path, kArchiveLineFormat, progress);
  if (scan != 0) WDEACTIVE(scan);
  if (rc == kArchiveDamaged) {
    // What was read before the damage is listed; the box says the rest is not.
    frame::showError("%s\nThe members behind the damage are not listed.",
                     toolkit::Status::readErrorText(toolkit::shortShownPath(path, 50)).c_str());
  } else if (rc != 0) {
    MLISTFREE(record.entries);
    frame::showError("%s", toolkit::Status::readErrorText(toolkit::shortShownPath(path, 50)).c_str());
    return rc;
  }
  record.count = static_cast<std::int32_t>(record.entries.size());
  return toolkit::kOk;
}

void drawTitleLines() {
  if (!topView()) return;
  const frame::Screen& scr = frame::screen();
  frame::paintKeyBar(&frame::keyBars().archiveKeyBar);
  for (Win w : {scr.pathWindow, scr.columnWindow, scr.fileListWindow, scr.statusWindow, scr.keyBarWindow})
    WACTIVE(w);
  drawTitleText();
}

void drawTitleText() {
  const ArchiveView* view = topView();
  if (!view) return;
  const ListingRecord& r = *view->record;
  const frame::Screen& scr = frame::screen();
  WSETCURCOLOR(scr.columnWindow, 0);
  WPRINTS(scr.columnWindow, 0, 0, fitColumns(r.headerText, r.width));
  // onArchiveMove cuts the status text to this width, so the titles must be drawn before the list
  // first reports a move; at 0 no room is left for the name.
  state().statusWidth = r.width;
  // With a width of 80 and "ZIP: " this leaves 73 columns. The lower bound of 0 keeps a narrow
  // window from turning into a huge value in the cast to size_t.
  const int room = std::max(static_cast<int>(r.width) - static_cast<int>(std::strlen(r.prefix)) - 2, 0);
  const std::string shown = frame::shortenPath(r.displayPath, static_cast<std::size_t>(room));
  WPRINTS(scr.pathWindow, 0, 0,
          std::string(r.prefix) + fitColumns(printable(shown), static_cast<std::size_t>(room)));
}

void onArchiveMove(int index) {
  ArchiveView* view = topView();
  if (!view || index < 0) return;
  // Remembered for onArchiveKey, which falls back on it when the record has no pick list.
  view->current = static_cast<std::size_t>(index);
  const ListNode* node = frame::listNodeAt(view->record->entries, view->current);
  const int width = std::max(state().statusWidth - 2, 0);
  WPRINTS(frame::screen().statusWindow, 0, 0,
          fitColumns(node ? printable(node->text) : std::string(), static_cast<std::size_t>(width)));
}

std::string archiveLineText(int index) {
  const ArchiveView* view = topView();
  if (!view || index < 0) return {};
  const ListNode* node = frame::listNodeAt(view->record->entries, static_cast<std::size_t>(index));
  return node ? node->data : std::string();
}

int showArchive(ListingRecord& record) {
  auto& st = state();
  const config::Config& cfg = config::live();
  record.count = static_cast<std::int32_t>(record.entries.size());
  if (record.count == 0) {
    frame::showError("Archive '%s' is empty.", toolkit::shortShownPath(record.archivePath, 50).c_str());
    return toolkit::kOk;
  }
  // The configured key is put in once a run; a key chosen in the dialog stays for later archives.
  SortTable& table = archiveSortTable();
  if (!st.tableInitialised) {
    st.tableInitialised = true;
    if (cfg.archiveSortKey >= 0 && cfg.archiveSortKey < static_cast<int>(sortKeyCount(table)))
      table[static_cast<std::size_t>(cfg.archiveSortKey)].selected = 1;
  }
  record.sortTable = &table;
  if (cfg.sortEnabled) {
    keepLoadOrder(record);
    (void)sortListing(record);  // out of memory: shown in load order
  }

  PickHandle pick = WPDEFINE(frame::screen().fileListWindow, record.entries, 0);
  record.pickList = pick.get();
  WPSETFUNC(*pick, onArchiveMove, 0, onArchiveKey, archiveLineText);
  pushView(record);
  // The view comes off the stack however the list ends (a key script that runs out throws).
  struct Pop {
    ListingRecord& r;
    PickHandle& p;
    ~Pop() {
      r.pickList = nullptr;
      WPRELEASE(p, 0);
      if (ArchiveView* outer = popView()) {
        drawTitleLines();
        if (outer->record->pickList) WPSHOW(*outer->record->pickList, 0, 1, -1, -1);
      }
    }
  } pop{record, pick};
  drawTitleLines();
  // After a resize (this view may lie under another one: nothing is raised).
  const RepaintScope repaint([&record] {
    const frame::Screen& scr = frame::screen();
    record.width = static_cast<std::uint16_t>(scr.fileListWindowSize.width);
    record.height = static_cast<std::uint16_t>(scr.fileListWindowSize.height);
    if (topView() && topView()->record != &record) return;
    frame::paintKeyBar(&frame::keyBars().archiveKeyBar);
    drawTitleText();
    if (record.pickList) onArchiveMove(WPCURRENT(*record.pickList));
  });
  (void)WPACTIVE(*pick);
  return toolkit::kOk;
}

int viewArchive(const std::string& path, int type) {
  // Type codes 3 to 6 become kinds 0 to 3, so 5 gives 2, LHA. Any other type does nothing and
  // still returns kOk.
  const int kind = type - kArchiveZip;
  if (kind < 0 || kind > 3) return toolkit::kOk;
  auto& st = state();
  ListingRecord record;
  // A Delete closes the view and asks for the archive to be read again.
  do {
    // Cleared before each pass, so only a Delete made during that pass causes another.
    // deleteMembers sets the flag and returns Esc, which ends showArchive and brings control back
    // to the loop condition.
    st.rereadArchive = false;
    // A failed read ends the loop; readArchive has already shown the error.
    if (readArchive(record, path, kind) != 0) break;
    (void)showArchive(record);
  } while (st.rereadArchive);
  st.rereadArchive = false;
  releaseListing(record);
  return toolkit::kOk;
}

}  // namespace archive
