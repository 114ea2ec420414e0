#pragma once
// Message boxes, prompts, path display and command templates.
#include <string>
#include <string_view>

namespace frame {

// Shows the formatted message in the error box and waits for a key.
void showError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The path cut to width for display ("/.../" in place of leading directories).
std::string shortenPath(std::string_view path, std::size_t width);
// Expands %a %f %N %n %e %d %t %% in a template; quote (when given) is applied to every inserted
// value (the shell callers pass toolkit::shellQuote).
using QuoteFunction = std::string (*)(std::string_view);
std::string expandTemplate(std::string_view templ, std::string_view archive, std::string_view file,
                           std::string_view target, QuoteFunction quote = nullptr);
// 0 when the user chose "[ Ok ]", non-zero otherwise.
int askConfirm(std::string_view first, std::string_view second);
void showPleaseWait(bool on);
// Shows a topic of the help file; 0, or 110 when the file cannot be opened.
int showHelp(std::string_view topic);

}  // namespace frame
