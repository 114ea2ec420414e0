// Stand-in until the archive viewer exists: nothing is shown.
#include "archive/archive.h"

namespace archive {

int viewArchive(const std::string&, int) { return 0; }

}  // namespace archive
