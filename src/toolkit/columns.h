#pragma once
// How many terminal columns a character takes, as terminals draw them (the wcwidth rules): wide
// East Asian characters two, combining marks and zero-width characters none (they join the
// character before), every other printable character one. Independent of the locale, so the
// screen and the tests agree.
#include <cstddef>
#include <string>
#include <string_view>

namespace toolkit {

int charColumns(char32_t ch);  // 0, 1 or 2
// The columns a UTF-8 text takes.
size_t textColumns(std::string_view utf8);
// Tabs expanded with blanks to the next multiple of 8 columns, counting from startColumn (and
// from 0 again behind a line feed).
std::string expandTabs(std::string_view utf8, size_t startColumn = 0);

}  // namespace toolkit
