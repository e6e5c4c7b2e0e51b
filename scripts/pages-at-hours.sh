#!/usr/bin/env bash
# Runs the window's page suite (DesktopPagesTest, the real service and
# window on its own Xvfb) with the fixture's zone chosen so that its local
# hour is each of HOURS (default 03 12 22), the three runs side by side;
# prints PASS or FAIL per hour and the log of each failed run. The minutes
# are the computer's own (the zones are whole hours from UTC).
#
#   bash scripts/pages-at-hours.sh [HOUR...]
#
# The test build's programs are built first (build/test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
hours=("$@")
((${#hours[@]})) || hours=(03 12 22)
BUILD_TARGETS="vurn_desktop_tests vurn-service vurn vurn-desktop vurn_desktop_page_driver" \
  bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address

# The Etc/GMT zone whose local hour is now HOUR (Etc/GMT-8 is UTC+8).
zone_for() {
  local offset=$(((10#$1 - 10#$(date -u +%H) + 48) % 24))
  ((offset > 14)) && offset=$((offset - 24))
  if ((offset == 0)); then echo Etc/GMT
  elif ((offset > 0)); then echo "Etc/GMT-$offset"
  else echo "Etc/GMT+$((-offset))"
  fi
}

logs=$(mktemp -d)
pids=()
for i in "${!hours[@]}"; do
  hour=${hours[$i]}
  zone=$(zone_for "$hour")
  echo "hour $hour: TZ=$zone, local $(TZ=$zone date +%H:%M)"
  VURN_PAGES_TZ=$zone ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
    "$root/build/test/tests/vurn_desktop_tests" --gtest_filter='DesktopPagesTest.*' >"$logs/$i-$hour.log" 2>&1 &
  pids+=($!)
done
failures=0
for i in "${!hours[@]}"; do
  hour=${hours[$i]}
  if wait "${pids[$i]}"; then
    echo "PASS page suite at local hour $hour ($(grep -c '^\[       OK \]' "$logs/$i-$hour.log") cases)"
  else
    echo "FAIL page suite at local hour $hour"
    grep -E -A6 '^[^ ]*desktop_pages_test.cc:[0-9]+: Failure' "$logs/$i-$hour.log" | head -80
    grep -E '^\[  FAILED  \]' "$logs/$i-$hour.log"
    failures=$((failures + 1))
  fi
done
if ((failures)); then echo "logs: $logs"; else rm -rf "$logs"; fi
exit $((failures > 0))
