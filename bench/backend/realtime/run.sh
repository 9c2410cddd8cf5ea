#!/usr/bin/env bash
# Commit-to-subscriber latency of the realtime socket with 1, 10 and 100 subscribers,
# against a raw LISTEN/NOTIFY round trip through libpq measured in the same run.
# Builds the native-release binaries first, starts a throw-away stack and always stops it.
# bench/backend/run.sh measures the 100 subscribers under REST load.
#
#   bench/backend/realtime/run.sh [INSERTS]     (100 by default, 20 ms apart)
# Prints p50 and p95 in microseconds for each case and the ratio to the baseline.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
inserts=${1:-100}
build=$root/build/native-release
stack=$build/realtime-bench-stack

mkdir -p "$build"
bash "$root/scripts/build" native-release qm-backend qm-realtime-bench >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }
"$root/backend/scripts/test-stack" start "$stack" "$build/backend/qm-backend"
trap '"$root/backend/scripts/test-stack" stop "$stack"' EXIT

percentile() { sort -n | awk -v share="$1" '{v[NR]=$1} END {i=int(share*NR)+1; if (i>NR) i=NR; print v[i]}'; }
baseline=$("$build/backend/qm-realtime-bench" "$stack" baseline "$inserts")
base50=$(percentile 0.5 <<<"$baseline")
base95=$(percentile 0.95 <<<"$baseline")
printf '%-22s p50 %7d us   p95 %7d us\n' "LISTEN/NOTIFY (libpq)" "$base50" "$base95"
for subscribers in 1 10 100; do
  result=$(node "$here/latency.mjs" "$stack/stack.env" "$build/backend/qm-realtime-bench" \
    "$subscribers" "$inserts" 20)
  p50=$(jq .p50_us <<<"$result")
  p95=$(jq .p95_us <<<"$result")
  printf '%-22s p50 %7d us   p95 %7d us   ratio to baseline p50 %.1f  p95 %.1f   (%s of %s delivered)\n' \
    "$subscribers subscriber(s)" "$p50" "$p95" "$(echo "$p50 / $base50" | bc -l)" \
    "$(echo "$p95 / $base95" | bc -l)" "$(jq .received <<<"$result")" "$(jq .expected <<<"$result")"
done
