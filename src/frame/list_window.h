#pragma once
// The message list window as the commands acting on the list in front see it: its state, kept by
// the list view (msglist/) while it shows the list, and the list view's redraws, which the program
// installs (the list view lives above the commands that call them).
#include <string>

#include "frame/program.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/picklist.h"

namespace frame {

struct ListState {
  toolkit::PickList* messagePickList = nullptr;  // while the list is shown
  int currentIndex = 0;
  std::string currentPath;  // the packet's path; empty in netmail-folder mode
  toolkit::FidoAddress packetOrigAddress, packetDestAddress;
  int nameWidth = 25, areaWidth = 21;
  std::string salvagedPath;  // the packet salvaged last: salvaged again when it is listed again
};
ListState& listState();

// The list view's drawing, installed by the program at start-up (as fileOpener()); without it the
// calls below draw nothing.
struct ListDrawing {
  void (*packetPanel)(const fido::MessageListState& list, const toolkit::FidoAddress& orig,
                      const toolkit::FidoAddress& dest, const std::string& password) = nullptr;
  int (*rebuild)(const ViewContext& context) = nullptr;
};
ListDrawing& listDrawing();
// The packet header panel of list with these addresses and password.
void drawPacketPanel(const fido::MessageListState& list, const toolkit::FidoAddress& orig,
                     const toolkit::FidoAddress& dest, const std::string& password);
// After messages were changed, moved or deleted: the view's list filled again from them; 0, or 27
// when it became empty.
int rebuildMessageList(const ViewContext& context);

}  // namespace frame
