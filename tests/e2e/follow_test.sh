#!/usr/bin/env bash
# tremola-batch --all-records --follow end to end: a writer puts record
# files (copies of the sample files) into an empty data folder every 0.1 s,
# one of them in two halves with a pause of 2 s, while /status.json of
# --serve is read every 0.05 s: every file's pulses show within 3 s of its
# completion, the half-written file is not counted before it is whole, the
# result set is written again at refreshes; after SIGINT (status 0) the
# result files are byte for byte those of --all-records over the finished
# folder. SIGTERM with a file still half written: it is read as it stands,
# as --all-records reads it. A kill leaves a whole set. Refused
# combinations. No display needed.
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

"$TREMOLA_SAMPLE_MAKER" --out "$work/s" --seed 3 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
cd "$work"
bands=(--bands 0.05,0.2,0.5,1.8)
# The files every run of this test compares, below an --out folder.
results="output_full/mereni__16_2.csv output/mereni__16__2_c.csv output/mereni_spektrum.csv output/quality.csv
         output/fom_bands.csv output/separation.csv"
same_results() {  # same_results DIR1 DIR2
  local f
  for f in $results; do cmp -s "$1/$f" "$2/$f" || { echo "  $f differs"; return 1; }; done
}
start_follow() {  # start_follow NAME ARGS...: in the background, stdout and stderr to NAME.out / NAME.err
  local name=$1; shift
  env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --follow "$@" > "$name.out" 2> "$name.err" &
  pid=$!
}
wait_for_line() {  # wait_for_line FILE TEXT: up to 10 s
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.05
  done
  return 1
}
end_follow() {  # end_follow SIGNAL: status in $status
  kill "-$1" "$pid" 2> /dev/null
  wait "$pid"
  status=$?
  pid=
}

# ---- The live run, at the default refresh: 40 files every 0.1 s, file 12 in
# two halves 2 s apart.
mkdir -p live/data
start_follow live --data live/data --out live --serve 0 "${bands[@]}" --threads 2
wait_for_line live.out '^Live page: http://127.0.0.1:[0-9]*/$'
check "the page's address is printed" $? "($(cat live.err))"
url=$(sed -n 's/^Live page: //p' live.out)
python3 - "$url" s/data live/data > writer.txt <<'EOF'
import json, shutil, sys, threading, time, urllib.request
url, source, target = sys.argv[1:4]
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
name = "DC440 Ch1_%d.awd"
FILES, CUT = 40, 12
samples = []          # (before, after, files, pulses, last_file): the time before and after each read
done = threading.Event()
def poll():
    while not done.is_set():
        before = time.monotonic()
        try:
            s = json.load(direct.open(url + "status.json", timeout=2))
            samples.append((before, time.monotonic(), s["files"], s["pulses"], s["last_file"]))
        except Exception as e:
            print("read failed:", e)
        time.sleep(0.05)
poller = threading.Thread(target=poll)
poller.start()
time.sleep(0.5)
completed = {}
half_at = None
for n in range(1, FILES + 1):
    data = open("%s/%s" % (source, name % n), "rb").read()
    path = "%s/%s" % (target, name % n)
    with open(path, "wb") as f:
        if n == CUT:
            f.write(data[: len(data) // 2])
            f.flush()
            half_at = time.monotonic()
            time.sleep(2)
        f.write(data[len(data) // 2 if n == CUT else 0 :] if n == CUT else data)
    completed[n] = time.monotonic()
    time.sleep(0.1)
time.sleep(3.5)
done.set()
poller.join()
for n in range(1, FILES + 1):
    first = next((s for s in samples if s[2] >= n), None)
    delay = first[1] - completed[n] if first else None
    print("file %d delay %s" % (n, "%.3f" % delay if first else "never"))
early = [s for s in samples if s[1] < completed[CUT] and s[2] >= CUT]
print("early %d" % len(early))
# The second half of the pause: the files before the cut one are counted by then.
during = [s for s in samples if s[0] > half_at + 1.5 and s[1] < completed[CUT]]
print("during_pause %d files %s" % (len(during), sorted(set(s[2] for s in during))))
print("pulses_rose %s" % ("yes" if samples and samples[-1][3] > samples[0][3] else "no"))
print("final files %d pulses %d" % (samples[-1][2], samples[-1][3]) if samples else "final none")
EOF
check "the writer and the reader of /status.json ran" $? "($(tail -3 writer.txt))"
late=$(awk '$1 == "file" && ($4 == "never" || $4 > 3.0)' writer.txt)
[ "$(grep -c '^file [0-9]* delay [0-9.]*$' writer.txt)" = 40 ] && [ -z "$late" ]
check "every file's pulses show in /status.json within 3 s of its completion" $? "($late)"
awk '$1 == "file" { if ($4 > m) m = $4 } END { printf "  largest delay %.3f s\n", m }' writer.txt
grep -qx 'early 0' writer.txt && grep -q '^during_pause [1-9][0-9]* files \[11\]$' writer.txt
check "the half-written file is not counted before it is whole" $? "($(grep -E '^(early|during)' writer.txt))"
grep -qx 'pulses_rose yes' writer.txt
check "the pulse count rises as files arrive" $?
refreshes=$(grep -c '^Refresh [0-9]*: ' live.out)
[ "$refreshes" -ge 3 ] && [ -s live/output/run.json ] && [ -s live/output_full/mereni__16_2.csv ]
check "the result set is written at refreshes while following" $? "($refreshes refreshes)"
grep -q '"following": true' live/output/run.json && grep -q '"exit_status": null' live/output/run.json
check "run.json of a refresh says following goes on, no exit status yet" $? "($(grep -E 'following|exit_status' live/output/run.json))"

end_follow INT
[ "$status" = 0 ] && grep -q '^Files read: ' live.out && grep -q '^FoM' live.out
check "SIGINT ends following: the summary, status 0" $? "(status $status: $(tail -2 live.err))"
[ -z "$(find live -name '*.tmp')" ]
check "no temporary file is left" $?

env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --data live/data --out whole "${bands[@]}" > whole.out 2> whole.err
status=$?
[ "$status" = 0 ] && same_results live whole
check "after SIGINT the result files are those of --all-records over the finished folder" $? "(status $status)"
grep -q '"files_read": 40' live/output/run.json
check "run.json of the final set counts the 40 files" $? "($(grep files_read live/output/run.json))"
grep -q '"following": false' live/output/run.json && grep -q '"exit_status": 0' live/output/run.json
check "run.json of the final set says following ended, status 0" $? "($(grep -E 'following|exit_status' live/output/run.json))"

# ---- SIGTERM with the last file half written: read as it stands.
mkdir -p term/data
cp "s/data/DC440 Ch1_"{1,2,3,4,5}.awd term/data/
head -c 30000 "s/data/DC440 Ch1_6.awd" > "term/data/DC440 Ch1_6.awd"
start_follow term --data term/data --out term "${bands[@]}"
wait_for_line term.out '^Refresh 1: 5 files'
check "files present at the start are measured at once" $? "($(cat term.out term.err))"
end_follow TERM
[ "$status" = 0 ] && grep -q 'DC440 Ch1_6.awd" was complete: read as it stands' term.err
check "SIGTERM ends following, the half-written file read as it stands, status 0" $? \
  "(status $status: $(tail -2 term.err))"
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --data term/data --out term_whole "${bands[@]}" \
  > term_whole.out 2> term_whole.err
same_results term term_whole
check "after SIGTERM the result files are those of --all-records over the folder" $?

# ---- A late file is read with what the file before it handed on, as
# --all-records reads it, and the file after the last one read keeps its
# carry: file 6 comes after 7..12, file 13 after 6. The first 40 sample
# lines of 6 and 13 have no number (they repeat the last value read
# before), and the files before them end in values of their own; with
# --keep-flagged their first pulses, flagged, count in the map.
mkdir -p late/data late_files
for n in $(seq 1 13); do cp "s/data/DC440 Ch1_$n.awd" late_files/; done
python3 - late_files <<'EOF'
import sys
def edit(n, first=0, last=None):
    path = "%s/DC440 Ch1_%d.awd" % (sys.argv[1], n)
    lines = open(path, "rb").read().split(b"\n")
    samples = [i for i, l in enumerate(lines) if l and not l.startswith(b"#")]
    for i in samples[:first]:
        lines[i] = b"x\r"
    if last is not None:
        lines[samples[-1]] = last + b"\r"
    open(path, "wb").write(b"\n".join(lines))
edit(5, last=b"-0.9")
edit(6, first=40, last=b"-0.7")
edit(13, first=40)
EOF
for n in 1 2 3 4 5 7 8 9 10 11 12; do cp "late_files/DC440 Ch1_$n.awd" late/data/; done
start_follow late --data late/data --out late --refresh 0.2 --keep-flagged "${bands[@]}"
wait_for_line late.out '^Refresh 1: 11 files'
cp "late_files/DC440 Ch1_6.awd" late/data/
wait_for_line late.out '^Refresh [0-9]*: 12 files'
cp "late_files/DC440 Ch1_13.awd" late/data/
wait_for_line late.out '^Refresh [0-9]*: 13 files'
check "the late file and the next one are added" $? "($(grep '^Refresh' late.out | tail -1))"
end_follow INT
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --data late/data --out late_whole --keep-flagged "${bands[@]}" \
  > /dev/null 2>&1
[ "$status" = 0 ] && same_results late late_whole
check "a late file: the result files are those of --all-records over the finished folder" $? "(status $status)"

# ---- A kill leaves the set of a refresh whole: its record and its
# quality table count the same pulses. The kill comes while files still
# arrive, at any moment of a refresh. Killed while the set's files are
# being renamed, the folder holds no run.json (its record is removed
# before the first rename and put back last): the set is then said to be
# incomplete, as the README says, and that is what is checked instead.
mkdir -p killed/data
start_follow killed --data killed/data --out killed --refresh 0.2 "${bands[@]}"
for n in $(seq 1 30); do cp "s/data/DC440 Ch1_$n.awd" killed/data/; sleep 0.02; done
wait_for_line killed.out '^Refresh 2: '
kill -9 "$pid"; wait "$pid" 2> /dev/null; pid=
tabled=$(awk -F, '$1 == "total" { print $3 }' killed/output/quality.csv)
if [ -f killed/output/run.json ]; then
  recorded=$(sed -n 's/.*"pulses": \([0-9]*\).*/\1/p' killed/output/run.json | head -1)
  [ -n "$recorded" ] && [ "$recorded" = "$tabled" ]
  check "a kill leaves a whole set" $? "(run.json $recorded pulses, quality.csv $tabled)"
else
  ls killed/output/*.tmp killed/output_full/*.tmp > /dev/null 2>&1
  check "a kill while renaming leaves no record beside the half-renamed set" $? "(no run.json, no .tmp file)"
fi

# ---- Refused.
mkdir -p empty
"$TREMOLA_SAMPLE_MAKER" --out bin --files 2 --format compass-bin > /dev/null || { echo "FAIL: sample maker"; exit 1; }
while IFS='|' read -r what args expected; do
  # shellcheck disable=SC2086
  env -u DISPLAY "$TREMOLA_BATCH_BIN" $args > refused.out 2> refused.err
  status=$?
  [ "$status" = "$expected" ] && [ -s refused.err ]
  check "refused: $what" $? "(status $status: $(head -1 refused.err))"
done <<'CASES'
--follow without --all-records|--follow|2
--serve without --follow|--all-records --serve 0|2
--scan with --follow|--all-records --follow --scan 10:20|2
a data folder that does not exist|--all-records --follow --data nowhere --out empty|2
--format of a text format|--all-records --follow --format wavedump-ascii --data empty --out empty|2
a digitizer's file, not its folder|--all-records --follow --data bin/data/sample_000001.BIN --out empty|2
CASES
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(); print(s.getsockname()[1]); time.sleep(5)' > port.txt &
holder=$!
for _ in $(seq 50); do [ -s port.txt ] && break; sleep 0.1; done
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --follow --data empty --out empty --serve "$(cat port.txt)" \
  > refused.out 2> refused.err
status=$?
kill "$holder" 2> /dev/null; wait "$holder" 2> /dev/null
[ "$status" = 2 ] && [ -s refused.err ]
check "refused: a --serve port in use" $? "(status $status: $(head -1 refused.err))"

checks_done "follow: "
