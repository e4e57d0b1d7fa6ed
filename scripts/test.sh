#!/usr/bin/env bash
# Builds the host and its tests and runs them; then the same tests under ASan + UBSan.
# Usage: scripts/test.sh [--no-deps] [--no-sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
deps=1 sanitize=1
for a in "$@"; do
  case "$a" in
    --no-deps) deps=0 ;;
    --no-sanitize) sanitize=0 ;;
  esac
done
[ "$deps" = 1 ] && bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DQRN_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" -LE gui
# The window tests each start an X server, a window manager, WebDriver and WebKit's processes:
# they run one at a time, after the rest, so a shared machine's load cannot starve them. A window
# test that fails is run once more (ctest prints both runs); a second failure fails the build.
if ctest --test-dir build -N -L gui | grep -q "Total Tests: [1-9]"; then
  ctest --test-dir build --output-on-failure -j1 -L gui --repeat until-pass:2
fi

if [ "$sanitize" = 1 ]; then
  cmake -S . -B build-asan -G Ninja -DQRN_WERROR=ON -DQRN_SANITIZE=ON -DQRN_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs" -LE gui
fi
