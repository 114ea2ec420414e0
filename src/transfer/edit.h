#pragma once
// Editing a message in the user's own editor: the message as an editable UTF-8 text, that text
// read back with every check, the editor run on the terminal, and the rewrite of the message.
// Retag: a new area tag for the marked messages of a packet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"
#include "frame/program.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"

namespace transfer {

// Field sizes of the message headers, each with room for its NUL.
inline constexpr std::size_t kNameBytes = 35, kSubjectBytes = 71, kDateBytes = 19;

// A message's values as they are to be written: header fields and text as bytes.
struct MessageDraft {
  std::string fromName, toName, subject, dateTime;
  toolkit::FidoAddress orig, dest;
  std::uint16_t attributes = 0;
  std::string text;  // without the NUL; lines end with CR (kept lines keep their own ends)
  friend bool operator==(const MessageDraft&, const MessageDraft&) = default;
};
// The draft of entry with its text as read.
MessageDraft draftOf(const fido::MessageEntry& entry, std::string_view text);

// The editable form: "From: ", "To: ", "Subj: ", "Date: ", "Orig: ", "Dest: ", "Attr: " lines,
// an empty line, then the text decoded with the message's charset, one line per line, LF ends.
// A control line shows as "@KLUDGE value"; a text line that starts with "@" gets a second "@".
std::string editableText(const fido::MessageEntry& entry, std::string_view text);

// Reading the edited form back.
struct EditCheck {
  std::string error;                  // empty: accepted; else what is wrong, naming the line
  std::vector<std::string> warnings;  // fields that were cut to their size
  bool ok() const { return error.empty(); }
};
// Fills draft from edited. Lines left as they were keep their bytes exactly; new and changed ones
// are encoded with the charset the edited control lines name (CHRS, CODEPAGE), else the run's
// default. Zones and points are not taken from the header block: they live in the control lines.
EditCheck parseEditable(std::string_view edited, const fido::MessageEntry& entry, std::string_view text,
                        MessageDraft& draft);

// The text with its first line made "AREA:tag" (a line put in front when the text has none).
std::string retaggedText(std::string_view text, std::string_view tag);
// An empty string for a usable area tag, else why it is not (blanks, control or non-ASCII bytes).
std::string checkAreaTag(std::string_view tag);

// The command that edits a file: $VISUAL, else $EDITOR, else vi.
std::string editorCommand();
// Runs the editor on path with the terminal handed over; true when it ended with status 0.
bool runEditor(const std::string& path);

// Edits the current message (from the viewer or the list) and writes it back when it changed.
// 0 written, 1 nothing written (unchanged, cancelled, given up), else a status after its message.
int editMessage(const frame::ViewContext& context, const std::string& path);
int editMessage(const std::string& path);  // of the view in front (frame::contextInFront)
// Retag of the marked messages of the open packet (the current one when none is marked).
// 0 written, 1 cancelled, else a status.
int retagMessages(const frame::ViewContext& context, const std::string& path);
int retagMessages(const std::string& path);  // likewise

}  // namespace transfer
