#pragma once
// Output bytes whose room is made without filling it: the command-line outputs write a message
// through a pointer into room for its longest result, most of which they then give back.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace toolkit {

class Room {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::string_view view() const { return {bytes_.get(), size_}; }
  // The size set to n; the bytes it adds are not set.
  void resize(std::size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
  }
  // Room for n more bytes behind the size, which stays: write them, then resize.
  char* reserveMore(std::size_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    return bytes_.get() + size_;
  }
  void clear() { size_ = 0; }
  Room& operator+=(char c) {
    resize(size_ + 1);
    bytes_[size_ - 1] = c;
    return *this;
  }
  Room& operator+=(std::string_view bytes) {
    if (bytes.empty()) return *this;
    const std::size_t at = size_;
    resize(size_ + bytes.size());
    std::memcpy(bytes_.get() + at, bytes.data(), bytes.size());
    return *this;
  }

 private:
  void grow(std::size_t n) {
    const std::size_t capacity = std::max(n, 2 * capacity_);
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace toolkit
