#!/usr/bin/env bash
# Runs one of the benchmark programs on a user's desktop: an X server of its
# own with a window manager (openbox) and a user's window (xlogo) there.
#
#   bench/desktop.sh <benchmark> [its arguments...]
#   bench/desktop.sh startup_bench "build/KXQ Studio/Contents/bin/KXQ Studio" [runs] [entries...]
set -u
name="${1:?usage: bench/desktop.sh <benchmark> [arguments...]}"
shift
bench="$(dirname "$0")/../build/bench/$name"
[ -x "$bench" ] || bench="$(dirname "$0")/$name"
for tool in Xvfb openbox xlogo xprop; do
  command -v "$tool" >/dev/null || { echo "needs $tool (./setup.sh)"; exit 1; }
done

work="$(mktemp -d /tmp/kxq-bench-desktop-XXXXXX)"
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null; wait "${pids[$i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp > "$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
openbox > /dev/null 2>&1 & pids+=($!)
# openbox writes its client list once it has taken over the screen; a window
# mapped before that is never managed
for _ in $(seq 1 200); do xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
xlogo -geometry 500x400+40+40 > /dev/null 2>&1 & pids+=($!)
sleep 0.5
"$bench" "$@"
