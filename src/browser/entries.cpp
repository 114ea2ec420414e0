// The browser's listing: display lines, reading a directory, and the comparisons of its sort keys.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "archive/listing.h"
#include "browser/browser.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace browser {

namespace {

// Columns of the display line behind the name field: " " size(12) "  " date(8) "  " time(8) "  "
// attributes(12). They are ASCII, so their byte offsets count from the end of the line.
constexpr std::size_t kTailLength = 47;
constexpr std::size_t kSizeFromEnd = 46;  // the 11-character size text
constexpr std::size_t kDateFromEnd = 32;
constexpr std::size_t kDateLength = 18;  // "dd-mm-yy  hh:mm:ss"

// A name as the screen may show it: control characters would move the cursor of a terminal.
std::string printableName(std::string_view name) { return toolkit::displayName(name); }

// The size text: right-aligned in 11 columns; a size too long for them is given in K, M or G, so
// that it is never cut.
std::string sizeText(std::int64_t size) {
  std::string text = toolkit::STRNUM2STR(static_cast<long>(size));
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  for (std::size_t u = 0; text.size() > 11 && u < sizeof kUnits; ++u) {
    size /= 1024;
    text = toolkit::format("%10lld%c", static_cast<long long>(size), kUnits[u]);
  }
  return text;
}

// The size a size text stands for (its unit applied); -1 for a directory's text.
long double sizeValue(std::string_view text) {
  text = toolkit::STRSKIPSPACE(text);
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  long double value = static_cast<long double>(toolkit::parseLong(text));
  switch (text.back()) {
    case 'T':
      value *= 1024;
      [[fallthrough]];
    case 'G':
      value *= 1024;
      [[fallthrough]];
    case 'M':
      value *= 1024;
      [[fallthrough]];
    case 'K':
      value *= 1024;
      break;
    default:
      break;
  }
  return value;
}

int nameOrder(const toolkit::ListNode& a, const toolkit::ListNode& b) {
  return toolkit::compareNoCase(a.data, b.data);
}

// The kind order every key applies first; 0 when the key decides.
int kindOrder(const toolkit::ListNode& a, const toolkit::ListNode& b) {
  const bool dirA = isDirectoryFlag(a.flag), dirB = isDirectoryFlag(b.flag);
  if (dirA != dirB) return dirA ? -1 : 1;
  const bool upA = a.data == "..", upB = b.data == "..";
  if (upA != upB) return upA ? -1 : 1;
  return 0;
}

}  // namespace

std::string formatBrowserLine(const EntryInfo& e) {
  std::tm tm{};
  const std::time_t t = e.modified;
  if (!localtime_r(&t, &tm)) tm = std::tm{};
  std::string line = " ";
  line += toolkit::fitColumns(printableName(e.name), 32);
  line += ' ';
  line += e.directory ? std::string("   <SUB-DIR>") : sizeText(e.size) + " ";
  line +=
      toolkit::format("  %02d-%02d-%02d  %02d:%02d:%02d  %s%s%s", tm.tm_mday, tm.tm_mon + 1,
                      (tm.tm_year + 1900) % 100, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      e.readOnly ? "R/O " : "    ", e.system ? "Sys " : "    ", e.hidden ? "Hid " : "    ");
  return line;
}

std::string_view lineSizeText(std::string_view line) {
  if (line.size() < kTailLength) return {};
  return line.substr(line.size() - kSizeFromEnd, 11);
}

std::string_view lineDateText(std::string_view line) {
  if (line.size() < kTailLength) return {};
  return line.substr(line.size() - kDateFromEnd, kDateLength);
}

namespace {

// NAME.jdt, .jdx or .jlr beside the NAME.jhr of a JAM base.
bool otherFileOfBase(const std::string& dir, const std::string& name) {
  if (name.size() < 5) return false;
  const std::string ext = toolkit::toLowerAscii(std::string_view(name).substr(name.size() - 4));
  if (ext != ".jdt" && ext != ".jdx" && ext != ".jlr") return false;
  std::string path = dir;
  if (!path.empty()) toolkit::STRADDSLASH(path);
  return !toolkit::jamHeaderFile(path + name).empty();
}

}  // namespace

int readDirectoryEntries(const std::string& dir, toolkit::List& entries) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) return errno != 0 ? errno : EACCES;
  const int fd = dirfd(handle.get());
  const bool root = !dir.empty() && dir.back() == '/';
  const std::size_t first = entries.size();
  std::size_t up = std::string::npos;
  while (const dirent* found = readdir(handle.get())) {
    EntryInfo e;
    e.name = found->d_name;
    if (e.name == "." || (e.name == ".." && root)) continue;
    if (e.name == "..") up = entries.size();
    if (otherFileOfBase(dir, e.name)) continue;  // the base is its .jhr's row
    struct stat st {};
    // A link is what it points to; a link whose target is missing is a file of size 0.
    if (fstatat(fd, found->d_name, &st, 0) == 0) {
      e.directory = S_ISDIR(st.st_mode);
      e.size = e.directory ? 0 : static_cast<std::int64_t>(st.st_size);
      e.readOnly = faccessat(fd, found->d_name, W_OK, 0) != 0;
    } else if (fstatat(fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.size = 0;
    }
    e.modified = st.st_mtime;
    e.hidden = e.name[0] == '.' && e.name != "..";
    toolkit::MLISTADD(entries, e.directory ? kFlagDirectory : kFlagFile, formatBrowserLine(e), e.name);
  }
  // The system may deliver ".." anywhere; it is the first line also when nothing is sorted.
  if (up != std::string::npos) {
    const auto at = entries.begin() + static_cast<std::ptrdiff_t>(up);
    std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(first), at, at + 1);
  }
  return 0;
}

int compareByName(const toolkit::ListNode& a, const toolkit::ListNode& b) {
  if (const int k = kindOrder(a, b)) return k;
  return nameOrder(a, b);
}

int compareByExtension(const toolkit::ListNode& a, const toolkit::ListNode& b) {
  if (const int k = kindOrder(a, b)) return k;
  if (const int c = toolkit::compareNoCase(archive::nameExtension(a.data), archive::nameExtension(b.data)))
    return c;
  return nameOrder(a, b);
}

std::string_view nodeDateText(const toolkit::ListNode& node) {
  return lineDateText(node.text);
}

int compareTimes(const toolkit::ListNode& a, std::time_t ta, const toolkit::ListNode& b, std::time_t tb) {
  if (const int k = kindOrder(a, b)) return k;
  if (ta != tb) return ta < tb ? -1 : 1;
  return nameOrder(a, b);
}

int compareByTime(const toolkit::ListNode& a, const toolkit::ListNode& b) {
  return compareTimes(a, archive::lineTime(nodeDateText(a)), b, archive::lineTime(nodeDateText(b)));
}

int compareBySize(const toolkit::ListNode& a, const toolkit::ListNode& b) {
  if (const int k = kindOrder(a, b)) return k;
  const long double sa = sizeValue(lineSizeText(a.text)), sb = sizeValue(lineSizeText(b.text));
  if (sa != sb) return sa < sb ? -1 : 1;
  return nameOrder(a, b);
}

}  // namespace browser
