#!/usr/bin/env bash
# Sets up, builds and starts KXQ Studio on the user's display.
set -euo pipefail
cd "$(dirname "$0")"

# Told before the set-up and the build (which take many minutes), not after:
# DISPLAY must name an X server that answers, as the application checks at
# its start (perl is part of every Debian system).
if [ -z "${DISPLAY+set}" ]; then
  echo "KXQ Studio needs a display: set DISPLAY (or run it under xvfb-run -a)." >&2
  exit 1
fi
if [ -z "$DISPLAY" ]; then
  echo "KXQ Studio needs a display: DISPLAY is empty; set it (or run it under xvfb-run -a)." >&2
  exit 1
fi
if ! reason="$(perl tools/display-answers.pl)"; then
  echo "KXQ Studio needs a display that answers: $reason. Start the X server or set DISPLAY (or run it under xvfb-run -a)." >&2
  exit 1
fi

./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

# A second start shows the running window and ends.
exec "build/KXQ Studio/Contents/bin/KXQ Studio"
