#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR.
# CMAKE_BUILD_PARALLEL_LEVEL sets the parallel jobs; by default
# scripts/build-jobs.sh chooses them from the cores and the available memory.
# Options not given keep the values DIR was configured with (so a demo that
# builds build/test keeps the VURN_WERROR of the last scripts/test.sh).
# BUILD_TARGETS="a b" builds only those targets.
# The build prints what the compiler and linker say (warnings, errors and
# the failed commands), its progress (steps done of total: a counter kept on
# one line on a terminal, else a line about once a minute) and one closing
# line; BUILD_PROGRESS=1 shows ninja's progress lines as they come instead.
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
# terminal; they become the progress shown here.
progress() {
  local line finished=0 total=0 steps=0 last=$SECONDS counter=0
  local tty=0
  if [[ -t 2 ]]; then tty=1; fi
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
      steps=$((steps + 1)) finished=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      if ((tty)); then
        printf '\rbuild %s: %d/%d steps' "$dir" "$finished" "$total" >&2
        counter=1
      elif ((SECONDS - last >= 60)); then
        printf 'build %s: %d/%d steps\n' "$dir" "$finished" "$total" >&2
        last=$SECONDS
      fi
      continue
    fi
    [[ $line == "ninja: no work to do." ]] && continue
    # A message of the compiler starts on a line of its own.
    if ((counter)); then printf '\r\033[K' >&2; counter=0; fi
    printf '%s\n' "$line"
  done
  if ((counter)); then printf '\r\033[K' >&2; fi
  printf 'build %s: %d steps\n' "$dir" "$steps" >&2
}
set +e
"${build[@]}" 2>&1 | progress
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then echo "build $dir failed (BUILD_PROGRESS=1 shows every step)" >&2; fi
exit "$status"
