// Stand-ins until the header editor and the information window exist: nothing happens.
#include "dialogs/dialogs.h"

namespace dialogs {

HeaderFlags& headerFlags() {
  static HeaderFlags flags;
  return flags;
}

int editPacketHeader() { return 1; }
int offerHeaderSave(const std::string&) { return 0; }
int writePacketHeader(const std::string&) { return 0; }
int showInfo() { return 0; }

}  // namespace dialogs
