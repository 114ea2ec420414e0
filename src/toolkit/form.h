#pragma once
// Forms: fields that edit the caller's data in place, and buttons.
// Tab/Down/Enter-on-a-field move on (Enter on the last field or F10-like keys given back by the
// key callback as Enter accept); Esc cancels. The on-leave callback runs for the field holding
// the cursor also when the form is accepted.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/window.h"

namespace toolkit {

struct Form;  // defined in form.cpp
using FormHandle = std::unique_ptr<Form, void (*)(Form*)>;

// Results of the on-key callback besides a key to process.
inline constexpr std::uint32_t kFormSwallow = 0;  // key handled
inline constexpr std::uint32_t kFormNext = 9;     // move to the next field
inline constexpr std::uint32_t kFormAccept = 13;  // accept the form

// Called when the cursor enters / leaves a field (its index from 0).
using FormFieldCallback = std::function<void(int field)>;
// Called with each key; returns the key to process (or one of the results above).
// Setting redraw makes the form redraw its fields after the key.
using FormKeyCallback = std::function<std::uint32_t(int field, std::uint32_t key, bool& redraw)>;
using FormButtonCallback = std::function<int()>;

FormHandle WFORMDEFINE(Win w);
// A text field: label at (column, row), the edit area behind it, width shown columns wide,
// holding at most capacity characters. choices: a pick field cycling through these texts
// (Space / arrows) or null. controlling: a check-box field that enables this field, or -1.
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
// Runs the form; 0 when accepted, non-zero when cancelled.
int WFORMGET(Form& form);
void WFORMSHOW(Form& form);
int WFORMCURRENT(const Form& form);  // the field holding the cursor
void WFORMRELEASE(FormHandle& form, int);

}  // namespace toolkit
