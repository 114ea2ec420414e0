#pragma once
// Message boxes, prompts, path display and command templates.
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/reporter.h"
#include "toolkit/strings.h"

namespace frame {

// Shows the formatted message in the error box and waits for a key (screenReporter's report):
// a view's own problems are the screen's, whichever reporter the readers have. Before the screen
// is built the message goes to standard error as one line instead.
void showError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The error box's display lines: a line ends at a line feed or when it is width columns long.
std::vector<std::string> splitDisplayLines(std::string_view text, std::size_t width);
// The error box row of line index of lineCount lines (1: row 2; 2: rows 1, 3; 3-4: from row 1).
int errorLineRow(std::size_t lineCount, std::size_t index);
using toolkit::shortenPath;  // (toolkit/strings.h)
// The readers' reports on the screen: problems in the error box, progress in the scan window.
// The program installs it once the screen is up (toolkit::ReportTo); it lives for the whole run.
toolkit::Reporter& screenReporter();
// Expands %a %f %N %n %e %d %t %% in a template; quote (when given) is applied to every inserted
// value (the shell callers pass toolkit::shellQuote). "%" and another character gives that
// character; a lone "%" at the end gives nothing.
using QuoteFunction = std::string (*)(std::string_view);
std::string expandTemplate(std::string_view templ, std::string_view archive, std::string_view file,
                           std::string_view target, QuoteFunction quote = nullptr);
// 0 when the user chose "[ Ok ]", non-zero otherwise.
int askConfirm(std::string_view first, std::string_view second);
void showPleaseWait(bool on);
// A second line in the please-wait box while it shows (progress, how to cancel); empty clears it.
void updatePleaseWait(std::string_view text);
// A short note in the key bar's row until the next key, which then acts as usual (no screen:
// nothing is shown).
void showNote(std::string_view text);
// Shows a topic of the help file; 0, or 110 when the file cannot be opened.
int showHelp(std::string_view topic);
// A topic as the help file holds it: the header line's first word names it (any letter case),
// the rest of that line is the title, the body runs to a line "End" (any case) or the file's end.
struct HelpTopic {
  std::string title;
  std::vector<std::string> lines;
};
// opened is false when the file cannot be read; a missing topic gives no lines.
HelpTopic readHelpTopic(const std::string& helpPath, std::string_view topic, bool& opened);

}  // namespace frame
