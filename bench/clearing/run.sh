#!/usr/bin/env bash
# Clearing a deep tree out of a file's way: this tree's clearing_bench against another build's
# (BASE_BENCH, e.g. main's) and `rm -rf` of the same tree, interleaved, the order of the builds
# alternating from round to round.
# Prints the medians of wall time and extra peak memory per depth for bench/README.md; exits non-zero
# as soon as a run did not remove its tree.
#
#   BASE_BENCH=/path/to/clearing_bench bench/clearing/run.sh [WORK_DIR]
#        RUNS=3 DEPTHS="1000 2000 5000 10000 20000" BASE_DEPTHS="1000 2000 5000"
#
# The base runs only the depths in BASE_DEPTHS (the tree before grows with the square of the depth).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/ql-clearing-bench}
build=${BUILD_DIR:-$root/build/bench}
base=${BASE_BENCH:-}
runs=${RUNS:-3}
depths=${DEPTHS:-1000 2000 5000 10000 20000}
base_depths=" ${BASE_DEPTHS-1000 2000 5000} "

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_BENCH=ON -DQL_BUILD_TESTS=OFF \
  -DQL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target clearing_bench -j "${JOBS:-4}" >/dev/null
this=$build/bench/clearing/clearing_bench
mkdir -p "$work"
results=$work/results
: >"$results"

one() { # LABEL BINARY DEPTH
  rm -rf "$work/run"
  "$2" "$work/run" "$3" | sed "s/^/$1 /" >>"$results" || { echo "FAILED: $1 at depth $3" >&2; exit 1; }
  rm -rf "$work/run"
}

rm_one() { # DEPTH: wall time of rm -rf (no memory figure)
  rm -rf "$work/run"
  "$this" "$work/run" "$1" make
  local start end
  start=$(date +%s%N)
  rm -rf "$work/run/game/Movies"
  end=$(date +%s%N)
  echo "rm-rf $1 $(( (end - start) / 100000 ))e-1 0" >>"$results"
  rm -rf "$work/run"
}

for round in $(seq 1 "$runs"); do
  for depth in $depths; do
    builds=(this)
    if [[ -n $base && $base_depths == *" $depth "* ]]; then
      if (( round % 2 )); then builds=(this base); else builds=(base this); fi
    fi
    rm_one "$depth"
    for b in "${builds[@]}"; do
      if [[ $b == this ]]; then one this "$this" "$depth"; else one base "$base" "$depth"; fi
    done
  done
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    build, depth, ms, kib = line.split()[:4]
    rows.setdefault((int(depth), build), []).append((float(ms), int(kib)))
print("depth build median_ms median_extra_KiB runs")
for (depth, build), runs in sorted(rows.items()):
    print(depth, build, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), len(runs))
PY
