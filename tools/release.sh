#!/usr/bin/env bash
# Builds a release "ZELTAR Setup.exe" with a deployment's own configuration:
#   tools/release.sh /path/to/configuration.json [build directory]
# With ZELTAR_SIGN_PKCS12 naming a code-signing certificate (PKCS#12), the
# program is signed with Authenticode; the password comes from the file
# named by ZELTAR_SIGN_PASSWORD_FILE or from ZELTAR_SIGN_PASSWORD (see
# tools/sign_setup.sh), and time-stamped by the RFC 3161 server that
# ZELTAR_SIGN_TIMESTAMP_URL names. With ZELTAR_SIGN_PKCS11_KEY naming a key on
# a PKCS#11 token instead (pkcs11:token=...;object=...), it signs with that key
# and the certificate ZELTAR_SIGN_CERTIFICATE, the module ZELTAR_PKCS11_MODULE
# and the PIN from ZELTAR_PKCS11_PIN or standard input. Without either the
# program is left unsigned, and this says so. Prints the program's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$(realpath "${1:?usage: tools/release.sh CONFIGURATION.json [BUILD_DIR]}")
build=$(realpath -m "${2:-$root/build/release}")
bash "$root/tools/bootstrap.sh"
# Time stamps in generated files (the icon) come from the commit, so two
# builds of one commit are byte for byte the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel -DZELTAR_TESTING=OFF \
  -DZELTAR_CONFIG="$config" >/dev/null
cmake --build "$build" -j "$(nproc)" --target zeltar_setup
program="$build/ZELTAR Setup.exe"
signing_key=${ZELTAR_SIGN_PKCS11_KEY:-${ZELTAR_SIGN_PKCS12:-}}
if [ -n "${ZELTAR_SIGN_PKCS11_KEY:-}" ] && [ -n "${ZELTAR_SIGN_PKCS12:-}" ]; then
  echo "release.sh: set one of ZELTAR_SIGN_PKCS11_KEY and ZELTAR_SIGN_PKCS12" >&2
  exit 1
fi
if [ -n "$signing_key" ]; then
  ZELTAR_SIGN_TIMESTAMP_URL="${ZELTAR_SIGN_TIMESTAMP_URL:-}" \
    bash "$root/tools/sign_setup.sh" "$program" "$signing_key"
  shown=$signing_key
  [[ "$signing_key" == pkcs11:* ]] || shown=$(basename "$signing_key")
  echo "release.sh: signed with $shown" \
    "${ZELTAR_SIGN_TIMESTAMP_URL:+and time-stamped by $ZELTAR_SIGN_TIMESTAMP_URL}" >&2
else
  echo "release.sh: not signed (set ZELTAR_SIGN_PKCS12 or ZELTAR_SIGN_PKCS11_KEY to sign);" \
    "Windows will warn players" >&2
fi
echo "$program"
