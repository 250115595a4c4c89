// How many more passes a job needs: each wanted item (a packet, a page) arrives in a pass with
// the rate observed so far, each independently of the others and of the passes before.
#pragma once

#include <cstdint>

namespace imgrebuild::cover {

// The fewest passes R after which all `wanted` items have arrived with probability at least
// `confidence` (0 < confidence < 1), when each arrives in a pass with probability `rate`:
// (1 - (1 - rate)^R)^wanted >= confidence. 0 when nothing is wanted; -1 when the rate is 0 or
// not known (no item was ever sent), or R would pass 1000000.
std::int64_t passes_needed(std::int64_t wanted, double rate, double confidence);

struct Forecast {
  double rate = -1;  // the observed rate, -1 when nothing was sent
  std::int64_t wanted = 0;
  std::int64_t passes_95 = 0, passes_99 = 0;  // as passes_needed() gives them
};

// The forecast of `wanted` items of which `received` of `sent` arrived so far.
Forecast forecast(std::int64_t wanted, std::int64_t sent, std::int64_t received);

}  // namespace imgrebuild::cover
