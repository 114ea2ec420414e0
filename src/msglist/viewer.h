#pragma once
// The message viewer ("Corvina") and the attribute editor.
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/charset.h"
#include "toolkit/window.h"

namespace msglist {

// The damaged and read-only marks on the top border of w (width: its inner width).
void drawStateMarks(toolkit::Win w, int width);
// What a JAM base lacks (a missing .jdx or .jlr), on a top border after the damaged mark; a note
// too long for the line ends in "…".
void drawBaseNote(toolkit::Win w, int width);

// Shows currentMessage (drawing at once when drawNow); steps through the list with Left/Right.
// Returns 27 (leave), 0x4B00 (previous), 0x4D00 (next) or 0x3D00 (file browser).
int runMessageViewer(const std::string& path, bool drawNow);
// The " Attributes " dialog for currentMessage; writes the attribute word in place.
int editAttributes();

// Whether the viewer hides control lines and SEEN-BY lines (K; kept for the run, off at start).
bool kludgesHidden();
void setKludgesHidden(bool hidden);

// The header's values and border fields for currentMessage.
void drawViewerHeader(const std::string& path);
void drawMarkIndicator();
void drawSizeField();
void drawAttributeField();
// Text lines top, top + 1, ... into rows 0 .. height - 1 of the viewer's text window.
void drawTextPage(int width, int height, int top);
// One line of message bytes, decoded with charset, in colour slot lineClass, padded to width;
// a control line's leading 0x01 is not shown.
void drawTextLine(toolkit::Win window, int row, int width, std::string_view text, int lineClass,
                  toolkit::CharsetId charset = toolkit::kDefaultCharset);

// One row of the raw view, as screen text: the file offset (at least eight hexadecimal digits), the
// (up to) 16 bytes in hexadecimal, and the same bytes as characters of charset, one column each
// (control bytes and bytes of no whole character as "."; a UTF-8 character's further bytes as
// blanks).
std::string hexDumpLine(std::int64_t offset, std::string_view bytes, toolkit::CharsetId charset);
inline constexpr int kHexDumpBytes = 16;

// The texts of the bottom-border fields: " 12.345 " / " ###### ", and " Pvt Cra Loc " (empty for 0).
std::string sizeFieldText(std::int64_t size);
std::string attributeFieldText(std::uint16_t attributes);
// Message bytes as screen text: decoded, line feeds dropped, a tab as a blank, other control
// characters as U+FFFD (they would steer the terminal).
std::string displayText(std::string_view bytes, toolkit::CharsetId charset);

}  // namespace msglist
