#!/usr/bin/env bash
# The real application under the test's X server: its own web view loads the
# page, the page says "ready", and the native side answers it (with
# KXQ_STUDIO_PERF_REPORT set, "ready" makes the window run the frame probe,
# whose result the page sends back and the window writes to the report).
# With "taken", another program holds the bridge's usual port (49281) first:
# the page, at its own address whatever the port, still reaches the bridge.
set -u
app="$1"
home="$(mktemp -d /tmp/kxq-app-web-XXXXXX)"
holder=""
trap 'kill "$pid" $holder 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT

if [ "${2:-}" = taken ]; then
  # Already held by another program (no network of the test's own): taken all the same.
  python3 -c 'import socket, time
s = socket.socket ()
try:
    s.bind (("127.0.0.1", 49281)); s.listen ()
except OSError:
    pass
print ("held", flush=True); time.sleep (600)' > "$home/holder" &
  holder=$!
  for _ in $(seq 1 100); do grep -q held "$home/holder" 2>/dev/null && break; sleep 0.1; done
  grep -q held "$home/holder" || { echo "Could not take port 49281 for the test."; exit 1; }
fi

mkdir -p "$home/.config" "$home/run"
chmod 700 "$home/run"
echo '{}' > "$home/perf.json"

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
KXQ_STUDIO_PERF_REPORT="$home/perf.json" "$app" > "$home/app.log" 2>&1 &
pid=$!

for _ in $(seq 1 180); do
  if grep -q '"webStartup"' "$home/perf.json" 2>/dev/null; then
    echo "The page loaded in the application's web view and its ready was answered."
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "The application ended early:"; cat "$home/app.log"; exit 1
  fi
  sleep 0.5
done

echo "No answer from the page in the application's web view:"
cat "$home/perf.json"; tail -20 "$home/app.log"
exit 1
