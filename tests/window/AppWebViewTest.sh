#!/usr/bin/env bash
# The real application under the test's X server: its own web view loads the
# page, the page says "ready", and the native side answers it (with
# KXQ_STUDIO_PERF_REPORT set, "ready" makes the window run the frame probe,
# whose result the page sends back and the window writes to the report).
set -u
app="$1"
home="$(mktemp -d /tmp/kxq-app-web-XXXXXX)"
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT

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
