#!/bin/bash
# Runs a Windows console program under Wine without a display and without Wine's own messages:
#   tools/wine_run.sh PROGRAM.exe [ARGUMENT...]
# The Wine prefix is $WINEPREFIX, else ~/.cache/facelandmarks-wine (outside the clone); it is made on
# first use, which takes a few seconds once.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/facelandmarks-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts, no desktop integration.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  # Programs started at once (ctest -j) make the prefix once: the first takes the lock, the others
  # wait for it and find the prefix made.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1 || true
    # wineboot leaves its wineserver behind; the first program must not race its shutdown.
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  fi
  flock -u 9
  exec 9>&-
fi
exec "$wine" "$@"
