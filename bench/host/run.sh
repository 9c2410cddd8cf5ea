#!/usr/bin/env bash
# Benchmarks the desktop host's start-up and memory against a bare WebKitGTK window showing a
# static page, both built in the same release build and run alternately on one Xvfb display.
#
#   bench/host/run.sh [RUNS]          (7 by default)
# Environment: QM_BENCH_BUILD (build folder, build/host-release by default), QM_CLIENT_DIST
# (the client the host embeds, build/wasm-release/dist-native by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-7}
build=${QM_BENCH_BUILD:-$root/build/host-release}
dist=${QM_CLIENT_DIST:-$root/build/wasm-release/dist-native}
[ -f "$dist/index.html" ] || { echo "no built client in $dist: run scripts/build wasm-release" >&2; exit 1; }

mkdir -p "$build"
cmake --preset native-release -B "$build" -DQM_CLIENT_DIST="$dist" >"$build/bench-configure.log" 2>&1 ||
  { cat "$build/bench-configure.log" >&2; exit 1; }
cmake --build "$build" -j2 --target quillmart bench_host_bare_webview >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }

xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session --config-file="$root/tests/host/e2e/session-bus.conf" -- \
  node "$root/bench/host/measure.mjs" "$build/host/platform/linux/quillmart" \
  "$build/bench/bench_host_bare_webview" "$runs"
