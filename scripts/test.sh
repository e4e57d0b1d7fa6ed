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
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

if [ "$sanitize" = 1 ]; then
  cmake -S . -B build-asan -G Ninja -DQRN_WERROR=ON -DQRN_SANITIZE=ON -DQRN_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs" -LE gui
fi
