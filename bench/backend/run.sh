#!/usr/bin/env bash
# Benchmarks qm-backend with wrk on loopback against the same statements sent straight
# through libpq, side by side, in one run; then the realtime socket's commit-to-subscriber
# latency with 100 subscribers (each its own token) while the single-row read runs at full
# speed, against a raw LISTEN/NOTIFY round trip measured in the same run. Builds the
# native-release binaries first. The cases: a single-row read, an embed, an insert, a
# procedure, 10,000 rows with an exact count, a 50-row general ledger page with an exact
# count over 100,000 journal lines, and the catalog cache's "products" of a 50,000-variant
# store (gzip) beside json_agg of the same rows (with its size on the wire).
#
#   bench/backend/run.sh [SECONDS]     (10 by default)
# Prints requests per second for each case and the gateway/libpq ratio, then the realtime
# p50 and p95.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-10}
build=$root/build/native-release
stack=$build/bench-stack
threads=8

mkdir -p "$build"
bash "$root/scripts/build" native-release qm-backend qm-pg-bench qm-realtime-bench \
  >"$build/bench-build.log" 2>&1 || { cat "$build/bench-build.log" >&2; exit 1; }
# No request ceilings: the benchmark measures throughput. The gateway has as many database
# connections as the libpq side and an io thread per core: more threads than cores only add
# wake-ups between them (on 2 cores, 8 io threads and 16 database workers served about a fifth
# fewer requests).
QM_STACK_THREADS=$(nproc) \
  QM_STACK_GATEWAY_ARGS="--db-workers $threads --rate-reads-per-minute 0 --rate-writes-per-minute 0" \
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

# wrk against the gateway: wrk_run METHOD PATH BODY PREFER DURATION (it becomes wrk, so that
# a background run can be stopped by its process id); wrk_case prints its requests/s.
wrk_run() {
  QM_BENCH_METHOD=$1 QM_BENCH_PATH=$2 QM_BENCH_BODY=$3 QM_BENCH_PREFER=$4 \
    QM_BENCH_ANON_KEY=$QM_TEST_ANON_KEY QM_BENCH_TOKEN=$token \
    exec wrk -t2 -c"$threads" -d"$5" --timeout 60s -s "$root/bench/backend/request.lua" \
    "$QM_TEST_URL"
}
wrk_case() { wrk_run "$@" | awk '/Requests\/sec/ {print $2}'; }

run_case() {
  local kind=$1 method=$2 path=$3 body=${4:-} prefer=${5:-}
  local gateway raw
  gateway=$(wrk_case "$method" "$path" "$body" "$prefer" "${seconds}s")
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

# 100,000 journal lines (50,000 two-line entries over a year) for a ledger page with an exact
# count, as the accounting screen reads it.
"$root/backend/scripts/pg-cluster" psql "$stack" -q -c "
  with store as (select '5d000000-0000-4000-8000-000000000001'::uuid as id),
  accounts as (select (select a.id from chart_of_accounts a, store where a.store_id = store.id
                         and account_code = '1001') as cash,
                      (select a.id from chart_of_accounts a, store where a.store_id = store.id
                         and account_code = '4001') as revenue),
  entries as (
    insert into journal_entries (store_id, entry_number, entry_date, description, reference_type,
                                 reference_id)
    select store.id, 'BENCH-' || n, date '2026-01-01' + (n % 365), 'Bench sale ' || n, 'SALE',
           'bench-' || n
    from generate_series(1, 50000) n, store
    returning id, store_id)
  insert into journal_entry_lines (journal_entry_id, store_id, account_id, description,
                                   debit_amount, credit_amount, line_number)
  select e.id, e.store_id, line.account_id, line.description, line.debit, line.credit, line.number
  from entries e, accounts
  cross join lateral (values (accounts.cash, 'Sale payment via cash', 10.5, 0, 1),
                             (accounts.revenue, 'Sales revenue', 0, 10.5, 2))
    as line(account_id, description, debit, credit, number);
  analyze journal_entries; analyze journal_entry_lines"
run_case ledger50 GET '/rest/v1/general_ledger?select=*&store_id=eq.5d000000-0000-4000-8000-000000000001&entry_date=not.is.null&order=entry_date.desc,created_at.desc&offset=0&limit=50' '' 'count=exact'

# The catalog cache's whole catalogue of a 50,000-variant store, compressed as the client
# takes it, against json_agg of the same view rows through libpq.
bench_store=$("$root/backend/scripts/seed-bench-catalogue" "$stack" 50000)
catalog_body="{\"storeId\":\"$bench_store\",\"resource\":\"products\",\"mode\":\"get\"}"
# One request per core on each side: eight concurrent 55 MB aggregations on two cores pass the
# statement time-out.
QM_BENCH_STORE=$bench_store QM_BENCH_ENCODING=gzip threads=$(nproc) \
  run_case catalog50k POST /svc/catalog-cache "$catalog_body"
read -r wire seconds_one < <(curl -s -o /dev/null -w '%{size_download} %{time_total}\n' \
  -X POST "$QM_TEST_URL/svc/catalog-cache" -H "x-auth-token: $token" \
  -H "x-store-id: $bench_store" -H 'content-type: application/json' \
  -H 'accept-encoding: gzip' -d "$catalog_body")
printf 'catalog50k one get: %.2f s, %.2f MB on the wire (target under 5 MB)\n' \
  "$seconds_one" "$(echo "$wire / 1000000" | bc -l)"

percentile() { sort -n | awk -v share="$1" '{v[NR]=$1} END {i=int(share*NR)+1; if (i>NR) i=NR; print v[i]}'; }
baseline=$("$build/backend/qm-realtime-bench" "$stack" baseline 100)
printf 'realtime LISTEN/NOTIFY (libpq)          p50 %7d us   p95 %7d us\n' \
  "$(percentile 0.5 <<<"$baseline")" "$(percentile 0.95 <<<"$baseline")"
# The read load runs longer than the subscribers need; it is stopped once they are done.
load_file=$build/bench-load.txt
wrk_run GET '/rest/v1/products?select=*&id=eq.b0000000-0000-4000-8000-000000000001' '' '' 120s \
  >"$load_file" &
load=$!
sleep 2
latency=$(node "$root/bench/backend/realtime/latency.mjs" "$stack/stack.env" \
  "$build/backend/qm-realtime-bench" 100 100 20 distinct)
# wrk prints its summary when interrupted.
kill -INT "$load" 2>/dev/null || true
wait "$load" 2>/dev/null || true
printf 'realtime 100 subscribers under REST load p50 %7d us   p95 %7d us   (%s of %s delivered;' \
  "$(jq .p50_us <<<"$latency")" "$(jq .p95_us <<<"$latency")" "$(jq .received <<<"$latency")" \
  "$(jq .expected <<<"$latency")"
printf ' the load %s req/s)\n' "$(awk '/Requests\/sec/ {print $2}' "$load_file")"
