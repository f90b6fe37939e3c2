#!/usr/bin/env bash
# Builds a release setup for a loopback HTTPS server (a key made here),
# publishes a signed sample launcher release, serves it with nginx, and runs
# the setup silently into a fresh directory; then publishes a second release
# and runs the setup again as an update. Stops everything it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/lib/prepare_build.sh

build="$root/build/demo"
port="${ZELTAR_DEMO_PORT:-48080}"
server_url="https://127.0.0.1:$port"
prepare_build "$build" "$server_url"

# The test tree's programs: the sample launcher, the signed WebView2
# installer stand-in, and the helper that lets the demo prefix trust the
# loopback server's certificate root.
cmake -S . -B "$build" -DZELTAR_TESTING=ON -DZELTAR_CONFIG="$keys/configuration.json" \
  -DZELTAR_HOST_TOOLS_DIR="$host" >/dev/null
cmake --build "$build" -j "$(nproc)" --target zeltar_setup sample_launcher \
  install_root_certificate signed_programs

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export ZELTAR_BUILD_DIR="$build" ZELTAR_SOURCE_DIR="$root"
nginx_pid=""
finish() {
  code=$?
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  echo
  if [ "$code" = 0 ]; then
    echo "== demo succeeded: launcher 1.0.0 installed, then updated to 1.1.0, from nginx over HTTPS"
  else
    echo "== demo FAILED (exit code $code); see the output above" >&2
  fi
}
trap finish EXIT

# A prefix of the demo's own that trusts the test root and, like most
# Windows 10/11 machines, already has a WebView2 runtime.
bash tests/support/prepare_wine_prefix.sh >/dev/null

www="$build/www"
rm -rf "$www"
publish_sample() {
  /usr/bin/python3 tests/support/published_release.py \
    --launcher "$build/test-programs/sample_launcher.exe" --version "$1" \
    --webview2 "$build/signed-programs/signed.exe" --key "$keys/distribution.pem" \
    --tool "$publish" --base-url "$server_url" --out "$www" >/dev/null
  echo "== published launcher $1:"
  (cd "$www" && find . -type f | sort | sed 's/^/   /')
}

publish_sample 1.0.0
mkdir -p "$build/nginx"
/usr/bin/python3 tests/support/nginx_server.py --root "$www" --work "$build/nginx" \
  --port "$port" --certificates "$build/certificates" >"$build/nginx/serve.log" 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do
  grep -q '^serving' "$build/nginx/serve.log" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$build/nginx/serve.log"; exit 1; }
  sleep 0.1
done
echo "== nginx serves $www on $server_url"

install_dir="$build/installation"
rm -rf "$install_dir"
windows_dir="Z:${install_dir//\//\\}"
run_setup() {
  echo
  echo "== ZELTAR Setup.exe --silent --no-shortcuts --install-dir $windows_dir"
  local code=0
  wine "$build/ZELTAR Setup.exe" --silent --no-shortcuts --install-dir "$windows_dir" \
    2>/dev/null | sed 's/^/   /' || code=$?
  echo "== exit code $code"
  [ "$code" = 0 ]
}
show_installation() {
  echo "== installed:"
  (cd "$install_dir" && find . -path ./cache -prune -o -type f -print | sort | sed 's/^/   /')
  echo "== installation.json:"
  sed 's/^/   /' "$install_dir/installation.json"; echo
}

run_setup
show_installation

echo
publish_sample 1.1.0
run_setup
show_installation

launcher=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["executable"])' \
  "$install_dir/installation.json")
recorded=$(grep -o '"version": "[^"]*"' "$install_dir/installation.json")
[ "$recorded" = '"version": "1.1.0"' ] || { echo "== the record names $recorded" >&2; exit 1; }
echo "== recorded launcher: $launcher"
