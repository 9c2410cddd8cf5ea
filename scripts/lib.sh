# Shared by the project's scripts: paths, logging and the root/sudo rule.
# Source it; it defines no commands of its own beyond these helpers.

QM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QM_ROOT

qm_log() { printf '==> %s\n' "$*" >&2; }
qm_die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Runs a command as root: directly when we are root, else through sudo.
qm_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
