/*
 * Gives the page one wording and one colour for each state of a map cell, both looked up by
 * MapCell value.
 */
#include "cover/files/html_page.h"

#include <cstdio>

#include "cover/files/coverage_map.h"

namespace imgrebuild::cover {

// Must stay in MapCell's order.
const char* const kMapCellNames[kMapCellKinds] = {"received from the first pass",
                                                  "received from a later pass",
                                                  "received from an entry of another range",
                                                  "lacked",
                                                  "in conflict",
                                                  "past the image",
                                                  "not covered (163 bytes a cell)"};

// The text and its terminator fill the 8 bytes exactly: {0, 158, 115} becomes "#009e73".
void html_colour(int kind, char* out) {
  const Rgb c = map_colour(static_cast<MapCell>(kind));
  (void)std::snprintf(out, 8, "#%02x%02x%02x", c.r, c.g, c.b);
}

}  // namespace imgrebuild::cover
