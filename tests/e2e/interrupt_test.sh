#!/usr/bin/env bash
# Ctrl-C in each pass of a whole measurement with every result file
# (--scan, --bands, --separate, --png, --pulses): the folder holds either the
# whole set of the run before or the whole new one, byte for byte, and no
# temporary file. The run before is complete, at other settings; SIGINT
# comes at a moment chosen in each pass (the scan pass, the map pass, the
# line pass) as the run's console shows it reaching the pass, and at random
# moments of a whole run. Status 130 after Ctrl-C. No display needed.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2> /dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A measurement long enough to be interrupted in each pass.
"$TREMOLA_SAMPLE_MAKER" --out "$work" --seed 5 --files 600 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
bands="--bands 0.05,0.1,0.2,0.4,0.8,1.8"
# shellcheck disable=SC2206
earlier=(--all-records --data ../data --offset 9 $bands --separate --png x.png --pulses p.h5)
# shellcheck disable=SC2206
new=(--all-records --data ../data --scan 0:30 $bands --separate --png x.png --pulses p.h5)

run() {  # run ARGS...: in $work/run, the console to $work/out.txt and $work/err.txt
  (cd "$work/run" && env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > "$work/out.txt" 2> "$work/err.txt")
  status=$?
}
start() {  # start ARGS...: as run, in the background ($pid)
  (cd "$work/run" && exec env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > "$work/out.txt" 2> "$work/err.txt") &
  pid=$!
}
finish() {  # the status of the background run
  wait "$pid"
  status=$?
  pid=""
}
restore() {  # restore SNAPSHOT: the folder as the snapshot holds it
  rm -rf "$work/run"
  cp -a "$work/$1" "$work/run"
}
# The folder holds the snapshot's files and no other; run.json may differ
# in the times of the run only (a later complete run at the same settings).
same_as() {
  diff -r -q -x run.json "$work/$1" "$work/run" > /dev/null &&
    diff -q <(grep -v -E '^  "(start|end)"' "$work/$1/output/run.json") \
            <(grep -v -E '^  "(start|end)"' "$work/run/output/run.json") > /dev/null
}
whole_set() {  # "earlier", "new" or what is wrong
  if diff -r -q "$work/before" "$work/run" > /dev/null; then echo earlier
  elif same_as after; then echo new
  else echo "mixed: $(diff -r -q "$work/before" "$work/run" | head -3 | tr '\n' ';')"; fi
}
wait_for() {  # wait_for TEXT: until the run's console shows a line starting with it (or it ends)
  for _ in $(seq 1 6000); do
    grep -q "^$1" "$work/out.txt" 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.01
  done
  return 1
}

# The run before, complete; then the new run, complete, over a copy of it.
mkdir -p "$work/run"
run "${earlier[@]}"
[ "$status" = 0 ] && [ -s "$work/run/p.h5" ] && [ -s "$work/run/x_psd.png" ] && [ -s "$work/run/output/run.json" ]
check "the run before: status 0 with every file" $? "(status $status: $(head -3 "$work/err.txt"))"
cp -a "$work/run" "$work/before"
run "${new[@]}"
[ "$status" = 0 ] && [ -s "$work/run/output/fom_scan.csv" ] && [ -s "$work/run/x_fom.png" ]
check "the new run: status 0 with every file" $? "(status $status: $(head -3 "$work/err.txt"))"
cp -a "$work/run" "$work/after"
[ "$(whole_set)" = new ] && ! cmp -s "$work/before/p.h5" "$work/after/p.h5" &&
  ! cmp -s "$work/before/output/separation.csv" "$work/after/output/separation.csv"
check "the two runs' files differ where their settings do" $?

# Ctrl-C in each pass: the pass is reached when its console line is out
# (the scan pass starts after "Measurement:", the map pass after the scan
# table, the line pass after the separation table) and has not ended when
# the line that follows it is missing afterwards. A signal that came too
# late is tried again, sooner.
for pass in "scan|Measurement: |Scan table written" "map|Scan table written|Files read:" \
            "line|Separation table written|Pulse table written"; do
  IFS='|' read -r name reached ended <<< "$pass"
  delay=0.3 landed=1
  for _ in 1 2 3 4 5 6; do
    restore before
    start "${new[@]}"
    wait_for "$reached"
    sleep "$delay"
    kill -INT "$pid" 2> /dev/null
    finish
    if ! grep -q "^$ended" "$work/out.txt"; then landed=0; break; fi
    case $(whole_set) in earlier | new) ;; *) echo "  a late signal left $(whole_set)"; landed=2; break ;; esac
    delay=$(awk -v d="$delay" 'BEGIN { print d / 3 }')
  done
  check "Ctrl-C in the $name pass: reached" "$landed"
  state=$(whole_set)
  [ "$status" = 130 ] && grep -q "^Interrupted" "$work/err.txt" && [ "$state" = earlier ] &&
    [ -z "$(find "$work/run" -name '*.tmp')" ]
  check "Ctrl-C in the $name pass: status 130, the whole earlier set, no temporary file" $? \
    "(status $status, $state: $(tail -1 "$work/err.txt"))"
done

# SIGINT at random moments of a whole run, the new set before: the earlier
# settings' run either left it whole (130) or put its own whole set in place.
begin=$(date +%s%N)
restore after
run "${earlier[@]}"
duration_ms=$(( ($(date +%s%N) - begin) / 1000000 ))
cp -a "$work/run" "$work/earlier_again"
good=0
for i in $(seq 1 5); do
  restore after
  start "${earlier[@]}"
  for _ in $(seq 1 200); do  # until the run catches SIGINT
    caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2> /dev/null)
    [ -n "$caught" ] && (( 0x$caught & 2 )) && break
    sleep 0.01
  done
  sleep "$(awk -v d="$duration_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", d * r / 32767 / 1000 }')"
  kill -INT "$pid" 2> /dev/null
  finish
  if [ "$status" = 130 ]; then
    [ "$(diff -r -q "$work/after" "$work/run")" = "" ] && good=$((good + 1)) || echo "  moment $i: not the new set whole"
  elif [ "$status" = 0 ] && same_as earlier_again; then
    good=$((good + 1))
  else
    echo "  moment $i: status $status, $(diff -r -q "$work/after" "$work/run" | head -2 | tr '\n' ';')"
  fi
  [ -z "$(find "$work/run" -name '*.tmp')" ] || { good=$((good - 1)); echo "  moment $i: temporary files left"; }
done
[ "$good" = 5 ]
check "Ctrl-C at five random moments: one whole set each time ($good of 5)" $?

checks_done "interrupt: "
