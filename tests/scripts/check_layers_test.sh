#!/usr/bin/env bash
# The include rule of the layers: the source tree keeps it, and the check
# names every kind of include that breaks it in a small tree that breaks it
# on purpose (tests/fixtures/layers), and nothing that keeps it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check_layers.cmake"
cmake=${CMAKE_COMMAND:-cmake}

if ! "$cmake" -DSRC_DIR="$root/src" -P "$check"; then
  echo "FAIL: the source tree breaks the include rule"
  exit 1
fi

if out=$("$cmake" -DSRC_DIR="$root/tests/fixtures/layers" -P "$check" 2>&1); then
  echo "FAIL: the fixture's includes were accepted"
  exit 1
fi
expected=(
  "src/analysis/run.cpp includes display/palette.h: analysis may include only core, analysis"
  "src/batch/run.cpp includes app/input_callbacks.h: of app, batch may include only app/startup.h"
  "src/core/state.h includes display/layout.h: core may include only core"
  "src/offscreen/png.cpp includes batch/run.h: offscreen may include only core, display, offscreen"
  "src/offscreen/png.cpp includes \"../core/state.h\": name our headers from src/, as \"folder/file.h\""
  "src/tools/ is a folder without an include rule: add it to scripts/check_layers.cmake"
)
status=0
for line in "${expected[@]}"; do
  if ! grep -qF -- "$line" <<< "$out"; then
    echo "FAIL: not reported: $line"
    status=1
  fi
done
# Each fault is one line starting "src/"; the allowed includes give none.
reported=$(grep -c '^ *src/' <<< "$out" || true)
if [ "$reported" != "${#expected[@]}" ]; then
  echo "FAIL: $reported lines reported, ${#expected[@]} expected:"
  echo "$out"
  status=1
fi
exit $status
