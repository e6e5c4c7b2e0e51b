#!/usr/bin/env bash
# build-jobs.sh: prints how many compile (or test) jobs this machine can run
# at once now: one per core, but no more than one per 1.5 GiB of available
# memory (an AddressSanitizer compile of the Asio sources takes about that),
# and at least one.
set -euo pipefail
cores=$(nproc)
available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)
jobs=$cores
if [[ -n $available_kib ]]; then
  by_memory=$((available_kib / (3 * 512 * 1024)))
  ((by_memory < jobs)) && jobs=$by_memory
fi
((jobs < 1)) && jobs=1
echo "$jobs"
