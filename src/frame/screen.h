#pragma once
// The main screen's windows (built once at start-up), the key bars and the list accessors.
#include <array>
#include <string>

#include "fido/records.h"
#include "frame/program.h"
#include "toolkit/lists.h"
#include "toolkit/window.h"

namespace frame {

using toolkit::Win;

// Screen size and the windows; sizes are the inner sizes WGETSIZE reports.
struct Screen {
  int W = 80, H = 25;
  Win errorBox = 0, confirmBox = 0, progressBox = 0, scanWindow = 0, headerPanel = 0, dialogWindow = 0,
      overwriteBox = 0, listWindow = 0, subjectBar = 0, quickViewPanel = 0, keyBarWindow = 0,
      viewerHeader = 0, viewerText = 0, pathWindow = 0, columnWindow = 0, fileListWindow = 0,
      statusWindow = 0, valueListWindow = 0;
  int dataTimeColumn = 0;
  struct Size {
    int width = 0, height = 0;
  };
  Size quickViewPanelSize, listWindowSize, viewerTextSize, viewerHeaderSize, confirmBoxSize, dialogWindowSize,
      progressBoxSize, fileListWindowSize, subjectBarSize, headerPanelSize, errorBoxSize;
};
Screen& screen();

struct KeyBarSlot {
  bool enabled = true;
  std::string label;  // empty: an empty slot
};
using KeyBar = std::array<KeyBarSlot, 10>;

// Columns of the labels of F1 .. F10 on the key bar window.
inline constexpr std::array<int, 10> kKeyBarColumns = {1, 9, 17, 25, 33, 41, 49, 57, 65, 74};

// The key bar records; screens switch single enabled flags at run time.
struct KeyBars {
  KeyBar emptyKeyBar, listKeyBar, viewerKeyBar, headerEditKeyBar, archiveKeyBar, browserKeyBar, selectKeyBar,
      setupKeyBar;
};
KeyBars& keyBars();

// Defines every window once (WINIT first; the backend must be installed). The layout of the
// message list follows program().quickView as it is now.
void buildScreen();
void restoreScreen();
// Mouse reporting on or off; a click on a key bar label acts as its function key.
void useMouse(bool on);
void paintKeyBar(const KeyBar* bar);  // null: emptyKeyBar
// Empties the view's list and closes its source; the list's windows are cleared. The forms without
// a context or list act on the ones in front (contextInFront) for callers that hold none.
void clearFileState(const ViewContext& context);
void clearFileState();

// The n-th message of the list; past the end, the first (null when the list is empty).
fido::MessageEntry* messageAt(const fido::MessageListState& list, std::size_t n);
fido::MessageEntry* messageAt(std::size_t n);
// The n-th text line; null past the end.
fido::TextLine* textLineAt(fido::MessageListState& list, std::size_t n);
fido::TextLine* textLineAt(std::size_t n);
// The n-th node of a toolkit list; null past the end.
toolkit::ListNode* listNodeAt(toolkit::List& list, std::size_t n);
void freeMessageList(fido::MessageListState& list);
void freeMessageList();
void freeTextLines(fido::MessageListState& list);
void freeTextLines();

}  // namespace frame
