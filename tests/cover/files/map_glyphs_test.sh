#!/usr/bin/env bash
# The coverage map's glyphs as imgcover holds them (src/cover/files/map_glyphs.inc) are those that
# tools/mapglyphs makes from the installed DejaVu Sans: the table was not edited by hand, and
# says which font it came from. Without the font the test is skipped, except in CI (CI=true).
#
# usage: map_glyphs_test.sh MAPGLYPHS SOURCE_DIR
set -euo pipefail
mapglyphs=$1 source=$2
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [[ ! -r $font ]]; then
  if [[ ${CI-} == true ]]; then
    echo "map glyphs test: $font is needed in CI: tools/install-deps.sh installs fonts-dejavu-core" >&2
    exit 1
  fi
  echo "map glyphs test: skipped: no $font (Debian package fonts-dejavu-core)"
  exit 77
fi
"$mapglyphs" "$font" | cmp - "$source/src/cover/files/map_glyphs.inc" ||
  { echo "map glyphs test: src/cover/files/map_glyphs.inc is not what tools/mapglyphs makes of $font" >&2; exit 1; }
echo "map glyphs test: the glyphs are DejaVu Sans's"
