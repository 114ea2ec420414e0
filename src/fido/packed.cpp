#include "fido/packed.h"

namespace fido::detail {

int PackedCursor::skipStrings(int count) {
  int found = 0;
  std::string_view piece;
  bool ended = false;
  while (found < count && toolkit::FIDOMSGGETZPIECE(lines_, piece, file_, ended)) {
    if (ended) ++found;
  }
  return found;
}

}  // namespace fido::detail
