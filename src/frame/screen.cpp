// The main screen: every window defined once at start-up, the key bars, the list accessors.
#include "frame/screen.h"

#include <algorithm>
#include <optional>

#include "config/config.h"
#include "frame/program.h"
#include "toolkit/backend.h"
#include "toolkit/keys.h"
#include "toolkit/strings.h"

namespace frame {

using namespace toolkit;

// Window handles stay 0 until buildScreen has run; showError, paintKeyBar, clearFileState and
// others test one of them against 0 to learn that there is no screen.
Screen& screen() {
  static Screen s;
  return s;
}

namespace {

// Slots count from 0, so slot 0 belongs to F1 and slot 9 to F10. The slot number is used as an
// index without a check; slots not named keep an empty label, which paintKeyBar draws as blanks.
KeyBar makeBar(std::initializer_list<std::pair<int, const char*>> labels) {
  KeyBar bar;
  for (const auto& [slot, label] : labels) bar[static_cast<size_t>(slot)].label = label;
  return bar;
}

KeyBars initialKeyBars() {
  KeyBars k;
  k.listKeyBar = makeBar({{0, "Help  "},
                          {1, "Save  "},
                          {2, "Load  "},
                          {3, "Edit  "},
                          {4, "Copy  "},
                          {5, "Move  "},
                          {6, "Search"},
                          {7, "Delete"},
                          {8, "Setup "},
                          {9, "Exit  "}});
  k.listKeyBar[1].enabled = false;  // until the header has unsaved changes
  k.viewerKeyBar = makeBar({{0, "Help  "},
                            {2, "Load  "},
                            {3, "Edit  "},
                            {4, "Copy  "},
                            {5, "Move  "},
                            {6, "Search"},
                            {7, "Delete"},
                            {8, "Setup "},
                            {9, "Exit  "}});
  k.headerEditKeyBar = makeBar({{0, "Help  "}, {1, "Store "}, {9, "Exit  "}});
  k.archiveKeyBar =
      makeBar({{0, "Help  "}, {2, "View  "}, {3, "Unpack"}, {7, "Delete"}, {8, "Setup "}, {9, "Exit  "}});
  k.browserKeyBar =
      makeBar({{0, "Help  "}, {1, "Drive"}, {2, "View  "}, {7, "Delete"}, {8, "Setup "}, {9, "Exit  "}});
  // Delete starts disabled here, so paintKeyBar shows it in colour 7 instead of 5 until the flag
  // is set.
  k.browserKeyBar[7].enabled = false;
  k.selectKeyBar = makeBar({{2, "List  "}});
  k.setupKeyBar = makeBar({{0, "Help "}, {9, "Exit "}});
  return k;
}

Screen::Size sizeOf(Win w) {
  Screen::Size s;
  WGETSIZE(w, s.width, s.height);
  return s;
}

}  // namespace

// The bars are built at the first call and shared by reference: a label or enabled flag changed by
// one view stays changed for the next.
KeyBars& keyBars() {
  static KeyBars bars = initialKeyBars();
  return bars;
}

namespace {

struct Rect {
  int left, top, right, bottom;
};

// The windows' rectangles for a screen of W x H (one table for start-up and every resize).
struct Layout {
  // A window added here also needs its line in layoutFor, buildScreen and rebuildScreen; left out
  // of the last, it would keep its old place after a resize.
  Rect errorBox, confirmBox, progressBox, scanWindow, headerPanel, dialogWindow, overwriteBox, listWindow,
      subjectBar, quickViewPanel, keyBarWindow, viewerHeader, viewerText, pathWindow, columnWindow,
      fileListWindow, statusWindow, valueListWindow;
};

// The boxes are placed around the middle, the other windows against the edges. At 80 x 25 the
// integer halves are 40 and 12, so errorBox becomes columns 4 to 74 and rows 7 to 13.
Layout layoutFor(int W, int H, bool quick) {
  Layout l{};
  l.errorBox = {W / 2 - 36, H / 2 - 5, W / 2 + 34, H / 2 + 1};
  l.confirmBox = {W / 2 - 25, H / 2 - 5, W / 2 + 25, H / 2};
  l.progressBox = {W / 2 - 25, H / 2 - 5, W / 2 + 25, H / 2 + 1};
  l.scanWindow = {W / 2 - 17, H / 2 - 5, W / 2 + 17, H / 2 + 1};
  l.headerPanel = {0, 0, W - 1, 3};
  l.dialogWindow = {W / 2 - 36, H / 2 - 5, W / 2 + 34, H / 2};
  l.overwriteBox = {W / 2 - 25, H / 2 - 5, W / 2 + 25, H / 2 + 1};
  // The rows must meet without a gap. With H = 25 and quick view on, the list takes rows 4 to 15,
  // the subject bar 16 to 18, the quick view 19 to 23 and the key bar 24; with it off, the list
  // runs to row 20 and the subject bar takes 21 to 23.
  l.listWindow = {0, 4, W - 1, quick ? H - 10 : H - 5};
  l.subjectBar = quick ? Rect{0, H - 9, W - 1, H - 7} : Rect{0, H - 4, W - 1, H - 2};
  l.quickViewPanel = {0, H - 6, W - 1, H - 2};
  l.keyBarWindow = {0, H - 1, W - 1, H - 1};
  l.viewerHeader = {0, 0, W - 1, 5};
  l.viewerText = {0, 6, W - 1, H - 2};
  l.pathWindow = {0, 0, W - 1, 2};
  l.columnWindow = {0, 3, W - 1, 3};
  l.fileListWindow = {0, 4, W - 1, H - 5};
  l.statusWindow = {0, H - 4, W - 1, H - 2};
  l.valueListWindow = {W / 2, H / 2 - 7, W / 2 + 35, H / 2 + 5};
  return l;
}

Win define(const Rect& r, int scheme, int style, std::string_view frame, std::string_view title) {
  return WDEFINE(r.left, r.top, r.right, r.bottom, scheme, style, frame, title);
}

void move(Win w, const Rect& r) { WMOVE(w, r.left, r.top, r.right, r.bottom); }

// Has to run after the windows are defined and again after each move: askConfirm, showError and
// clearFileState work from these stored sizes and do not ask the windows.
void takeSizes(Screen& s) {
  s.quickViewPanelSize = sizeOf(s.quickViewPanel);
  s.listWindowSize = sizeOf(s.listWindow);
  s.viewerTextSize = sizeOf(s.viewerText);
  s.viewerHeaderSize = sizeOf(s.viewerHeader);
  s.confirmBoxSize = sizeOf(s.confirmBox);
  s.dialogWindowSize = sizeOf(s.dialogWindow);
  s.progressBoxSize = sizeOf(s.progressBox);
  s.fileListWindowSize = sizeOf(s.fileListWindow);
  s.subjectBarSize = sizeOf(s.subjectBar);
  s.headerPanelSize = sizeOf(s.headerPanel);
  s.errorBoxSize = sizeOf(s.errorBox);
  // The right-hand labels keep 32 columns to the panel's edge but go no further right than 64: a
  // width of 80 gives 48, and from 96 on the column stays at 64.
  s.dataTimeColumn = std::min(s.headerPanelSize.width - 32, 64);
}

// The header panels' fixed labels (values are their owners').
void drawPanelLabels(Screen& s) {
  // Computed by takeSizes, which must therefore come first. Both panels use the same column for
  // their right-hand labels.
  const int dt = s.dataTimeColumn;
  WSETCURCOLOR(s.headerPanel, 7);
  WPRINTS(s.headerPanel, 0, 0, "Packet from:");
  WPRINTS(s.headerPanel, 0, 1, "Packet to  :");
  WPRINTS(s.headerPanel, dt, 0, "Data/Time:");
  WPRINTS(s.headerPanel, dt, 1, "Password :");
  // Each panel is left in colour 5, so a value written next does not take on the labels' colour 7.
  WSETCURCOLOR(s.headerPanel, 5);
  WSETCURCOLOR(s.viewerHeader, 7);
  WPRINTS(s.viewerHeader, 0, 0, "Msg :");
  WPRINTS(s.viewerHeader, 0, 1, "From:");
  WPRINTS(s.viewerHeader, 0, 2, "To  :");
  WPRINTS(s.viewerHeader, 0, 3, "Subj:");
  WPRINTS(s.viewerHeader, dt, 0, "Data/Time:");
  WSETCURCOLOR(s.viewerHeader, 5);
}

// The key bar in force: the one painted last, outside a resize. While the screens below redraw
// after a resize, theirs do not replace it.
const KeyBar*& keyBarInForce() {
  static const KeyBar* bar = nullptr;
  return bar;
}

// The terminal changed its size: every window of the screen takes its rectangle for the new
// size; the views' own hooks then redraw what they show.
void rebuildScreen() {
  Screen& s = screen();
  if (s.keyBarWindow == 0) return;
  s.W = WSCRMAXX();
  s.H = WSCRMAXY();
  const Layout l = layoutFor(s.W, s.H, program().quickView);
  move(s.errorBox, l.errorBox);
  move(s.confirmBox, l.confirmBox);
  move(s.progressBox, l.progressBox);
  move(s.scanWindow, l.scanWindow);
  move(s.headerPanel, l.headerPanel);
  move(s.dialogWindow, l.dialogWindow);
  move(s.overwriteBox, l.overwriteBox);
  move(s.listWindow, l.listWindow);
  move(s.subjectBar, l.subjectBar);
  move(s.quickViewPanel, l.quickViewPanel);
  move(s.keyBarWindow, l.keyBarWindow);
  move(s.viewerHeader, l.viewerHeader);
  move(s.viewerText, l.viewerText);
  move(s.pathWindow, l.pathWindow);
  move(s.columnWindow, l.columnWindow);
  move(s.fileListWindow, l.fileListWindow);
  move(s.statusWindow, l.statusWindow);
  move(s.valueListWindow, l.valueListWindow);
  takeSizes(s);
  WPUTBS(s.errorBox, 2, 48, WGETSCHCOLOR(s.errorBox, 3), " Press any key ... ");
  // The labels' column follows the width: the panels are drawn again from blank.
  for (Win w : {s.headerPanel, s.viewerHeader}) {
    WSETCURCOLOR(w, 0);
    WCLEAR(w);
  }
  drawPanelLabels(s);
  if (keyBarInForce() != nullptr) paintKeyBar(keyBarInForce());
}

}  // namespace

void buildScreen() {
  Screen& s = screen();
  s = Screen{};
  keyBarInForce() = nullptr;
  WINIT(0);
  s.W = WSCRMAXX();
  s.H = WSCRMAXY();
  WENABLECURSOR();
  const config::Config& cfg = config::live();
  for (int n = 0; n < config::kSchemes; ++n) WSETSCHEME(n, cfg.colorSchemes[static_cast<size_t>(n)]);

  const Layout l = layoutFor(s.W, s.H, program().quickView);
  s.errorBox = define(l.errorBox, 5, 0x83, kFrameDouble, " Error massage ");
  s.confirmBox = define(l.confirmBox, 10, 0x83, kFrameBox, "");
  s.progressBox = define(l.progressBox, 7, 0x83, kFrameBox, "");
  s.scanWindow = define(l.scanWindow, 7, 0x83, kFrameBox, " Please Wait ");
  s.headerPanel = define(l.headerPanel, 3, 3, kFrameUpperPanel, "");
  s.dialogWindow = define(l.dialogWindow, 10, 0x83, kFrameBox, "");
  s.overwriteBox = define(l.overwriteBox, 5, 0x83, kFrameBox, "");
  s.listWindow = define(l.listWindow, 6, 3, "", "");
  s.subjectBar = define(l.subjectBar, 14, 3, kFrameLowerPanel, "");
  s.quickViewPanel = define(l.quickViewPanel, 13, 3, "", "");
  s.keyBarWindow = define(l.keyBarWindow, 4, 3, "", "");
  s.viewerHeader = define(l.viewerHeader, 0, 3, kFrameUpperPanel, "");
  s.viewerText = define(l.viewerText, 1, 3, "", "");
  s.pathWindow = define(l.pathWindow, 2, 3, kFrameUpperPanel, "");
  s.columnWindow = define(l.columnWindow, 2, 3, "", "");
  s.fileListWindow = define(l.fileListWindow, 8, 3, "", "");
  s.statusWindow = define(l.statusWindow, 2, 3, kFrameLowerPanel, "");
  takeSizes(s);

  WPUTBS(s.errorBox, 2, 48, WGETSCHCOLOR(s.errorBox, 3), " Press any key ... ");
  WPRINTS(s.scanWindow, 8, 2, "Scanning:");

  WSETCURCOLOR(s.keyBarWindow, 1);
  WPRINTS(s.keyBarWindow, 0, 0, "1");
  for (int i = 1; i <= 8; ++i) WPRINTS(s.keyBarWindow, 8 * i - 1, 0, format("%2d", i + 1));
  WPRINTS(s.keyBarWindow, 71, 0, " 10");

  drawPanelLabels(s);
  WSETCURCOLOR(s.subjectBar, 7);
  WPRINTS(s.subjectBar, 0, 0, "Subj:");
  WSETCURCOLOR(s.subjectBar, 5);
  WCPUTS(s.overwriteBox, 0, "The following file exist");
  WCPUTS(s.overwriteBox, 2, "Do you wish to write over the old file?");

  s.valueListWindow = define(l.valueListWindow, 11, 0x82, kFrameBox, "");
  // First of all repaint hooks: the screen's windows take their new places before the views
  // redraw into them.
  static const RepaintScope rebuild(rebuildScreen);
}

// The click mapper is installed whatever the value of on, and even without a backend; the flag
// only reaches the backend's own mouse setting.
void useMouse(bool on) {
  if (toolkit::Backend* b = toolkit::currentBackend()) b->setMouse(on);
  // A click on a key bar label acts as that key (its number and label, 8 columns each).
  toolkit::setClickMapper([](const toolkit::MouseEvent& e) -> std::optional<std::uint32_t> {
    // Only a click on the bottom row, left of column 80 and while the key bar is active, becomes a
    // key; any other gives an empty result.
    const Screen& s = screen();
    if (s.keyBarWindow == 0 || !WISACTIVE(s.keyBarWindow) || e.row != s.H - 1 || e.column >= 80) return {};
    // One is added because the numbers after the first start at columns 7, 15 and so on: column 6
    // gives slot 0, column 7 slot 1, column 71 slot 9. Column 79 would give 10 and is held at 9.
    // Labels and enabled flags are not looked at, so a blank slot gives its key too.
    const int slot = std::min((e.column + 1) / 8, 9);
    return keys::F1 + 0x100u * static_cast<std::uint32_t>(slot);
  });
}

void restoreScreen() {
  const Screen& s = screen();
  if (s.keyBarWindow == 0) return;  // never built
  // The error and confirm boxes are not listed: showError and askConfirm deactivate them before
  // they return.
  for (Win w : {s.fileListWindow, s.headerPanel, s.listWindow, s.subjectBar, s.quickViewPanel, s.keyBarWindow,
                s.viewerHeader, s.viewerText})
    WDEACTIVE(w);
  WRESTORE(0);
}

void paintKeyBar(const KeyBar* bar) {
  const Win kb = screen().keyBarWindow;
  if (kb == 0) return;
  if (bar == nullptr) bar = &keyBars().emptyKeyBar;
  if (toolkit::WRESIZING() && keyBarInForce() != nullptr && bar != keyBarInForce()) bar = keyBarInForce();
  keyBarInForce() = bar;
  for (size_t i = 0; i < bar->size(); ++i) {
    const KeyBarSlot& slot = (*bar)[i];
    if (slot.label.empty()) {
      WSETCURCOLOR(kb, 5);
      WPRINTS(kb, kKeyBarColumns[i], 0, "      ");
    } else {
      WSETCURCOLOR(kb, slot.enabled ? 5 : 7);
      WPRINTS(kb, kKeyBarColumns[i], 0, slot.label);
    }
  }
}

void clearFileState(const ViewContext& context) {
  fido::MessageListState& st = context.list;
  st.packetDamaged = false;
  st.readOnly = false;
  st.markedCount = 0;
  context.program.reopenRequested = false;
  freeMessageList(st);
  freeTextLines(st);
  st.sourceFile.close();  // normally closed by its view already; never left open between files

  const Screen& s = screen();
  if (s.listWindow == 0) return;  // no screen (listing mode, tests of the lists alone)
  WSETCURCOLOR(s.listWindow, 4);
  WCLEAR(s.listWindow);
  WSETCURCOLOR(s.quickViewPanel, 9);
  WCLEAR(s.quickViewPanel);
  WSETCURCOLOR(s.subjectBar, 3);
  const int rest = std::max(s.subjectBarSize.width - 6, 0);
  WPRINTS(s.subjectBar, 6, 0, std::string(static_cast<size_t>(rest), ' '));
}

void clearFileState() {
  clearFileState(contextInFront());
}

fido::MessageEntry* messageAt(const fido::MessageListState& state, std::size_t n) {
  const auto& list = state.messageList;
  if (list.empty()) return nullptr;
  return n < list.size() ? list[n] : list.front();
}

fido::MessageEntry* messageAt(std::size_t n) {
  return messageAt(fido::state(), n);
}

fido::TextLine* textLineAt(fido::MessageListState& state, std::size_t n) {
  auto& lines = state.textLines;
  return n < lines.size() ? &lines[n] : nullptr;
}

fido::TextLine* textLineAt(std::size_t n) {
  return textLineAt(fido::state(), n);
}

// An index equal to the size already gives null, so a walk through the list can stop there.
ListNode* listNodeAt(List& list, std::size_t n) {
  return n < list.size() ? &list[n] : nullptr;
}

void freeMessageList(fido::MessageListState& st) {
  st.originalOrder.clear();
  st.currentMessage = nullptr;
  st.messageList.clear();
}

void freeMessageList() {
  freeMessageList(fido::state());
}

void freeTextLines(fido::MessageListState& st) {
  st.textLines.clear();
}

void freeTextLines() {
  freeTextLines(fido::state());
}

}  // namespace frame
