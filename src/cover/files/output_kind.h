// The files that imgcover writes from a survey besides its report, each asked for by an option of
// its own, in the order in which they are guarded, written and watched.
#pragma once

namespace imgrebuild::cover {

enum class OutputKind : int { kPng, kMapfile, kImage, kHtml, kMetrics, kRequests };

// How many kinds there are: OutputKind's values are 0 to kOutputKinds - 1 (a kind added goes
// last, and this follows it).
inline constexpr int kOutputKinds = static_cast<int>(OutputKind::kRequests) + 1;

}  // namespace imgrebuild::cover
