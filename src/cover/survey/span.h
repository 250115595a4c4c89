// A read-only view of values that someone else holds.
#pragma once

#include <cstdint>

namespace imgrebuild::cover {

// `size()` values of T from `begin()`; allocates nothing, owns nothing.
template <typename T>
class Span {
 public:
  constexpr Span() = default;
  constexpr Span(const T* items, std::int32_t size) : items_(items), size_(size) {}
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  std::int32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::int64_t k) const { return items_[k]; }

 private:
  const T* items_ = nullptr;
  std::int32_t size_ = 0;
};

}  // namespace imgrebuild::cover
