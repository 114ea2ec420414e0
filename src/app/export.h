#pragma once
// The non-interactive export as the program runs it (corvina --export), beside --list: the text's
// format is the text export's (transfer/export.h), the order and the settings the configuration's.
#include <cstdio>
#include <string>
#include <vector>

namespace app {

// corvina --export FILE: every message of a packet, stored message or netmail folder as text on
// out; errors on err. Exit statuses as fido::listFile.
int exportFile(const std::string& path, std::FILE* out, std::FILE* err);
// exportFile for each path in order; the worst status.
int exportFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err);

}  // namespace app
