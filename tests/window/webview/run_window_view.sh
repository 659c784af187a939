#!/usr/bin/env bash
# Runs one case of the window_view program on an X server of its own with a
# window manager (openbox) and a user's window (xlogo) already there; for
# the transparency case a compositing manager (xcompmgr) runs too, so the
# screen picture shows what a user sees. Pictures go to $KXQ_SHOT_DIR
# (default: the build's test-pictures folder).
set -u
# The studio window binds the DAW connection's fixed ports: in a network of
# its own, another program holding them cannot fail the case.
if [ -z "${KXQ_OWN_NETWORK:-}" ]; then
  exec "$(dirname "$0")/../../support/own-network.sh" "$0" "$@"
fi
program="$1"; case="$2"
for tool in Xvfb openbox xdotool xlogo; do
  command -v "$tool" >/dev/null || { echo "needs $tool (./setup.sh)"; exit 1; }
done

home="$(mktemp -d /tmp/kxq-window-view-XXXXXX)"
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null; wait "${pids[$i]}" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT

Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp > "$home/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$home/display" ] && break; sleep 0.1; done
[ -s "$home/display" ] || { echo "FAIL: Xvfb gave no display within 30 s"; exit 1; }
export DISPLAY=":$(head -1 "$home/display")"

openbox > /dev/null 2>&1 & pids+=($!)
# openbox writes its client list once it has taken over the screen; a window
# mapped before that is never managed
# (on a busy machine it may take a while: up to a minute)
managed=0
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  timeout 5 xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "window id" && { managed=1; break; }
  sleep 0.1
done
[ "$managed" = 1 ] || { echo "FAIL: the window manager (openbox) did not take over the screen $DISPLAY within a minute"; exit 1; }
xlogo -geometry 500x400+40+40 > /dev/null 2>&1 & pids+=($!)
# the font resolution of a screen twice as dense, and no other scale setting
# (set while another client holds the server, which forgets everything once
# its last client leaves)
if [ "$case" = scale ]; then
  command -v xrdb >/dev/null || { echo "needs xrdb (./setup.sh)"; exit 1; }
  for _ in $(seq 1 100); do
    echo "Xft.dpi: 192" | xrdb -nocpp -merge 2>/dev/null
    xrdb -query 2>/dev/null | grep -q "Xft.dpi:.*192" && break
    sleep 0.1
  done
  xrdb -query | grep -q "Xft.dpi:.*192" || { echo "could not set Xft.dpi"; exit 1; }
fi
if [ "$case" = switches ] || [ "$case" = wheelstart ] || [ "$case" = stillpointer ]; then
  command -v xcompmgr >/dev/null || { echo "needs xcompmgr (./setup.sh)"; exit 1; }
  xcompmgr > /dev/null 2>&1 & pids+=($!)
fi
if [ "$case" = transparency ] && command -v xcompmgr >/dev/null; then
  xcompmgr > /dev/null 2>&1 & pids+=($!)
fi
# the wheel's size is checked on a machine busy beyond its cores when asked
# (KXQ_TEST_WHEEL_LOAD=1): in the whole suite the load would slow every
# other test running beside it
if [ "$case" = wheelsize ] && [ "${KXQ_TEST_WHEEL_LOAD:-0}" = 1 ]; then
  command -v stress-ng >/dev/null || { echo "needs stress-ng (./setup.sh)"; exit 1; }
  stress-ng --cpu "$(( $(nproc) * 3 ))" --timeout 170s > /dev/null 2>&1 & pids+=($!)
fi
sleep 0.5

mkdir -p "$home/.config" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
export KXQ_SHOT_DIR="${KXQ_SHOT_DIR:-$(dirname "$program")/test-pictures}"
"$program" "$case"
