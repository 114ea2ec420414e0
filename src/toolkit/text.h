#pragma once
// A string field of a record in one pointer: the bytes, their length before them and a NUL behind
// them, either in a block of its own (owned) or in a TextArena that holds the texts of a whole
// list (placed). A list of a million messages then costs a few large blocks instead of millions
// of small allocations, and it is freed in one go.
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// Blocks of texts that are freed together. Not copied: the Texts placed in it point into it.
class TextArena {
 public:
  TextArena() = default;
  // shareRepeats: a text placed by Text::placeShared that repeats one placed shortly before takes
  // the same bytes (the names, subjects and areas of a list repeat from message to message).
  explicit TextArena(bool shareRepeats);
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;

  // Room for n bytes (no alignment); throws std::bad_alloc.
  char* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - next_)) grow(n);
    char* p = next_;
    next_ += n;
    return p;
  }
  // Frees every block (the Texts placed here become invalid).
  void clear() {
    blocks_.clear();
    next_ = end_ = nullptr;
    bytes_ = 0;
    forgetShared();
  }
  // Starts again at the front, keeping the room (for texts of one record at a time).
  void rewind();
  // Takes other's blocks, and with them the Texts placed there (they stay valid); other is left
  // empty. The texts placed from now on go on in this arena's own block.
  void adopt(TextArena&& other);
  std::size_t blockBytes() const { return bytes_; }
  bool sharesRepeats() const { return shared_ != nullptr; }
  // The slot of the table of recent texts for s (sharesRepeats() only): a placed block, with
  // tag in its top 16 bits (a user-space address leaves them clear), or 0. The slot comes from
  // the first and last bytes and the length: two texts alike there only take each other's slot
  // (the bytes are compared before any is shared); the tag, from the same hash, tells most texts
  // that are not the one in the slot without a look at its bytes, far away in memory by then.
  std::uintptr_t& sharedSlot(std::string_view s, std::uintptr_t& tag) {
    const std::size_t n = s.size();
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, s.data(), 8);
      std::memcpy(&b, s.data() + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, s.data(), 4);
      std::memcpy(&y, s.data() + n - 4, 4);
      a = x, b = y;
    } else if (n > 0) {
      const auto* u = reinterpret_cast<const unsigned char*>(s.data());
      a = u[0] | (std::uint64_t{u[n / 2]} << 8) | (std::uint64_t{u[n - 1]} << 16);
    }
    const std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15u) ^ n) * 0xFF51AFD7ED558CCDu;
    tag = static_cast<std::uintptr_t>(h & 0xFFFF) << kTagShift;
    return shared_[h >> (64 - kSharedBits)];
  }
  static constexpr unsigned kTagShift = 48;

 private:
  static constexpr unsigned kSharedBits = 12;
  static constexpr std::size_t kSharedSlots = std::size_t{1} << kSharedBits;
  void grow(std::size_t n);
  void forgetShared();
  std::unique_ptr<std::uintptr_t[]> shared_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t bytes_ = 0;
};

class Text {
 public:
  Text() = default;
  Text(std::string_view s) { assign(s); }  // NOLINT: a text field takes any string
  Text(const char* s) { assign(std::string_view(s)); }
  Text(const std::string& s) { assign(std::string_view(s)); }
  // A copy owns its bytes, whatever the original: it may outlive the original's arena.
  Text(const Text& other) { assign(other.view()); }
  Text(Text&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  Text& operator=(const Text& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  Text& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  Text& operator=(const char* s) { return *this = std::string_view(s); }
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
  ~Text() { release(); }

  // An owned copy of s.
  void assign(std::string_view s);
  // As std::string::assign(s, pos, n).
  void assign(std::string_view s, std::size_t pos, std::size_t n) { assign(s.substr(pos, n)); }
  // A copy of s in arena (empty: nothing taken from it); the arena must outlive this Text. The
  // short ones (nearly all fields) inline: a reader places several a message.
  void place(TextArena& arena, std::string_view s) {
    if (s.empty() || s.size() >= kLongLength) {
      placeAny(arena, s);
      return;
    }
    char* block = arena.allocate(s.size() + 2);
    block[0] = static_cast<char>(s.size());
    std::memcpy(block + 1, s.data(), s.size());
    block[s.size() + 1] = '\0';
    release();
    bits_ = reinterpret_cast<std::uintptr_t>(block);
  }
  // As place, but a text that repeats one placeShared recently put in arena (when it shares
  // repeats) takes those bytes instead of a copy.
  void placeShared(TextArena& arena, std::string_view s) {
    if (!arena.sharesRepeats() || s.empty() || s.size() >= kLongLength) {
      place(arena, s);
      return;
    }
    std::uintptr_t tag;
    std::uintptr_t& slot = arena.sharedSlot(s, tag);
    if (slot != 0 && (slot >> TextArena::kTagShift) == (tag >> TextArena::kTagShift)) {
      const char* const held = reinterpret_cast<const char*>(slot & ((std::uintptr_t{1} << TextArena::kTagShift) - 1));
      if (static_cast<unsigned char>(held[0]) == s.size() && std::memcmp(held + 1, s.data(), s.size()) == 0) {
        release();
        bits_ = reinterpret_cast<std::uintptr_t>(held);
        return;
      }
    }
    place(arena, s);
    const auto at = reinterpret_cast<std::uintptr_t>(block());
    slot = (at >> TextArena::kTagShift) == 0 ? at | tag : 0;  // an address above the tag's bits: not shared
  }
  void clear() {
    release();
    bits_ = 0;
  }

  std::string_view view() const {
    if (bits_ == 0) return {"", 0};  // never a null data(): consumers may pass it to memcpy
    const char* p = block();
    std::size_t n = static_cast<unsigned char>(p[0]);
    if (n < kLongLength) return {p + 1, n};
    std::uint32_t longer;
    std::memcpy(&longer, p + 1, sizeof longer);
    return {p + 1 + sizeof longer, longer};
  }
  operator std::string_view() const { return view(); }  // NOLINT: read like a string
  std::string str() const { return std::string(view()); }
  const char* c_str() const { return bits_ == 0 ? "" : view().data(); }
  const char* data() const { return c_str(); }
  std::size_t size() const { return view().size(); }
  std::size_t length() const { return size(); }
  bool empty() const { return bits_ == 0 || block()[0] == 0; }
  char operator[](std::size_t i) const { return view()[i]; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  const char* begin() const { return view().data(); }
  const char* end() const {
    const std::string_view v = view();
    return v.data() + v.size();
  }
  // Asks the processor for the bytes ahead of their use (a list gone through in a sorted order).
  void prefetch() const {
    if (bits_ != 0) __builtin_prefetch(block());
  }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
  int compare(std::string_view s) const { return view().compare(s); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend auto operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const Text& a, std::string_view b) { return a.view() <=> b; }
  friend std::string operator+(const Text& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string a, const Text& b) { return a.append(b.view()); }
  friend std::string operator+(const char* a, const Text& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const Text& t);

 private:
  // Lengths from here on take a mark byte and 4 bytes.
  static constexpr std::size_t kLongLength = 255;
  // The top bit of the pointer (never set in a user-space address) marks an owned block.
  static constexpr std::uintptr_t kOwned = std::uintptr_t{1} << 63;
  static std::size_t blockSize(std::size_t n) { return (n < kLongLength ? 1 : 5) + n + 1; }
  static void fill(char* block, std::string_view s);
  void placeAny(TextArena& arena, std::string_view s);
  const char* block() const { return reinterpret_cast<const char*>(bits_ & ~kOwned); }
  void release() {
    if (bits_ & kOwned) delete[] reinterpret_cast<char*>(bits_ & ~kOwned);
  }
  std::uintptr_t bits_ = 0;
};

inline std::string& operator+=(std::string& a, const Text& b) {
  return a.append(b.view());
}

}  // namespace toolkit
