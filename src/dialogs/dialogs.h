#pragma once
// The packet header editor and the information window.
#include <string>

namespace dialogs {

struct HeaderFlags {
  bool headerChanged = false;  // unsaved edits of the kept packet header
  bool fileChanged = false;    // the open file was changed in place
};
HeaderFlags& headerFlags();

// Edits the kept packet header on the header panel; 0 accepted, non-zero cancelled.
int editPacketHeader();
// Before a copy or move: offers to save header edits. 0 to go on.
int offerHeaderSave(const std::string& path);
int writePacketHeader(const std::string& path);
// The " Info " window for the current message / open file.
int showInfo();

}  // namespace dialogs
