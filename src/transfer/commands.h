#pragma once
// Copy, move, delete and export of messages.
#include <string>

namespace transfer {

// From the list (fromViewer false) or the viewer (true). 0 done, 1 cancelled, negative: dialog
// cancelled, other: a status. Each asks the user for what it needs.
int copyMessages(bool fromViewer);
int moveMessages(bool fromViewer);
int deleteMessages(bool fromViewer);

}  // namespace transfer
