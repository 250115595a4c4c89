// The parts of the platform file that read the same on every system.
#include "base/platform.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define IMGREBUILD_X86_CPUID 1
#include <cpuid.h>
#endif

namespace imgrebuild {

int process_status(int run_status) { return run_status & 0xFF; }

void join_path(std::string& path, std::string_view dir, const char* name) {
  path.clear();
  if (!names_file_by_itself(name)) {
    path += dir;
    if (!dir.empty() && !is_path_separator(dir.back())) path += path_separator();
  }
  path += name;
}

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
