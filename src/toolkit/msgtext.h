#pragma once
// The message-text line reader. One state for the whole program: one message text is read at a
// time, and every reader positions it (FIDOMSGGETSTRSEEK) before use. It reads the file in large
// blocks; FIDOMSGGETSTRTELL tells the logical offset of the next byte it will deliver.
#include <cstdint>
#include <string>

#include "toolkit/files.h"

namespace toolkit {

// Reads the next line into line (replacing its contents), without its end: a line ends at CR,
// the text at NUL or at the end of the file. more = true when the line ended with CR, false when
// it ended at the NUL or the end of the file. A line longer than capacity comes in pieces of
// capacity bytes (more = true after each but the last). Returns 1 when a line was delivered
// (possibly empty, e.g. the NUL right behind a CR), 0 when nothing was left to read.
int FIDOMSGGETSTR(std::string& line, size_t capacity, File& stream, bool& more);
// Drops the read-ahead and restarts at offset (origin 0 from the start of the file, 1 from the
// stream's own current position).
void FIDOMSGGETSTRSEEK(File& stream, std::int64_t offset, int origin);
// The file offset of the next byte FIDOMSGGETSTR will deliver.
std::int64_t FIDOMSGGETSTRTELL(int = 0);

}  // namespace toolkit
