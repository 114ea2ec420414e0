#pragma once
// The message list window ("PktSelect").
#include <cstdint>
#include <string>

#include "dialogs/dialogs.h"
#include "frame/list_window.h"
#include "select/select.h"
#include "toolkit/fidoaddr.h"

namespace msglist {

// The list window's state, the selection counter and the header's changed mark live below the views
// that act on the list (the commands, the dialogs, the selection).
using dialogs::drawHeaderChangedMark;
using frame::ListState;
using frame::listState;
using selection::drawSelectedCount;

// Shows the loaded messages until the list is closed; path empty in netmail-folder mode. Returns 27.
int runMessageList(const std::string& path);
void drawPacketPanel(const toolkit::FidoAddress& orig, const toolkit::FidoAddress& dest,
                     const std::string& password);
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
