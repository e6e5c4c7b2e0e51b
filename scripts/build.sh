#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR.
# CMAKE_BUILD_PARALLEL_LEVEL sets the parallel jobs; by default
# scripts/build-jobs.sh chooses them from the cores and the available memory.
# Options not given keep the values DIR was configured with (so a demo that
# builds build/test keeps the VURN_WERROR of the last scripts/test.sh).
# BUILD_TARGETS="a b" builds only those targets.
# The build prints what the compiler and linker say (warnings, errors and
# the failed commands) and one closing line; BUILD_PROGRESS=1 shows ninja's
# progress lines as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(bash "$root/scripts/build-jobs.sh")}
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
read -ra targets <<<"${BUILD_TARGETS:-}"
build=(cmake --build "$dir" ${targets[@]+--target "${targets[@]}"})
if [[ ${BUILD_PROGRESS:-0} == 1 ]]; then exec "${build[@]}"; fi
# Ninja writes one "[done/total] ..." line per step when it is not on a
# terminal; they are counted here instead of shown.
set +e
"${build[@]}" 2>&1 | awk -v dir="$dir" '
  /^\[[0-9]+\/[0-9]+\] / { steps++; next }
  /^ninja: no work to do\.$/ { next }
  { print; fflush() }
  END { printf "build %s: %d steps\n", dir, steps > "/dev/stderr" }'
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then echo "build $dir failed (BUILD_PROGRESS=1 shows every step)" >&2; fi
exit "$status"
