#!/usr/bin/env bash
# tremola-batch --all-records --follow on the digitizers' binary files as
# they grow: a writer appends a file in pieces cut in the middle of hits,
# with pauses, into an empty folder followed with --format; /status.json's
# pulses rise; after SIGINT (status 0) the map files, the spectrum and the
# band tables are byte for byte those of --all-records over the finished
# file. The same for a CoMPASS file present at the start (found by
# auto) that grows on, a second file whose header comes first alone, and
# wavedump and ABCD waveform files. Damage in a later growth is said at
# the file's offset. A file that becomes
# shorter is said and not counted again. Text formats and charges are
# refused with one line. No display needed.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
bands=(--bands 0.05,0.2,0.5,1.8)
results="output_full/mereni__16_2.csv output/mereni__16__2_c.csv output/mereni_spektrum.csv output/fom_bands.csv
         output/separation.csv"
same_results() {  # same_results DIR1 DIR2
  local f
  for f in $results; do cmp -s "$1/$f" "$2/$f" || { echo "  $f differs"; return 1; }; done
}
for format in compass-bin wavedump abcd-adw compass-csv abcd-ade; do
  "$TREMOLA_SAMPLE_MAKER" --out "s_$format" --files 10 --format "$format" > /dev/null ||
    { echo "FAIL: sample maker ($format)"; exit 1; }
done
# One CoMPASS file of 1000 hits: the header of the first sample file, then
# the hits of all ten.
python3 - s_compass-bin/data whole_bin.BIN <<'EOF'
import glob, sys
files = sorted(glob.glob(sys.argv[1] + "/*.BIN"))
parts = [open(f, "rb").read() for f in files]
assert all(p[:2] == parts[0][:2] for p in parts)
open(sys.argv[2], "wb").write(parts[0] + b"".join(p[2:] for p in parts[1:]))
EOF

start_follow() {  # start_follow NAME ARGS...
  local name=$1; shift
  env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --follow "$@" > "$name.out" 2> "$name.err" &
  pid=$!
}
end_follow() {  # end_follow: SIGINT, status in $status
  kill -INT "$pid" 2> /dev/null
  wait "$pid"
  status=$?
  pid=
}
wait_for_line() {  # wait_for_line FILE TEXT: up to 10 s
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.05
  done
  return 1
}
# grow SOURCE TARGET HIT_BYTES HEADER_BYTES [URL]: writes SOURCE to TARGET in
# 8 pieces, each ending in the middle of a hit, 0.3 s apart; with URL,
# prints /status.json's pulses after each pause, and at the end once every
# hit shows (or after 10 s).
grow() {
  python3 - "$@" <<'EOF'
import json, sys, time, urllib.request
source, target, hit, header = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
url = sys.argv[5] if len(sys.argv) > 5 else None
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
data = open(source, "rb").read()
hits = (len(data) - header) // hit
cuts = [header + (hits * k // 8) * hit + hit // 2 for k in range(1, 8)] + [len(data)]
at = 0
with open(target, "wb") as f:
    for cut in cuts:
        f.write(data[at:cut])
        f.flush()
        at = cut
        time.sleep(0.3)
        if url:
            time.sleep(0.3)
            print("pulses", json.load(direct.open(url + "status.json", timeout=2))["pulses"])
# Then, up to 10 s, until every hit shows.
for _ in range(100 if url else 0):
    pulses = json.load(direct.open(url + "status.json", timeout=2))["pulses"]
    if pulses == hits:
        break
    time.sleep(0.1)
if url:
    print("pulses", pulses)
EOF
}

# ---- A CoMPASS file written hit by hit into an empty folder, --format given.
mkdir -p done_bin/data live/data
cp whole_bin.BIN done_bin/data/run.BIN
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --data done_bin/data --out done_bin "${bands[@]}" > /dev/null 2>&1
start_follow live --data live/data --out live --format compass-bin --refresh 0.2 --serve 0 "${bands[@]}"
wait_for_line live.out '^Following: compass-bin files'
check "an empty folder is followed for compass-bin files" $? "($(cat live.err))"
url=$(sed -n 's/^Live page: //p' live.out)
grow whole_bin.BIN live/data/run.BIN 191 2 "$url" > pulses.txt
check "the writer ran" $? "($(cat pulses.txt))"
python3 - pulses.txt <<'EOF'
import sys
counts = [int(l.split()[1]) for l in open(sys.argv[1]) if l.startswith("pulses")]
assert len(set(counts)) >= 4 and counts == sorted(counts) and 0 < counts[0] and counts[-1] == 1000, counts
EOF
check "/status.json's pulses rise as the hits arrive, to every hit" $? "($(tr '\n' ' ' < pulses.txt))"
end_follow
[ "$status" = 0 ]
check "ended by SIGINT with status 0" $? "(status $status: $(tail -2 live.err))"
same_results done_bin live
check "the result files are those of --all-records over the finished file" $?
grep -q '"format": "compass-bin"' live/output/run.json && grep -q '^Files read: 1 of 1' live.out
check "run.json and the summary say the file and its format" $?
! grep -q 'ends inside a hit' live.err
check "no hit cut by the writer is said as damage" $? "($(grep 'inside a hit' live.err | head -1))"

# ---- A file present at the start, found by auto, grows on; then it
# becomes shorter: said, and nothing counted again.
mkdir -p present/data
head -c $((2 + 191 * 300 + 50)) whole_bin.BIN > present/data/run.BIN
start_follow present --data present/data --out present --refresh 0.2 "${bands[@]}"
wait_for_line present.out '^Refresh 1: 1 files, 300 pulses'
check "the file present at the start: its whole hits" $? "($(cat present.out present.err | head -3))"
tail -c +$((2 + 191 * 300 + 51)) whole_bin.BIN >> present/data/run.BIN
wait_for_line present.out '^Refresh [0-9]*: 1 files, 1000 pulses'
check "the rest of its hits as it grows" $? "($(grep '^Refresh' present.out | tail -1))"
# A second file whose header comes alone first.
head -c 2 whole_bin.BIN > present/data/run2.BIN
sleep 0.5
tail -c +3 whole_bin.BIN >> present/data/run2.BIN
wait_for_line present.out '^Refresh [0-9]*: 2 files, 2000 pulses'
check "a second file, its header written alone first" $? "($(grep '^Refresh' present.out | tail -1); $(cat present.err))"
truncate -s 1000 present/data/run.BIN
wait_for_line present.err 'became shorter'
check "a file that becomes shorter is said" $? "($(cat present.err))"
end_follow
grep -q '^Pulses: 2000,' present.out && [ "$status" = 0 ]
check "and not counted again" $? "($(grep '^Pulses' present.out))"

# ---- Damage in a later growth is said at the file's own offset: 300 hits,
# then 37 bytes of text, then the other 700 hits.
mkdir -p damaged/data
head -c $((2 + 191 * 300)) whole_bin.BIN > damaged/data/run.BIN
start_follow damaged --data damaged/data --out damaged --refresh 0.2 "${bands[@]}"
wait_for_line damaged.out '^Refresh 1: 1 files, 300 pulses'
printf 'thirty-seven bytes of text, not a hit' >> damaged/data/run.BIN
sleep 0.5
tail -c +$((2 + 191 * 300 + 1)) whole_bin.BIN >> damaged/data/run.BIN
wait_for_line damaged.out '^Refresh [0-9]*: 1 files, 1000 pulses'
check "the hits after the damage are read" $? "($(grep '^Refresh' damaged.out | tail -1))"
end_follow
grep -q 'run.BIN holds 37 bytes at byte 57302 where no hit starts' damaged.err
check "the damage is said at the file's offset" $? "($(grep -v '^Note' damaged.err | head -2))"
mkdir -p damaged_whole
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --data damaged/data --out damaged_whole "${bands[@]}" > /dev/null 2>&1
same_results damaged_whole damaged
check "with the damage, the result files are those of --all-records over the finished file" $?

# ---- wavedump and ABCD waveform files (no file header: the ten sample
# files one after another make one file of 1000 events), each in pieces.
for layout in wavedump:dat:190:0 abcd-adw:adw:346:0; do
  IFS=: read -r format extension hit header <<< "$layout"
  source=whole_$format.$extension
  cat s_$format/data/*.$extension > "$source"
  mkdir -p "done_$format/data" "$format/data"
  cp "$source" "done_$format/data/run.$extension"
  env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --data "done_$format/data" --out "done_$format" "${bands[@]}" \
    > /dev/null 2>&1
  start_follow "$format" --data "$format/data" --out "$format" --format "$format" --refresh 0.2 "${bands[@]}"
  wait_for_line "$format.out" '^Following:'
  grow "$source" "$format/data/run.$extension" "$hit" "$header"
  sleep 0.5
  end_follow
  [ "$status" = 0 ] && same_results "done_$format" "$format"
  check "$format: a file in pieces gives the results of --all-records" $? "(status $status: $(head -2 "$format.err"))"
done

# ---- Refused, with one line.
while IFS='|' read -r what args expected_text; do
  # shellcheck disable=SC2086
  env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --follow $args --out refused > refused.out 2> refused.err
  status=$?
  [ "$status" = 2 ] && grep -q "$expected_text" refused.err
  check "refused: $what" $? "(status $status: $(head -1 refused.err))"
done <<'CASES'
--format compass-csv|--format compass-csv --data s_compass-csv/data|cannot be told from a whole one
a folder of compass-csv files|--data s_compass-csv/data|cannot be told from a whole one
a folder of charges|--data s_abcd-ade/data|charges without waveforms
CASES

checks_done "follow formats: "
