#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds every fuzz target of tests/fuzz with clang's
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into build/fuzz,
# and runs each for SECONDS (default 60), FUZZ_JOBS targets at a time (default
# 4, one core each), starting from its seed corpus. Prints the executions and
# findings of each target; inputs that fail are kept in build/fuzz/findings/.
# Exits non-zero when a target has a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${FUZZ_JOBS:-4}
out="$root/build/fuzz"

bash "$root/scripts/setup.sh" clang-19 libclang-rt-19-dev

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$out" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVURN_TESTS=OFF -DVURN_SANITIZE=fuzzer >/dev/null
mapfile -t targets < <(cd "$root/tests/fuzz" && ls ./*.cc | sed -e 's|^\./||' -e 's|\.cc$||' | grep -v '^corpus_driver$')
cmake --build "$out" -j "$jobs" --target "${targets[@]/#/vurn_fuzz_}"

run_one() {
  local name=$1
  local work="$out/work/$name" log="$out/logs/$name.log"
  mkdir -p "$work/corpus" "$out/findings/$name" "$out/logs"
  cp -n "$root/tests/fuzz/corpus/$name/"* "$work/corpus/" 2>/dev/null || true
  local status=0
  (cd "$work" && "$out/tests/fuzz/vurn_fuzz_$name" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/findings/$name/" \
    corpus >"$log" 2>&1) || status=$?
  local execs findings
  execs=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  findings=$(find "$out/findings/$name" -type f | wc -l)
  printf '%-20s executions %12s  findings %s  exit %s\n' "$name" "${execs:-0}" "$findings" "$status"
}
export -f run_one
export out root seconds
rm -rf "$out/findings"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' | sort | tee "$out/summary.txt"
! grep -qv 'findings 0  exit 0$' "$out/summary.txt"
