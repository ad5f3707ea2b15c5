#!/usr/bin/env bash
# The live page in a real browser: headless Chromium loads the page that a
# stand-in measurement serves (tests/support/live_page_demo.cpp, which
# publishes a refresh four times a second). The pulse count on the page
# rises between two loads; a screenshot shows the heat map; a browser left
# on the page reloads it by itself; /status.json is JSON of the same
# numbers; the server answers no other address. Then the same browser on
# the page of the real program, tremola-batch --all-records --follow
# --serve, while record files are copied into its data folder: the pulse
# count on the page rises as they arrive, a screenshot shows the heat
# map, and the amplitude spectrum is on the page and loads as an image at
# its own URL. No display needed.
# Needs TREMOLA_BUILD_DIR (the demo and the module are built there),
# TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BUILD_DIR:?}" "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"
demo=$TREMOLA_BUILD_DIR/tests/live_page_demo
module=$TREMOLA_BUILD_DIR/tremola_live.so
chromium=/usr/bin/chromium
[ -x "$chromium" ] || { echo "FAIL: $chromium is missing (scripts/setup-deps installs it)"; exit 1; }

work=$(mktemp -d)
demo_pid=
browser_pid=
batch_pid=
cleanup() {
  [ -n "$browser_pid" ] && kill -- "-$browser_pid" 2>/dev/null
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  [ -n "$batch_pid" ] && kill -9 "$batch_pid" 2>/dev/null && wait "$batch_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# A browser of its own each time: a fresh profile, nothing from the network.
browser() {
  "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --no-proxy-server \
    --user-data-dir="$(mktemp -d -p "$work")" "$@" 2>> browser.err
}
pulses_in() { sed -n 's/.*<td id="pulses">\([0-9]*\)<\/td>.*/\1/p' "$1"; }

"$demo" --module "$module" --seconds 200 > demo.out 2> demo.err &
demo_pid=$!
for _ in $(seq 100); do grep -q '^http://' demo.out && break; sleep 0.1; done
url=$(head -1 demo.out)
case "$url" in
  http://127.0.0.1:*/) check "the demo serves on 127.0.0.1" 0 ;;
  *) check "the demo serves on 127.0.0.1" 1 "($(cat demo.out demo.err))"; checks_done; exit ;;
esac
port=${url#http://127.0.0.1:}; port=${port%/}

# Two loads a second apart: the count rises.
browser --dump-dom "$url" > first.html
sleep 1
browser --dump-dom "$url" > second.html
first=$(pulses_in first.html) second=$(pulses_in second.html)
[ -n "$first" ] && [ -n "$second" ] && [ "$second" -gt "$first" ]
check "the pulse count rises between two loads" $? "($first, then $second)"
grep -q '<img id="picture_psd" src="/r[0-9]*/psd.png"' second.html && grep -q 'id="pulses_per_s"' second.html &&
  grep -q 'id="files_per_s"' second.html && grep -q 'id="flagged_pulses">[0-9]* (pile-up' second.html &&
  grep -q '<table id="bands">' second.html && grep -q 'id="last_file">demo/data/DC440 Ch1_' second.html
check "the page shows the heat map, rates, flags, bands and the last file" $?

# The screenshot shows the heat map: thousands of pixels of its colours.
browser --screenshot="$work/shot.png" --window-size=1280,1000 "$url" > /dev/null
heat=$("$demo" --count-heat-map shot.png)
[ -n "$heat" ] && [ "$heat" -gt 20000 ]
check "a screenshot shows the heat map" $? "(${heat:-no screenshot} pixels of its colours)"

# A browser left on the page reloads it by itself (every 2 s).
pages_before=$(sed -n 's/^pages //p' demo.out | tail -1)
setsid "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --no-proxy-server \
  --user-data-dir="$(mktemp -d -p "$work")" --remote-debugging-port=0 "$url" 2>> browser.err &
browser_pid=$!
for _ in $(seq 150); do
  pages=$(sed -n 's/^pages //p' demo.out | tail -1)
  [ "$((pages - pages_before))" -ge 3 ] && break
  sleep 0.1
done
kill -- "-$browser_pid" 2>/dev/null; wait "$browser_pid" 2>/dev/null; browser_pid=
[ "$((pages - pages_before))" -ge 3 ]
check "a browser left on the page loads it again by itself" $? "($pages_before pages before, $pages after 15 s)"

# /status.json: JSON, with the numbers the page names.
python3 - "$port" <<'EOF'
import json, sys, urllib.request
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
status = json.load(direct.open("http://127.0.0.1:%s/status.json" % sys.argv[1]))
for key in ("pulses", "files", "pulses_per_s", "files_per_s", "flagged_pulses", "flags", "bands", "last_file"):
    assert key in status, key
assert status["pulses"] > 0 and status["bands"][0]["fom"] > 0
assert status["pictures"]["psd"].startswith("/r")
EOF
check "/status.json is JSON with every number" $?
if command -v curl > /dev/null; then
  curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -X POST -d x=1 "$url" | grep -qx 405 &&
    curl -s --noproxy '*' -o /dev/null -w '%{http_code}' "${url}nothing" | grep -qx 404
  check "POST is refused, an unknown path is not found" $?
fi

kill "$demo_pid"; wait "$demo_pid"
check "the demo ends at SIGTERM with status 0" $?
demo_pid=

# ---- The real program, following a folder that files are copied into.
"$TREMOLA_SAMPLE_MAKER" --out "$work/s" --seed 5 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
mkdir -p run/data
cp "s/data/DC440 Ch1_"{1,2,3,4,5,6,7,8,9,10}.awd run/data/
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --follow --data run/data --out run --refresh 0.5 --serve 0 \
  --bands 0.05,0.2,0.5,1.8 > run.out 2> run.err &
batch_pid=$!
wait_line() {  # wait_line PATTERN: in run.out, up to 20 s
  for _ in $(seq 200); do grep -q "$1" run.out && return 0; sleep 0.1; done
  return 1
}
wait_line '^Refresh 1: 10 files'
check "tremola-batch --follow --serve measures the files present" $? "($(cat run.out run.err | head -5))"
real_url=$(sed -n 's/^Live page: //p' run.out)
browser --dump-dom "$real_url" > real_first.html
for n in $(seq 11 40); do cp "s/data/DC440 Ch1_$n.awd" run/data/; sleep 0.02; done
wait_line '^Refresh [0-9]*: 40 files'
check "the files copied in are added" $? "($(grep '^Refresh' run.out | tail -1))"
browser --dump-dom "$real_url" > real_second.html
first=$(pulses_in real_first.html) second=$(pulses_in real_second.html)
[ -n "$first" ] && [ -n "$second" ] && [ "$second" -gt "$first" ] && grep -q 'id="files">40<' real_second.html
check "the program's page: the pulse count rises as files arrive" $? "($first, then $second)"
grep -q '<img id="picture_psd" src="/r[0-9]*/psd.png"' real_second.html &&
  grep -q '<table id="bands">' real_second.html && grep -q 'id="last_file">run/data/DC440 Ch1_40.awd<' real_second.html
check "the program's page shows the heat map, the bands and the last file" $?
grep -q '<img id="picture_spectrum" src="/r[0-9]*/spectrum.png"' real_second.html
check "the program's page shows the amplitude spectrum" $?
# The spectrum at its own URL: a PNG, as the page names it and as the latest.
spectrum_path=$(sed -n 's/.*<img id="picture_spectrum" src="\([^"]*\)".*/\1/p' real_second.html)
python3 - "${real_url%/}" "$spectrum_path" <<'EOF2'
import sys, urllib.request
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
for path in (sys.argv[2], "/spectrum.png"):
    reply = direct.open(sys.argv[1] + path)
    body = reply.read()
    assert reply.status == 200 and reply.headers["Content-Type"] == "image/png", (path, reply.status)
    assert body.startswith(b"\x89PNG\r\n\x1a\n") and len(body) > 1000, (path, len(body))
EOF2
check "the spectrum's URLs answer 200 with a PNG" $?
# A browser loads it as an image: its width is known once it has loaded.
printf '<!doctype html><body><img src="%s/spectrum.png" onload="document.body.dataset.width = this.naturalWidth" onerror="document.body.dataset.width = 0"></body>\n' \
  "${real_url%/}" > spectrum.html
width=$(browser --dump-dom "file://$work/spectrum.html" | sed -n 's/.*data-width="\([0-9]*\)".*/\1/p')
[ -n "$width" ] && [ "$width" -gt 0 ]
check "the browser loads the spectrum as an image" $? "(natural width ${width:-not reported})"
browser --screenshot="$work/real_shot.png" --window-size=1280,1400 "$real_url" > /dev/null
# The colour bar alone has fewer than 20,000 such pixels at this size.
heat=$("$demo" --count-viridis real_shot.png)
[ -n "$heat" ] && [ "$heat" -gt 30000 ]
check "a screenshot of the program's page shows the heat map" $? "(${heat:-no screenshot} pixels of its colours)"
kill -INT "$batch_pid"; wait "$batch_pid"
status=$?
batch_pid=
[ "$status" = 0 ]
check "the program ends at SIGINT with status 0" $? "(status $status)"
checks_done "live page: "
