#pragma once
// FidoNet addresses: zone:net/node.point@domain.
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/text.h"

namespace toolkit {

struct FidoAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;
  Text domain;  // at most 15 characters; empty = none
  friend bool operator==(const FidoAddress&, const FidoAddress&) = default;
};

// Parses an address from the start of text; parts that are missing come from defaults (or 0).
// Accepted forms: "z:n/f.p@d", "z:n/f", "n/f", "f", ".p", "n/f.p", any with "@domain".
// Returns 1 on success, 0 when the text holds no address.
int FIDOSTR2ADDR(std::string_view text, FidoAddress& address, const FidoAddress* defaults = nullptr);
// A field's text that is an address as a whole, as FIDOSTR2ADDR reads it, blanks around it aside:
// "1:2/3x", "1:2/3 junk", "1:2/3.4.5" and "0x10:2/3" are none. False, and address untouched, for
// those.
bool parseAddressText(std::string_view text, FidoAddress& address, const FidoAddress* defaults = nullptr);
// A word that is an address as a whole: "z:n/f", "z:n/f.p", with "@domain" behind; without
// zoneRequired also "n/f" and "n/f.p" (zone 0). Nothing may stand before or behind it. False, and
// address untouched, for anything else ("2:5020/1042.x", "1042", "4768.tag@21:1/242").
bool parseAddressWord(std::string_view word, FidoAddress& address, bool zoneRequired);
// "zone:net/node", ".point" when not 0, "@domain" when set.
std::string FIDOADDR2STR(const FidoAddress& address);
// 0 when equal (domains compared without regard to case), else non-zero.
int FIDOCMPADDR(const FidoAddress& a, const FidoAddress& b);
void FIDOSTOREADDR(FidoAddress& to, const FidoAddress& from);

}  // namespace toolkit
