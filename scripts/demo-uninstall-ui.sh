#!/usr/bin/env bash
# The interactive uninstall on a development installation, on the test
# environment's virtual display (with a window manager, so that the box has
# its caption): `vurn service uninstall-ui --data-dir D`
# shows the error box captioned "VURN" (screenshot), ends with exit status 1
# and "Interactive uninstall requires production ownership", and leaves the
# installation as it was. Then the launcher entries: every desktop entry the
# launcher tests generate is accepted by desktop-file-validate.
# Prints PASS/FAIL lines; exits 1 on any failure.
#
#   bash scripts/demo-uninstall-ui.sh [SCREENSHOT-DIR]
#
# SCREENSHOT-DIR defaults to build/demo-uninstall-ui. PROGRAMS=DIR (vurn and
# vurn-service with their role files) and MAKE_PACKAGE=TOOL skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shots=${1:-$root/build/demo-uninstall-ui}
if [[ -z ${PROGRAMS:-} || -z ${MAKE_PACKAGE:-} ]]; then
  BUILD_TARGETS="vurn vurn-service vurn_make_package vurn_platform_tests" \
    bash "$root/scripts/build.sh" "$root/build/test" >/dev/null
  PROGRAMS=$root/build/test/apps
  MAKE_PACKAGE=$root/build/test/tests/vurn_make_package
  PLATFORM_TESTS=$root/build/test/tests/vurn_platform_tests
fi
SERVICE=$PROGRAMS/vurn-service
vurn=$PROGRAMS/vurn
ENV_PARTS="x wm"
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$shots"
ui=
finish() {
  if [[ -n $ui ]]; then kill -9 "$ui" 2>/dev/null || true; fi
  cleanup
}
trap finish EXIT

echo "== a development installation"
T="$work/package"
D="$work/dataset"
"$MAKE_PACKAGE" "$T" "$D" "$SERVICE" "$vurn"
record=$(cat "$D/control/windows-deployment.json")
check "the deployment record is a ready development owner" "ready True" \
  "$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["phase"], d["development"])' \
    "$D/control/windows-deployment.json")"

echo "== service uninstall-ui"
"$vurn" --data-dir "$D" service uninstall-ui >"$work/ui.out" 2>"$work/ui.err" &
ui=$!
shown=
for _ in $(seq 200); do
  if xdotool search --name '^VURN$' >/dev/null 2>&1; then shown=yes; break; fi
  kill -0 "$ui" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
import -window root "$shots/uninstall-ui-error.png" 2>/dev/null || true
check "the box captioned VURN is shown" yes "$shown"
check "the screenshot was taken" yes "$([[ -s $shots/uninstall-ui-error.png ]] && echo yes || echo no)"
if command -v tesseract >/dev/null; then
  check "the screenshot holds the text" yes \
    "$(tesseract "$shots/uninstall-ui-error.png" - 2>/dev/null | tr '\n' ' ' | grep -q 'removal could not finish' && echo yes)"
fi
# OK closes the box.
timeout 10 xdotool search --name '^VURN$' windowactivate --sync key Return 2>/dev/null ||
  timeout 10 xdotool key Return 2>/dev/null || true
set +e
for _ in $(seq 100); do kill -0 "$ui" 2>/dev/null || break; sleep 0.1; done
wait "$ui"
code=$?
set -e
ui=
check "uninstall-ui exits 1" 1 "$code"
check "uninstall-ui's error" "VURN: Interactive uninstall requires production ownership" "$(cat "$work/ui.err")"
check "uninstall-ui prints no result" "" "$(cat "$work/ui.out")"
check "the deployment record is unchanged" "$record" "$(cat "$D/control/windows-deployment.json")"
check "the package is kept" yes "$([[ -f $T/vurn-service ]] && echo yes || echo no)"
check "--launcher-pid belongs to uninstall-ui only" "VURN: Launcher PID applies only to Windows interactive uninstall" \
  "$("$vurn" --data-dir "$D" service uninstall --launcher-pid 1 2>&1 >/dev/null || true)"

if [[ -n ${PLATFORM_TESTS:-} ]]; then
  echo "== launcher desktop entries (desktop-file-validate on every generated entry)"
  set +e
  "$PLATFORM_TESTS" --gtest_filter='LauncherLinkTest.*' >"$work/launcher.out" 2>&1
  code=$?
  set -e
  check "the launcher entry tests pass" 0 "$code"
  [[ $code == 0 ]] || cat "$work/launcher.out"
fi

echo "screenshot: $shots/uninstall-ui-error.png"
if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
