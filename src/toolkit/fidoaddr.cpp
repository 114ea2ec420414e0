#include "toolkit/fidoaddr.h"

#include "toolkit/strings.h"

namespace toolkit {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a decimal number of 16 bits at text[i]; false when there are no digits or it exceeds 65535.
// Values above 32767 keep their 16-bit pattern (the on-disk words are unsigned).
bool readNumber(std::string_view text, size_t& i, std::int16_t& out) {
  const char* const p = text.data();
  const size_t n = text.size();
  size_t j = i;
  unsigned value = 0;
  for (unsigned digit; j < n && (digit = static_cast<unsigned char>(p[j]) - '0') <= 9; ++j) {
    value = value * 10 + digit;
    if (value > 0xFFFF) return false;
  }
  if (j == i) return false;  // no digits
  i = j;
  out = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return true;
}

bool isDomainChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
}

constexpr size_t kMaxDomain = 15;

}  // namespace

namespace {

// FIDOSTR2ADDR's parse; used: how much of text (blanks in front included) the address took.
int parseAddressPrefix(std::string_view whole, FidoAddress& address, const FidoAddress* defaults,
                       size_t& used) {
  FidoAddress result = defaults ? *defaults : FidoAddress{};
  const std::string_view text = STRSKIPSPACE(whole);
  const size_t skipped = whole.size() - text.size();
  size_t i = 0;
  std::int16_t first = 0;
  if (i < text.size() && text[i] == '.') {
    // ".p": the point of the default node.
    ++i;
    if (!readNumber(text, i, result.point)) return 0;
  } else {
    if (!readNumber(text, i, first)) return 0;
    if (i < text.size() && text[i] == ':') {
      // "z:n/f": a zone needs net and node.
      ++i;
      result.zone = first;
      if (!readNumber(text, i, result.net)) return 0;
      if (i >= text.size() || text[i] != '/') return 0;
      ++i;
      if (!readNumber(text, i, result.node)) return 0;
    } else if (i < text.size() && text[i] == '/') {
      ++i;
      result.net = first;
      if (!readNumber(text, i, result.node)) return 0;
    } else {
      result.node = first;  // "f" alone: a node of the default net
    }
    // A given node without a point is the node itself, not the default's point.
    result.point = 0;
    if (i < text.size() && text[i] == '.') {
      // A '.' not followed by digits ends the address ("2:5020/1." at the end of a sentence).
      size_t j = i + 1;
      std::int16_t point = 0;
      if (readNumber(text, j, point)) {
        result.point = point;
        i = j;
      } else if (j < text.size() && isDigit(text[j])) {
        return 0;  // a point number out of range
      }
    }
  }
  if (i < text.size() && text[i] == '@') {
    size_t end = i + 1;
    while (end < text.size() && isDomainChar(text[end])) ++end;
    const size_t length = end - i - 1;
    // A domain longer than the record holds is refused rather than cut.
    if (length == 0 || length > kMaxDomain) return 0;
    result.domain.assign(text.substr(i + 1, length));
    i = end;
  }
  address = std::move(result);
  used = skipped + i;
  return 1;
}

}  // namespace

int FIDOSTR2ADDR(std::string_view text, FidoAddress& address, const FidoAddress* defaults) {
  size_t used = 0;
  return parseAddressPrefix(text, address, defaults, used);
}

bool parseAddressText(std::string_view text, FidoAddress& address, const FidoAddress* defaults) {
  FidoAddress parsed;
  size_t used = 0;
  if (parseAddressPrefix(text, parsed, defaults, used) != 1) return false;
  if (!STRSKIPSPACE(text.substr(used)).empty()) return false;
  address = std::move(parsed);
  return true;
}

bool parseAddressWord(std::string_view word, FidoAddress& address, bool zoneRequired) {
  // Parsed into locals and stored only when the whole word is an address: no FidoAddress (and its
  // domain string) made per call, as the readers call this for every MSGID.
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  size_t i = 0;
  std::int16_t first = 0;
  if (!readNumber(word, i, first)) return false;
  if (i < word.size() && word[i] == ':') {
    ++i;
    zone = first;
    if (!readNumber(word, i, net)) return false;
  } else if (zoneRequired) {
    return false;
  } else {
    net = first;
  }
  if (i >= word.size() || word[i] != '/') return false;
  ++i;
  if (!readNumber(word, i, node)) return false;
  if (i < word.size() && word[i] == '.') {
    ++i;
    if (!readNumber(word, i, point)) return false;
  }
  std::string_view domain;
  if (i < word.size() && word[i] == '@') {
    size_t end = i + 1;
    while (end < word.size() && isDomainChar(word[end])) ++end;
    const size_t length = end - i - 1;
    if (length == 0 || length > kMaxDomain) return false;
    domain = word.substr(i + 1, length);
    i = end;
  }
  if (i != word.size()) return false;  // anything behind makes the word no address
  address.zone = zone;
  address.net = net;
  address.node = node;
  address.point = point;
  address.domain.assign(domain);
  return true;
}

std::string FIDOADDR2STR(const FidoAddress& address) {
  auto u = [](std::int16_t v) { return static_cast<unsigned>(static_cast<std::uint16_t>(v)); };
  std::string out = format("%u:%u/%u", u(address.zone), u(address.net), u(address.node));
  if (address.point != 0) out += format(".%u", u(address.point));
  if (!address.domain.empty()) {
    out.push_back('@');
    out += address.domain;
  }
  return out;
}

int FIDOCMPADDR(const FidoAddress& a, const FidoAddress& b) {
  auto cmp = [](std::int16_t x, std::int16_t y) {
    const auto ux = static_cast<std::uint16_t>(x), uy = static_cast<std::uint16_t>(y);
    return ux == uy ? 0 : (ux < uy ? -1 : 1);
  };
  if (int c = cmp(a.zone, b.zone)) return c;
  if (int c = cmp(a.net, b.net)) return c;
  if (int c = cmp(a.node, b.node)) return c;
  if (int c = cmp(a.point, b.point)) return c;
  return compareNoCase(a.domain, b.domain);
}

void FIDOSTOREADDR(FidoAddress& to, const FidoAddress& from) {
  to = from;
}

}  // namespace toolkit
