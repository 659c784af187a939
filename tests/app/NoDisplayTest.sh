#!/usr/bin/env bash
# The application started where no display can be reached says so and ends
# with 1, before it writes anything (nothing in XDG_RUNTIME_DIR): a display no
# server answers, a server that takes the connection and never answers (a
# stopped Xvfb), and an empty DISPLAY (which the framework takes for ":0.0").
# Usage: NoDisplayTest.sh <application>
set -u
app="$1"
home="$(mktemp -d /tmp/kxq-no-display-XXXXXX)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill -CONT "$server" 2>/dev/null; kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$home"
}
trap cleanup EXIT

# Display numbers no server here answers: one left free, one for the server
# that is started and then stopped.
numbers=()
for n in $(seq 150 250); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then numbers+=("$n"); fi
  [ "${#numbers[@]}" -ge 2 ] && break
done
[ "${#numbers[@]}" -ge 2 ] || { echo "FAIL: display numbers from 150 to 250 are taken"; exit 1; }
free=":${numbers[0]}"
stopped=""
Xvfb ":${numbers[1]}" -nolisten tcp >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 300); do
  if [ -S "/tmp/.X11-unix/X${numbers[1]}" ]; then stopped=":${numbers[1]}"; break; fi
  sleep 0.1
done
failures=0
[ -n "$stopped" ] && kill -STOP "$server" || { echo "FAIL: no Xvfb could be started"; failures=1; }

# display | what the application must say
cases=("$free|no display could be reached (DISPLAY is \"$free\")")
[ -n "$stopped" ] && cases+=("$stopped|no display could be reached (DISPLAY is \"$stopped\", which did not answer within 5 seconds)")
# An empty DISPLAY means ":0.0", which other programs here may serve at any
# moment: that row runs where no server can be reached at all (a network
# namespace of its own hides the abstract sockets, a mount namespace an empty
# /tmp/.X11-unix), when this system lets us make them.
isolated=(unshare --map-root-user --mount --net -- sh -c 'mount -t tmpfs tmpfs /tmp/.X11-unix && exec "$@"' sh)
mkdir -p -m 1777 /tmp/.X11-unix 2>/dev/null
if "${isolated[@]}" true 2>/dev/null; then
  cases+=("|no display could be reached (DISPLAY is empty")
else
  echo "note: no namespaces of our own here; the empty DISPLAY is not tried"
fi

for row in "${cases[@]}"; do
  display="${row%%|*}"
  said="${row#*|}"
  runtime="$home/run"
  rm -rf "$runtime" && mkdir -m 700 "$runtime"
  start=$SECONDS
  wrap=()
  [ -z "$display" ] && wrap=("${isolated[@]}")
  output="$(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime" DISPLAY="$display" \
            timeout 60 "${wrap[@]}" "$app" 2>&1 >/dev/null)"
  code=$?
  took=$((SECONDS - start))
  if [ "$code" -ne 1 ]; then echo "FAIL: with DISPLAY '$display' the application ended with $code, not 1: $output"; failures=1; fi
  if ! grep -qF "KXQ Studio could not open its window: $said" <<<"$output"; then
    echo "FAIL: with DISPLAY '$display' the application did not say '$said': $output"; failures=1
  fi
  if [ "$took" -gt 20 ]; then echo "FAIL: with DISPLAY '$display' the application took $took s to tell"; failures=1; fi
  written="$(cd "$runtime" && find . -mindepth 1 | tr '\n' ' ')"
  if [ -n "$written" ]; then echo "FAIL: with DISPLAY '$display' the application wrote $written"; failures=1; fi
  if [ -e "$home/.config/KXQ Studio" ] || [ -e "$home/.local" ]; then
    echo "FAIL: with DISPLAY '$display' the application wrote to the home: $(cd "$home" && find . -mindepth 1 -not -path './run*' | tr '\n' ' ')"; failures=1
  fi
done

[ "$failures" -eq 0 ] && echo "ok: without a display that answers the application says so, writes nothing and ends with 1"
exit "$failures"
