#!/usr/bin/env bash
# Prepares the build tree's own Wine prefix (never the user's ~/.wine) and
# keeps one wineserver running for the tests that follow.
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
# The tests' server must be a persistent one, started here before any Wine
# program: a program starts a server of its own that ends a few seconds after
# the last program, and `wineserver -p` then finds it running and makes none
# persistent. So a server already running for this prefix (left by an earlier
# run, or started meanwhile) is ended first and waited for; the persistent
# server answers 2 when another one got there first.
# It outlives this script: it must not hold CTest's output pipe open, or
# CTest waits for it until the test times out.
start_persistent_server() {
  local started=2 attempt
  for attempt in 1 2 3; do
    wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
    started=0
    wineserver -p </dev/null >/dev/null 2>&1 || started=$?
    [ "$started" = 2 ] || break
  done
  if [ "$started" != 0 ]; then
    echo "prepare_wine_prefix: cannot start the persistent wineserver for $WINEPREFIX" >&2
    exit 1
  fi
}
start_persistent_server
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
# So do the prefix's services: started by the first Wine program, they would
# inherit that program's standard handles (a hook's output, CTest's pipe).
wineboot </dev/null >/dev/null 2>&1 || true
for hook in "$(dirname "$0")"/prefix.d/*.sh; do
  [ -e "$hook" ] || continue
  bash "$hook"
done
# The server keeps the registry in memory and writes it out now and then;
# process tests run in copies of this prefix, which must find all of it on
# disk. A server that ends writes it out.
start_persistent_server
wineboot </dev/null >/dev/null 2>&1 || true
# The template that process tests copy (support/run_isolated.sh), taken now,
# before any test writes into this prefix. Its files are hard links: Wine
# replaces a registry file by renaming a new one into place, and nothing here
# writes into the others.
if [ -n "${ZELTAR_PREFIX_TEMPLATE:-}" ]; then
  rm -rf "$ZELTAR_PREFIX_TEMPLATE"
  cp -al "$WINEPREFIX" "$ZELTAR_PREFIX_TEMPLATE"
  rm -f "$ZELTAR_PREFIX_TEMPLATE/wineserver"
fi
echo "wine prefix ready: $WINEPREFIX"
