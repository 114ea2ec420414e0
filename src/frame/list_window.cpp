#include "frame/list_window.h"

namespace frame {

ListState& listState() {
  static ListState state;
  return state;
}

ListDrawing& listDrawing() {
  static ListDrawing drawing;
  return drawing;
}

void drawPacketPanel(const fido::MessageListState& list, const toolkit::FidoAddress& orig,
                     const toolkit::FidoAddress& dest, const std::string& password) {
  if (const auto draw = listDrawing().packetPanel) draw(list, orig, dest, password);
}

int rebuildMessageList(const ViewContext& context) {
  const auto rebuild = listDrawing().rebuild;
  return rebuild ? rebuild(context) : 0;
}

}  // namespace frame
