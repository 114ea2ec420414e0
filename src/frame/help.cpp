// The help viewer: one topic of the help file in a centred, scrollable window.
#include <algorithm>

#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/files.h"
#include "toolkit/lists.h"
#include "toolkit/picklist.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace frame {

using namespace toolkit;

namespace {

constexpr std::size_t kHelpLineLength = 126;
constexpr std::size_t kTopicWordLength = 31;

// The file's lines without their ends (LF or CR LF); longer lines come in pieces of 126 bytes,
// cut between UTF-8 characters.
std::vector<std::string> helpFileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    do {
      std::size_t cut = std::min(line.size(), kHelpLineLength);
      while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0) cut = std::min(line.size(), kHelpLineLength);
      lines.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
    } while (!line.empty());
    start = end + 1;
  }
  return lines;
}

}  // namespace

HelpTopic readHelpTopic(const std::string& helpPath, std::string_view topic, bool& opened) {
  HelpTopic result;
  std::string bytes;
  opened = readWholeFile(helpPath, bytes);
  if (!opened) return result;
  bool collecting = false;
  for (const std::string& line : helpFileLines(bytes)) {
    if (collecting) {
      if (equalNoCase(line, "End")) break;
      // Inside the wanted topic every line is text; one that names the topic again also gives
      // the window its title.
      result.lines.push_back(line);
    }
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    std::string word;
    const std::string_view rest = STRGETWORD(line, word, kTopicWordLength);
    if (equalNoCase(word, topic)) {
      if (const std::string_view title = STRSKIPSPACE(rest); !title.empty()) result.title = std::string(title);
      collecting = true;
    }
  }
  return result;
}

int showHelp(std::string_view topic) {
  bool opened = false;
  HelpTopic help = readHelpTopic(program().helpPath, topic, opened);
  if (!opened) return toolkit::kOpenFailed;
  if (help.lines.empty()) return toolkit::kOk;

  const int W = screen().W, H = screen().H;
  const int n = std::min(static_cast<int>(help.lines.size()), std::max(H - 8, 1));
  List helpLines;
  for (const std::string& line : help.lines) MLISTADD(helpLines, 0, line);
  paintKeyBar(nullptr);
  const Win w = WDEFINE(W / 2 - 35, H / 2 - n / 2 - 1, W / 2 + 34, H / 2 + n / 2 + 1, 9, 0x83, "┌─╖║╝═╘│",
                        help.title.empty() ? std::string() : " " + help.title + " ");
  PickHandle pick = WPDEFINE(w, helpLines, 0);
  // After a resize the window takes its place and height for the new size (the list follows).
  const RepaintScope follow([w, count = static_cast<int>(help.lines.size())] {
    const int W2 = screen().W, H2 = screen().H;
    const int rows = std::min(count, std::max(H2 - 8, 1));
    WMOVE(w, W2 / 2 - 35, H2 / 2 - rows / 2 - 1, W2 / 2 + 34, H2 / 2 + rows / 2 + 1);
  });
  WACTIVE(w);
  (void)WPACTIVE(*pick);
  WPRELEASE(pick, 0);
  WRELEASE(w);
  MLISTFREE(helpLines);
  return toolkit::kOk;
}

}  // namespace frame
