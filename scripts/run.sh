#!/usr/bin/env bash
# Builds the host and runs it: the station window where a display exists, the headless bridge
# (JSON lines on standard input and output) otherwise. Extra arguments go to the host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DQRN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quorvane-pos
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/quorvane-pos "$@"
else
  echo "No display here: starting the headless bridge (one JSON request per line on stdin)." >&2
  exec ./build/quorvane-pos --headless "$@"
fi
