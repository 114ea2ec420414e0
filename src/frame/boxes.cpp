// Message boxes, prompts, path display and command templates.
#include "frame/boxes.h"

#include <cstdarg>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "frame/screen.h"
#include "toolkit/keys.h"
#include "toolkit/menu.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace frame {

using namespace toolkit;

namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::string> splitDisplayLines(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (width == 0) width = 1;
  std::string line;
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      columns = 0;
      continue;
    }
    // A full line ends before the next character (a UTF-8 sequence counts as one column): behind
    // its last blank (which goes) or '/', so that a word or a path's name stays whole; where it
    // has neither, at the width.
    if (!isContinuationByte(c) && columns == width) {
      const std::size_t cut = line.find_last_of(" /");
      std::string rest;
      if (cut != std::string::npos && cut > 0 && c != ' ') {
        rest = line.substr(cut + 1);
        line.resize(line[cut] == ' ' ? cut : cut + 1);
      }
      lines.push_back(std::move(line));
      line = std::move(rest);
      columns = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char b) { return !isContinuationByte(b); }));
      if (c == ' ' && line.empty()) continue;  // the blank the line ended at
    }
    line.push_back(c);
    if (!isContinuationByte(c)) ++columns;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

int errorLineRow(std::size_t lineCount, std::size_t index) {
  if (lineCount == 1) return 2;
  if (lineCount == 2) return index == 0 ? 1 : 3;
  if (lineCount <= 4) return static_cast<int>(index) + 1;
  return static_cast<int>(index);
}

void showError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = toolkit::vformat(format, args);
  va_end(args);
  screenReporter().report(toolkit::Status(), text);
}

std::string expandTemplate(std::string_view templ, std::string_view archive, std::string_view file,
                           std::string_view target, QuoteFunction quote) {
  // Name and extension of file, without its directory.
  std::string_view base = file;
  if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos)
    base = base.substr(slash + 1);
  std::string_view name = base, extension;
  if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos) {
    name = base.substr(0, dot);
    extension = base.substr(dot);
  }

  std::string out;
  auto insert = [&out, quote](std::string_view value) {
    if (quote)
      out += quote(value);
    else
      out += value;
  };
  for (std::size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (++i >= templ.size()) break;  // a lone '%' at the end gives nothing
    switch (templ[i]) {
      case 'a':
      case 'A':
        insert(archive);
        break;
      case 'f':
      case 'F':
        insert(file);
        break;
      case 'N':
        insert(base);
        break;
      case 'n':
        insert(name);
        break;
      case 'e':
        insert(extension);
        break;
      case 'd':
      case 'D':
      case 't':
      case 'T':
        insert(target);
        break;
      default:
        out.push_back(templ[i]);
        break;  // "%%" gives '%', "%x" gives 'x'
    }
  }
  return out;
}

int askConfirm(std::string_view first, std::string_view second) {
  const Screen& s = screen();
  paintKeyBar(nullptr);
  const Win box = s.confirmBox;
  WSETCURCOLOR(box, 4);
  WCLEAR(box);
  WHLINE(box, 0, 2, s.confirmBoxSize.width, 0);
  // A line wider than the box is cut with a mark, so a cut question never reads as whole.
  const auto width = static_cast<size_t>(std::max(s.confirmBoxSize.width - 2, 1));
  WCPUTS(box, 0, toolkit::cutMarked(first, width));
  WCPUTS(box, 1, toolkit::cutMarked(second, width));
  WACTIVE(box);
  MenuHandle menu = WMENUDEFINE(box, 0);
  WMENUITEM(*menu, 14, 3, "[ Ok ]", 'Y', 0);
  WMENUITEM(*menu, 23, 3, "[ Cancel ]", 'N', 1);
  const int result = WMENUGET(*menu, 0);
  WMENURELEASE(menu);
  WDEACTIVE(box);
  return result;  // Esc gives a negative value: Cancel
}

namespace {
Win waitBox = 0;
}  // namespace

void showPleaseWait(bool on) {
  if (waitBox != 0) {
    WRELEASE(waitBox);
    waitBox = 0;
  }
  if (!on) return;
  const int W = screen().W, H = screen().H;
  waitBox = WDEFINE(W / 2 - 17, H / 2 - 5, W / 2 + 17, H / 2 + 1, 7, 0x83, kFrameBox, "");
  WCPUTS(waitBox, 2, "Please wait ...");
  WACTIVE(waitBox);
  // What follows (an external archiver, the internal unzip, a sort) reports no progress: the
  // box is sent now or it would never be seen.
  WREFRESH();
}

void updatePleaseWait(std::string_view text) {
  if (waitBox == 0) return;
  WPRINTS(waitBox, 0, 3, std::string(32, ' '));
  WCPUTS(waitBox, 3, text.substr(0, 32));
  WREFRESHDUE();  // progress of a long unpack is seen; frequent calls cost no flush each
}

}  // namespace frame

namespace frame {

void showNote(std::string_view text) {
  const Screen& s = screen();
  if (s.keyBarWindow == 0) return;
  // A window of its own over the key bar, released when the next key arrives: the key bar is
  // then as it was (or as its screen painted it meanwhile), and the key acts as usual.
  const Win note = WDEFINE(0, s.H - 1, s.W - 1, s.H - 1, 4, 3, "", "");
  WSETCURCOLOR(note, 5);
  WCLEAR(note);
  WPRINTS(note, 1, 0, fitColumns(std::string(text), static_cast<std::size_t>(std::max(s.W - 2, 0))));
  WACTIVE(note);
  WRELEASEONKEY(note);
}

namespace {

class ScreenReporter : public toolkit::Reporter {
 public:
  // The error box, until a key is pressed.
  void report(const toolkit::Status&, std::string_view text, std::int64_t) override {
    const Screen& s = screen();
    if (s.errorBox == 0) {
      // No screen (the listing mode, or before start-up built it): one line on standard error.
      std::string line(text);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      for (char& c : line)
        if (c == '\n') c = ' ';
      std::fprintf(stderr, "%s\n", line.c_str());
      return;
    }
    const std::vector<std::string> lines = splitDisplayLines(
        text, static_cast<std::size_t>(s.errorBoxSize.width > 0 ? s.errorBoxSize.width : 1));
    WCLEAR(s.errorBox);
    WACTIVE(s.errorBox);
    for (std::size_t i = 0; i < lines.size(); ++i)
      WCPUTS(s.errorBox, errorLineRow(lines.size(), i), lines[i]);
    MGETKEYF();
    WDEACTIVE(s.errorBox);
  }
  void scanning(bool on) override {
    const Win win = screen().scanWindow;
    if (!win) return;
    if (on) {
      WACTIVE(win);
    } else {
      WDEACTIVE(win);
    }
  }
  // Every fifth count, "%4u" at column 19, row 2.
  void progress(std::size_t count) override {
    if (count % 5 != 0) return;
    const Win win = screen().scanWindow;
    if (!win) return;
    // "%4u" without printf: a large packet prints it thousands of times while it is read.
    const auto n = static_cast<unsigned>(count == 0 ? 1 : count);
    char digits[16];
    const auto length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    char text[20] = "    ";
    const std::size_t pad = length < 4 ? 4 - length : 0;
    std::memcpy(text + pad, digits, length);
    WPRINTS(win, 19, 2, std::string_view(text, pad + length));
    WREFRESHDUE();  // a long scan is seen; a short one costs no flush
  }
};

}  // namespace

toolkit::Reporter& screenReporter() {
  static ScreenReporter reporter;
  return reporter;
}

}  // namespace frame
