#!/usr/bin/env bash
# The stack scripts from a checkout in a folder only its user may enter (mktemp -d, mode 700;
# as root, a folder the "postgres" user cannot reach, like a clone under /root): the cluster
# starts, the gateway answers, and stopping leaves nothing behind.
#
#   private_folder_test.sh QM_BACKEND
set -euo pipefail

source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
binary=${1:?usage: private_folder_test.sh QM_BACKEND}
fail() { printf 'private_folder_test: %s\n' "$*" >&2; exit 1; }

private=$(mktemp -d)
chmod 700 "$private"
clone=$private/clone
stack=$private/stack
cleanup() {
  "$clone/backend/scripts/test-stack" stop "$stack" >/dev/null 2>&1 || true
  rm -rf "$private"
}
trap cleanup EXIT

# The scripts and migrations as a clone in the private folder holds them.
mkdir -p "$clone/backend"
cp -r "$source_root/backend/scripts" "$source_root/backend/db" "$clone/backend/"

"$clone/backend/scripts/test-stack" start "$stack" "$binary"
# shellcheck disable=SC1091
source "$stack/stack.env"
home=$stack
[ -L "$stack/cluster-home" ] && home=$(readlink "$stack/cluster-home")
if [ "$(id -u)" -eq 0 ]; then
  [ "$home" != "$stack" ] || fail "as root the cluster must live where postgres can reach it"
fi
health=$(curl -sS --max-time 10 "$QM_TEST_URL/health")
[ "$health" = '{"status":"ok"}' ] || fail "the gateway answered $health"
migrations=$("$clone/backend/scripts/pg-cluster" psql "$stack" -At -c \
  'select count(*) from qm_meta.migrations')
expected=$(find "$clone/backend/db/migrations" -name '[0-9]*.sql' | wc -l)
[ "$migrations" = "$expected" ] || fail "$migrations of $expected migrations applied"

"$clone/backend/scripts/test-stack" stop "$stack"
[ ! -e "$stack" ] || fail "the stack folder is still there"
[ ! -e "$home" ] || fail "the cluster's files are still in $home"
echo "private_folder_test: ok"
