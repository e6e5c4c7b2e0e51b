#!/usr/bin/env bash
# Sets up, builds the benchmarks in release mode and runs them.
#
#   bash scripts/bench.sh [ARGS...]             every benchmark (ARGS go to each program)
#   BENCH=NAME bash scripts/bench.sh [ARGS...]  only NAME, built alone: a program
#                                               bench/NAME.cc, or a script
#                                               scripts/bench-NAME.sh (idle, speech,
#                                               soak, start, ...)
# e.g. BENCH=imap_fetch bash scripts/bench.sh 5
# Short and cheap: ROUNDS=2 (each program's rounds), SOAK_MINUTES=3
# DRAIN_MINUTES=2 (the soak; 30 and 10 by default), DURATION=20 SETTLE=10
# COMMIT_MINUTES=1 (idle).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
only=${BENCH:-}
targets=
case "$only" in
  "") ;;
  *)
    if [[ -f "$root/scripts/bench-$only.sh" ]]; then
      targets="vurn-service vurn vurn_seed_jobs"
    elif [[ ! -f "$root/bench/$only.cc" ]]; then
      echo "bench: no benchmark $only (bench/$only.cc, scripts/bench-$only.sh)" >&2
      exit 2
    else
      targets=vurn_bench_$only
    fi
    ;;
esac
bash "$root/scripts/setup.sh"
BUILD_TARGETS=$targets bash "$root/scripts/build.sh" "$root/build/bench" \
  -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON
rounds=${ROUNDS:-}
if [[ -z $only ]]; then
  for b in "$root"/build/bench/bench/vurn_bench_*; do
    [[ -x "$b" ]] && "$b" ${rounds:+"$rounds"} "$@"
  done
fi
export SERVICE="$root/build/bench/apps/vurn-service"
case "$only" in
  "")
    # The service's own benchmarks, each on the test environment.
    for s in idle start speech soak; do bash "$root/scripts/bench-$s.sh" ${rounds:+"$rounds"}; done
    ;;
  *)
    if [[ -f "$root/scripts/bench-$only.sh" ]]; then
      bash "$root/scripts/bench-$only.sh" ${rounds:+"$rounds"} "$@"
    else
      "$root/build/bench/bench/vurn_bench_$only" ${rounds:+"$rounds"} "$@"
    fi
    ;;
esac
