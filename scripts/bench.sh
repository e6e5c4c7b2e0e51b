#!/usr/bin/env bash
# Sets up, builds the benchmarks in release mode and runs them.
#
#   bash scripts/bench.sh [ARGS...]             every benchmark (ARGS go to each program)
#   BENCH=NAME bash scripts/bench.sh [ARGS...]  only NAME, built alone: a program
#                                               bench/NAME.cc, or "idle" or "speech"
# e.g. BENCH=imap_fetch bash scripts/bench.sh 5
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
only=${BENCH:-}
targets=
case "$only" in
  "") ;;
  idle | speech) targets=vurn-service ;;
  *)
    if [[ ! -f "$root/bench/$only.cc" ]]; then
      echo "bench: no benchmark $only (bench/$only.cc, idle, speech)" >&2
      exit 2
    fi
    targets=vurn_bench_$only
    ;;
esac
bash "$root/scripts/setup.sh"
BUILD_TARGETS=$targets bash "$root/scripts/build.sh" "$root/build/bench" \
  -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON
if [[ -z $only ]]; then
  for b in "$root"/build/bench/bench/vurn_bench_*; do
    [[ -x "$b" ]] && "$b" "$@"
  done
fi
export SERVICE="$root/build/bench/apps/vurn-service"
case "$only" in
  "")
    bash "$root/scripts/bench-idle.sh"
    bash "$root/scripts/bench-speech.sh"
    ;;
  idle) bash "$root/scripts/bench-idle.sh" "$@" ;;
  speech) bash "$root/scripts/bench-speech.sh" "$@" ;;
  *) "$root/build/bench/bench/vurn_bench_$only" "$@" ;;
esac
