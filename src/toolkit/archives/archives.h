#pragma once
// Archive directory readers (ZIP, ARJ, LHA, RAR 4 and 5) and the internal unzip.
// The readers take every size and date from the archive's own headers; every read is
// bounds-checked, and a damaged or header-encrypted archive gives an error status.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/lists.h"

namespace toolkit {

// Archive kinds as FGETFILETYPE gives them.
inline constexpr int kArchiveZip = 3, kArchiveArj = 4, kArchiveLha = 5, kArchiveRar = 6;
// Status codes of the readers and of FUNZIP (the program's error numbers).
inline constexpr int kArchiveOk = 0, kArchiveNotHandled = 1, kArchiveWriteFault = 29, kArchiveReadFault = 30,
                     kArchiveOpenFailed = 110;
// FUNZIP only: cancelled by its progress callback; the member is larger than the free space.
inline constexpr int kArchiveCancelled = 95, kArchiveNoRoom = 112;
// Readers: damaged behind sound members, which are given (LHA: a header the format cannot
// hold, or cut short, behind the members before it).
inline constexpr int kArchiveDamaged = 11;

struct ArchiveMember {
  std::string name;  // as stored, decoded to UTF-8 for the screen (directory part inside the archive kept)
  // The name as the archive stores it, byte for byte (separators as '/'), for the archivers'
  // commands and file names; empty when it is name.
  std::string storedName;
  std::uint64_t originalSize = 0, packedSize = 0;
  int day = 0, month = 0, year = 0 /* full year */, hour = 0, minute = 0, second = 0;
  bool encrypted = false;
  bool isDirectory = false;
  bool isLink = false;  // a symbolic link (name shows "name -> target"; storedName is the link's own)
  bool dated = true;    // false: the archive records no date (the line shows blanks)
};

// Reads the members of an archive of the given kind in the order the archive holds them.
// progress gets the running count. 0 on success (out holds the members), kArchiveDamaged
// (out holds the members before the damage), else kArchiveReadFault (damaged, header-encrypted,
// not of that kind) or kArchiveOpenFailed; on failure out is left empty.
[[nodiscard]] int readArchiveMembers(int kind, const std::string& path, std::vector<ArchiveMember>& out,
                                     const std::function<void(unsigned)>& progress);

// Size texts of the display line: the value right-aligned in this many columns (wider
// only for values of more than 11 digits), so text order is size order.
inline constexpr int kArchiveSizeColumns = 11;

// The display line of one member from lineFormat, with in order: original size text, packed size
// text, ratio (packed x 100 / original, 0 for an empty member), day, month, two-digit year, hour,
// minute, second, name. The name's control characters are shown as '?', and a width or precision
// of the name's conversion counts characters, not bytes.
std::string formatArchiveLine(const char* lineFormat, const ArchiveMember& member);

// The directory readers: append one node per member (text the name, data the display line,
// flag 0) and report progress; 0 on success, else the status of readArchiveMembers (nothing
// is appended then, but the members before the damage for kArchiveDamaged).
[[nodiscard]] int FREADZIP(List& head, const std::string& path, const char* lineFormat,
                           const std::function<void(unsigned)>& progress);
[[nodiscard]] int FREADARJ(List& head, const std::string& path, const char* lineFormat,
                           const std::function<void(unsigned)>& progress);
[[nodiscard]] int FREADLHA(List& head, const std::string& path, const char* lineFormat,
                           const std::function<void(unsigned)>& progress);
[[nodiscard]] int FREADRAR(List& head, const std::string& path, const char* lineFormat,
                           const std::function<void(unsigned)>& progress);

// Unpacks one member of a ZIP archive into directory under the member's file name alone (its
// directory part dropped). member is matched against the names the ZIP reader gives (and the raw
// stored bytes); place, when given, is the member's place in the central directory (the node's
// place), which tells apart members of one name: the member there (when it has that name, else
// the first of the name) is unpacked, checked by its CRC, never another of its name. Written through a scratch file in directory and renamed, so a failure leaves no
// partial file; an existing file of that name is replaced.
// 0 done; kArchiveNotHandled for a member not found, encrypted, a directory, of a method not
// supported, or whose file name is empty, "." or ".."; kArchiveOpenFailed when the archive
// cannot be opened or the scratch file not created; kArchiveReadFault for damaged data;
// kArchiveWriteFault when writing or renaming fails.
// progress, when given, is called with the bytes written and the member's size as the archive
// gives it, before the first write and then about every megabyte; false cancels
// (kArchiveCancelled, nothing kept). A member larger than the free space of directory (statvfs)
// is refused before anything is written (kArchiveNoRoom); data beyond the size the archive
// gives counts as damage. A member that is no regular file (a link) is kArchiveNotHandled.
using UnzipProgress = std::function<bool(std::uint64_t written, std::uint64_t total)>;
[[nodiscard]] int FUNZIP(const std::string& archive, const std::string& member, const std::string& directory,
                         const UnzipProgress& progress = {}, std::optional<std::size_t> place = std::nullopt);
// Tests: the free space FUNZIP sees in place of statvfs's (nothing: the real one).
void setUnzipFreeSpaceForTests(std::optional<std::uint64_t> bytes);

}  // namespace toolkit
