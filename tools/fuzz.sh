#!/usr/bin/env bash
# Coverage-guided fuzzing of the portable code (the rules both programs
# compile and the publisher's own readers) with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, in its own build (build/fuzz, or
# ZELTAR_FUZZ_DIR). Not part of tools/test.sh; the test command only replays
# the committed inputs.
#
#   tools/fuzz.sh list                  the targets
#   tools/fuzz.sh run TARGET [SECONDS]  fuzz one target (default 60 s)
#   tools/fuzz.sh all [SECONDS]         fuzz every target in turn, SECONDS each
#   tools/fuzz.sh replay [TARGET]       committed inputs (and pending ones) under the sanitizers
#   tools/fuzz.sh unittests             the portable unit tests under the sanitizers
#   tools/fuzz.sh build                 build only
#
# `run` and `all` take --keep-going (before the target) to go on after a
# finding. Fuzzing runs at the lowest priority. A finding is minimised and
# left in <build>/findings/TARGET/ (the script prints its path); the inputs
# the fuzzer adds go to <build>/corpus/TARGET, never into the repository.
# To keep a finding as a regression input, copy it into tests/fuzz/corpus/TARGET.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${ZELTAR_FUZZ_DIR:-$root/build/fuzz}"
sources="$root/tests/fuzz"
# Undefined behaviour is reported with the stack that reached it.
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

usage() { sed -n '7,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

build_all() {
  bash "$root/tools/bootstrap.sh" fuzz
  CC=clang-14 CXX=clang++-14 cmake -S "$root/src/publisher" -B "$build" -G Ninja -DZELTAR_FUZZING=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice -n 10 cmake --build "$build" -j "$(nproc)"
}

targets() {
  for source in "$sources"/*_fuzzer.cpp; do
    basename "$source" _fuzzer.cpp
  done
}

check_target() {
  [ -f "$sources/${1}_fuzzer.cpp" ] || { echo "fuzz.sh: no target $1 (see tools/fuzz.sh list)" >&2; exit 2; }
}

# The dictionary of a target: the tokens of the input it reads.
dictionary() {
  case "$1" in
    install_path_name|archive_entry) echo "-dict=$sources/path.dict" ;;
    package_archive|package_inflate) echo "-dict=$sources/zip.dict" ;;
    redirect_location|url_rules) echo "-dict=$sources/url.dict" ;;
    content_manifest|content_plan) echo "-dict=$sources/manifest.dict" ;;
    launcher_version|content_chunker|chunk_inflate) ;;
    *) echo "-dict=$sources/json.dict" ;;
  esac
}

# Fuzzes one target for $2 seconds; returns 1 when it found something.
fuzz_one() {
  local target=$1 seconds=$2 keep_going=$3
  local corpus="$build/corpus/$target" findings="$build/findings/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$build/logs"
  local extra=()
  if [ "$keep_going" = 1 ]; then extra=(-fork=1 -ignore_crashes=1); fi
  echo "fuzz.sh: $target for ${seconds}s (log $log)"
  touch "$log.start"
  set +e
  # The first corpus folder receives what the fuzzer adds; the committed one is only read.
  ( cd "$build" && nice -n 19 "$build/fuzz/fuzz-$target" "$corpus" "$sources/corpus/$target" \
      $(dictionary "$target") -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "${extra[@]}" ) >"$log" 2>&1
  set -e
  grep -E '^#[0-9]+.*(cov|DONE)' "$log" | tail -n 1 || true
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  local found=0 artifact
  # crash-, leak-, timeout- and oom- inputs; a slow-unit- one is only slow on a busy machine.
  for artifact in $(find "$findings" -maxdepth 1 -type f ! -name 'minimised-*' ! -name 'slow-unit-*' \
                      -newer "$log.start" 2>/dev/null); do
    found=1
    local minimised="$findings/minimised-$(basename "$artifact")"
    ( cd "$build" && nice -n 19 "$build/fuzz/fuzz-$target" -minimize_crash=1 -max_total_time=60 \
        -exact_artifact_path="$minimised" "$artifact" ) >"$log.minimise" 2>&1 || true
    [ -f "$minimised" ] || cp "$artifact" "$minimised"
    echo "fuzz.sh: FINDING in $target: $minimised"
    grep -m 3 -E 'ERROR|runtime error|broken invariant|uncaught|deadly' "$log" | sed 's/^/  /' || true
  done
  return $found
}

command=${1:-}
[ -n "$command" ] || usage
shift
keep_going=0
if [ "${1:-}" = --keep-going ]; then keep_going=1; shift; fi

case "$command" in
  list) targets ;;
  build) build_all ;;
  run)
    [ $# -ge 1 ] || usage
    check_target "$1"
    build_all
    fuzz_one "$1" "${2:-60}" "$keep_going"
    ;;
  all)
    build_all
    status=0
    for target in $(targets); do
      fuzz_one "$target" "${1:-60}" "$keep_going" || status=1
    done
    exit $status
    ;;
  replay)
    build_all
    status=0
    mkdir -p "$build/logs"
    for target in ${1:-$(targets)}; do
      check_target "$target"
      # Inputs of faults not yet mended fail here until their mend lands.
      inputs=("$sources/corpus/$target")
      [ -d "$sources/pending/$target" ] && inputs+=("$sources/pending/$target")
      echo "fuzz.sh: replaying ${inputs[*]#$root/}"
      nice -n 19 "$build/fuzz/fuzz-$target" -runs=0 -artifact_prefix="$build/logs/replay-$target-" "${inputs[@]}" \
        >"$build/logs/replay-$target.log" 2>&1 || { status=1; tail -n 20 "$build/logs/replay-$target.log"; }
    done
    exit $status
    ;;
  unittests)
    build_all
    nice -n 19 "$build/fuzz/portable_unittests"
    ;;
  *) usage ;;
esac
