#include "toolkit/status.h"

namespace toolkit {

std::string Status::message(std::string_view shownPath) const {
  auto quoted = [shownPath](std::string_view before) {
    std::string text(before);
    text += '\'';
    text += shownPath;
    text += '\'';
    return text;
  };
  switch (code_) {
    case kReadFault: return quoted("Error read file ");
    case kWriteFault: return quoted("Error write to file ");
    case kOpenFailed: return quoted("Can't open file ");
    case kNoMemory: return "Not enough memory.";
    default: return {};
  }
}

}  // namespace toolkit
