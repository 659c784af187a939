#!/usr/bin/env bash
# The application started where no display can be reached (one no server
# answers) says so and ends with 1: it neither crashes nor waits. (With no
# DISPLAY at all the framework tries :0, which a machine may serve.)
# Usage: NoDisplayTest.sh <application>
set -u
app="$1"
home="$(mktemp -d /tmp/kxq-no-display-XXXXXX)"
trap 'rm -rf "$home"' EXIT

# A display number no server here answers.
free=""
for n in $(seq 150 250); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then free=":$n"; break; fi
done

failures=0
[ -n "$free" ] || { echo "FAIL: every display number from 150 to 250 is taken"; exit 1; }
output="$(HOME="$home" XDG_CONFIG_HOME="$home/.config" DISPLAY="$free" timeout 60 "$app" 2>&1 >/dev/null)"
code=$?
if [ "$code" -ne 1 ]; then echo "FAIL: with DISPLAY=$free the application ended with $code, not 1: $output"; failures=1; fi
if ! grep -q "could not open its window: no display could be reached (DISPLAY is \"$free\")" <<<"$output"; then
  echo "FAIL: with DISPLAY=$free the application did not say no display could be reached: $output"; failures=1
fi

[ "$failures" -eq 0 ] && echo "ok: without a display the application says so and ends with 1"
exit "$failures"
