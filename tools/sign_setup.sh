#!/usr/bin/env bash
# Signs a Windows program with Authenticode through osslsigncode:
#   tools/sign_setup.sh PROGRAM.exe CERTIFICATE.p12 [SIGNED.exe]
#   tools/sign_setup.sh PROGRAM.exe 'pkcs11:token=LABEL;object=LABEL' [SIGNED.exe]
# The PKCS#12 file's password comes from the file named by
# ZELTAR_SIGN_PASSWORD_FILE, or from the environment variable
# ZELTAR_SIGN_PASSWORD; it never appears on a command line.
# A pkcs11: URI names a key that stays on its token or HSM: the token's
# PKCS#11 module is ZELTAR_PKCS11_MODULE, the certificate ZELTAR_SIGN_CERTIFICATE
# (a PEM or DER file, or the pkcs11: URI of the certificate on the token), and
# the PIN comes from ZELTAR_PKCS11_PIN or standard input, never from a command
# line; ZELTAR_PKCS11_ENGINE overrides where OpenSSL's PKCS#11 engine lies.
# With ZELTAR_SIGN_TIMESTAMP_URL naming an RFC 3161 time-stamp server, the
# signature is time-stamped there, so that Windows goes on accepting it after
# the certificate expires; without it the signature is made, and this says
# that it is not time-stamped. Without SIGNED.exe the program is replaced by
# its signed form.
set -euo pipefail
usage="usage: tools/sign_setup.sh PROGRAM.exe CERTIFICATE.p12|pkcs11:URI [SIGNED.exe]"
program=${1:?$usage}
key=${2:?$usage}
signed=${3:-$program}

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
fi
refuse() {
  echo "sign_setup: $*" >&2
  exit 1
}
failed() {
  echo "sign_setup: $program was not signed${ZELTAR_SIGN_TIMESTAMP_URL:+ (time stamp asked of $ZELTAR_SIGN_TIMESTAMP_URL)}" >&2
  exit 1
}

# What it signs with: the PKCS#12 file, or the token's key and certificate.
if [[ "$key" == pkcs11:* ]]; then
  # RFC 7512 lets a URI carry the PIN; a command line shows it to every user.
  [[ "$key" != *pin-value=* ]] ||
    refuse "the pkcs11: URI carries a PIN (pin-value): give it in ZELTAR_PKCS11_PIN or on standard input"
  module=${ZELTAR_PKCS11_MODULE:-}
  [ -n "$module" ] || refuse "set ZELTAR_PKCS11_MODULE to the token's PKCS#11 module"
  [ -f "$module" ] || refuse "the PKCS#11 module $module is not there"
  engine=${ZELTAR_PKCS11_ENGINE:-$(openssl version -e | sed -E 's/^ENGINESDIR: "(.*)"$/\1/')/pkcs11.so}
  [ -f "$engine" ] ||
    refuse "OpenSSL's PKCS#11 engine $engine is not there (Debian: libengine-pkcs11-openssl)"
  certificate=${ZELTAR_SIGN_CERTIFICATE:-}
  [ -n "$certificate" ] ||
    refuse "set ZELTAR_SIGN_CERTIFICATE to the code-signing certificate (a file, or its pkcs11: URI)"
  if [[ "$certificate" == pkcs11:* ]]; then
    certificate_option=(-pkcs11cert "$certificate")
  else
    [ -f "$certificate" ] || refuse "$certificate not found"
    certificate_option=(-certs "$certificate")
  fi
  signer=(-pkcs11engine "$engine" -pkcs11module "$module" "${certificate_option[@]}" -key "$key")
else
  [ -f "$key" ] || refuse "$key not found"
  signer=(-pkcs12 "$key")
fi

if [ -z "${ZELTAR_SIGN_TIMESTAMP_URL:-}" ]; then
  echo "sign_setup: no time stamp (set ZELTAR_SIGN_TIMESTAMP_URL): Windows stops accepting" \
    "this signature when the certificate expires" >&2
fi
sign() {
  osslsigncode sign "${signer[@]}" -readpass "$1" -h sha256 -n "ZELTAR Setup" \
    "${time_option[@]}" "${stamp_option[@]}" -in "$program" -out "$work/signed.exe" >/dev/null
}

if [[ "$key" == pkcs11:* ]]; then
  if [ -n "${ZELTAR_PKCS11_PIN:-}" ]; then
    pin=$ZELTAR_PKCS11_PIN
  elif [ -t 0 ]; then
    IFS= read -rs -p "PIN for $key: " pin || true
    echo >&2
  else
    IFS= read -r pin || true
  fi
  [ -n "$pin" ] || refuse "no PIN for $key: set ZELTAR_PKCS11_PIN or give it on standard input"
  # The engine's own lines name neither the cause plainly nor alone; they are
  # read here and said once.
  if ! printf '%s' "$pin" | sign /dev/stdin 2>"$work/errors"; then
    if grep -q 'PIN incorrect' "$work/errors"; then
      echo "sign_setup: the token refused the PIN for $key: wrong PIN" >&2
    elif grep -qE 'Unable to load (PKCS#11 )?module' "$work/errors"; then
      echo "sign_setup: the PKCS#11 module $module does not load" >&2
    elif grep -qE 'object not found|private key was not found' "$work/errors"; then
      echo "sign_setup: no private key object matches $key on the tokens of $module" \
        "(check its token= and object=)" >&2
    else
      cat "$work/errors" >&2
    fi
    failed
  fi
elif [ -n "${ZELTAR_SIGN_PASSWORD_FILE:-}" ]; then
  sign "$ZELTAR_SIGN_PASSWORD_FILE" || failed
elif [ -n "${ZELTAR_SIGN_PASSWORD+set}" ]; then
  # Through a pipe: the password stays off every command line.
  printf '%s' "$ZELTAR_SIGN_PASSWORD" | sign /dev/stdin || failed
else
  echo "sign_setup: set ZELTAR_SIGN_PASSWORD_FILE or ZELTAR_SIGN_PASSWORD" >&2
  exit 1
fi
mv -f "$work/signed.exe" "$signed"
