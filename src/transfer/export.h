#pragma once
// The text export's formatting and reading, shared by Copy-as-text and corvina --export (app/).
#include <string>
#include <string_view>

#include "fido/records.h"
#include "fido/readers.h"
#include "toolkit/room.h"

namespace transfer {

// Reads the text of entry from its source; a status after an error (shown).
int readEntryText(fido::MessageEntry& entry, std::string& text,
                  fido::SourceAccess access = fido::SourceAccess::Write);
// The separator, the header lines and the rule of formatExport appended to out.
void appendExportHead(toolkit::Room& out, const fido::MessageEntry& e);
// Text lines of a message, whole lines or the end of its text (the lines stand on their own).
void appendExportLines(toolkit::Room& out, const fido::MessageEntry& e, std::string_view lines);
// formatExport appended to out (a buffer reused from message to message).
void appendExport(toolkit::Room& out, const fido::MessageEntry& e, std::string_view text);

}  // namespace transfer
