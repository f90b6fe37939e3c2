#!/usr/bin/env bash
# Signs a Windows program with Authenticode through osslsigncode:
#   tools/sign_setup.sh PROGRAM.exe CERTIFICATE.p12 [SIGNED.exe]
# The PKCS#12 file's password comes from the file named by
# ZELTAR_SIGN_PASSWORD_FILE, or from the environment variable
# ZELTAR_SIGN_PASSWORD; it never appears on a command line. With
# ZELTAR_SIGN_TIMESTAMP_URL naming an RFC 3161 time-stamp server, the
# signature is time-stamped there, so that Windows goes on accepting it after
# the certificate expires; without it the signature is made, and this says
# that it is not time-stamped. Without SIGNED.exe the program is replaced by
# its signed form.
set -euo pipefail
program=${1:?usage: tools/sign_setup.sh PROGRAM.exe CERTIFICATE.p12 [SIGNED.exe]}
pkcs12=${2:?usage: tools/sign_setup.sh PROGRAM.exe CERTIFICATE.p12 [SIGNED.exe]}
signed=${3:-$program}
[ -f "$pkcs12" ] || { echo "sign_setup: $pkcs12 not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The signature records a signing time; SOURCE_DATE_EPOCH (as tools/release.sh
# sets it) fixes it, so two signings of one program give the same bytes.
time_option=()
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then time_option=(-time "$SOURCE_DATE_EPOCH"); fi
# A time stamp names the present time, whatever SOURCE_DATE_EPOCH says, so a
# time-stamped signature differs from one signing to the next.
stamp_option=()
if [ -n "${ZELTAR_SIGN_TIMESTAMP_URL:-}" ]; then
  stamp_option=(-ts "$ZELTAR_SIGN_TIMESTAMP_URL")
else
  echo "sign_setup: no time stamp (set ZELTAR_SIGN_TIMESTAMP_URL): Windows stops accepting" \
    "this signature when the certificate expires" >&2
fi
sign() {
  osslsigncode sign -pkcs12 "$pkcs12" -readpass "$1" -h sha256 -n "ZELTAR Setup" \
    "${time_option[@]}" "${stamp_option[@]}" -in "$program" -out "$work/signed.exe" >/dev/null
}
failed() {
  echo "sign_setup: $program was not signed${ZELTAR_SIGN_TIMESTAMP_URL:+ (time stamp asked of $ZELTAR_SIGN_TIMESTAMP_URL)}" >&2
  exit 1
}
if [ -n "${ZELTAR_SIGN_PASSWORD_FILE:-}" ]; then
  sign "$ZELTAR_SIGN_PASSWORD_FILE" || failed
elif [ -n "${ZELTAR_SIGN_PASSWORD+set}" ]; then
  # Through a pipe: the password stays off every command line.
  printf '%s' "$ZELTAR_SIGN_PASSWORD" | sign /dev/stdin || failed
else
  echo "sign_setup: set ZELTAR_SIGN_PASSWORD_FILE or ZELTAR_SIGN_PASSWORD" >&2
  exit 1
fi
mv -f "$work/signed.exe" "$signed"
