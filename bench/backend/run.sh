#!/usr/bin/env bash
# Benchmarks qm-backend with wrk on loopback against the same statements sent straight
# through libpq, side by side, in one run. Builds the release binaries first.
#
#   bench/backend/run.sh [SECONDS]     (10 by default)
# Prints requests per second for each case and the gateway/libpq ratio.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-10}
build=$root/build/backend-release
stack=$build/bench-stack
threads=8

cmake --preset native-release -B "$build" >/dev/null
cmake --build "$build" -j2 --target qm-backend qm-pg-bench >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }
# No request ceilings: the benchmark measures throughput.
QM_STACK_THREADS=$threads QM_STACK_GATEWAY_ARGS="--rate-reads-per-minute 0 --rate-writes-per-minute 0" \
  "$root/backend/scripts/test-stack" start "$stack" "$build/backend/qm-backend"
trap '"$root/backend/scripts/test-stack" stop "$stack"' EXIT
# shellcheck disable=SC1091
source "$stack/stack.env"

token=$(curl -s -X POST "$QM_TEST_URL/auth/v1/token?grant_type=password" \
  -H "apikey: $QM_TEST_ANON_KEY" -H 'content-type: application/json' \
  -d "{\"email\":\"$QM_DEMO_OWNER_EMAIL\",\"password\":\"$QM_DEMO_OWNER_PASSWORD\"}" |
  jq -r .access_token)

# 10,000 more products for the large read with an exact count.
"$root/backend/scripts/pg-cluster" psql "$stack" -c "insert into public.products (store_id, name)
  select '5d000000-0000-4000-8000-000000000001', 'Bench row ' || n from generate_series(1, 10000) n"

run_case() {
  local kind=$1 method=$2 path=$3 body=${4:-} prefer=${5:-}
  local gateway raw
  gateway=$(QM_BENCH_METHOD=$method QM_BENCH_PATH=$path QM_BENCH_BODY=$body QM_BENCH_PREFER=$prefer \
    QM_BENCH_ANON_KEY=$QM_TEST_ANON_KEY QM_BENCH_TOKEN=$token \
    wrk -t2 -c"$threads" -d"${seconds}s" -s "$root/bench/backend/request.lua" "$QM_TEST_URL" |
    awk '/Requests\/sec/ {print $2}')
  raw=$("$build/backend/qm-pg-bench" --cluster "$stack" --token "$token" --kind "$kind" \
    --threads "$threads" --seconds "$seconds" | awk '{print $2}')
  printf '%-8s gateway %9.1f req/s   libpq %9.1f req/s   ratio libpq/gateway %.2f\n' \
    "$kind" "$gateway" "$raw" "$(echo "$raw / $gateway" | bc -l)"
}

run_case get GET '/rest/v1/products?select=*&id=eq.b0000000-0000-4000-8000-000000000001'
run_case embed GET '/rest/v1/products?select=id,name,product_variants(sku,price)&id=eq.b0000000-0000-4000-8000-000000000003'
run_case post POST '/rest/v1/products' '{"name":"Bench item","store_id":"5d000000-0000-4000-8000-000000000001"}'
run_case rpc POST '/rest/v1/rpc/log_system_error' '{"p_source":"bench","p_message":"benchmark"}'
run_case count10k GET '/rest/v1/products?select=id,name&limit=10000' '' 'count=exact'
