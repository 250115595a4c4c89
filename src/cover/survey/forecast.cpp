#include "cover/survey/forecast.h"

#include <cmath>

namespace imgrebuild::cover {

std::int64_t passes_needed(std::int64_t wanted, double rate, double confidence) {
  if (wanted <= 0) return 0;
  if (!(rate > 0)) return -1;
  if (rate >= 1) return 1;
  // Each item within R passes: 1 - (1 - rate)^R; all of them: that to the power `wanted`.
  // R >= ln(1 - confidence^(1/wanted)) / ln(1 - rate), in forms that keep their digits when
  // `wanted` is large and `rate` small.
  const double miss = -std::expm1(std::log(confidence) / static_cast<double>(wanted));
  const double passes = std::ceil(std::log(miss) / std::log1p(-rate) - 1e-9);
  if (!(passes <= 1e6)) return -1;
  return passes < 1 ? 1 : static_cast<std::int64_t>(passes);
}

Forecast forecast(std::int64_t wanted, std::int64_t sent, std::int64_t received) {
  Forecast f;
  f.wanted = wanted;
  if (sent > 0) f.rate = static_cast<double>(received) / static_cast<double>(sent);
  f.passes_95 = passes_needed(wanted, f.rate, 0.95);
  f.passes_99 = passes_needed(wanted, f.rate, 0.99);
  return f;
}

}  // namespace imgrebuild::cover
