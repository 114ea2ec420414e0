#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace config {

namespace {

// The reserved header bytes of the file last read; a writer repeats them (zero until a file was read).
struct Reserved {
  std::array<std::uint8_t, 4> first{};
  std::array<std::uint8_t, kOffsetSchemes - kOffsetReserved2> second{};
};
Reserved& reserved() {
  static Reserved r;
  return r;
}

// The messages start with the square bullet of the old code page, shown as UTF-8; the cause, when
// there is one, is their second line. On the command line they are error lines of the program.
void report(const char* what, const std::string& path, const std::string& cause = {}) {
  std::string text = std::string("\xE2\x96\xA0 Error ") + what + " config file " + path;
  if (!cause.empty()) text += "\n" + cause;
  toolkit::reporter().report(toolkit::Status(), text);
}

constexpr toolkit::Scheme scheme(std::initializer_list<std::uint8_t> bytes) {
  toolkit::Scheme s{};
  size_t i = 0;
  for (std::uint8_t b : bytes) s[i++] = b;
  return s;
}

// The colour schemes as data: 17 attributes each (high nibble background, low nibble foreground).
constexpr std::array<toolkit::Scheme, kSchemes> kDefaultSchemes = {
    scheme(
        {0x1E, 0x3E, 0x1F, 0x1E, 0x1C, 0x1E, 0x1D, 0x17, 0x5E, 0x3E, 0x1E, 0x1E, 0x1E}),  // 0 viewer header
    scheme({0x0E, 0x0E, 0x00, 0x00, 0x04, 0x02, 0x00, 0x03, 0x00, 0x0F, 0x0E, 0x07}),     // 1 viewer text
    scheme({0x1E, 0x30, 0x1F, 0x00, 0x1B, 0x1E, 0x3E, 0x1A}),                             // 2 path, columns
    scheme({0x1E, 0x30, 0x1F, 0x1E, 0x1C, 0x1E, 0x1D, 0x17, 0x5E, 0x30, 0x1E, 0x1E, 0x1E}),  // 3 header panel
    scheme({0x30, 0x07, 0x00, 0x00, 0x00, 0x30, 0x00, 0x38}),                                // 4 key bar
    scheme({0x4F, 0x70, 0x4E, 0x4F, 0x4F, 0x4E, 0x70}),                                      // 5 error box
    scheme({0x1E, 0x30, 0x1F, 0x00, 0x1B, 0x1E, 0x3E, 0x1A}),                                // 6 list
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x00, 0x00, 0x78, 0x00, 0x30}),        // 7 scan, progress
    scheme({0x1E, 0x30, 0x1F, 0x00, 0x1B, 0x1A, 0x20, 0x1A, 0x00, 0x1E, 0x3E}),  // 8 file list
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x00, 0x00, 0x78, 0x00, 0x30}),        // 9 help
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x71, 0x30, 0x78, 0x00, 0x30}),        // 10 confirm, dialog
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x00, 0x00, 0x78, 0x00, 0x30}),        // 11 value list
    scheme({0x1E, 0x3E, 0x1F, 0x1E, 0x1C, 0x1E, 0x1D, 0x17, 0x5E, 0x3E, 0x1E, 0x1E, 0x1E}),  // 12 attributes
    scheme({0x0E, 0x0E, 0x00, 0x00, 0x04, 0x02, 0x00, 0x03, 0x00, 0x0F, 0x0E, 0x07}),        // 13 quick view
    scheme({0x1E, 0x3E, 0x1F, 0x1E, 0x1C, 0x1E, 0x1D, 0x17, 0x5E, 0x3E, 0x1E, 0x1E, 0x1E}),  // 14 subject bar
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x70, 0x30, 0x78, 0x00, 0x30}),  // 15 drive letter
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x00, 0x00, 0x78, 0x00, 0x30}),  // 16 info
    scheme({0x70, 0x30, 0x70, 0x70, 0x70, 0x00, 0x00, 0x78, 0x00, 0x30}),  // 17 setup
};

// Command templates by kind (ZIP, ARJ, LHA, RAR), slots Unpack, Extract, Delete.
// Set 0 does its jobs with the tools a Debian system has: unzip/zip, arj, lhasa's lha (which only
// extracts; its Delete is for a full lha). Each is given the member's whole stored path and
// matches it alone: unzip and zip case-sensitively (no -C), arj by the full path (-p; without
// it a bare name matches in every directory), lhasa by its path as it lists it. Set 1 keeps the other set's templates, '/' for '\'.
constexpr std::array<std::array<const char*, 3>, kArchiveKinds> kSet0Commands = {{
    {"unzip -oj %a %f -d %t", "unzip -o %a %f -d %d", "zip -d %a %f"},
    {"arj e -y -p %a %t/ %f", "arj x -y -p %a %d/ %f", "arj d -y -p %a %f"},
    {"lha xfiw=%t %a %f", "lha xfw=%d %a %f", "lha d %a %f"},
    {"rar e -std -y -c- -av- %a %f %t/", "rar x -std -y -c- -av- %a %f %d/", "rar d -std -y -c- -av- %a %f"},
}};
constexpr std::array<std::array<const char*, 3>, kArchiveKinds> kSet1Commands = {{
    {"pkunzip -o %a %f %t", "pkunzip -od %a %f %d", "pkzip -d %a %f"},
    {"arj e -y -ha %a %t %N", "arj x -y %a %t %N", "arj d -y %a %t"},
    {"lha e %a %t %f", "lha x %a %d %f", "lha d %a %f"},
    {"rar e -std -y -c- -av- %a %f %t/", "rar x -std -y -c- -av- %a %f %d/", "rar d -std -y -c- -av- %a %f"},
}};

void putU16(std::string& out, size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
void putU32(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t getU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The texts of a record in file order: set 0 then set 1; tempDir, viewer, then kind by kind.
template <class C, class F>
void forEachText(C& c, F&& f) {
  for (auto& set : c.commandSets) {
    f(set.tempDir);
    f(set.viewerCommand);
    for (auto& kind : set.archiveCommands)
      for (auto& text : kind) f(text);
  }
}

// The six 16-bit fields in file order.
template <class C, class F>
void forEachField(C& c, F&& f) {
  f(c.internalUnzip);
  f(c.sortEnabled);
  f(c.fileSortKey);
  f(c.archiveSortKey);
  f(c.messageSortKey);
  f(c.sortFromCurrent);
}

// Reads exactly n bytes (the file layer may hand them over in parts).
bool readFully(toolkit::File& file, void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < n) {
    size_t r = file.read(p + got, n - got);
    if (r == 0) return false;
    got += r;
  }
  return true;
}

// Creates the directories leading to path (mode 0700 for those we create).
bool makeParents(const std::string& path, bool includeLast) {
  std::string::size_type end = includeLast ? path.size() : path.rfind('/');
  if (end == std::string::npos || end == 0) return true;
  for (std::string::size_type pos = 1; pos <= end; ++pos) {
    if (pos != end && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

const char* fileKeyName(int key) {
  return key >= 0 && key < static_cast<int>(kFileKeyNames.size()) ? kFileKeyNames[static_cast<size_t>(key)]
                                                                  : nullptr;
}
const char* messageKeyName(int key) {
  return key >= 0 && key < static_cast<int>(kMessageKeyNames.size())
             ? kMessageKeyNames[static_cast<size_t>(key)]
             : nullptr;
}

Config& live() {
  static Config c = defaults();
  return c;
}

Config defaults() {
  Config c;
  c.colorSchemes = kDefaultSchemes;
  const std::string temp = privateTempDir();
  for (int s = 0; s < 2; ++s) {
    CommandSet& set = c.commandSets[static_cast<size_t>(s)];
    set.tempDir = temp;
    set.viewerCommand = "less %f";
    const auto& table = s == 0 ? kSet0Commands : kSet1Commands;
    for (size_t k = 0; k < kArchiveKinds; ++k)
      for (size_t slot = 0; slot < 3; ++slot) set.archiveCommands[k][slot] = table[k][slot];
  }
  return c;
}

void copyConfig(Config& to, const Config& from) {
  if (&to != &from) to = from;  // std::string members make the copy independent
}

int& commandSetIndex() {
  static int index = 0;
  return index;
}

const CommandSet& commandsInForce() {
  const int index = commandSetIndex();
  return live().commandSets[index == 1 ? 1 : 0];
}

std::string encodeConfig(const Config& c) {
  std::string out(kHeaderSize, '\0');
  out.replace(0, kSignature.size(), kSignature);
  putU32(out, kOffsetVersion, kVersion);
  putU32(out, kOffsetZero, 0);
  const Reserved& r = reserved();
  for (size_t i = 0; i < r.first.size(); ++i) out[kOffsetReserved1 + i] = static_cast<char>(r.first[i]);
  for (size_t i = 0; i < r.second.size(); ++i) out[kOffsetReserved2 + i] = static_cast<char>(r.second[i]);
  size_t at = kOffsetFields;
  forEachField(c, [&](std::int16_t v) {
    putU16(out, at, static_cast<std::uint16_t>(v));
    at += 2;
  });
  at = kOffsetSchemes;
  for (const auto& s : c.colorSchemes)
    for (std::uint8_t b : s) out[at++] = static_cast<char>(b);
  // A text ends at its first zero byte in the file, so nothing behind one is written.
  std::uint32_t total = 0;
  at = kOffsetTexts;
  std::string area;
  // The private temporary directory is this user's and this session's: it is written as the
  // empty text, which every later run reads as its own private directory.
  const std::string privateTemp = privateTempDir();
  forEachText(c, [&](const std::string& text) {
    std::string_view t(text.data(), std::strlen(text.c_str()));
    if (&text == &c.commandSets[0].tempDir || &text == &c.commandSets[1].tempDir)
      if (text == privateTemp) t = {};
    putU32(out, at, total);
    at += 4;
    area.append(t);
    area.push_back('\0');
    total += static_cast<std::uint32_t>(t.size() + 1);
  });
  putU32(out, kOffsetAreaSize, total);
  out += area;
  return out;
}

int readConfigFile(const std::string& path) {
  // Only a regular file: opening a FIFO or a device named by the user could wait for ever.
  struct stat st {};
  const int statError = ::stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  const bool regular = statError == 0 && S_ISREG(st.st_mode);
  toolkit::File file = regular ? toolkit::File::open(path, toolkit::OpenMode::Read) : toolkit::File();
  if (!file.isOpen()) {
    const int error = regular ? errno : statError;
    report("open", path, toolkit::openErrorText(path, error));
    return toolkit::kOpenFailed;
  }
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!readFully(file, header.data(), header.size())) {
    report("read", path);
    return toolkit::kReadFault;
  }
  if (getU32(&header[kOffsetVersion]) != kVersion ||
      std::memcmp(header.data(), kSignature.data(), kSignature.size()) != 0) {
    report("version", path);
    return toolkit::kBadFormat;
  }
  // The area size is checked against the file before anything is allocated for it.
  const std::uint32_t areaSize = getU32(&header[kOffsetAreaSize]);
  const std::int64_t fileSize = file.size();
  if (fileSize < 0 ||
      static_cast<std::uint64_t>(areaSize) > static_cast<std::uint64_t>(fileSize) - kHeaderSize) {
    report("read", path);
    return toolkit::kReadFault;
  }
  std::vector<char> area(areaSize);
  if (!readFully(file, area.data(), area.size())) {
    report("read", path);
    return toolkit::kReadFault;
  }
  file.close();

  // Every text must start inside the area and end there with its zero; else nothing is taken.
  std::array<std::string_view, kTexts> texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::uint32_t offset = getU32(&header[kOffsetTexts + 4 * i]);
    if (offset >= areaSize) {
      report("read", path);
      return toolkit::kReadFault;
    }
    const void* zero = std::memchr(area.data() + offset, 0, areaSize - offset);
    if (zero == nullptr) {
      report("read", path);
      return toolkit::kReadFault;
    }
    texts[i] =
        std::string_view(area.data() + offset, static_cast<const char*>(zero) - (area.data() + offset));
  }

  Config& c = live();
  size_t i = 0;
  forEachText(c, [&](std::string& text) {
    if (!texts[i].empty()) text.assign(texts[i]);  // an empty text keeps the default
    ++i;
  });
  size_t at = kOffsetFields;
  forEachField(c, [&](std::int16_t& v) {
    v = static_cast<std::int16_t>(getU16(&header[at]));
    at += 2;
  });
  at = kOffsetSchemes;
  for (auto& s : c.colorSchemes)
    for (auto& b : s) b = header[at++];
  Reserved& r = reserved();
  std::memcpy(r.first.data(), &header[kOffsetReserved1], r.first.size());
  std::memcpy(r.second.data(), &header[kOffsetReserved2], r.second.size());
  return toolkit::kOk;
}

int writeConfigFile(const std::string& path) {
  const std::string bytes = encodeConfig(live());
  errno = 0;
  if (!makeParents(path, false) || !toolkit::writeWholeFile(path, bytes)) {
    const int error = errno;
    report("create", path, error != 0 ? toolkit::errorText(error) : std::string());
    return toolkit::kOpenFailed;
  }
  return toolkit::kOk;
}

int createConfigFile(const std::string& path) {
  copyConfig(live(), defaults());
  return writeConfigFile(path);
}

int createConfigFile() {
  return createConfigFile("corvina.cfg");
}

std::string privateTempDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string dir = runtime;
    if (dir.back() != '/') dir += '/';
    return dir + "corvina";
  }
  return "/tmp/corvina-" + std::to_string(::getuid());
}

bool ensurePrivateTempDir(const std::string& dir) {
  if (dir.empty() || !makeParents(dir, true)) return false;
  struct stat st {};
  // lstat: a symbolic link planted in a shared directory must not redirect what we unpack.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (dir == privateTempDir() && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::string ensurePrivateTempDir() {
  std::string dir = privateTempDir();
  return ensurePrivateTempDir(dir) ? dir : std::string();
}

std::string tempDirectory(const CommandSet& set) {
  return set.tempDir.empty() ? privateTempDir() : set.tempDir;
}

std::string userConfigPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    base = home;
    if (base.back() != '/') base += '/';
    base += ".config";
  }
  if (base.back() != '/') base += '/';
  return base + "corvina/corvina.cfg";
}

}  // namespace config

