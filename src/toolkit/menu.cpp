// Menus: labelled items at fixed places; arrows and Tab move, Enter or a hot key chooses.
// Items are drawn in slot 0, the item under the cursor in slot 1.
#include "toolkit/menu.h"

#include <string>
#include <vector>

#include "toolkit/compositor.h"
#include "toolkit/keys.h"

namespace toolkit {

struct Menu {
  struct Item {
    int col = 0, row = 0;
    std::u32string label;
    char hotKey = 0;
    int value = 0;
  };
  Win win = 0;
  std::vector<Item> items;
};

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void draw(Menu& m, int chosen) {
  detail::WindowData* wd = detail::window(m.win);
  if (!wd) return;
  for (int i = 0; i < static_cast<int>(m.items.size()); ++i) {
    const auto& item = m.items[static_cast<size_t>(i)];
    const std::uint8_t attr = detail::slotColor(*wd, i == chosen ? detail::kSlotBar : detail::kSlotText);
    int x = item.col;
    x = detail::putRun(*wd, x, item.row, item.label, attr);
  }
}

}  // namespace

MenuHandle WMENUDEFINE(Win w, int) {
  MenuHandle h(std::make_unique<Menu>().release(), [](Menu* m) { std::default_delete<Menu>{}(m); });
  h->win = w;
  return h;
}

void WMENUITEM(Menu& menu, int column, int row, std::string_view label, char hotKey, int value, int, int) {
  menu.items.push_back(Menu::Item{column, row, detail::decodeUtf8(label), hotKey, value});
}

int WMENUGET(Menu& menu, int startValue) {
  const int n = static_cast<int>(menu.items.size());
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (menu.items[static_cast<size_t>(i)].value == startValue) {
      at = i;
      break;
    }
  WHIDECURSOR(menu.win);
  for (;;) {
    draw(menu, n > 0 ? at : -1);
    const std::uint32_t key = MGETKEYF();
    const std::uint32_t code = keyCode(key);
    if (code == keys::Esc) return -1;
    if (n == 0) continue;
    switch (code) {
      case keys::Left:
      case keys::Up:
      case keys::ShiftTab: at = (at + n - 1) % n; continue;
      case keys::Right:
      case keys::Down:
      case keys::Tab: at = (at + 1) % n; continue;
      case keys::Home: at = 0; continue;
      case keys::End: at = n - 1; continue;
      case keys::Enter:
      case keys::KeypadEnter: return menu.items[static_cast<size_t>(at)].value;
      default: break;
    }
    // A hot key, as typed or with Alt.
    for (int i = 0; i < n; ++i) {
      const char hot = menu.items[static_cast<size_t>(i)].hotKey;
      if (hot == 0) continue;
      const bool typed = code < 0x80 && lower(static_cast<char>(code)) == lower(hot);
      const bool withAlt = ((hot >= 'a' && hot <= 'z') || (hot >= 'A' && hot <= 'Z')) && code == altKey(hot);
      if (typed || withAlt) {
        draw(menu, i);
        return menu.items[static_cast<size_t>(i)].value;
      }
    }
  }
}

void WMENURELEASE(MenuHandle& menu) { menu.reset(); }

}  // namespace toolkit
