#!/usr/bin/env bash
# Refused requests against the authorised client: runs vurn-service with a
# token on a temporary data directory, floods GET /v1/health with wrk over
# 150 connections for DURATION seconds (default 30), half without a token,
# half with a wrong one, and meanwhile sends the token holder's request
# every 0.4 s (below the source's 120 a minute). Each of its answers must be
# 200 within 1 s; prints PASS or FAIL per check, the exit code is the number
# of failures.
#
#   bash scripts/flood-local-api.sh [PORT]     (default "auto": a free one)
#
# SERVICE=path/to/vurn-service skips the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-auto}
duration=${DURATION:-30}
T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
source "$root/scripts/local-api-service.sh"
source "$root/scripts/demo-check.sh"

wrk -t2 -c75 -d"${duration}s" "$url/v1/health" >"$work/flood-none.txt" &
none=$!
wrk -t2 -c75 -d"${duration}s" -H "Authorization: Bearer wrong-$T" "$url/v1/health" >"$work/flood-wrong.txt" &
wrong=$!
sleep 1
answers=0 refused=0 slow=0 slowest=0
end=$((SECONDS + duration - 2))
while ((SECONDS < end)); do
  read -r code seconds < <(curl -s -o /dev/null -m 5 -w '%{http_code} %{time_total}\n' \
    -H "Authorization: Bearer $T" "$url/v1/health" || echo "000 5")
  answers=$((answers + 1))
  [[ $code == 200 ]] || { refused=$((refused + 1)); echo "answer $answers: $code"; }
  if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 1.0 else 1)" "$seconds"; then slow=$((slow + 1)); fi
  slowest=$(python3 -c "import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))" "$slowest" "$seconds")
  sleep 0.4
done
wait "$none" "$wrong"
echo "== the flood without a token"; grep -E 'Requests/sec|requests in' "$work/flood-none.txt"
echo "== the flood with a wrong token"; grep -E 'Requests/sec|requests in' "$work/flood-wrong.txt"
echo "authorised requests: $answers, slowest answer ${slowest} s"
check "every authorised request answered 200" 0 "$refused"
check "every authorised request answered within 1 s" 0 "$slow"
exit "$failures"
