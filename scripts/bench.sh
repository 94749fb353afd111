#!/usr/bin/env bash
# Runs every benchmark executable (*_bench) in the given folder, one after another, then the
# start-up benchmark and the overlay CPU benchmark. Further arguments go to each of them (for example
# --benchmark_filter=Log).
#   usage: scripts/bench.sh [folder, default build/bench/bin] [benchmark options...]
set -euo pipefail
dir=${1:-build/bench/bin}
shift || true

shopt -s nullglob
benches=()
for b in "$dir"/*_bench; do
  [[ -f "$b" && -x "$b" ]] && benches+=("$b")
done
if ((${#benches[@]} == 0)); then
  echo "bench: no *_bench executables in $dir" >&2
  exit 1
fi

rc=0
for b in "${benches[@]}"; do
  echo "== $(basename "$b")"
  "$b" "$@" || { echo "bench: $(basename "$b") failed" >&2; rc=1; }
done
# The start-up benchmark: the program of this build against the bare web view, under their own
# X servers, session buses and network namespaces.
echo "== startup_bench"
python3 "$(dirname "$0")/../bench/startup_bench.py" "$dir" "$@" || { echo "bench: startup_bench failed" >&2; rc=1; }
# The overlay CPU benchmark: the live test program of a test build (TSD_BENCH_TEST_BUILD, default
# build/test) with the fakes of its live test, idle and in a match.
echo "== overlay_cpu_bench"
python3 "$(dirname "$0")/../bench/overlay_cpu_bench.py" "${TSD_BENCH_TEST_BUILD:-build/test}" "$@" ||
  { echo "bench: overlay_cpu_bench failed" >&2; rc=1; }
exit "$rc"
