// Build tool: turns the product table (products.txt) into the binary product list ftscprod.fe.
// Layout: a 2-byte header (the record count, little-endian; readers skip it), then one record
// per product: a length byte L (the whole record, this byte included), the 16-bit product code
// (little-endian) and the name with its NUL; a length byte 0 ends the list.
// Usage: make_product_list <products.txt> <ftscprod.fe>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

// The reader keeps names of at most 64 bytes with their NUL.
constexpr std::size_t kMaxName = 63;

struct Product {
  std::uint16_t code;
  std::string name;
};

bool parseCode(const std::string& text, std::uint16_t& code) {
  if (text.size() != 4) return false;
  unsigned value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                                                                   : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  code = static_cast<std::uint16_t>(value);
  return true;
}

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_product_list <products.txt> <ftscprod.fe>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  std::vector<Product> products;
  std::set<std::uint16_t> seen;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t gap = line.find_first_of(" \t");
    Product p{};
    const std::string name = gap == std::string::npos ? std::string() : trim(line.substr(gap));
    // A bad line stops the build: a silently dropped product would show as "Unknown".
    if (!parseCode(line.substr(0, gap), p.code) || name.empty() || name.size() > kMaxName ||
        name.find('\0') != std::string::npos) {
      std::cerr << argv[1] << ":" << number << ": expected four hex digits and a name of 1 to " << kMaxName
                << " bytes\n";
      return 1;
    }
    if (!seen.insert(p.code).second) {
      std::cerr << argv[1] << ":" << number << ": code " << line.substr(0, 4) << " listed twice\n";
      return 1;
    }
    p.name = name;
    products.push_back(std::move(p));
  }
  if (products.size() > 0xFFFF) {
    std::cerr << argv[1] << ": too many products\n";
    return 1;
  }

  std::string out;
  out.push_back(static_cast<char>(products.size() & 0xFF));
  out.push_back(static_cast<char>(products.size() >> 8));
  for (const Product& p : products) {
    out.push_back(static_cast<char>(3 + p.name.size() + 1));
    out.push_back(static_cast<char>(p.code & 0xFF));
    out.push_back(static_cast<char>(p.code >> 8));
    out += p.name;
    out.push_back('\0');
  }
  out.push_back('\0');

  // Written under a temporary name first, so a failed build leaves no half list behind.
  const std::string target = argv[2];
  const std::string temporary = target + ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
      std::cerr << temporary << ": cannot write\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::cerr << target << ": cannot replace\n";
    return 1;
  }
  return 0;
}
