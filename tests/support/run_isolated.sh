#!/usr/bin/env bash
# run_isolated.sh NAME COMMAND...: runs one process test in a network
# namespace and a Wine prefix of its own, so that process tests run side by
# side. Each has its own loopback, where the test server's port compiled into
# the build is free; and its own wineserver, which must live in that
# namespace because Wine opens every socket inside the server.
set -euo pipefail
: "${WINEPREFIX:?}" "${ZELTAR_BUILD_DIR:?}"

if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  # The prefix's server and services must not hold the test's output open
  # (see prepare_wine_prefix.sh).
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1 || true
  status=0
  "$@" || status=$?
  wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  exit "$status"
fi

name=$1
shift
work="$ZELTAR_BUILD_DIR/isolated/${name//\//-}"
rm -rf "$work"
mkdir -p "$work"
# A copy of the template that the prepared prefix left (prepare_wine_prefix.sh)
# by hard links, as the template is.
cp -al "$ZELTAR_BUILD_DIR/wineprefix-template" "$work/wineprefix"
export WINEPREFIX="$work/wineprefix"
status=0
unshare --net -- bash "$0" --inside "$@" || status=$?
# What a failed test left is kept for a look.
[ "$status" != 0 ] || rm -rf "$work"
exit "$status"
