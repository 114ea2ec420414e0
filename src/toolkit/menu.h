#pragma once
// Menus of labelled items at fixed places in a window, chosen by the arrow keys, Enter or a hot key.
// Left/Up/Shift-Tab and Right/Down/Tab move (wrapping), Home/End; a hot key chooses at once, typed
// in either case or with Alt. Items are drawn in slot 0, the item under the cursor in slot 1.
#include <cstdint>
#include <memory>
#include <string_view>

#include "toolkit/window.h"

namespace toolkit {

struct Menu;  // defined in menu.cpp

using MenuHandle = std::unique_ptr<Menu, void (*)(Menu*)>;

MenuHandle WMENUDEFINE(Win w, int style);
// An item at (column, row) of the window; hotKey is matched without regard to case.
void WMENUITEM(Menu& menu, int column, int row, std::string_view label, char hotKey, int value, int = 1,
               int = 0);
// Runs the menu starting on the item of startValue; returns the chosen value, -1 on Esc.
int WMENUGET(Menu& menu, int startValue);
void WMENURELEASE(MenuHandle& menu);

}  // namespace toolkit
