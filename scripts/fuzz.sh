#!/usr/bin/env bash
# Fuzzes each target for a fixed time with AFL++ (g++'s edge coverage fed to AFL++'s runtime,
# persistent mode with inputs in shared memory) under ASan + UBSan, starting from its seed corpus, and prints executions per second, total
# executions and crashes per target. A crash is copied to build-fuzz/found/<target>/ and fails
# the run; once fixed, its input goes to fuzz/regressions/<target>/, which the tests replay.
# Usage: scripts/fuzz.sh [seconds per target (20)] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
shift || true
targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
command -v afl-fuzz >/dev/null || { echo "afl-fuzz not found (Debian package afl++)" >&2; exit 1; }

cmake -S . -B build-fuzz -G Ninja -DQRN_SANITIZE=ON -DQRN_AFL=ON -DQRN_GUI=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1
status=0
printf '%-22s %12s %12s %8s %8s %8s\n' target execs_per_sec execs_done corpus edges crashes
for t in "${targets[@]}"; do
  out=build-fuzz/afl/$t
  rm -rf "$out"
  mkdir -p "$out"
  afl-fuzz -i "fuzz/corpus/$t" -o "$out" -x fuzz/json.dict -m none -t 2000 -V "$secs" \
    -- "build-fuzz/fuzz/fuzz_$t" >"$out/afl.log" 2>&1 || { tail -20 "$out/afl.log"; status=1; }
  stats=$out/default/fuzzer_stats
  field() { sed -n "s/^$1 *: *//p" "$stats" 2>/dev/null; }
  crashes=$(find "$out/default/crashes" -name 'id:*' 2>/dev/null | wc -l)
  printf '%-22s %12s %12s %8s %8s %8s\n' "$t" "$(field execs_per_sec)" "$(field execs_done)" \
    "$(field corpus_count)" "$(field edges_found)" "$crashes"
  if [ "$crashes" != 0 ]; then
    mkdir -p "build-fuzz/found/$t"
    cp "$out"/default/crashes/id:* "build-fuzz/found/$t/"
    status=1
  fi
done
exit $status
