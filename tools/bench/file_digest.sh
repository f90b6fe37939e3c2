#!/usr/bin/env bash
# File digest throughput: zeltar::FileHasher on a 256 MiB file, timed inside
# the Windows process, next to sha256sum on the same file. Goal: at most 1.25
# times sha256sum's time. The two alternate, three rounds each, and the best
# round of each counts, so that load from elsewhere hits both alike.
set -euo pipefail
build="${ZELTAR_BUILD_DIR:?}"
cmake --build "$build" -j 2 --target file_digest_bench >/dev/null

data="$build/bench/digest-256MiB.bin"
if [ ! -f "$data" ]; then
  mkdir -p "$(dirname "$data")"
  head -c 268435456 /dev/urandom >"$data.tmp" && mv "$data.tmp" "$data"
fi
cat "$data" >/dev/null  # both sides read from the page cache

exe="$build/test-programs/file_digest_bench.exe"
windows_data="Z:${data//\//\\}"
now() { date +%s.%N; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }

best_sha256sum=1e30 best_inside=1e30 best_memory=1e30 best_startup=1e30
for _ in 1 2 3; do
  start=$(now)
  expected=$(sha256sum "$data" | cut -d' ' -f1)
  best_sha256sum=$(smaller "$(echo "$start $(now)" | awk '{print $2-$1}')" "$best_sha256sum")

  start=$(now)
  read -r _ inside _ digest _ memory _ all < <(wine "$exe" "$windows_data" sha256 1)
  wall=$(echo "$start $(now)" | awk '{print $2-$1}')
  if [ "$digest" != "$expected" ]; then
    echo "digest mismatch: file_digest $digest, sha256sum $expected" >&2
    exit 1
  fi
  best_inside=$(smaller "$inside" "$best_inside")
  best_memory=$(smaller "$memory" "$best_memory")
  best_startup=$(smaller "$(awk -v w="$wall" -v a="$all" 'BEGIN { print w - a }')" "$best_startup")
done

awk -v s="$best_sha256sum" -v f="$best_inside" -v m="$best_memory" -v w="$best_startup" 'BEGIN {
  mib = 256
  printf "sha256sum            %7.3f s  %7.1f MiB/s\n", s, mib / s
  printf "file_digest (sha256) %7.3f s  %7.1f MiB/s  (inside the process)\n", f, mib / f
  printf "ratio file_digest / sha256sum: %.2f (goal <= 1.25)\n", f / s
  printf "CNG SHA-256 over 64 MiB in memory: %.3f s (%.1f MiB/s)\n", m, 64 / m
  printf "wine start-up and exit, apart from the work: %.3f s\n", w
}'
