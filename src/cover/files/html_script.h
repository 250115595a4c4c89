// The page's own style and script (html_report.h), between which the survey's values come. The
// script draws the map from the layout the page carries (map_model.h), picking only the size of
// a cell for the window's width, and says what a cell pointed at holds; under --watch it reloads
// the page after each survey and shows it stale when none has come for a while.
#pragma once

#include <cstdint>

#include "cover/files/html_page.h"
#include "cover/files/watch_view.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

extern const char kPageStyle[];
extern const char kPageScript[];

// The values the script draws from: which survey the page shows and when it came, how long
// after it the page is stale (`stale_ms`), the sizes of packets, pages and sectors, and the map's
// layout and cells.
void put_page_data(TextOut& page, const View& view, const MapModel& map, bool watching,
                   std::int64_t interval_ms, std::int64_t stale_ms);

}  // namespace imgrebuild::cover
