#!/usr/bin/env bash
# output/run.json of tremola-batch, read by python3's json module: valid UTF-8
# JSON whatever bytes the folder and file names hold, with the run's input,
# settings, times, status and files; and the per-pulse table joined on its
# index with the sample maker's truth table. No display needed.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
batch() {  # batch ARGS...: stdout and stderr to out.txt and err.txt
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > out.txt 2> err.txt
  status=$?
}

"$TREMOLA_SAMPLE_MAKER" --out "$work/s" --seed 7 --cache --truth --photostatistics > /dev/null ||
  { echo "FAIL: sample maker"; exit 1; }
cd "$work/s"

# Names with a control character, a quote, a backslash, a byte that is not
# UTF-8 and a UTF-8 letter.
odd=$'out \x01"\\\xff\xc3\xa9'
batch --all-records --out "$odd" --bands 0.05,0.2,0.4,0.8,1.8 --png "pic$odd.png" --pulses "$odd/p.csv"
check "a run with odd names: status 0" "$status" "($(head -3 err.txt))"
python3 - "$odd" "$TREMOLA_BATCH_BIN" <<'EOF'
import codecs, datetime, json, os, sys
# The record's rule: valid UTF-8 as it is, any other byte as the character
# of its number.
codecs.register_error("bytes_as_latin1", lambda e: (e.object[e.start:e.end].decode("latin-1"), e.end))
def text(b):
    return b.decode("utf-8", errors="bytes_as_latin1")

odd = os.fsencode(sys.argv[1])
path = os.path.join(odd, b"output", b"run.json")
raw = open(path, "rb").read()
raw.decode("utf-8")  # strict: the whole file is UTF-8
r = json.loads(raw)
argv = [os.fsencode(sys.argv[2]), b"--all-records", b"--out", odd, b"--bands", b"0.05,0.2,0.4,0.8,1.8",
        b"--png", b"pic" + odd + b".png", b"--pulses", odd + b"/p.csv"]
assert r["command_line"] == [text(a) for a in argv], r["command_line"]
assert r["output_folder"] == text(odd)
assert r["exit_status"] == 0
i = r["input"]
assert (i["folder"], i["format"], i["channel"], i["first"], i["last"]) == ("data", "DC440 record files", 1, 1, 200), i
assert (i["files_present"], i["files_read"], i["files_missing"], i["pulses"]) == (200, 200, 0, 20000), i
s = r["settings"]
assert (s["tail_start"], s["ratio_multiplier"], s["ratio_per_unit"], s["range_v"]) == (16, 2, 256, 2), s
assert s["bands_v"] == [0.05, 0.2, 0.4, 0.8, 1.8] and s["method"] == "charge comparison", s
assert s["keep_flagged"] == 0, s
q = r["quality"]
assert [(f["bit"], f["name"]) for f in q["flags"]] == [(1, "pileup"), (2, "saturated"), (4, "baseline"),
                                                       (8, "unreadable")], q
assert all(f["meaning"] and 0 <= f["pulses"] <= q["flagged"] for f in q["flags"]), q
assert q["pulses"] == 20000 and 0 < q["flagged"] < 1000 and q["kept"] == q["pulses"] - q["flagged"], q
start, end = (datetime.datetime.strptime(r[k], "%Y-%m-%dT%H:%M:%S.%fZ") for k in ("start", "end"))
assert start <= end, (start, end)
expected = [b"output/quality.csv", b"output_full/mereni__16_2.csv", b"output/mereni__16__2_c.csv",
            b"output/mereni_spektrum.csv",
            b"output/fom_bands.csv", b"output/separation.csv", b"p.csv",
            b"../pic" + odd + b"_psd.png", b"../pic" + odd + b"_bands.png", b"../pic" + odd + b"_hist.png"]
assert r["files"] == [text(f) for f in expected], r["files"]
for f in expected:
    assert os.path.isfile(os.path.join(odd, f)), f
EOF
check "run.json of the odd names: valid JSON, every field, every file" $?

# A run without --all-records: the window's pulses, from the cache.
batch --scan 5:9
python3 - <<'EOF'
import json
r = json.load(open("output/run.json", encoding="utf-8"))
assert r["input"]["format"] == "pulse cache" and r["input"]["file"] == "data/_data_200.awd", r["input"]
assert r["settings"]["scan"] == [5, 9], r["settings"]
assert r["files"][0] == "output/fom_scan.csv" and len(r["files"]) == 3, r["files"]
assert "quality" not in r and "keep_flagged" not in r["settings"], r  # the window's pulses are not checked
EOF
check "run.json of a run on the cache" $? "(status $status)"

# The table joined with truth.csv on its index: every pulse once, and the
# line's classes agree with the truth where the separation is good.
python3 - "$odd/p.csv" <<'EOF'
import csv, sys
truth = {int(row["pulse"]): row["class"] for row in csv.DictReader(open("data/truth.csv"))}
rows = list(csv.DictReader(open(sys.argv[1], encoding="latin-1")))
assert [int(r["index"]) for r in rows] == list(range(len(truth))), "the index is not 0..N-1 in order"
for r in rows:  # the index is the file order the truth table counts in
    assert int(r["index"]) == (int(r["file"]) - 1) * 100 + int(r["pulse"]) - 1, r
high = [r for r in rows if 0.4 < float(r["max_v"]) < 1.8 and r["class"] != "unclassified"]
right = sum(r["class"] == truth[int(r["index"])] for r in high)
assert len(high) > 1000 and right > 0.99 * len(high), (right, len(high))
EOF
check "the table joined with truth.csv on its index" $?

checks_done "run record: "
