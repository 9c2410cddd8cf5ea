#!/usr/bin/env bash
# The accounting worker's cost per sale posted against the same rows written through libpq, in
# one run on a throw-away stand-in backend. Builds the native-release binaries first.
#
#   bench/accounting/run.sh [ROUNDS]     (5 by default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rounds=${1:-5}
build=$root/build/native-release
stack=$build/bench-accounting-stack

mkdir -p "$build"
bash "$root/scripts/build" native-release qm-backend bench_accounting_worker \
  >"$build/bench-accounting-build.log" 2>&1 ||
  { cat "$build/bench-accounting-build.log" >&2; exit 1; }
QM_STACK_GATEWAY_ARGS="--rate-reads-per-minute 0 --rate-writes-per-minute 0" \
  "$root/backend/scripts/test-stack" start "$stack" "$build/backend/qm-backend"
trap '"$root/backend/scripts/test-stack" stop "$stack"' EXIT
QM_TEST_STACK=$stack/stack.env "$build/bench/bench_accounting_worker" "$rounds"
