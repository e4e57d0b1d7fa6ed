#!/usr/bin/env bash
# get_orders side by side with the Node.js peer (better-sqlite3), on the same database files:
# median time of REPEATS listings per tool, peak memory of a process doing one listing, and a
# check that both produce the same JSON text.
# Usage: run_get_orders.sh [BENCH_BINARY] [REPEATS_PER_PROCESS] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../../build-store/bench/bench_store_get_orders}"
repeats="${2:-3}"
rounds="${3:-3}"
[ -d "$here/node_modules/better-sqlite3" ] || (cd "$here" && npm install --no-audit --no-fund --nodedir=/usr)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { python3 -c 'import json,sys,statistics; print("%.1f" % statistics.median(t for a in sys.argv[1:] for t in json.loads(a)["times_ms"]))' "$@"; }
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

printf '%-8s %-6s %12s %14s %12s\n' orders tool median_ms peak_rss_mb bytes
for n in 10000 100000; do
  dir="$work/db-$n"
  "$bin" --populate "$dir" "$n"
  db="$dir/quorvane.local.sqlite"
  # Same output first (one listing each, peak memory of that process).
  cpp1="$("$bin" --run "$dir" 1 "$work/cpp-$n.json")"
  node1="$(node "$here/get_orders.js" "$db" 1 "$work/node-$n.json")"
  cmp -s "$work/cpp-$n.json" "$work/node-$n.json" || { echo "outputs differ for $n orders" >&2; exit 1; }
  # Timed rounds, the two tools alternating so that both see the same machine load.
  cpp_times=() node_times=()
  for round in $(seq "$rounds"); do
    cpp_times+=("$("$bin" --run "$dir" "$repeats")")
    node_times+=("$(node "$here/get_orders.js" "$db" "$repeats")")
  done
  cm="$(median "${cpp_times[@]}")"; nm="$(median "${node_times[@]}")"
  printf '%-8s %-6s %12s %14.1f %12s\n' "$n" cpp "$cm" "$(python3 -c "print($(field "$cpp1" max_rss_kb)/1024)")" "$(field "$cpp1" bytes)"
  printf '%-8s %-6s %12s %14.1f %12s\n' "$n" node "$nm" "$(python3 -c "print($(field "$node1" max_rss_kb)/1024)")" "$(field "$node1" bytes)"
  echo "$n orders: node/cpp time ratio $(python3 -c "print('%.2f' % ($nm/$cm))")"
done
