#!/usr/bin/env bash
# The setup's whole run against nginx next to the native tools on the same
# files: first installation of a ~100 MB package against curl + sha256sum +
# unzip + sha256sum of every file, a repeated run against sha256sum of the
# installed files, peak memory for 16 MB and ~100 MB packages, the size of
# "ZELTAR Setup.exe", and Wine's start-up apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${ZELTAR_BUILD_DIR:?}"
/usr/bin/python3 "$root/tools/bench/release_life.py"
