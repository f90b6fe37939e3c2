#!/usr/bin/env bash
# The release store before and after `zeltar-publish prune --keep 2`: six
# weekly releases of the generated ~100 MB package of content_update, each
# rewriting a 1 MiB bundle and five medium files; the sizes of files/ and
# chunks/ and the time prune takes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${ZELTAR_BUILD_DIR:?}"
/usr/bin/python3 "$root/tools/bench/store_prune.py"
