#!/usr/bin/env bash
# ./run.sh without a display says so and ends before it sets anything up or
# builds: a copy of it beside a setup.sh and a cmake that only note they ran.
set -u
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/kxq-run-script-XXXXXX)"
trap 'rm -rf "$work"' EXIT

cp "$source_dir/run.sh" "$work/run.sh"
mkdir -p "$work/bin"
printf '#!/bin/sh\necho setup >> "%s/ran"\n' "$work" > "$work/setup.sh"
printf '#!/bin/sh\necho cmake >> "%s/ran"\n' "$work" > "$work/bin/cmake"
chmod +x "$work/run.sh" "$work/setup.sh" "$work/bin/cmake"

output="$(env -u DISPLAY PATH="$work/bin:$PATH" bash "$work/run.sh" 2>&1)"
code=$?
failures=0

if [ "$code" -ne 1 ]; then echo "FAIL: run.sh without a display ended with $code, not 1"; failures=1; fi
if ! grep -q "needs a display" <<<"$output"; then echo "FAIL: run.sh did not say it needs a display: $output"; failures=1; fi
if [ -e "$work/ran" ]; then echo "FAIL: run.sh ran $(tr '\n' ' ' < "$work/ran")before it looked for a display"; failures=1; fi

[ "$failures" -eq 0 ] && echo "ok: run.sh without a display ends at once, before setting up or building"
exit "$failures"
