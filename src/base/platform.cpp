#include "base/platform.h"

#ifdef _WIN32
#include <new>
#else
#include <sys/mman.h>

#include <cstdint>
#endif

namespace imgrebuild {

#ifdef _WIN32

void* allocate_large(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

void release_large(void* memory, std::size_t /*bytes*/) noexcept { ::operator delete(memory); }

#else

namespace {
// The size of a transparent huge page on x86-64 and of the common arm64 configuration.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

void* allocate_large(std::size_t bytes) {
  const std::size_t length = whole_huge_pages(bytes);
  // The kernel backs a huge page only where a 2 MiB boundary starts it: map one huge page more
  // than needed and give back the ends outside the aligned middle.
  void* mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* const start = static_cast<char*>(mapped);
  const std::size_t head =
      (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  char* const memory = start + head;
  if (head > 0) (void)munmap(start, head);
  (void)munmap(memory + length, kHugePage - head);
#ifdef MADV_HUGEPAGE
  // Only a request: where the kernel declines, the mapping works with small pages.
  (void)madvise(memory, length, MADV_HUGEPAGE);
#endif
  return memory;
}

void release_large(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) (void)munmap(memory, whole_huge_pages(bytes));
}

#endif

}  // namespace imgrebuild
