#pragma once
// Lists of nodes (flag, text, data) as the screens walk them, and the shell sort.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolkit {

struct ListNode {
  std::uint16_t flag = 0;
  std::string text;
  std::string data;  // an owned second text (a member's display line, a file name), may be empty
  std::string stored = {};  // an archive member's name as the archive stores it, byte for byte (empty: text)
  // An archive member's place in the archive's own directory (0 the first): tells apart members
  // of one name, which ZIP allows.
  std::size_t place = 0;
  bool link = false;  // an archive member known to be a symbolic link
};

// A list keeps its nodes in order; appending is O(1).
using List = std::vector<ListNode>;

void MLISTADD(List& head, std::uint16_t flag, std::string_view text, std::string_view data = {});
void MLISTFREE(List& head);  // frees the nodes and their texts, empties the list

// Sorts ascending by a comparison returning negative, 0 or positive (a shell sort).
template <class T>
void MSHELLSORT(std::vector<T>& items, const std::function<int(const T&, const T&)>& compare) {
  const size_t n = items.size();
  size_t gap = 1;
  while (gap < n / 3) gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3) {
    for (size_t i = gap; i < n; ++i) {
      T value = std::move(items[i]);
      size_t j = i;
      for (; j >= gap && compare(items[j - gap], value) > 0; j -= gap) items[j] = std::move(items[j - gap]);
      items[j] = std::move(value);
    }
  }
}

}  // namespace toolkit
