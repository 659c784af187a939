#!/usr/bin/env bash
# The real application carries the page's local storage of the days when the
# page's address was the bridge's (http://127.0.0.1:PORT/, whatever port the
# bridge had) over to the page's own address, through our WebKitGTK host.
#
#   AppStorageCarryTest.sh APP PAGE_STORAGE other|both
#
# other: storage under 49282 only (the usual port was taken then), and the
#        empty mark an earlier version left after carrying nothing from 49281.
# both:  storage under 49281 and 49282 holding a key both, and the page's own
#        storage already holding one of theirs: the most recently written
#        origin wins a key both hold, and what the page's own origin holds stays.
# The storage is written and read by WebKit itself (page_storage).
set -u
app="$1"; storage="$2"; case="$3"
home="$(mktemp -d /tmp/kxq-app-carry-XXXXXX)"
pid=""
trap '[ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$home"' EXIT

data="$home/.local/share/KXQ Studio"
mkdir -p "$data" "$home/.config" "$home/run"
chmod 700 "$home/run"
echo '{}' > "$home/perf.json"

write() { "$storage" "$data" "$@" > "$home/storage.log" 2>&1 || { echo "Could not write storage: $*"; cat "$home/storage.log"; exit 1; }; }

case "$case" in
  other)
    write http://127.0.0.1:49282/ write kxq.browser.favorites '["Verb One"]' kxq.browser.setup true
    : > "$data/local-storage-carried"
    expected='{"kxq.browser.favorites": "[\"Verb One\"]", "kxq.browser.setup": "true"}'
    origins="http://127.0.0.1:49282/"
    ;;
  both)
    # 49282 is written last but dated an hour back: the newer one is 49281,
    # neither by the order of writing nor by the port's number.
    write http://127.0.0.1:49281/ write kxq.browser.favorites '["Newer"]' kxq.browser.wall.columns 8
    write http://127.0.0.1:49282/ write kxq.browser.favorites '["Older"]' kxq.browser.setup true kxq.browser.wall.size 220
    write kxq-studio://studio/ write kxq.browser.wall.size 300
    for f in "$data"/localstorage/http_127.0.0.1_49282.localstorage*; do touch -d '1 hour ago' "$f"; done
    expected='{"kxq.browser.favorites": "[\"Newer\"]", "kxq.browser.setup": "true", "kxq.browser.wall.columns": "8", "kxq.browser.wall.size": "300"}'
    origins="http://127.0.0.1:49281/ http://127.0.0.1:49282/"
    ;;
  *) echo "unknown case $case"; exit 2 ;;
esac

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
XDG_RUNTIME_DIR="$home/run" KXQ_STUDIO_PERF_REPORT="$home/perf.json" "$app" > "$home/app.log" 2>&1 &
pid=$!

# The page loads only once the carry is over; its "ready" comes after.
ready=0
for _ in $(seq 1 240); do
  if grep -q '"webStartup"' "$home/perf.json" 2>/dev/null; then ready=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then echo "The application ended early:"; cat "$home/app.log"; exit 1; fi
  sleep 0.5
done
[ "$ready" = 1 ] || { echo "No answer from the page:"; tail -20 "$home/app.log"; exit 1; }

kill "$pid"; wait "$pid" 2>/dev/null; pid=""

"$storage" "$data" kxq-studio://studio/ read > "$home/own.json" 2> "$home/storage.log" \
  || { echo "Could not read the page's storage:"; cat "$home/storage.log"; exit 1; }

python3 - "$home/own.json" "$expected" "$data/local-storage-carried" $origins <<'EOF'
import json, sys
own = json.load(open(sys.argv[1]))
expected = json.loads(sys.argv[2])
ok = True
for key, value in expected.items():
    if own.get(key) != value:
        print(f"The page's own storage holds {key} = {own.get(key)!r}, not {value!r}.")
        ok = False
marked = open(sys.argv[3]).read().split()
for origin in sys.argv[4:]:
    if origin not in marked:
        print(f"{origin} is not marked as carried: {marked}")
        ok = False
print("The page's own storage:", json.dumps(own, sort_keys=True))
sys.exit(0 if ok else 1)
EOF
