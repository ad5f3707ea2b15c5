#!/usr/bin/env bash
# No include cycles between modules: the source tree has none, and the check
# names every cycle of a small tree that has two on purpose
# (tests/fixtures/cycles), through a source file and through three headers,
# and nothing that only leads into one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check_cycles.cmake"
cmake=${CMAKE_COMMAND:-cmake}
fixture="$root/tests/fixtures/cycles"

if ! "$cmake" -DSRC_DIR="$root/src" -P "$check"; then
  echo "FAIL: the source tree has an include cycle"
  exit 1
fi

status=0
# expect_cycles PENDING LINE...: the check fails and reports exactly these lines.
expect_cycles() {
  local pending=$1; shift
  local out
  if out=$("$cmake" -DSRC_DIR="$fixture" "-DCYCLES_PENDING=$pending" -P "$check" 2>&1); then
    echo "FAIL: the fixture's cycles were accepted (pending: $pending)"
    status=1
    return
  fi
  for line in "$@"; do
    if ! grep -qxF -- "    $line" <<< "$out"; then
      echo "FAIL: not reported (pending: $pending): $line"
      status=1
    fi
  done
  local reported
  reported=$(grep -c ' -> ' <<< "$out" || true)
  if [ "$reported" != "$#" ]; then
    echo "FAIL: $reported cycles reported, $# expected (pending: $pending):"
    echo "$out"
    status=1
  fi
}
expect_cycles "" "a/one -> a/two -> a/one" "b/x -> b/y -> b/z -> b/x"
# Includes among modules whose cycle is being taken apart elsewhere are left out.
expect_cycles "b/x;b/y;b/z" "a/one -> a/two -> a/one"
exit $status
