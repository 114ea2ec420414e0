// Forms: text and pick fields, check boxes, radio groups and buttons over the caller's data.
// The caller's buffers are the only state of a field's text: each key is applied to the buffer
// at once, so callbacks always read and may rewrite the current text.
// Drawing: labels slot 0, edit areas slot 1, the focused box or button slot 1, fields switched
// off by their controlling box slot 7. Boxes show "[X] label", radios "(*) label".
#include "toolkit/form.h"

#include <algorithm>

#include "toolkit/compositor.h"
#include "toolkit/keys.h"

namespace toolkit {

struct Form {
  enum class Kind { Text, Check, Radio, Button };
  struct Field {
    Kind kind = Kind::Text;
    int col = 0, row = 0;
    std::u32string label;
    std::string* buffer = nullptr;
    const std::vector<std::string>* choices = nullptr;
    int capacity = 0, width = 1;
    int controlling = -1;
    int option = 0;  // 0: on while the controlling box is checked; 1: on while it is clear
    std::uint16_t* word = nullptr;
    FormButtonCallback callback;
    int buttonKind = 4;
    int group = -1;  // radios: their group
    int pos = 0, scroll = 0;  // text: cursor and first shown character
    bool selected = false;    // text: selected on entry; the first printable key replaces it
    bool encoded = false;     // text: stored in charset, so only what it can hold is typed
    CharsetId charset = kDefaultCharset;
  };
  Win win = 0;
  std::vector<Field> fields;
  FormFieldCallback onEnter, onLeave;
  FormKeyCallback onKey;
  std::function<void()> layout;
  int current = 0;
  bool running = false;
  bool overwrite = false;  // Ins: typed characters replace the one under the cursor
  int groups = 0;
};

namespace {

using Field = Form::Field;
using Kind = Form::Kind;

bool enabled(const Form& f, const Field& field) {
  if (field.controlling < 0 || field.controlling >= static_cast<int>(f.fields.size())) return true;
  const Field& box = f.fields[static_cast<size_t>(field.controlling)];
  const bool checked = box.word && *box.word != 0;
  return field.option == 1 ? !checked : checked;
}

bool printable(std::uint32_t key) {
  if (!isCharacter(key)) return false;
  const std::uint32_t code = keyCode(key);
  return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0);
}

void fitScroll(Field& field, int textLength) {
  const int width = std::max(field.width, 1);
  // A text that fits is shown from its start, also with the cursor behind its last character
  // (the cursor then stands on that character's column).
  if (textLength <= width) {
    field.scroll = 0;
    return;
  }
  if (field.pos < field.scroll) field.scroll = field.pos;
  if (field.pos >= field.scroll + width) field.scroll = field.pos - width + 1;
  // A text that became shorter (a new choice, deleted characters) must not stay scrolled away.
  field.scroll = std::min(field.scroll, std::max(textLength - width + 1, 0));
  field.scroll = std::max(field.scroll, 0);
}

std::u32string textOf(const Field& field) {
  return field.buffer ? detail::decodeUtf8(*field.buffer) : std::u32string();
}

void drawText(detail::WindowData& wd, int x, int y, std::u32string_view text, std::uint8_t attr) {
  (void)detail::putRun(wd, x, y, text, attr);
}

void drawField(Form& f, int index) {
  detail::WindowData* wd = detail::window(f.win);
  if (!wd) return;
  Field& field = f.fields[static_cast<size_t>(index)];
  const bool on = enabled(f, field);
  const bool focused = f.running && index == f.current;
  const std::uint8_t off = detail::slotColor(*wd, detail::kSlotDisabled);
  const std::uint8_t plain = on ? detail::slotColor(*wd, detail::kSlotText) : off;
  const std::uint8_t bar = on ? detail::slotColor(*wd, detail::kSlotBar) : off;
  switch (field.kind) {
    case Kind::Text: {
      drawText(*wd, field.col, field.row, field.label, plain);
      const std::u32string text = textOf(field);
      field.pos = std::clamp(field.pos, 0, static_cast<int>(text.size()));
      fitScroll(field, static_cast<int>(text.size()));
      const int x0 = field.col + static_cast<int>(field.label.size());
      // Selected text in the edit area's colours reversed.
      const auto selectedAttr = static_cast<std::uint8_t>(((bar & 0x07) << 4) | ((bar >> 4) & 0x0F));
      for (int i = 0; i < field.width; ++i) {
        const size_t at = static_cast<size_t>(field.scroll + i);
        const bool inText = at < text.size();
        detail::putInner(*wd, x0 + i, field.row, inText ? text[at] : U' ',
                         inText && focused && field.selected ? selectedAttr : bar);
      }
      break;
    }
    case Kind::Check:
    case Kind::Radio: {
      const bool set = field.word && *field.word != 0;
      std::u32string shown = field.kind == Kind::Check ? (set ? U"[X] " : U"[ ] ") : (set ? U"(*) " : U"( ) ");
      shown += field.label;
      drawText(*wd, field.col, field.row, shown, focused ? bar : plain);
      break;
    }
    case Kind::Button: drawText(*wd, field.col, field.row, field.label, focused ? bar : plain); break;
  }
}

void drawAll(Form& f) {
  for (int i = 0; i < static_cast<int>(f.fields.size()); ++i) drawField(f, i);
  if (!f.running || f.fields.empty()) return;
  const Field& field = f.fields[static_cast<size_t>(f.current)];
  int x = field.col + 1;  // on the box's mark
  if (field.kind == Kind::Text)
    x = field.col + static_cast<int>(field.label.size()) +
        std::min(field.pos - field.scroll, std::max(field.width, 1) - 1);
  else if (field.kind == Kind::Button) x = field.col;
  WSETXY(f.win, x, field.row);
  WSHOWCURSOR(f.win);
  WSETCURSORSHAPE(f.overwrite && field.kind == Kind::Text);
}

int addField(Form& f, Field field) {
  field.width = std::max(field.width, 1);
  field.capacity = std::max(field.capacity, 0);
  f.fields.push_back(std::move(field));
  return static_cast<int>(f.fields.size()) - 1;
}

// The next field in direction step (+1/-1) that is switched on; the current one if none is.
int neighbour(const Form& f, int from, int step) {
  const int n = static_cast<int>(f.fields.size());
  for (int k = 1; k <= n; ++k) {
    const int i = ((from + step * k) % n + n) % n;
    if (enabled(f, f.fields[static_cast<size_t>(i)])) return i;
  }
  return from;
}

// On entering a text field the cursor is at its end and the whole text is selected.
void enterText(Field& field) {
  const auto length = static_cast<int>(textOf(field).size());
  field.pos = length;
  field.selected = length > 0;
}

void focus(Form& f, int to) {
  if (to == f.current) return;
  if (f.onLeave) f.onLeave(f.current);
  f.current = to;
  Field& field = f.fields[static_cast<size_t>(to)];
  if (field.kind == Kind::Text) enterText(field);
  if (f.onEnter) f.onEnter(to);
}

// Exactly one radio of each group on: the first one set, else the first of the group.
void settleRadios(Form& f) {
  for (int g = 0; g < f.groups; ++g) {
    Field* first = nullptr;
    bool found = false;
    for (Field& field : f.fields) {
      if (field.kind != Kind::Radio || field.group != g || !field.word) continue;
      if (!first) first = &field;
      if (*field.word != 0 && !found) {
        *field.word = 1;
        found = true;
      } else {
        *field.word = 0;
      }
    }
    if (!found && first) *first->word = 1;
  }
}

void chooseRadio(Form& f, Field& chosen) {
  for (Field& field : f.fields)
    if (field.kind == Kind::Radio && field.group == chosen.group && field.word) *field.word = 0;
  if (chosen.word) *chosen.word = 1;
}

void cycleChoice(Field& field) {
  if (!field.choices || field.choices->empty() || !field.buffer) return;
  const auto& choices = *field.choices;
  size_t next = 0;
  for (size_t i = 0; i < choices.size(); ++i) {
    const std::string& c = choices[i];
    const bool same = c.size() == field.buffer->size() &&
                      std::equal(c.begin(), c.end(), field.buffer->begin(), [](char a, char b) {
                        auto low = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
                        return low(a) == low(b);
                      });
    if (same) {
      next = (i + 1) % choices.size();
      break;
    }
  }
  std::u32string text = detail::decodeUtf8(choices[next]);
  if (static_cast<int>(text.size()) > field.capacity) text.resize(static_cast<size_t>(field.capacity));
  *field.buffer = detail::encodeUtf8(text);
  field.pos = static_cast<int>(text.size());
}

// Letters and digits (any script) make words; blanks and punctuation such as / . : separate them.
bool wordChar(char32_t c) {
  if (c >= 0x80) return c != 0xA0;
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

size_t wordStartBefore(const std::u32string& text, size_t pos) {
  while (pos > 0 && !wordChar(text[pos - 1])) --pos;
  while (pos > 0 && wordChar(text[pos - 1])) --pos;
  return pos;
}

size_t wordEndAfter(const std::u32string& text, size_t pos) {
  while (pos < text.size() && !wordChar(text[pos])) ++pos;
  while (pos < text.size() && wordChar(text[pos])) ++pos;
  return pos;
}

// Puts one typed character at the cursor (over the one there when overwriting); false when the
// field is full or its charset cannot hold the character (a beep says so).
bool typeChar(Field& field, std::u32string& text, char32_t ch, bool overwrite) {
  const auto pos = static_cast<size_t>(field.pos);
  if (field.encoded && !canEncode(ch, field.charset)) return false;
  if (overwrite && pos < text.size()) {
    text[pos] = ch;
  } else {
    if (static_cast<int>(text.size()) >= field.capacity) return false;
    text.insert(pos, 1, ch);
  }
  ++field.pos;
  return true;
}

// Editing keys of a text field; false when the key is not one of them.
bool editText(Field& field, std::uint32_t key, bool overwrite) {
  if (!field.buffer) return false;
  std::u32string text = textOf(field);
  field.pos = std::clamp(field.pos, 0, static_cast<int>(text.size()));
  const std::uint32_t code = keyCode(key);
  // A selection (the whole text, on entry) gives way to what is typed or pasted, goes with a
  // deleting key, and stays as text for any other key.
  if (field.selected) {
    // A character the field's charset cannot hold is refused without touching the selection
    // or the cursor.
    if (printable(key) && field.encoded && !canEncode(static_cast<char32_t>(code), field.charset)) {
      detail::beep();
      return true;
    }
    field.selected = false;
    if (printable(key) || code == keys::Paste || code == keys::Backspace || code == keys::Del ||
        code == keys::CtrlBackspace || code == keys::AltBackspace) {
      text.clear();
      field.pos = 0;
      if (code != keys::Paste && !printable(key)) {
        *field.buffer = detail::encodeUtf8(text);
        return true;
      }
    }
  }
  const size_t pos = static_cast<size_t>(field.pos);
  switch (code) {
    case keys::Left: field.pos = std::max(field.pos - 1, 0); return true;
    case keys::Right: field.pos = std::min(field.pos + 1, static_cast<int>(text.size())); return true;
    case keys::Home:
    case keys::CtrlA: field.pos = 0; return true;
    case keys::End:
    case keys::CtrlE: field.pos = static_cast<int>(text.size()); return true;
    case keys::CtrlLeft: field.pos = static_cast<int>(wordStartBefore(text, pos)); return true;
    case keys::CtrlRight: field.pos = static_cast<int>(wordEndAfter(text, pos)); return true;
    case keys::Backspace:
      if (pos > 0) {
        text.erase(pos - 1, 1);
        --field.pos;
      }
      break;
    case keys::Del:
      if (pos < text.size()) text.erase(pos, 1);
      break;
    case keys::CtrlU:
    case keys::CtrlY:
      text.clear();
      field.pos = 0;
      break;
    case keys::CtrlK: text.erase(pos); break;
    case keys::CtrlW:
    case keys::CtrlBackspace:
    case keys::AltBackspace: {
      const size_t start = wordStartBefore(text, pos);
      text.erase(start, pos - start);
      field.pos = static_cast<int>(start);
      break;
    }
    case keys::Paste: {
      // Pasted text goes in as typed, its line ends dropped and tabs as blanks; what does not
      // fit (or the charset cannot hold) is left out with one beep.
      bool refused = false;
      for (char32_t ch : detail::decodeUtf8(takePastedText())) {
        if (ch == U'\r' || ch == U'\n') continue;
        if (ch == U'\t') ch = U' ';
        if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) continue;
        if (!typeChar(field, text, ch, overwrite)) refused = true;
      }
      if (refused) detail::beep();
      break;
    }
    default:
      if (!printable(key)) return false;
      if (!typeChar(field, text, static_cast<char32_t>(code), overwrite)) {
        detail::beep();
        return true;
      }
      break;
  }
  *field.buffer = detail::encodeUtf8(text);
  return true;
}

Field makeField(Kind kind, int column, int row, std::string_view label) {
  Field f;
  f.kind = kind;
  f.col = column;
  f.row = row;
  f.label = detail::decodeUtf8(label);
  return f;
}

}  // namespace

FormHandle WFORMDEFINE(Win w) {
  FormHandle h(std::make_unique<Form>().release(), [](Form* f) { std::default_delete<Form>{}(f); });
  h->win = w;
  return h;
}

int WFORMSTRING(Form& form, int column, int row, std::string_view label, std::string* buffer,
                const std::vector<std::string>* choices, int capacity, int width, int, int controlling,
                int option) {
  Field f = makeField(Kind::Text, column, row, label);
  f.buffer = buffer;
  f.choices = choices;
  f.capacity = capacity;
  f.width = width;
  f.controlling = controlling;
  f.option = option;
  return addField(form, std::move(f));
}

int WFORMCHECK(Form& form, int column, int row, std::string_view label, std::uint16_t* word, int controlling,
               int option) {
  Field f = makeField(Kind::Check, column, row, label);
  f.word = word;
  f.controlling = controlling;
  f.option = option;
  return addField(form, std::move(f));
}

int WFORMRADIO(Form& form, int column, int row, std::string_view label, std::uint16_t* word, int controlling,
               int option) {
  Field f = makeField(Kind::Radio, column, row, label);
  f.word = word;
  f.controlling = controlling;
  f.option = option;
  // Consecutive radios form one group.
  if (form.fields.empty() || form.fields.back().kind != Kind::Radio) ++form.groups;
  f.group = form.groups - 1;
  return addField(form, std::move(f));
}

int WFORMBUTTON(Form& form, int column, int row, std::string_view label, std::uint16_t* word,
                FormButtonCallback callback, int, int kind) {
  Field f = makeField(Kind::Button, column, row, label);
  f.word = word;
  f.callback = std::move(callback);
  f.buttonKind = kind;
  return addField(form, std::move(f));
}

void WFORMSETFUNC(Form& form, FormFieldCallback onEnter, FormFieldCallback onLeave, FormKeyCallback onKey) {
  form.onEnter = std::move(onEnter);
  form.onLeave = std::move(onLeave);
  form.onKey = std::move(onKey);
}

int WFORMGET(Form& form) {
  if (form.fields.empty()) {
    // Nothing to edit: Enter accepts, Esc cancels.
    for (;;) {
      const std::uint32_t code = keyCode(MGETKEYF());
      if (code == keys::Enter || code == keys::KeypadEnter) return 0;
      if (code == keys::Esc) return kFormCancelled;
    }
  }
  settleRadios(form);
  form.current = enabled(form, form.fields[0]) ? 0 : neighbour(form, 0, 1);
  {
    Field& first = form.fields[static_cast<size_t>(form.current)];
    if (first.kind == Kind::Text) enterText(first);
  }
  form.running = true;
  form.overwrite = false;
  // The form stops running however the loop is left (also by an exception from a callback).
  struct Stop {
    Form& f;
    ~Stop() {
      f.running = false;
      WHIDECURSOR(f.win);
      WSETCURSORSHAPE(false);
      drawAll(f);
    }
  } stop{form};
  const RepaintScope relayout([&form] {
    if (form.layout) form.layout();
    drawAll(form);
  });
  if (form.onEnter) form.onEnter(form.current);
  auto accept = [&form]() {
    if (form.onLeave) form.onLeave(form.current);
    return 0;
  };
  for (;;) {
    drawAll(form);
    const std::uint32_t read = MGETKEYF();
    std::uint32_t key = read;
    if (form.onKey) {
      bool redraw = false;
      key = form.onKey(form.current, read, redraw);
      if (key == kFormSwallow) continue;
      // A key turned into Enter or Tab by the callback means "accept" / "next field" wherever
      // the cursor is (a button under the cursor is not pressed).
      if (key == kFormAccept && key != read) return accept();
      if (key == kFormNext && key != read) {
        focus(form, neighbour(form, form.current, 1));
        continue;
      }
    }
    Field& field = form.fields[static_cast<size_t>(form.current)];
    const std::uint32_t code = keyCode(key);
    if (code == keys::Esc) return kFormCancelled;
    if (code == keys::Tab || code == keys::Down) {
      focus(form, neighbour(form, form.current, 1));
      continue;
    }
    if (code == keys::ShiftTab || code == keys::Up) {
      focus(form, neighbour(form, form.current, -1));
      continue;
    }
    const bool enter = code == keys::Enter || code == keys::KeypadEnter;
    switch (field.kind) {
      case Kind::Button:
        if (enter || code == keys::Space) {
          if (field.word) *field.word = 1;
          int result = field.buttonKind;
          if (field.buttonKind == 2) result = field.callback ? field.callback() : 0;
          if (result == 4) return accept();
          if (result == 8) return kFormCancelled;
        }
        break;
      case Kind::Radio:
        if (enter || code == keys::Space) chooseRadio(form, field);
        if (enter) return accept();
        break;
      case Kind::Check:
        if (code == keys::Space && field.word) *field.word = *field.word ? 0 : 1;
        if (enter) return accept();
        break;
      case Kind::Text:
        if (enter) return accept();
        if (code == keys::Space && field.choices) {
          field.selected = false;
          cycleChoice(field);
        } else if (code == keys::Ins) {
          form.overwrite = !form.overwrite;
        } else {
          editText(field, key, form.overwrite);
        }
        break;
    }
  }
}

void WFORMMOVE(Form& form, int field, int column, int row) {
  if (field < 0 || field >= static_cast<int>(form.fields.size())) return;
  form.fields[static_cast<size_t>(field)].col = column;
  form.fields[static_cast<size_t>(field)].row = row;
}

void WFORMSETLAYOUT(Form& form, std::function<void()> layout) { form.layout = std::move(layout); }

void WFORMSHOW(Form& form) { drawAll(form); }

int WFORMCURRENT(const Form& form) { return form.current; }

void WFORMCHARSET(Form& form, int field, CharsetId charset) {
  if (field < 0 || field >= static_cast<int>(form.fields.size())) return;
  form.fields[static_cast<size_t>(field)].encoded = true;
  form.fields[static_cast<size_t>(field)].charset = charset;
}

void WFORMRELEASE(FormHandle& form, int) {
  if (form && form->running) WHIDECURSOR(form->win);
  form.reset();
}

}  // namespace toolkit
