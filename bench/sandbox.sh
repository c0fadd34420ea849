#!/usr/bin/env bash
# Test bed start and stop: time from calling tests/sandbox/run to its command starting (start), and
# from the command's end to run returning (stop), over several runs. Goal: each well under 5 s.
#
# usage: bench/sandbox.sh [BUILD_DIR]   (the build dir is not needed; ./dev bench passes it)
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
RUNS=${KDX_BENCH_RUNS:-10}
GOAL_S=5

now() { date +%s.%N; }
starts=()
stops=()
for _ in $(seq "$RUNS"); do
  t0=$(now)
  t1=$("$root/tests/sandbox/run" -- date +%s.%N)
  t2=$(now)
  starts+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  stops+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", b - a }')")
done

summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    printf "min %.3f s  median %.3f s  max %.3f s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
echo "sandbox start ($RUNS runs): $(summary "${starts[@]}")"
echo "sandbox stop  ($RUNS runs): $(summary "${stops[@]}")"
worst=$(printf '%s\n' "${starts[@]}" "${stops[@]}" | sort -g | tail -1)
if awk -v w="$worst" -v g="$GOAL_S" 'BEGIN { exit !(w >= g) }'; then
  echo "sandbox: slowest start or stop $worst s misses the goal of $GOAL_S s" >&2
  exit 1
fi
