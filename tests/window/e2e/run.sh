#!/usr/bin/env bash
# Installs the test's one npm package from the committed lock file (no
# browser download: the test drives Debian's chromium) and runs it.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent
fi
# $2: the scenario (bridge.e2e.mjs unless given)
exec node "${2:-bridge.e2e.mjs}" "$1"
