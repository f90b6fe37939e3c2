#!/usr/bin/env bash
# Runs every benchmark in tools/bench/*.sh against a test build tree (made by
# tools/test.sh): ZELTAR_BUILD_DIR chooses it, as for the tests. Benchmarks
# print figures; they are not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ZELTAR_BUILD_DIR="${ZELTAR_BUILD_DIR:-$root/build/test}"
if [ ! -f "$ZELTAR_BUILD_DIR/CMakeCache.txt" ]; then
  echo "bench: no build tree in $ZELTAR_BUILD_DIR; run tools/test.sh first" >&2
  exit 1
fi
export WINEPREFIX="$ZELTAR_BUILD_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
# Wine's server leaves 3 s after its last program, and starting it again costs
# about a second, which no Windows machine pays: one server stays for the
# whole run and a minute after it.
wineserver -k 2>/dev/null || true
wineserver -p60
for bench in "$root"/tools/bench/*.sh; do
  if [ $# -gt 0 ] && [[ " $* " != *" $(basename "$bench" .sh) "* ]]; then continue; fi
  echo "== $(basename "$bench" .sh)"
  bash "$bench"
done
