#!/usr/bin/env bash
# Builds everything and runs every test: installs what is missing, makes the
# test configuration (loopback HTTPS server, a key made here), cross-builds
# the program and its tests, and runs them under Wine through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/lib/prepare_build.sh

# ZELTAR_BUILD_DIR and ZELTAR_TEST_PORT let several build trees test side by
# side on one machine; ZELTAR_JOBS bounds what each of them runs at once.
build="${ZELTAR_BUILD_DIR:-$root/build/test}"
port="${ZELTAR_TEST_PORT:-48443}"
prepare_build "$build" "https://127.0.0.1:$port"

# A second key, and the configurations of a change to it, for the setups the
# key rotation tests install.
[ -f "$keys/next.pem" ] || "$publish" keygen "$keys/next.pem" >/dev/null
"$publish" configure --key "$keys/distribution.pem" --also-trust "$keys/next.pem" \
  --server "https://127.0.0.1:$port" -o "$keys/configuration-both-keys.json"
"$publish" configure --key "$keys/next.pem" --server "https://127.0.0.1:$port" \
  -o "$keys/configuration-next-key.json"

cmake -S . -B "$build" -DZELTAR_TESTING=ON -DZELTAR_CONFIG="$keys/configuration.json" \
  -DZELTAR_TEST_KEY="$keys/distribution.pem" -DZELTAR_HOST_TOOLS_DIR="$host" \
  -DZELTAR_TEST_NEXT_KEY="$keys/next.pem" \
  -DZELTAR_TEST_CONFIG_BOTH_KEYS="$keys/configuration-both-keys.json" \
  -DZELTAR_TEST_CONFIG_NEXT_KEY="$keys/configuration-next-key.json" >/dev/null
cmake --build "$build" -j "$jobs"
# Process tests mostly wait on servers and timeouts: at least four run at
# once, also on a machine with fewer processors.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --timeout 900 "$@"
