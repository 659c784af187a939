#!/usr/bin/env bash
# ./run.sh checks the display before it sets anything up or builds: unset,
# empty, naming no server, and naming a server that takes the connection but
# never answers (a stopped Xvfb) each end at once with 1 and a sentence; a
# display that answers goes on to the set-up and the build. A copy of run.sh
# beside a setup.sh and a cmake that only note they ran.
set -u
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/kxq-run-script-XXXXXX)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill -CONT "$server" 2>/dev/null; kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp "$source_dir/run.sh" "$work/run.sh"
mkdir -p "$work/bin" "$work/tools"
cp "$source_dir/tools/display-answers.pl" "$work/tools/"
printf '#!/bin/sh\necho setup >> "%s/ran"\n' "$work" > "$work/setup.sh"
printf '#!/bin/sh\necho cmake >> "%s/ran"\n' "$work" > "$work/bin/cmake"
chmod +x "$work/run.sh" "$work/setup.sh" "$work/bin/cmake"
failures=0

# Display numbers no server here answers: one left free, one for the
# server that takes connections and never answers (started, then stopped).
numbers=()
for n in $(seq 150 250); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then numbers+=("$n"); fi
  [ "${#numbers[@]}" -ge 2 ] && break
done
[ "${#numbers[@]}" -ge 2 ] || { echo "FAIL: display numbers from 150 to 250 are taken"; exit 1; }
free=":${numbers[0]}"
stopped=""
if command -v Xvfb >/dev/null 2>&1; then
  Xvfb ":${numbers[1]}" -nolisten tcp >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 1 300); do
    if [ -S "/tmp/.X11-unix/X${numbers[1]}" ]; then stopped=":${numbers[1]}"; break; fi
    sleep 0.1
  done
  [ -n "$stopped" ] && kill -STOP "$server"
fi

# Runs the copy with the display setting given ("unset" for none); sets code, output, took, ran.
try() {
  rm -f "$work/ran"
  local start=$SECONDS
  if [ "$1" = unset ]; then
    output="$(env -u DISPLAY PATH="$work/bin:$PATH" timeout 120 bash "$work/run.sh" 2>&1)"
  else
    output="$(env DISPLAY="$1" PATH="$work/bin:$PATH" timeout 120 bash "$work/run.sh" 2>&1)"
  fi
  code=$?
  took=$((SECONDS - start))
  ran=""; [ -e "$work/ran" ] && ran="$(tr "\n" " " < "$work/ran")"
}

# display setting | what run.sh must say
cases=(
  "unset|needs a display: set DISPLAY"
  "|needs a display: DISPLAY is empty"
  "$free|needs a display that answers: DISPLAY is \"$free\""
)
[ -n "$stopped" ] && cases+=("$stopped|needs a display that answers: DISPLAY is \"$stopped\", which did not answer within 5 seconds")
[ -n "$stopped" ] || { echo "FAIL: no Xvfb could be started for the silent display"; failures=1; }

for row in "${cases[@]}"; do
  display="${row%%|*}"
  said="${row#*|}"
  try "$display"
  if [ "$code" -ne 1 ]; then echo "FAIL: with DISPLAY '$display' run.sh ended with $code, not 1: $output"; failures=1; fi
  if ! grep -qF "$said" <<<"$output"; then echo "FAIL: with DISPLAY '$display' run.sh did not say '$said': $output"; failures=1; fi
  if [ -n "$ran" ]; then echo "FAIL: with DISPLAY '$display' run.sh ran ${ran}before it checked the display"; failures=1; fi
  if [ "$took" -gt 15 ]; then echo "FAIL: with DISPLAY '$display' run.sh took $took s to tell"; failures=1; fi
done

# The same server answering: the set-up and the build go ahead.
if [ -n "$stopped" ]; then
  kill -CONT "$server"
  try "$stopped"
  if [ "$ran" != "setup cmake cmake " ]; then echo "FAIL: with a display that answers run.sh ran '$ran', not the set-up and the build: $output"; failures=1; fi
fi

[ "$failures" -eq 0 ] && echo "ok: run.sh checks that the display answers before setting up or building"
exit "$failures"
