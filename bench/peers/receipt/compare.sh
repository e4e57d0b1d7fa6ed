#!/usr/bin/env bash
# Receipt rendering side by side: the host's renderer (bench_printing_receipt) and the Node.js
# peer (bench.mjs) on the same typical receipt, medians of 15 runs each, and their ratio.
# Usage: bench/peers/receipt/compare.sh <build folder> (e.g. build-print)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build folder}"
[ -d "$here/node_modules" ] || (cd "$here" && npm install --no-audit --no-fund >/dev/null)

host_json=$("$build/bench/bench_printing_receipt" --benchmark_repetitions=15 \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
peer_json=$(cd "$here" && node bench.mjs)

python3 - "$host_json" "$peer_json" <<'PY'
import json, sys
host, peer = json.loads(sys.argv[1]), json.loads(sys.argv[2])
med = {b["run_name"]: b["receipts_per_second"] for b in host["benchmarks"] if b.get("aggregate_name") == "median"}
p = peer["receipts_per_second_median"]
print(f"peer  {peer['peer']} on Node {peer['node']}: {p:,.0f} receipts/s (median)")
for name, rate in med.items():
    print(f"host  {name}: {rate:,.0f} receipts/s (median), {rate / p:,.1f}x the peer")
PY
