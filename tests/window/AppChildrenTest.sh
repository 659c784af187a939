#!/usr/bin/env bash
# The real application under the test's X server, started with the speech
# service's keys in its environment: once its page is ready, no process it
# started (the web view host, WebKit's network and web processes) has the
# keys in its environment, and only the host holds the host's control socket.
set -u
app="$1"
home="$(mktemp -d /tmp/kxq-app-children-XXXXXX)"
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT

mkdir -p "$home/.config" "$home/run"
chmod 700 "$home/run"
echo '{}' > "$home/perf.json"

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
ZQJ_TTS_API_KEY="tts-key-of-the-test" ZQJ_STT_API_KEY="stt-key-of-the-test" \
KXQ_STUDIO_PERF_REPORT="$home/perf.json" "$app" > "$home/app.log" 2>&1 &
pid=$!

ready=0
for _ in $(seq 1 180); do
  if grep -q '"webStartup"' "$home/perf.json" 2>/dev/null; then ready=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "The application ended early:"; cat "$home/app.log"; exit 1
  fi
  sleep 0.5
done

if [ "$ready" != 1 ]; then
  echo "No answer from the page:"; tail -20 "$home/app.log"; exit 1
fi

# Every process below the application.
descendants() {
  local parent="$1" child
  for child in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

children="$(descendants "$pid")"
host=""
failed=0
count=0

for child in $children; do
  # A short-lived child may be gone by now.
  environment="$(tr '\0' '\n' < /proc/"$child"/environ 2>/dev/null)" || continue
  count=$((count + 1))
  name="$(cat /proc/"$child"/comm 2>/dev/null)"
  if grep -q '^ZQJ_\(TTS\|STT\)_API_KEY=' <<< "$environment"; then
    echo "$name ($child) has a speech key in its environment"; failed=1
  fi
  case "$name" in KXQStudioWebVie*) host="$child" ;; esac
done

if [ -z "$host" ] || [ "$count" -lt 3 ]; then
  echo "Expected the web view host and WebKit's processes below the application, found $count:"
  for child in $children; do echo "  $child $(cat /proc/"$child"/comm 2>/dev/null)"; done
  exit 1
fi

control="$(readlink /proc/"$host"/fd/3)"
case "$control" in
  socket:*) ;;
  *) echo "The host's descriptor 3 is not its control socket: $control"; exit 1 ;;
esac

for child in $children; do
  [ "$child" = "$host" ] && continue
  for fd in /proc/"$child"/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "$control" ]; then
      echo "$(cat /proc/"$child"/comm) ($child) holds the host's control socket as ${fd##*/}"; failed=1
    fi
  done
done

if [ "$failed" = 0 ]; then
  echo "No speech key and no control socket reached the application's $count child processes."
fi
exit "$failed"
