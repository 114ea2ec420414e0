#pragma once
// The packet header editor and the information window.
#include <cstdint>
#include <string>

#include "frame/program.h"

namespace dialogs {

// The header editor's flags (headerChanged, fileChanged) are the marks of the view in front.
using HeaderFlags = frame::ViewChanges;
HeaderFlags& headerFlags();
// The header panel's mark of unsaved header edits, and the key bar's F2 ("Save") with it.
void drawHeaderChangedMark();

// Edits the kept packet header on the header panel; 0 accepted, non-zero cancelled.
int editPacketHeader();
// Before a copy or move: offers to save header edits. 0 to go on.
int offerHeaderSave(const std::string& path);
// Writes the kept header into the open packet. Refused when the packet changed on disk: then the
// edit is kept for offerRefusedHeaderEdit, the unsaved mark goes, and the packet is read again.
int writePacketHeader(const std::string& path);
// On the packet at path read again after a refused header save: "Apply the header changes to the
// new file?"; Ok puts the edited addresses and password into its header and writes it, Cancel
// drops the edit. Does nothing without such an edit (or for another file). 0, or a write's status.
int offerRefusedHeaderEdit(const std::string& path);
// The " Info " window for the list's current message / open file; the form without a list shows
// the list in front's, as does the one with a path below.
int showInfo(const fido::MessageListState& list);
int showInfo();

// ---- added by the dialogs themselves

// The editor's form callbacks (public for the tests): the field being left, and the key filter
// (the returned key is what the form acts on).
void onHeaderFieldExit(int field);
std::uint32_t onHeaderKey(int field, std::uint32_t key);

// The " Info " window for the file at path (a packet's path or a stored message's file name;
// a relative name is completed from the current directory). Returns 0.
int showInfo(const fido::MessageListState& list, const std::string& path);
int showInfo(const std::string& path);
// The name of an FTSC product code from the product list file (frame::program().productListPath):
// "Unknown" when it is not listed, "file 'ftscprod.fe' not found" when the file cannot be opened.
// Records longer than the 64-byte name field allows are skipped.
std::string lookupProductName(std::uint16_t code);
// value in decimal, right-aligned in digits + (digits - 1) / 3 columns, groups of three digits
// separated by "."; a value too long for the field keeps its trailing digits.
std::string formatGrouped(std::uint64_t value, int digits);

}  // namespace dialogs
