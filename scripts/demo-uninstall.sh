#!/usr/bin/env bash
# The uninstall from start to finish with the real programs, on a fresh HOME
# with the test environment's sound, bus and X parts: a development dataset
# made by the real vurn-service (with one spoken job), installed as in
# scripts/demo-install.sh and running from its code directory; then
# `service uninstall` stops it, backs the data up, removes the bound unit and
# the launch record and leaves the deployment record "uninstalled"; the
# database keeps its rows, the package's vurn-service is refused on the
# data, and a second uninstall prints the same object; `service
# cleanup-package` removes the package, and again finds it absent. The data
# is installed again into a new code directory, uninstalled again, and its
# clean-up is refused from inside the package, with an extra file and with
# a changed file, and finishes once that is restored. Then the uninstall
# is killed with kill -9 at three points on fresh datasets and finished by
# `service reconcile-uninstall` (once by `service uninstall`). Last, when
# scripts/demo-migrate.sh exists, it runs. Prints PASS/FAIL lines; exits 1 on
# any failure.
#
#   bash scripts/demo-uninstall.sh
#
# PROGRAMS=DIR (vurn, vurn-service and vurn-desktop with their role files)
# skips the build of build/test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/package-demo.sh"
# compact TEXT: the JSON object on one line, members as they come.
compact() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1])))' "$1" 2>/dev/null || echo "<unreadable: $1>"; }
counts() { sqlite3 -readonly "$1/vurn.sqlite" "SELECT (SELECT count(*) FROM jobs), (SELECT count(*) FROM events), (SELECT count(*) FROM sources)"; }
# expected DATA CODE BACKUP PENDING: the uninstall's result object.
expected() {
  printf '{"backup": "%s", "data_dir": "%s", "data_preserved": true, "native_acceptance": "unverified", "package": "%s", "package_cleanup_pending": %s, "uninstalled": true}' \
    "$3" "$1" "$2" "$4"
}

# install DIR CODE: a development install that starts the bound service;
# prints "bound" when it answers from CODE; served() then gives its pid.
install() {
  local out p="" exe
  out=$("$vurn" --data-dir "$1" service install --package "$P" --target-app "$2" --allow-development-package --no-workers 2>&1) || true
  [[ $(json "$out" 'd["binding"]["phase"]') == ready ]] || { echo "install said: $out"; return; }
  p=$(bound_pid "$1")
  [[ -n $p ]] || { echo "<no answer>"; return; }
  echo "$p" >"$work/served.pid"
  exe=$(readlink "/proc/$p/exe")
  [[ $exe == "$2/vurn-service" ]] && echo bound || echo "runs $exe"
}
served() { cat "$work/served.pid"; }
# stopped PID: "stopped" once the process has ended (it may take a moment
# after it released the data directory).
stopped() {
  for _ in $(seq 100); do
    if [[ ! -e /proc/$1 || $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]; then echo stopped; return; fi
    sleep 0.1
  done
  echo running
}
# kill_when PID DIR CONDITION: kills PID with SIGKILL the moment the
# records of DIR meet CONDITION (staged, removing or before-complete);
# prints yes when it did. The files are polled without a pause: the last
# window is one journal write long.
kill_when() {
  python3 - "$@" <<'PY'
import os, re, signal, sys
pid, data, cond = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def phase(name, top):
    try:
        text = open(os.path.join(data, "control", name)).read()
    except OSError:
        return None
    m = re.search(r'^  "phase": "([a-z-]+)"' if top else r'"phase": *"([a-z-]+)"', text, re.M)
    return m.group(1) if m else None
def met():
    journal = phase("windows-uninstall.json", True)
    if cond == "staged":
        return journal == "staged"
    record = phase("windows-deployment.json", False)
    if cond == "removing":
        return journal == "stopped" and record == "removing"
    return journal == "stopped" and record == "uninstalled"
while True:
    try:
        os.kill(pid, 0)
    except OSError:
        print("no"); break
    if met():
        os.kill(pid, signal.SIGKILL); print("yes"); break
PY
}
# refused_start DIR CODE: what the package's vurn-service says on the data.
refused_start() {
  local out code=0
  out=$(timeout 60 "$2/vurn-service" --data-dir "$1" --resources "$2/resources" --background 2>&1) || code=$?
  echo "$code $(tail -1 <<<"$out")"
}
refused_text="1 VURN service: Installed owner is inactive; use explicit installation or removal recovery before execution"

P="$work/package"
if [[ -f $PROGRAMS/vurn-desktop.runtime.json ]]; then
  bash "$root/scripts/package.sh" "$P" >/dev/null
else
  echo "NOTE $PROGRAMS has no vurn-desktop role file; the fixture tool makes the package"
  BUILD_TARGETS=vurn_make_package bash "$root/scripts/build.sh" "$root/build/test" >/dev/null
  "$root/build/test/tests/vurn_make_package" "$P" "$work/fixture-data" "$SERVICE" "$vurn"
fi

# Install, then uninstall.
dataset "$work/d1" "Before the uninstall."
C="$work/code1"
check "install: bound service runs from T" bound "$(install "$D" "$C")"
served_by=$(served)
bound+=("$served_by")
unit=$(find "$XDG_CONFIG_HOME/systemd/user" -maxdepth 1 -name 'VURN-Service-*.service' | head -1)
before=$(counts "$D")
check "the dataset holds the spoken job" yes "$([[ ${before%%|*} -ge 1 ]] && echo yes || echo no)"
out=$("$vurn" --data-dir "$D" service uninstall 2>&1) || true
backup=$(json "$out" 'd["backup"]')
check "uninstall: result" "$(expected "$D" "$C" "$backup" true)" "$(compact "$out")"
check "uninstall: backup is a new before-service folder" yes \
  "$([[ $backup == "$D/backups/before-service-"* && -f $backup/manifest.json ]] && echo yes || echo no)"
check "uninstall: the bound service has stopped" stopped "$(stopped "$served_by")"
check "uninstall: unit file gone" "absent" "$([[ -e $unit ]] && echo present || echo absent)"
check "uninstall: control/launch.json gone" "absent" "$([[ -e $D/control/launch.json ]] && echo present || echo absent)"
check "uninstall: deployment record" uninstalled "$(phase_of "$D/control/windows-deployment.json")"
check "uninstall: journal" complete "$(phase_of "$D/control/windows-uninstall.json")"
check "uninstall: jobs|events|sources kept" "$before" "$(counts "$D")"
check "uninstall: the package's vurn-service is refused on D" "$refused_text" "$(refused_start "$D" "$C")"
again=$("$vurn" --data-dir "$D" service uninstall 2>&1) || true
check "uninstall again: the completed pass prints the same object" "$(compact "$out")" "$(compact "$again")"
check "reconcile-uninstall: the same object" "$(compact "$out")" "$(compact "$("$vurn" --data-dir "$D" service reconcile-uninstall 2>&1)")"

# Clean-up of the uninstalled package.
cleaned=$("$vurn" --data-dir "$D" service cleanup-package --package "$C" 2>&1) || true
proof=$(json "$cleaned" 'd["cleanup_proof"]')
check "cleanup-package: result" "{\"cleanup_proof\": \"$proof\", \"data_preserved\": true, \"package_removed\": true}" "$(compact "$cleaned")"
check "cleanup-package: the proof is control/code-cleanup-<64 hex>.json" yes \
  "$([[ $proof =~ ^$D/control/code-cleanup-[0-9a-f]{64}\.json$ && -f $proof ]] && echo yes || echo no)"
check "cleanup-package: T is gone" absent "$([[ -e $C ]] && echo present || echo absent)"
check "cleanup-package again: already absent" '{"already_absent": true, "data_preserved": true, "package_removed": true}' \
  "$(compact "$("$vurn" --data-dir "$D" service cleanup-package --package "$C" 2>&1)")"
check "uninstall after the clean-up: nothing pending" "$(expected "$D" "$C" "$backup" false)" \
  "$(compact "$("$vurn" --data-dir "$D" service uninstall 2>&1)")"
check "cleanup-package: jobs|events|sources kept" "$before" "$(counts "$D")"

# Install the retained data again into a new code directory; uninstall and
# clean up again, through the refusals of the clean-up.
C2="$work/code2"
check "reinstall into a new code directory" bound "$(install "$D" "$C2")"
bound+=("$(served)")
out2=$("$vurn" --data-dir "$D" service uninstall 2>&1) || true
backup2=$(json "$out2" 'd["backup"]')
check "second uninstall: result" "$(expected "$D" "$C2" "$backup2" true)" "$(compact "$out2")"
check "second uninstall: a backup of its own" yes "$([[ $backup2 != "$backup" && -f $backup2/manifest.json ]] && echo yes || echo no)"
check "second uninstall: no unit left" 0 "$(units)"
check "second uninstall: jobs|events|sources kept" "$before" "$(counts "$D")"
cleanup_out() { "$1" --data-dir "$D" service cleanup-package --package "$C2" 2>&1 || true; }
check "cleanup-package from inside T" "VURN: Run cleanup from a separate verified CLI outside the selected package" "$(cleanup_out "$C2/vurn")"
files_in_t() { (cd "$C2" && find . -type f | sort | xargs sha256sum); }
listed=$(files_in_t)
echo extra >"$C2/resources/extra.txt"
check "cleanup-package with an extra file" "VURN: Unknown files remain in the package; none were swept recursively" "$(cleanup_out "$vurn")"
rm "$C2/resources/extra.txt"
check "cleanup-package with an extra file: nothing removed" "$listed" "$(files_in_t)"
cp -p "$C2/service-package.json" "$work/manifest.keep"
printf ' ' >>"$C2/service-package.json"
changed=$(cleanup_out "$vurn")
check "cleanup-package with a changed listed file: refused" yes "$([[ $changed == VURN:* ]] && echo yes || echo "no: $changed")"
check "cleanup-package with a changed listed file: it stays, those before it are gone" "present absent present" \
  "$([[ -f $C2/service-package.json ]] && echo present || echo absent) $([[ -e $C2/resources/MODEL_LICENSES.md ]] && echo present || echo absent) $([[ -f $C2/vurn ]] && echo present || echo absent)"
cp -p "$work/manifest.keep" "$C2/service-package.json"
check "cleanup-package once it is restored" "true absent" \
  "$(json "$(cleanup_out "$vurn")" 'd["package_removed"]' | tr 'T' 't') $([[ -e $C2 ]] && echo present || echo absent)"

# kill -9 rounds, each on a fresh dataset.
round() {  # round NAME CONDITION FINISH(reconcile-uninstall|uninstall) N
  local name=$1 cond=$2 how=$3 n=$4
  dataset "$work/k$n"
  local C="$work/kcode$n"
  check "$name: installed" bound "$(install "$D" "$C")"
  local served
  served=$(served)
  bound+=("$served")
  "$vurn" --data-dir "$D" service uninstall >"$work/k$n.out" 2>&1 &
  child=$!
  local hit
  hit=$(kill_when "$child" "$D" "$cond")
  wait "$child" 2>/dev/null || true
  child=
  check "$name: killed there" yes "$hit"
  local record
  record=$(phase_of "$D/control/windows-deployment.json")
  if [[ $record != ready ]]; then
    check "$name: the removed installation does not serve D meanwhile" "$refused_text" "$(refused_start "$D" "$C")"
  fi
  local out
  out=$("$vurn" --data-dir "$D" service "$how" 2>&1) || true
  local backup
  backup=$(json "$D/control/windows-uninstall.json" 'd["backup"]')
  check "$name: $how finishes with the result" "$(expected "$D" "$C" "$backup" true)" "$(compact "$out")"
  check "$name: the recorded backup is whole" yes "$([[ -f $backup/manifest.json ]] && echo yes || echo no)"
  check "$name: the bound service has stopped" stopped "$(stopped "$served")"
  check "$name: record and journal" "uninstalled complete" \
    "$(phase_of "$D/control/windows-deployment.json") $(phase_of "$D/control/windows-uninstall.json")"
  check "$name: a further run prints the same object" "$(compact "$out")" \
    "$(compact "$("$vurn" --data-dir "$D" service reconcile-uninstall 2>&1)")"
  check "$name: no unit left" 0 "$(units)"
}
round "after staged" staged reconcile-uninstall 1
round "after removing" removing uninstall 2
round "just before complete" before-complete reconcile-uninstall 3

if [[ -f $root/scripts/demo-migrate.sh ]]; then
  bash "$root/scripts/demo-migrate.sh" || failures=$((failures + 1))
fi

((failures == 0)) || exit 1
