#pragma once
// The message viewer ("Corvina") and the attribute editor.
#include <string>

namespace msglist {

// Shows currentMessage (drawing at once when drawNow); steps through the list with Left/Right.
int runMessageViewer(const std::string& path, bool drawNow);
// The " Attributes " dialog for currentMessage; writes the attribute word in place.
int editAttributes();

}  // namespace msglist
