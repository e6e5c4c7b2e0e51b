#!/usr/bin/env bash
# Kills large private writes with SIGKILL again and again, then shows that
# the next write in that directory leaves no temporary file behind.
# Usage: bash scripts/kill-private-writes.sh [rounds (200)] [bytes per write (8388608)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-200}
bytes=${2:-8388608}
build="$root/build/kill-writes"

bash "$root/scripts/setup.sh"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=ON "${launcher[@]}" >/dev/null
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(bash "$root/scripts/build-jobs.sh")} \
  cmake --build "$build" --target vurn_private_write_loop >/dev/null
tool="$build/tests/vurn_private_write_loop"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
count_temps() { find "$dir" -maxdepth 1 -name '.vurn-write-*' | wc -l; }

most=0
landed=0
for ((i = 1; i <= rounds; i++)); do
  "$tool" write "$dir" "$bytes" &
  writer=$!
  # Let it get into a write: between 1 and 40 ms.
  sleep "0.0$(printf '%02d' $((RANDOM % 40 + 1)))"
  kill -9 "$writer"
  wait "$writer" 2>/dev/null || true
  left=$(count_temps)
  ((left > 0)) && landed=$((landed + 1))
  ((left > most)) && most=$left
done
echo "rounds: $rounds, kills that left a temporary file: $landed, most at once: $most"

"$tool" open "$dir"
remaining=$(count_temps)
echo "temporary files after the next open: $remaining"
if ((remaining != 0)); then
  echo "FAIL: temporary files remain" >&2
  exit 1
fi
echo "OK"
