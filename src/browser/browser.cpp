// Stand-ins until the browser exists: the user "leaves" it at once.
#include "browser/browser.h"

namespace browser {

int browseDirectory() { return 1; }
void markDirectoryChanged(const std::string&) {}

}  // namespace browser
