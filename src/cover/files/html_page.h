// What the parts of the page (html_report.h, html_script.h) share: the names and colours of the
// map's cells, in the legend and in the script.
#pragma once

#include "cover/files/map_model.h"

namespace imgrebuild::cover {

// The states of the map's cells, by MapCell, in the legend and the text of a cell.
extern const char* const kMapCellNames[kMapCellKinds];

// The colour of cells of `kind` (a MapCell) as "#rrggbb" in `out` (8 bytes).
void html_colour(int kind, char* out);

}  // namespace imgrebuild::cover
