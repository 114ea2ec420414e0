#pragma once
// The message viewer ("Corvina") and the attribute editor.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fido/records.h"
#include "frame/program.h"
#include "toolkit/charset.h"
#include "toolkit/status.h"
#include "toolkit/window.h"

namespace msglist {

// The damaged and read-only marks of list on the top border of w (width: its inner width).
void drawStateMarks(const fido::MessageListState& list, toolkit::Win w, int width);
// What a JAM base lacks (a missing .jdx or .jlr), on a top border after the damaged mark; a note
// too long for the line ends in "…".
void drawBaseNote(const fido::MessageListState& list, toolkit::Win w, int width);

// Shows the list's currentMessage (drawing at once when drawNow); steps through the list with
// Left/Right. Ends by Esc (leave), Left (previous), Right (next) or F3 (file browser). The form
// without a context shows the list in front (contextInFront).
toolkit::ViewEnd runMessageViewer(const frame::ViewContext& context, const std::string& path, bool drawNow);
toolkit::ViewEnd runMessageViewer(const std::string& path, bool drawNow);
// The " Attributes " dialog for the list's currentMessage; writes the attribute word in place.
int editAttributes(const frame::ViewContext& context);
int editAttributes();  // of the view in front (contextInFront)

// Whether the viewer hides control lines and SEEN-BY lines (the program's switch; K).
bool kludgesHidden();
void setKludgesHidden(bool hidden);

// The header's values and border fields for the list's currentMessage.
void drawViewerHeader(const frame::ViewContext& context, const std::string& path);
void drawMarkIndicator(const fido::MessageListState& list);
void drawSizeField(const frame::ViewContext& context);
void drawAttributeField(const fido::MessageListState& list);

// The lines a viewing shows of its list's text (all, or without the kludges while the program's
// switch hides them), made once and kept while the text stays. The viewer's page keeps its own;
// so does a caller that draws pages itself.
struct ShownLines;
class TextPages {
 public:
  explicit TextPages(const frame::ViewContext& context);
  ~TextPages();
  TextPages(const TextPages&) = delete;
  TextPages& operator=(const TextPages&) = delete;
  // Text lines top, top + 1, ... into rows 0 .. height - 1 of the viewer's text window.
  void draw(int width, int height, int top);

 private:
  std::unique_ptr<ShownLines> shown_;
};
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
