#!/usr/bin/env bash
# Updates that fetch only changed content: a ~100 MB package of some 400
# files published as successive releases, updated after one 1 MiB file
# changed, after 4 KiB inserted into a 50 MiB file, after a tenth of the
# files changed, and from the previous version against five versions back;
# bytes from nginx's access log and times unlimited and at 50 Mbit/s, beside
# a first installation of the same version, the update's own work beside a
# first installation's with the files linked, copied and written, and the
# goals' verdicts. Then the same package on a simulated player's link (50 ms
# round trips, 50 Mbit/s shared): one changed file, a large change, a chunk
# whose answer stops; and a 46 MB incompressible package: one changed asset,
# a large change that takes the ZIP.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${ZELTAR_BUILD_DIR:?}"
/usr/bin/python3 "$root/tools/bench/content_update.py"
echo
/usr/bin/python3 "$root/tools/bench/content_update_link.py"
