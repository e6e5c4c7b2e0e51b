#!/usr/bin/env bash
# Sets up, builds the benchmarks in release mode and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON
for b in "$root"/build/bench/bench/vurn_bench_*; do
  [[ -x "$b" ]] && "$b" "$@"
done
SERVICE="$root/build/bench/apps/vurn-service" bash "$root/scripts/bench-idle.sh"
SERVICE="$root/build/bench/apps/vurn-service" bash "$root/scripts/bench-speech.sh"
