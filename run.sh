#!/usr/bin/env bash
# Sets up and builds KXQ Studio.
set -euo pipefail
cd "$(dirname "$0")"

./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
