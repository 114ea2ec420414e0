#pragma once
// The directory browser ("TreeView").
#include <string>

namespace browser {

// Runs the browser; writes the picked file into program().openFileName. 0 picked, 8 no memory,
// other non-zero: the user left the browser.
int browseDirectory();
// A command wrote into directory dir: the browser reads it again on its next showing.
void markDirectoryChanged(const std::string& dir);

}  // namespace browser
