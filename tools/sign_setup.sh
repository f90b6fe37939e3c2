#!/usr/bin/env bash
# Signs a Windows program with Authenticode through osslsigncode:
#   tools/sign_setup.sh PROGRAM.exe CERTIFICATE.p12 [SIGNED.exe]
# The PKCS#12 file's password comes from the file named by
# ZELTAR_SIGN_PASSWORD_FILE, or from the environment variable
# ZELTAR_SIGN_PASSWORD; it never appears on a command line. Without
# SIGNED.exe the program is replaced by its signed form.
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
sign() {
  osslsigncode sign -pkcs12 "$pkcs12" -readpass "$1" -h sha256 -n "ZELTAR Setup" \
    "${time_option[@]}" -in "$program" -out "$work/signed.exe" >/dev/null
}
if [ -n "${ZELTAR_SIGN_PASSWORD_FILE:-}" ]; then
  sign "$ZELTAR_SIGN_PASSWORD_FILE"
elif [ -n "${ZELTAR_SIGN_PASSWORD+set}" ]; then
  # Through a pipe: the password stays off every command line.
  printf '%s' "$ZELTAR_SIGN_PASSWORD" | sign -
else
  echo "sign_setup: set ZELTAR_SIGN_PASSWORD_FILE or ZELTAR_SIGN_PASSWORD" >&2
  exit 1
fi
mv -f "$work/signed.exe" "$signed"
