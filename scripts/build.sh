#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR.
# CMAKE_BUILD_PARALLEL_LEVEL sets the parallel jobs; by default
# scripts/build-jobs.sh chooses them from the cores and the available memory.
# Options not given keep the values DIR was configured with (so a demo that
# builds build/test keeps the VURN_WERROR of the last scripts/test.sh).
# BUILD_TARGETS="a b" builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(bash "$root/scripts/build-jobs.sh")}
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
read -ra targets <<<"${BUILD_TARGETS:-}"
cmake --build "$dir" ${targets[@]+--target "${targets[@]}"}
