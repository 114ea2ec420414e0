#pragma once
// The non-interactive listing as the program runs it (corvina --list): the reading and the
// output are fido's; the order and the settings are the program's configuration.
#include <cstdio>
#include <string>
#include <vector>

#include "fido/listing.h"

namespace app {

// The listing's settings from the configuration in force: quick view as the program has it,
// folders by number and packets in the configured order when sorting is on; salvage: --salvage.
fido::ListOptions listOptions(bool salvage = false);
// fido::listFile and fido::listFiles with listOptions(salvage).
int listFile(const std::string& path, std::FILE* out, std::FILE* err, bool salvage = false);
int listFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err, bool salvage = false);

}  // namespace app
