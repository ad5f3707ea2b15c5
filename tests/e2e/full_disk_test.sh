#!/usr/bin/env bash
# tremola-batch --all-records on a small full filesystem (a 256 kB tmpfs,
# filled up to a little room): the per-pulse table, as HDF5 and as CSV, and
# result files that do not fit end the run with status 3 and the writer's
# message, never a crash; no partial or temporary file is left, and the
# files of the run before stay byte for byte. Mounting needs root (CI runs
# as root); without it the test says why and passes without checking.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
disk="$work/disk"
mkdir -p "$disk"
cleanup() {
  umount "$disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a small tmpfs needs root"
  exit 0
fi
if ! mount -t tmpfs -o size=256k tremola-full "$disk" 2> "$work/mount.err"; then
  echo "skipped: no tmpfs can be mounted here ($(cat "$work/mount.err"))"
  exit 0
fi

batch() {  # batch ARGS...: stdout and stderr to out.txt and err.txt
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > out.txt 2> err.txt
  status=$?
}
fill_leaving() {  # fill_leaving BYTES: the tmpfs keeps only that much room
  rm -f "$disk/fill"
  local avail
  avail=$(df -B1 --output=avail "$disk" | tail -1)
  head -c $((avail > $1 ? avail - $1 : 0)) /dev/zero > "$disk/fill" 2> /dev/null
}
temporaries() { find "$@" -name '*.tmp'; }

"$TREMOLA_SAMPLE_MAKER" --out "$work/s" --seed 1 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
cd "$work/s"

# The run before, on the roomy disk: its files must stay as they are.
batch --all-records --offset 9 --out "$work/out" --pulses "$work/out/before.h5" --bands 0.05,0.2,1.8
[ "$status" = 0 ] && [ -s "$work/out/output/run.json" ]
check "the run before: status 0" $? "(status $status: $(head -3 err.txt))"
cp -a "$work/out" "$work/before"

# The table on the full disk, the other files on the roomy one. Room left:
# none, a few blocks, most of the HDF5 table (it takes about 280 kB).
for case in "p.h5 0" "p.h5 16384" "p.h5 131072" "p.h5 131072 --bands 0.05,0.2,1.8" \
            "p.csv 0" "p.csv 131072" "p.csv 131072 --bands 0.05,0.2,1.8"; do
  read -r table room more <<< "$case"
  rm -rf "${disk:?}"/*
  echo "earlier $table" > "$disk/$table"
  fill_leaving "$room"
  # shellcheck disable=SC2086
  batch --all-records --offset 12 --out "$work/out" --pulses "$disk/$table" ${more:-}
  [ "$status" = 3 ] && grep -qF "Can't write output file $disk/$table! (No space left on device)" err.txt &&
    [ "$(cat "$disk/$table")" = "earlier $table" ] && [ -z "$(temporaries "$disk" "$work/out")" ] &&
    diff -r "$work/before" "$work/out" > /dev/null
  check "full disk under the table ($case): status 3, message, the run before whole" $? \
    "(status $status: $(head -3 err.txt); $(temporaries "$disk" "$work/out"))"
done

# Every file on the full disk: the map files do not fit either.
for room in 0 65536 200000; do
  rm -rf "${disk:?}"/*
  fill_leaving "$room"
  batch --all-records --out "$disk/out" --pulses "$disk/out/p.h5" --bands 0.05,0.2,1.8 --separate
  [ "$status" = 3 ] && grep -q "^Can't write output file $disk/out/" err.txt &&
    [ -z "$(find "$disk/out" -type f)" ]
  check "every file on the full disk ($room bytes free): status 3, no file left" $? \
    "(status $status: $(head -3 err.txt); $(find "$disk/out" -type f))"
done

checks_done "full disk: "
