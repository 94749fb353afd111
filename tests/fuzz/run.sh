#!/usr/bin/env bash
# Runs one fuzz target for SECONDS on WORK (a corpus that grows; created from SEEDS when missing)
# and on the inputs once found to fail (REGRESSIONS, when present). A failing input is kept as
# crashes/<target>-crash-<hash> beside WORK's parent folder; add it to REGRESSIONS with its fix.
# Usage: run.sh TARGET SECONDS SEEDS WORK [REGRESSIONS]
set -euo pipefail
target=$1 seconds=$2 seeds=$3 work=$4 regressions=${5:-}
crashes=$(dirname "$work")/../crashes
mkdir -p "$work" "$crashes"
dirs=("$work" "$seeds")
[ -n "$regressions" ] && [ -d "$regressions" ] && dirs+=("$regressions")
# Leaks are reported by the fuzzer itself; no recovery after the first report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$crashes/$(basename "$target")-" "${dirs[@]}"
