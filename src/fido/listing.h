#pragma once
// The non-interactive listing (corvina --list FILE): no screen, errors on err.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fido/readers.h"

namespace fido {

// Exit statuses of the listing.
inline constexpr int kListWhole = 0, kListFailed = 1, kListPartial = 2;

// Reads a packet, a stored message or a directory (a netmail folder, in scan order) and prints one
// line per message in list order, tab-separated: number (from 1), fromName, orig, toName, dest,
// area (empty for netmail), subject, dateTime, size, the attribute short labels separated by
// blanks. options.salvage: a damaged packet's messages behind the damage follow, each with a last column
// "salvaged@0x" and the offset of its type word (eight or more hexadecimal digits). Texts are
// UTF-8, decoded with each message's charset. Error texts go to err, one line each. Returns
// kListWhole, kListPartial (a damaged packet, or files of a folder skipped) or kListFailed.
// What the caller decides for a listing.
struct ListOptions {
  // No screen: no preview lines; a folder in directory order; a packet opened without a lock.
  ReadOptions read{false, false, SourceAccess::Read};
  // Puts the list a packet was read into in the caller's order (the configured sort); empty: the
  // packet is listed in file order as it is read, without keeping the messages.
  std::function<void()> sort;
  bool salvage = false;  // --salvage
};

// nameColumn: every line starts with the path and a tab.
int listFile(const std::string& path, std::FILE* out, std::FILE* err, bool nameColumn = false,
             const ListOptions& options = {});
// listFile for each path in order, with the name column when there are several; the worst status.
int listFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err,
              const ListOptions& options = {});
// The worse of two statuses: failed over partial over whole.
int worstStatus(int a, int b);

// The output of --list and --export, checked: a script must not take a cut output for a whole
// one. beginOutput starts the check for a run over one or more files (listFiles, exportFiles);
// writeOutput writes n bytes (nothing more after a failure); false when they were not all written.
void beginOutput();
bool writeOutput(std::FILE* out, const void* data, std::size_t n);
// Flushes out and gives status, or kListFailed after "corvina: cannot write the output: <reason>"
// on err (once per run; never for a closed pipe) when a write or the flush failed.
int outputStatus(std::FILE* out, std::FILE* err, int status);
// Closes out at the end of the program's mode, checked as outputStatus.
int closeOutput(std::FILE* out, std::FILE* err, int status);

}  // namespace fido
