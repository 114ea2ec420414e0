#pragma once
// The directory browser ("TreeView").
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/listing.h"
#include "toolkit/lists.h"

namespace browser {

// Runs the browser; writes the picked file into program().openFileName. 0 picked, 8 no memory,
// other non-zero: the user left the browser.
int browseDirectory();
// A command wrote into a directory (path names the directory or a file in it): when that is the
// directory the browser shows, it is read again on its next showing.
void markDirectoryChanged(const std::string& path);

// ---- The parts of the browser, public for the tests.

// Flags of the listing's nodes. A flag of 3 sorts as a directory.
inline constexpr std::uint16_t kFlagFile = 0, kFlagDirectory = 1, kFlagMarked = 2;
inline bool isDirectoryFlag(std::uint16_t flag) {
  return flag == 1 || flag == 3;
}

// One directory entry as the display line shows it.
struct EntryInfo {
  std::string name;
  bool directory = false;
  std::int64_t size = 0;
  std::time_t modified = 0;  // shown in local time
  bool readOnly = false;     // the user cannot write it
  bool system = false;       // never set on POSIX
  bool hidden = false;       // the name starts with '.'
};

// The column header of the listing.
inline constexpr std::string_view kColumnHeader =
    " Name                                    Size     Date      Time    R/O Sys Hid";

// The 80-column display line of an entry. The name field holds 32 characters (code points of a
// UTF-8 name); everything behind it is ASCII of fixed width, so the fields are found from the end.
std::string formatBrowserLine(const EntryInfo& entry);
// The size text (11 columns) and the date-and-time text (from the date to the end of the time) of a
// display line; empty views when the line is too short.
std::string_view lineSizeText(std::string_view line);
std::string_view lineDateText(std::string_view line);

// Reads directory dir in the order the system delivers its entries, but ".." first: "." left
// out, ".." left out in the root "/". Appends to entries (text the display line, data the name);
// returns 0 or the errno value of opening the directory.
int readDirectoryEntries(const std::string& dir, toolkit::List& entries);

// The comparisons of the browser's sort keys: directories before files, ".." first, then the key
// ("Name" the names case-insensitively; "Extension", "Time", "Size" then the names).
int compareByName(const toolkit::ListNode& a, const toolkit::ListNode& b);
int compareByExtension(const toolkit::ListNode& a, const toolkit::ListNode& b);
int compareByTime(const toolkit::ListNode& a, const toolkit::ListNode& b);
// The parts of compareByTime for the sort driver: a node's date text, and the comparison given
// both nodes' times.
std::string_view nodeDateText(const toolkit::ListNode& node);
int compareTimes(const toolkit::ListNode& a, std::time_t ta, const toolkit::ListNode& b, std::time_t tb);
int compareBySize(const toolkit::ListNode& a, const toolkit::ListNode& b);
// The browser's sort table (its keys in the order of fileSortKey's values); lives for the run.
archive::SortTable& browserSortTable();

// Program-wide state of the browser.
struct BrowserState {
  bool rescanDirectory = false;  // read the listing again before it is shown
  bool driveChanged = false;     // the current level starts from the top
  bool hasBrowserPath = false;   // false until the browser first ran
  std::string browserPath;       // the directory shown, as walked (through symbolic links)
  // The pick list's two position values per level of the walk (grows as needed).
  std::vector<std::pair<int, int>> levelPositions{{0, 0}};
  std::size_t level = 0;
  int currentIndex = 0;        // kept by the on-move callback
  bool sortKeyChosen = false;  // fileSortKey was applied to the sort table
  bool outOfMemory = false;    // a callback ran out of memory: browseDirectory returns 8
};
BrowserState& browserState();

// The pick list's callbacks.
void onBrowserMove(int index);
std::uint32_t onBrowserKey(std::uint32_t key);
// The drive dialog: the chosen drive (1 = A), 1 when only one drive exists (always, on POSIX),
// or the menu's cancel value (<= 0).
int chooseDrive();

// Enters dir as "cd -L" does: a relative dir joins the current directory as walked, "." and
// ".." are taken by name, and the walked path is the first the browser shows (a directory on the
// command line reached through a link keeps the link's path, and ".." leads back). false, errno
// set, when it cannot be entered.
bool enterWalkedDirectory(const std::string& dir);

// Tests: forgets the listing and every state of the browser, as at the start of a run.
void resetBrowserForTests();

}  // namespace browser
