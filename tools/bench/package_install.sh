#!/usr/bin/env bash
# Package installation against its floor: silent setup runs (first install and
# repeated run) of a package of 3,200 small files in nested folders and of a
# 100 MB package of 250 files, next to a minimal Windows program doing only
# the unavoidable work under the same Wine (for the first install: receiving
# the package over the same server too), with Wine's start-up apart, and the
# setup's own steps timed per call. Goals: the first install within 1.2 times
# its floor, the repeated run within 1.3 times its floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${ZELTAR_BUILD_DIR:?}"
/usr/bin/python3 "$root/tools/bench/package_install.py" "$@"
