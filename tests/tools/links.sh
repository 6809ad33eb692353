#!/usr/bin/env bash
# The shared libraries each program loads: the tools stay free of what they do
# not use (no display library in either, no PNG library in the board service),
# and so does the panel until a window is asked for (it opens SDL2 then). The
# panel must show the PNG library, so a pattern that no longer matches the
# libraries' names fails here instead of passing unnoticed; the window test
# checks that a window run maps SDL2.
# Usage: links.sh VANTREL BOARD_SERVICE VANTREL_PLOT
set -euo pipefail
vantrel="$1" board_service="$2" plot="$3"
sdl='^libSDL2' png='^libpng'
status=0

libraries() {
  local listing
  listing="$(ldd "$1")" || { echo "ldd cannot read $1" >&2; exit 1; }
  awk '{print $1}' <<<"$listing" | sed 's#.*/##'
}

expect() {  # expect PROGRAM links|lacks PATTERN
  local found=no
  libraries "$1" | grep -Eq "$3" && found=yes
  if [ "$2" = links ] && [ "$found" = no ]; then
    echo "FAIL: $(basename "$1") does not link $3" >&2; status=1
  elif [ "$2" = lacks ] && [ "$found" = yes ]; then
    echo "FAIL: $(basename "$1") links $(libraries "$1" | grep -E "$3" | head -1)" >&2; status=1
  fi
}

expect "$vantrel" lacks "$sdl"
expect "$vantrel" links "$png"
expect "$board_service" lacks "$sdl"
expect "$board_service" lacks "$png"
expect "$plot" lacks "$sdl"
expect "$plot" links "$png"
exit $status
