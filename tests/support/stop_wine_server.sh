#!/usr/bin/env bash
# Ends the test prefix's wineserver (and with it the prefix's programs) once
# the tests that need it are done. Whether one still runs says nothing about
# the tests, so this never fails: it only makes sure none is left.
: "${WINEPREFIX:?}"
wineserver -k >/dev/null 2>&1
timeout 60 wineserver -w >/dev/null 2>&1
exit 0
