#pragma once
// The archive listing ("ArcView") and its commands.
#include <string>

namespace archive {

// Lists the archive of the given type code (3 ZIP .. 6 RAR) and runs its view; 0.
int viewArchive(const std::string& path, int type);

}  // namespace archive
