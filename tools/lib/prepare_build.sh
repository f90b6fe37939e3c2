# Sourced by tools/test.sh and tools/demo.sh. prepare_build BUILD SERVER [--development]
# installs what is missing, builds the publisher's tool for this machine and
# makes the build's key (kept in the build tree) and configuration with it.
# Sets: host (tools' build dir), publish (the tool), keys (key directory).
prepare_build() {
  local build=$1 server=$2
  shift 2
  bash "$root/tools/bootstrap.sh"
  jobs="${ZELTAR_JOBS:-$(nproc)}"
  host="$build/host"
  cmake -S "$root/src/publisher" -B "$host" >/dev/null
  cmake --build "$host" -j "$jobs"
  publish="$host/zeltar-publish"
  keys="$build/keys"
  mkdir -p -m 700 "$keys"
  [ -f "$keys/distribution.pem" ] || "$publish" keygen "$keys/distribution.pem" >/dev/null
  "$publish" configure --key "$keys/distribution.pem" --server "$server" "$@" \
    -o "$keys/configuration.json"
}
