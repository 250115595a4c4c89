// The loss report that imgrebuild prints for every entry.
#pragma once

#include "base/console.h"
#include "reception/reception.h"

namespace imgrebuild {

// Prints the report of the entry `reception` has just finished: a blank line, "PN=k is lacked."
// for every packet k that does not count as received, "loss num = 0." when none is lacked, and
// "loss_num=" with the number of lacked packets.
void print_loss_report(const Reception& reception, Console& console);

}  // namespace imgrebuild
