#!/usr/bin/env bash
# Builds the host and its tests and runs them; then the same tests under ASan + UBSan, the
# concurrency-heavy suites under ThreadSanitizer, and each fuzz target for a short fixed time.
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

if [ "$sanitize" = 1 ]; then
  # Threads meet in the blocking pool, the store's pool and writers, the broadcast channel and
  # server, and the printer cache.
  cmake -S . -B build-tsan -G Ninja -DQRN_WERROR=ON -DQRN_TSAN=ON -DQRN_GUI=OFF
  cmake --build build-tsan -j"$jobs" --target test_common test_store test_websocket_server test_printing
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  build-tsan/test_common --gtest_filter='BlockingPool.*'
  build-tsan/test_store --gtest_filter='Pool.*:Orders.*:OrderNumbers.*:PrintJobs.*'
  build-tsan/test_websocket_server \
    --gtest_filter='BroadcastChannel.*:OrderBroadcast.*:WebSocketServer.*:StationAbuse.*:ClosedNetwork.*:StationBounds.*:Hub*:SealedLink.*:StationTrust.*:LinkSeal.*'
  build-tsan/test_printing --gtest_filter='PrintReceipt.*:PrinterCache*'
  unset TSAN_OPTIONS
  # Each fuzz target for 20 s on its corpus; a crash fails the run.
  bash scripts/fuzz.sh 20
fi
