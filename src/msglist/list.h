#pragma once
// The message list window ("PktSelect").
#include <cstdint>
#include <string>

#include "dialogs/dialogs.h"
#include "fido/records.h"
#include "frame/list_window.h"
#include "frame/program.h"
#include "select/select.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/status.h"

namespace msglist {

// The list window's state, the selection counter and the header's changed mark live below the views
// that act on the list (the commands, the dialogs, the selection).
using dialogs::drawHeaderChangedMark;
using frame::ListState;
using frame::listState;
using selection::drawSelectedCount;

// Shows the view's loaded messages until the list is closed; path empty in netmail-folder mode.
// Ends by Esc; what the main loop does next the commands leave in the context's program. The form
// without a context shows the list in front (contextInFront).
toolkit::ViewEnd runMessageList(const frame::ViewContext& context, const std::string& path);
toolkit::ViewEnd runMessageList(const std::string& path);
void drawPacketPanel(const fido::MessageListState& list, const toolkit::FidoAddress& orig,
                     const toolkit::FidoAddress& dest, const std::string& password);
// After messages were moved or deleted in netmail-folder mode: 0, or 27 when the list became empty.
int rebuildMessageList(const frame::ViewContext& context);

// The pick list's callbacks (public for the tests and for callers that redraw after a change).
// formatListLine gives UTF-8: names decoded with the message's charset, cut by code points.
std::string formatListLine(const fido::MessageListState& list, int index);
void onListMove(const frame::ViewContext& context, int index);
std::uint32_t onListKey(const frame::ViewContext& context, std::uint32_t key);

// The packet's sender and addressee as the header panel shows them (FSC-0048 point addressing:
// origNet 0xFFFF with a point takes auxNet).
toolkit::FidoAddress packetOrigin(const fido::PacketHeader& header);
toolkit::FidoAddress packetDestination(const fido::PacketHeader& header);

}  // namespace msglist
