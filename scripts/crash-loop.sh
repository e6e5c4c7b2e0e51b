#!/usr/bin/env bash
# crash-loop.sh [KILLS] [WRITER]: kills a process that writes through the
# database with kill -9, KILLS times (default 300), at a random moment of a
# burst of fenced writes from 8 writers; after each kill it checks that the
# start-up check passes, that every acknowledged write is in the database and
# that the replay fence names no revision the database lacks. WRITER is the
# crash_writer binary (built into build/test when not given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kills=${1:-300}
writer=${2:-}
if [[ -z $writer ]]; then
  bash "$root/scripts/build.sh" "$root/build/test" \
    -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  writer=$root/build/test/tests/vurn_crash_writer
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data
acks=$work/acks
: >"$acks"
"$writer" prepare "$data"

for ((i = 1; i <= kills; i++)); do
  before=$(stat -c %s "$acks")
  "$writer" write "$data" "$i" >>"$acks" 2>"$work/stderr" &
  pid=$!
  # Until the burst has begun (or the writer ended), then a random moment of it.
  for ((w = 0; w < 500; w++)); do
    [[ $(stat -c %s "$acks") -gt $before ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  sleep "0.$(printf '%03d' $((RANDOM % 200)))"
  kill -9 "$pid" 2>/dev/null || true
  if wait "$pid" 2>/dev/null; then status=0; else status=$?; fi
  if [[ $status -ne 137 ]]; then
    echo "kill $i: the writer ended by itself (status $status)" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  if ! result=$("$writer" check "$data" "$acks"); then
    echo "kill $i: check failed" >&2
    exit 1
  fi
  [[ $((i % 50)) -eq 0 || $i -eq $kills ]] && echo "kill $i: $result"
done
echo "crash loop: $kills kills, every check passed"
