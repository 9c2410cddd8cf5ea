#!/bin/sh
# Stands in for a host test whose tools are missing: skipped (exit 77), or failed under CI=true.
#   needs_tool.sh <test> <what is missing>
if [ "${CI:-}" = true ]; then
  echo "FAIL: $1 cannot run: $2 is missing (CI=true requires every host test to run)" >&2
  exit 1
fi
echo "SKIPPED: $1 needs $2" >&2
exit 77
