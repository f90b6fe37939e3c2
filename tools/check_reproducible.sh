#!/usr/bin/env bash
# Builds the release "ZELTAR Setup.exe" of the checked-out commit twice, in two
# different directories, and compares the programs byte for byte:
#   tools/check_reproducible.sh [CONFIGURATION.json]
# (default: the committed resources/configuration.json). Two full release
# builds take several minutes, so this is not part of tools/test.sh.
# Exit code 0 when both programs are identical and carry no link time stamp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$(realpath "${1:-$root/resources/configuration.json}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two build directories of different names and depths, as two machines would have.
first="$work/a"
second="$work/build-two/elsewhere"
for build in "$first" "$second"; do
  env -u ZELTAR_SIGN_PKCS12 bash "$root/tools/release.sh" "$config" "$build" >/dev/null 2>"$work/log" \
    || { cat "$work/log" >&2; exit 1; }
done
a="$first/ZELTAR Setup.exe"
b="$second/ZELTAR Setup.exe"
python3 - "$a" <<'PY'
import struct, sys
image = open(sys.argv[1], "rb").read()
header = struct.unpack_from("<I", image, 0x3C)[0]
stamp = struct.unpack_from("<I", image, header + 8)[0]
print(f"PE time stamp: {stamp:#010x}")
sys.exit(0 if stamp == 0 else 1)
PY
if cmp "$a" "$b"; then
  echo "reproducible: $(sha256sum "$a" | cut -d' ' -f1)  ($(stat -c %s "$a") bytes)"
else
  echo "NOT reproducible: $(cmp -l "$a" "$b" | wc -l) bytes differ" >&2
  exit 1
fi
