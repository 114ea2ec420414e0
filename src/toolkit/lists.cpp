#include "toolkit/lists.h"

namespace toolkit {

void MLISTADD(List& head, std::uint16_t flag, std::string_view text, std::string_view data) {
  head.push_back(ListNode{flag, std::string(text), std::string(data), {}, 0, false});
}

void MLISTFREE(List& head) {
  head.clear();
  head.shrink_to_fit();
}

}  // namespace toolkit
