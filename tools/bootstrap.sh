#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh
# Debian 12 machine, and prepares minizip's sources. Idempotent and quiet
# when everything is already present.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
third_party="$root/build-deps"

packages=(
  cmake make ninja-build
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine wine64
  nlohmann-json3-dev googletest
  libssl-dev libcurl4-openssl-dev zlib1g-dev g++ pkg-config
  python3 python3-pytest openssl osslsigncode faketime
  unicode-data  # the name rule's upper-case table is generated from its tables
  xvfb imagemagick liblnk-utils
  zip unzip curl coreutils
  nginx
  softhsm2 libengine-pkcs11-openssl opensc
)
# `bootstrap.sh fuzz`: also the compiler and runtimes of the fuzzing build.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

updated=0
apt_update() {
  if [ "$updated" = 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null
    updated=1
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# minizip comes from zlib's Debian source package; it is compiled by the build
# and never committed.
minizip_dir="$third_party/minizip"
if [ ! -f "$minizip_dir/unzip.c" ]; then
  echo "bootstrap: fetching zlib sources for minizip"
  src_list=/etc/apt/sources.list.d/zeltar-deb-src.sources
  if [ ! -f "$src_list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
    updated=0
  fi
  apt_update
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source --download-only -qq zlib=1:1.2.13.dfsg-1 >/dev/null 2>&1)
  orig=$(ls "$work"/zlib_*.orig.tar.* | head -n 1)
  mkdir -p "$work/x"
  tar -xf "$orig" -C "$work/x"
  src=$(find "$work/x" -type d -path '*contrib/minizip' | head -n 1)
  mkdir -p "$minizip_dir"
  cp "$src"/{unzip.c,unzip.h,ioapi.c,ioapi.h,iowin32.c,iowin32.h,crypt.h} "$minizip_dir"/
fi
