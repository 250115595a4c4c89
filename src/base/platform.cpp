#include "base/platform.h"

#include <csignal>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#else
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define IMGREBUILD_X86_CPUID 1
#include <cpuid.h>
#endif

namespace imgrebuild {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool names_file_by_itself(const char* name) {
  const bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                     name[1] == ':';
  return drive || is_separator(name[0]);
}
#else
constexpr char kSeparator = '/';
bool is_separator(char c) { return c == '/'; }
bool names_file_by_itself(const char* name) { return name[0] == '/'; }
#endif

}  // namespace

void ignore_broken_pipe() {
#ifndef _WIN32
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
}

void set_binary_stdout() {
#ifdef _WIN32
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
}

int process_status(int run_status) { return run_status & 0xFF; }

void join_path(std::string& path, std::string_view dir, const char* name) {
  path.clear();
  if (!names_file_by_itself(name)) {
    path += dir;
    if (!dir.empty() && !is_separator(dir.back())) path += kSeparator;
  }
  path += name;
}

#ifdef _WIN32

bool identify_file(const char* path, FileIdentity& identity) {
  // No access asked for: enough to read what identifies the file, whoever has it open.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

void* allocate_large(std::size_t bytes) { return std::calloc(1, bytes); }

void release_large(void* memory, std::size_t /*bytes*/) noexcept { std::free(memory); }

#else

namespace {
// The size of a transparent huge page on x86-64 and of the common arm64 configuration.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

bool identify_file(const char* path, FileIdentity& identity) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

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

// ---- The processor ----

ProcessorFeatures processor_features() noexcept {
  ProcessorFeatures f;
#ifdef IMGREBUILD_X86_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.ssse3 = (ecx & bit_SSSE3) != 0;
  // Wider registers need the system to save them: OSXSAVE set, and XCR0 with their state.
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return f;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned kAvxState = 0x06;     // SSE and the upper halves of the YMM registers
  constexpr unsigned kAvx512State = 0xE0;  // the mask registers, ZMM upper halves, ZMM16-31
  if ((xcr0 & kAvxState) != kAvxState) return f;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.avx2 = (ebx & bit_AVX2) != 0;
  if ((xcr0 & kAvx512State) != kAvx512State) return f;
  f.avx512bw = (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0;
  f.avx512vbmi = f.avx512bw && (ecx & bit_AVX512VBMI) != 0;
#endif
  return f;
}

}  // namespace imgrebuild
