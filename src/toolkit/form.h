#pragma once
// Forms: fields that edit the caller's data in place, and buttons.
// Tab/Down move to the next field that is switched on, Shift-Tab/Up to the previous one; Enter
// accepts the form (on a button it presses it, on a radio it chooses it and accepts); Esc cancels.
// Space toggles a check box, chooses a radio, presses a button and cycles a pick field's choices.
// A text field edits with printable keys, Backspace, Del, Left, Right, Home, End, and scrolls
// within its shown width. The on-enter callback runs for the first field when the form starts
// and whenever the cursor comes to a field; on-leave runs when it leaves one, also for the field
// holding the cursor when the form is accepted (not when it is cancelled).
// Controlling fields: a field tied to a check box is switched off (skipped, drawn in slot 7)
// while the box is clear with option 0, while it is checked with option 1.
// Radios: the first radio of each group is switched on at the start when none is.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/charset.h"
#include "toolkit/window.h"

namespace toolkit {

struct Form;  // defined in form.cpp
using FormHandle = std::unique_ptr<Form, void (*)(Form*)>;

// Results of the on-key callback besides a key to process.
inline constexpr std::uint32_t kFormSwallow = 0;  // key handled
inline constexpr std::uint32_t kFormNext = 9;     // move to the next field
inline constexpr std::uint32_t kFormAccept = 13;  // accept the form
// WFORMGET's result for a cancelled form (Esc or a cancel button).
inline constexpr int kFormCancelled = -1;

// Called when the cursor enters / leaves a field (its index from 0).
using FormFieldCallback = std::function<void(int field)>;
// Called with each key; returns the key to process (or one of the results above).
// Setting redraw makes the form redraw its fields after the key.
using FormKeyCallback = std::function<std::uint32_t(int field, std::uint32_t key, bool& redraw)>;
using FormButtonCallback = std::function<int()>;

FormHandle WFORMDEFINE(Win w);
// A text field: label at (column, row), the edit area behind it, width shown columns wide,
// holding at most capacity characters. choices: a pick field cycling through these texts
// (Space) or null; its text stays editable. controlling: a check-box field that enables this field, or -1.
// Returns the field's index.
int WFORMSTRING(Form& form, int column, int row, std::string_view label, std::string* buffer,
                const std::vector<std::string>* choices, int capacity, int width, int, int controlling,
                int option);
// A check box bound to a 16-bit word (non-zero = checked).
int WFORMCHECK(Form& form, int column, int row, std::string_view label, std::uint16_t* word, int controlling,
               int option);
// A radio button bound to a 16-bit word; consecutive radios form one group (one word non-zero).
int WFORMRADIO(Form& form, int column, int row, std::string_view label, std::uint16_t* word, int, int);
// A button; kind 4 accepts the form, 8 cancels it, 2 runs the callback (its result: 0 stay, 4 accept,
// 8 cancel). word, when given, is set to 1 when the button was pressed.
int WFORMBUTTON(Form& form, int column, int row, std::string_view label, std::uint16_t* word,
                FormButtonCallback callback, int, int kind);
void WFORMSETFUNC(Form& form, FormFieldCallback onEnter, FormFieldCallback onLeave, FormKeyCallback onKey);
// Moves a field (its label first) to column, row of the form's window.
void WFORMMOVE(Form& form, int field, int column, int row);
// Called after a resize while the form runs, for a form whose fields depend on the screen's
// size: it places them again (WFORMMOVE). Every running form then redraws itself over what the
// screens below it drew, its texts and cursor as they were.
void WFORMSETLAYOUT(Form& form, std::function<void()> layout);
// Runs the form; 0 when accepted, kFormCancelled (-1) when cancelled.
int WFORMGET(Form& form);
void WFORMSHOW(Form& form);
int WFORMCURRENT(const Form& form);  // the field holding the cursor
// The text field's text is stored in charset: a typed character it cannot hold is refused with a
// beep (never replaced when stored).
void WFORMCHARSET(Form& form, int field, CharsetId charset);
void WFORMRELEASE(FormHandle& form, int);

}  // namespace toolkit
