#pragma once
// The message list window ("PktSelect").
#include <cstdint>
#include <string>

#include "toolkit/fidoaddr.h"
#include "toolkit/picklist.h"

namespace msglist {

struct ListState {
  toolkit::PickList* messagePickList = nullptr;  // while the list is shown
  toolkit::List pickItems;
  int currentIndex = 0;
  std::string currentPath;  // the packet's path; empty in netmail-folder mode
  toolkit::FidoAddress packetOrigAddress, packetDestAddress;
  int nameWidth = 25, areaWidth = 21;
  std::string salvagedPath;  // the packet salvaged last: salvaged again when it is listed again
};
ListState& listState();

// Shows the loaded messages until the list is closed; path empty in netmail-folder mode. Returns 27.
int runMessageList(const std::string& path);
void drawPacketPanel(const toolkit::FidoAddress& orig, const toolkit::FidoAddress& dest,
                     const std::string& password);
void drawHeaderChangedMark();
void drawSelectedCount();
// After messages were moved or deleted in netmail-folder mode: 0, or 27 when the list became empty.
int rebuildMessageList();

// The pick list's callbacks (public for the tests and for callers that redraw after a change).
// formatListLine gives UTF-8: names decoded with the message's charset, cut by code points.
std::string formatListLine(int index);
void onListMove(int index);
std::uint32_t onListKey(std::uint32_t key);

// The packet's sender and addressee as the header panel shows them (FSC-0048 point addressing:
// origNet 0xFFFF with a point takes auxNet).
toolkit::FidoAddress packetOrigin();
toolkit::FidoAddress packetDestination();

}  // namespace msglist
