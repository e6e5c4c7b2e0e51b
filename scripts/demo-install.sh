#!/usr/bin/env bash
# A development install from start to finish with the real programs, on a
# fresh HOME with the test environment's bus and X parts: scripts/package.sh
# makes the package; the real vurn-service makes a development dataset and
# is stopped; `service prepare`, `service package-check`, the install, the
# bound service answering `service status` from the installed code, the
# registered unit checked by `systemd-analyze --user verify`; then the install
# is killed with kill -9 at four points on fresh datasets and finished by
# `service reconcile-install` or by the same install again, leaving no
# staging folder; a new owner over an old one turns the old unit's login
# start off; a tampered package is refused and nothing is written;
# `service installation-status`. Then signed packages: a test authority made
# here signs packages with `package.sh --sign`; a signed development package
# is verified against its catalog and installed with its signer; packages
# signed by an untrusted key, changed after signing or with a catalog missing
# a member are refused with their texts; a production package of the
# development programs (contract 0) is refused. Last the production
# programs (contract 1) in a signed production package: installed into a
# throwaway home with new production data, started through the bound user
# service, their launcher entries shown and checked by desktop-file-validate,
# `vurn service status` of the installed code answering without --data-dir,
# uninstalled and cleaned up until only the data with its kept backup
# remains. Then the removal a user starts, `vurn-service --uninstall` of the
# installed production package with its boxes answered by xdotool: refused
# with the error box for a changed package file, declined, then confirmed,
# its staged helper removing the installation and the program files down to
# the kept data with its backup; and refused once nothing is installed.
# Prints PASS/FAIL lines; exits 1 on any failure.
#
#   bash scripts/demo-install.sh
#
# PROGRAMS=DIR (vurn, vurn-service and vurn-desktop with their role files)
# skips the build of build/test; the production programs are then taken
# from PRODUCTION=DIR (default DIR/production).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${PROGRAMS:-} ]]; then
  BUILD_TARGETS="vurn vurn-service vurn-desktop vurn-production-programs" bash "$root/scripts/build.sh" "$root/build/test" >/dev/null
  PROGRAMS=$root/build/test/apps
  PRODUCTION=${PRODUCTION:-$root/build/test/apps/production}
fi
export PROGRAMS
PRODUCTION=${PRODUCTION:-$PROGRAMS/production}
ENV_PARTS="bus x wm"
source "$root/scripts/package-demo.sh"
source "$root/scripts/package-signer.sh"
# running_from DIR CODE: "bound" when `service status` of DIR answers and the
# service holding DIR runs CODE/vurn-service.
running_from() {
  local p="" exe
  for _ in $(seq 100); do
    "$vurn" --data-dir "$1" service status >/dev/null 2>&1 && p=$(pgrep -f -- "--data-dir $1 " | head -1)
    [[ -n $p ]] && break
    sleep 0.1
  done
  [[ -n $p ]] || { echo "<no answer>"; return; }
  bound+=("$p")
  exe=$(readlink "/proc/$p/exe")
  [[ $exe == "$2/vurn-service" ]] && echo bound || echo "runs $exe"
}
stop_bound() { "$vurn" --data-dir "$1" service stop >/dev/null 2>&1 || true; }

P="$work/package"
if [[ -f $PROGRAMS/vurn-desktop.runtime.json ]]; then
  bash "$root/scripts/package.sh" "$P" >/dev/null
  check "package.sh makes the package" yes "$([[ -f $P/service-package.json ]] && echo yes || echo no)"
else
  # The desktop program's role file (with its embedded front end) comes with
  # the desktop program; until then the package is the test fixture's, with a
  # desktop stand-in.
  echo "NOTE $PROGRAMS has no vurn-desktop role file; the fixture tool makes the package"
  BUILD_TARGETS=vurn_make_package bash "$root/scripts/build.sh" "$root/build/test" >/dev/null
  "$root/build/test/tests/vurn_make_package" "$P" "$work/fixture-data" "$SERVICE" "$vurn"
fi
check "package.sh refuses an existing folder" 1 "$(bash "$root/scripts/package.sh" "$P" 2>/dev/null; echo $?)"

# Preparation.
dataset "$work/d1"
check "prepare: phase" ready "$(json "$work/prepare.out" 'd["phase"]')"
check "prepare: database identity" "$(sqlite3 -readonly "$D/vurn.sqlite" "SELECT value FROM meta WHERE key='service_database_id'")" \
  "$(json "$work/prepare.out" 'd["database_id"]')"

# Package check.
pc=$("$vurn" service package-check --package "$P" --allow-development-package)
check "package-check" "False False  None False False" \
  "$(json "$pc" 'd["installed"], d["native_runtime_accepted"], d["package"]["catalog_sha256"], d["package"]["signer_sha256"], d["package"]["release_payload_verified"], d["workers_started"]' | tr -d "(),'")"

# The install.
C="$work/code1"
out=$("$vurn" --data-dir "$D" service install --package "$P" --target-app "$C" --allow-development-package --no-workers 2>&1) || true
check "install: binding ready in T" "ready $C False" "$(json "$out" 'd["binding"]["phase"], d["binding"]["package"], d["production_accepted"]' | tr -d "(),'")"
check "install: started, not supervised" "True False" "$(json "$out" 'd["started"]["started"], d["started"]["supervised"]' | tr -d "(),'")"
[[ $(json "$out" 'd["binding"]["phase"]') == ready ]] || echo "  install said: $out" | head -5
check "status from the installed code" bound "$(running_from "$D" "$C")"
check "T holds exactly the package" "$(cd "$P" && find . -type f | sort | xargs sha256sum)" "$(cd "$C" && find . -type f | sort | xargs sha256sum)"
check "T modes" "" "$(find "$C" \( -type f -not -perm 600 -not -perm 700 \) -o \( -type d -not -perm 700 \))"
check "deployment record" ready "$(phase_of "$D/control/windows-deployment.json")"
check "install journal" ready "$(phase_of "$D/control/windows-install-journal.json")"
check "publication intent" ready "$(phase_of "$D/control/windows-publication.json")"
check "backup manifest" 1 "$(ls "$D"/backups/*/manifest.json 2>/dev/null | wc -l | awk '{print ($1 >= 1)}')"
unit=$(find "$XDG_CONFIG_HOME/systemd/user" -maxdepth 1 -name 'VURN-Service-*.service' | head -1)
check "unit name" "VURN-Service-$(json "$D/control/windows-deployment.json" 'd["installation_id"]').service" "$(basename "$unit")"
check "unit verifies" 0 "$(XDG_RUNTIME_DIR=$envdir systemd-analyze --user verify "$unit" >"$work/verify.out" 2>&1; echo $?)"
[[ ! -s $work/verify.out ]] || sed "s/^/  /" "$work/verify.out" | head -5
autostart=$(python3 -c 'import sys,tomllib; v=tomllib.load(open(sys.argv[1],"rb")).get("settings",{}).get("autostart"); print("link" if v is True else "none")' "$D/config.toml")
check "login start follows settings.autostart" "$autostart" \
  "$([[ -L $XDG_CONFIG_HOME/systemd/user/graphical-session.target.wants/$(basename "$unit") ]] && echo link || echo none)"
before=$(cd "$D/control" && sha256sum windows-*.json launch.json)
again=$("$vurn" --data-dir "$D" service install --package "$P" --target-app "$C" --allow-development-package --no-workers 2>&1) || true
check "the same install again only starts (already running)" "ready True" \
  "$(json "$again" 'd["binding"]["phase"], d["started"]["already_running"]' | tr -d "(),'")"
check "the same install again writes no installation file" "$before" "$(cd "$D/control" && sha256sum windows-*.json launch.json)"
status=$("$vurn" --data-dir "$D" service installation-status)
check "installation-status" "True unverified True" "$(json "$status" 'd["bound"], d["native_acceptance"], d["task"]["registered"]' | tr -d "(),'")"
stop_bound "$D"

# kill_when CONDITION ARGS...: kills the installer started last with -9 as
# soon as CONDITION ARGS holds, and waits for it; killed says whether it hit.
kill_when() {
  local cond=$1
  shift
  killed=no
  while kill -0 "$child" 2>/dev/null; do
    if "$cond" "$@"; then kill -9 "$child" 2>/dev/null && killed=yes; break; fi
  done
  wait "$child" 2>/dev/null || true
  child=
}

# kill -9 rounds, each on a fresh dataset.
round() {  # round NAME CONDITION-FUNCTION FINISH(reconcile|install)
  local name=$1 cond=$2 how=$3 n=$4
  dataset "$work/k$n"
  local C="$work/kcode$n"
  "$vurn" --data-dir "$D" service install --package "$P" --target-app "$C" --allow-development-package --no-workers \
    >"$work/k$n.out" 2>&1 &
  child=$!
  kill_when "$cond" "$D" "$C"
  check "$name: killed there" yes "$killed"
  check "$name: T is whole or absent" ok "$([[ ! -e $C ]] || "$vurn" service package-check --package "$C" --allow-development-package >/dev/null 2>&1 && echo ok || echo partial)"
  local out
  if [[ $how == install ]]; then
    out=$("$vurn" --data-dir "$D" service install --package "$P" --target-app "$C" --allow-development-package --no-workers 2>&1) || true
  else
    out=$("$vurn" --data-dir "$D" service reconcile-install 2>&1) || true
  fi
  check "$name: finished ready" "ready" "$(json "$out" 'd["binding"]["phase"]')"
  check "$name: runs bound" bound "$(running_from "$D" "$C")"
  check "$name: one unit for its installation" 1 "$(find "$XDG_CONFIG_HOME/systemd/user" -maxdepth 1 -name "VURN-Service-$(json "$D/control/windows-deployment.json" 'd["installation_id"]').service" | wc -l)"
  check "$name: journal ready" ready "$(phase_of "$D/control/windows-install-journal.json")"
  check "$name: no staging folder left" "" "$(cd "$work" && compgen -G '.vurn-package-install-*' || true)"
  stop_bound "$D"
}
in_copy() { compgen -G "$(dirname "$2")/.vurn-package-install-*" >/dev/null; }
# The conditions are polled without a pause: the window after
# "tasks-prepared" is a few file writes long.
intent_copied() { grep -qs '^  "phase": "copied"' "$1/control/windows-publication.json"; }
journal_staged() { grep -qs '^  "phase": "staged"' "$1/control/windows-install-journal.json"; }
journal_tasks() { grep -qs '^  "phase": "tasks-prepared"' "$1/control/windows-install-journal.json"; }
round "during the copy" in_copy reconcile 1
round "after copied" intent_copied install 2
round "after staged" journal_staged reconcile 3
round "after tasks-prepared" journal_tasks install 4

# A new owner over an old one: the old unit stays until its code is cleaned
# up, but no longer starts at login, also after the new owner's uninstall.
login_start() { [[ -L $XDG_CONFIG_HOME/systemd/user/graphical-session.target.wants/$1 ]] && echo on || echo off; }
owner_unit() { echo "VURN-Service-$(json "$D/control/windows-deployment.json" 'd["installation_id"]').service"; }
dataset "$work/d6"
set_config settings autostart true
out=$("$vurn" --data-dir "$D" service install --package "$P" --target-app "$work/code6a" --allow-development-package --no-workers --no-start 2>&1) || true
old_unit=$(owner_unit)
check "first owner: ready, starts at login" "ready on" "$(json "$out" 'd["binding"]["phase"]') $(login_start "$old_unit")"
out=$("$vurn" --data-dir "$D" service install --package "$P" --target-app "$work/code6b" --allow-development-package --no-workers --no-start 2>&1) || true
new_unit=$(owner_unit)
check "second owner: ready, starts at login" "ready on" "$(json "$out" 'd["binding"]["phase"]') $(login_start "$new_unit")"
check "previous owner disabled, its unit kept for clean-up" "off kept" \
  "$(login_start "$old_unit") $([[ -f $XDG_CONFIG_HOME/systemd/user/$old_unit ]] && echo kept || echo gone)"
check "previous owner: systemctl says disabled" disabled "$(systemctl --user is-enabled "$old_unit" 2>/dev/null || true)"
"$vurn" --data-dir "$D" service uninstall >/dev/null 2>&1 || true
check "after the new owner's uninstall neither starts at login" "off off" "$(login_start "$old_unit") $(login_start "$new_unit")"

# A tampered package writes nothing.
dataset "$work/d5"
cp -a "$P" "$work/tampered"
printf 'X' | dd of="$work/tampered/resources/MODEL_LICENSES.md" bs=1 count=1 conv=notrunc 2>/dev/null
out=$("$vurn" --data-dir "$D" service install --package "$work/tampered" --target-app "$work/code5" --allow-development-package --no-workers 2>&1) || true
check "tampered: refused" "VURN: Package file digest/size mismatch" "$out"
check "tampered: no intent, no T" "absent absent" "$([[ -e $D/control/windows-publication.json ]] && echo present || echo absent) $([[ -e $work/code5 ]] && echo present || echo absent)"
check "installation-status without a record" '{"bound": false, "installed": false}' "$("$vurn" --data-dir "$D" service installation-status | tr -d '\n' | sed 's/  */ /g; s/{ /{/; s/ }/}/')"

# Signed packages, checked against this demo's authority as OpenSSL's trust
# file.
# production_install: the production programs (installation contract 1) in a
# signed production package, installed into a throwaway home as a user
# installs them, used without --data-dir, uninstalled and cleaned up.
production_install() {
  local saved_home=$HOME saved_config=$XDG_CONFIG_HOME PV="$PRODUCTION/vurn"
  local PPK="$work/production-package" out pc
  PROGRAMS=$PRODUCTION bash "$root/scripts/package.sh" "$PPK" --sign "$work/trusted/signer.key" "$work/trusted/signer.pem" >/dev/null
  pc=$("$PV" service package-check --package "$PPK" 2>&1) || true
  check "production package: verified release payload and signer" "True $fp" \
    "$(json "$pc" 'd["package"]["release_payload_verified"], d["package"]["signer_sha256"]' | tr -d "(),'")"
  export HOME="$work/production-home" XDG_CONFIG_HOME="$work/production-home/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p -m 700 "$HOME" "$HOME/.local" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  local PD="$HOME/VURN" PC="$HOME/vurn-code" apps="$XDG_DATA_HOME/applications"
  check "production: no installed default before" "VURN: No installed default; supply --data-dir for development or installation" \
    "$("$PV" service status 2>&1)"
  out=$("$PV" --data-dir "$PD" service install --package "$PPK" --target-app "$PC" 2>&1) || true
  check "production install: ready, production, its signer" "ready False $fp" \
    "$(json "$out" 'd["binding"]["phase"], d["binding"]["development"], d["binding"]["signer_sha256"]' | tr -d "(),'")"
  [[ $(json "$out" 'd["binding"]["phase"]') == ready ]] || echo "  install said: $out" | head -5
  check "production install: started, with workers" "True True" \
    "$(json "$out" 'd["started"]["started"], d["binding"]["workers"]' | tr -d "(),'")"
  check "production: data prepared for this signer" "prepared $fp" \
    "$(json "$PD/control/windows-preparation.json" 'd["phase"], d["signer_sha256"]' | tr -d "(),'")"
  check "production: installed default names the data" "$PD" \
    "$(json "$XDG_DATA_HOME/VURNService/installation/default.json" 'd["data_dir"]')"
  check "production: runs from the installed code" bound "$(running_from "$PD" "$PC")"
  # The installed programs find their data through the installed default.
  local st
  st=$("$PC/vurn" service status 2>&1) || true
  check "installed vurn service status without --data-dir" "True" "$(json "$st" 'len(d) > 0')"
  [[ $(json "$st" 'len(d) > 0') == True ]] || echo "  status said: $st" | head -3
  check "installed status: the stand-ins named, nothing unavailable" "systemd_user_unit linux_native_layer []" \
    "$(json "$st" '" ".join(d["stand_ins"].values()) + " " + str(d["unavailable"])')"
  echo "  state $(json "$st" 'd["state"]'), missing here: $(json "$st" \
    '[k for k, v in d["capabilities"].items() if v["state"] in ("starting", "unavailable")]')"
  local entries
  entries=$(find "$apps" "$HOME/Desktop" -name 'com.telvaro.vurn.release.desktop' 2>/dev/null | sort || true)
  echo "  launcher entries:"; sed 's/^/    /' <<<"$entries"
  check "production: the applications entry (the other slots only where one exists)" \
    "$apps/com.telvaro.vurn.release.desktop" "$entries"
  check "launcher entries pass desktop-file-validate" "" "$(xargs -r desktop-file-validate <<<"$entries" 2>&1)"
  check "launcher entry starts the installed code" "$PC/vurn-service" \
    "$(sed -n 's/^Exec="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$apps/com.telvaro.vurn.release.desktop")"
  sed 's/^/    /' "$apps/com.telvaro.vurn.release.desktop"
  out=$("$PC/vurn" service uninstall 2>&1) || true
  check "production uninstall without --data-dir: data kept" "True True $PD" \
    "$(json "$out" 'd["uninstalled"], d["data_preserved"], d["data_dir"]' | tr -d "(),'")"
  local backup
  backup=$(json "$out" 'd["backup"]')
  check "production uninstall: no installed default, no entries, no unit" "0 0 0" \
    "$(find "$XDG_DATA_HOME/VURNService/installation" -name default.json | wc -l) $( (find "$apps" "$HOME/Desktop" -name '*.desktop' 2>/dev/null || true) | wc -l) $(units)"
  out=$("$PV" --data-dir "$PD" service cleanup-package --package "$PC" 2>&1) || true
  check "production package clean-up: code removed" gone "$([[ -e $PC ]] && echo present || echo gone)"
  check "only the data with its kept backup remains" "yes" \
    "$([[ -f $backup/manifest.json && -f $backup/vurn.sqlite ]] && echo yes || echo no)"
  echo "  left in the home:"; (cd "$HOME" && find . -mindepth 1 -maxdepth 3 | sort | sed 's/^/    /')

  # kill -9 rounds with the production package, each on new data in this
  # home: the install is killed at a point and finished, then the uninstall
  # is killed after its journal says "stopped" and finished.
  production_round "during the copy" in_copy reconcile 1
  production_round "after copied" intent_copied install 2
  production_round "after staged" journal_staged install 3
  production_round "after tasks-prepared" journal_tasks install 4
  user_removal
  export HOME=$saved_home XDG_CONFIG_HOME=$saved_config
  unset XDG_DATA_HOME
}

# answer_box KEYS: waits for a box captioned VURN and answers it with KEYS;
# says "answered" once it is gone, else what went wrong.
answer_box() {
  local win=
  for _ in $(seq 300); do
    win=$(xdotool search --name '^VURN$' 2>/dev/null | head -1)
    [[ -n $win ]] && break
    sleep 0.1
  done
  [[ -n $win ]] || { echo "no box"; return; }
  sleep 0.5
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers "$@" 2>/dev/null || true
  for _ in $(seq 100); do
    xdotool search --name '^VURN$' >/dev/null 2>&1 || { echo answered; return; }
    sleep 0.1
  done
  echo "still shown"
}
# remove_as_user PROGRAM KEYS...: runs PROGRAM --uninstall, answers its box
# with KEYS and waits; says "ANSWERED CODE STDERR" (ANSWERED as answer_box).
remove_as_user() {
  local program=$1 code=0 answer
  shift
  "$program" --uninstall >"$work/removal.out" 2>"$work/removal.err" &
  local pid=$!
  answer=$(answer_box "$@")
  wait "$pid" || code=$?
  echo "$answer $code $(cat "$work/removal.err")"
}
# user_removal: inside production_install. The removal a user starts with
# `vurn-service --uninstall` of the installed production package, its
# boxes answered on the virtual display: a changed package refused with the
# error box, the confirmation declined, then confirmed, the staged helper's
# interactive uninstall down to the kept data with its backup; last the
# refusal once nothing is installed.
user_removal() {
  local RD="$HOME/VURN-removal" RC="$HOME/vurn-removal-code" out helpers="$XDG_DATA_HOME/VURNService/removal-helpers"
  out=$("$PV" --data-dir "$RD" service install --package "$PPK" --target-app "$RC" 2>&1) || true
  check "user removal: installed and started" "ready True" \
    "$(json "$out" 'd["binding"]["phase"], d["started"]["started"]' | tr -d "(),'")"
  check "user removal: runs from the installed code" bound "$(running_from "$RD" "$RC")"
  local record licence="$RC/resources/MODEL_LICENSES.md"
  record=$(cat "$RD/control/windows-deployment.json")

  echo "== vurn-service --uninstall of a changed package: the error box, the data kept"
  cp "$licence" "$work/licence"
  printf 'X' | dd of="$licence" bs=1 count=1 conv=notrunc 2>/dev/null
  check "changed package: the error box, exit 1 with the verification's text" \
    "answered 1 VURN service: Package file digest/size mismatch" "$(remove_as_user "$RC/vurn-service" Return)"
  check "changed package: nothing staged, the installation as it was" "0 $record" \
    "$(find "$helpers" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) $(cat "$RD/control/windows-deployment.json")"
  cat "$work/licence" >"$licence"

  echo "== vurn-service --uninstall, declined"
  check "declined: the question box answered No, exit 0, nothing said" "answered 0 " \
    "$(remove_as_user "$RC/vurn-service" alt+n)"
  check "declined: nothing staged, still installed and running" "0 ready bound" \
    "$(find "$helpers" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) $(json "$RD/control/windows-deployment.json" 'd["phase"]') $(running_from "$RD" "$RC")"

  echo "== vurn-service --uninstall, confirmed"
  check "confirmed: the question box answered Yes, the service program ends at once, exit 0" "answered 0 " \
    "$(remove_as_user "$RC/vurn-service" alt+y)"
  local folder
  folder=$(find "$helpers" -mindepth 1 -maxdepth 1 -type d | head -1)
  echo "  staged helper folder: ${folder#$HOME/}"
  ls -l "$folder" | sed 's/^/    /'
  check "the folder holds the console program, its role file, the modules and the proof" \
    "libvurn-popups.so libvurn-vision.so removal-helper.json vurn vurn.runtime.json" "$(ls "$folder" | tr '\n' ' ' | sed 's/ $//')"
  check "each staged copy is the sealed one, the proof lists them" "True" \
    "$(python3 -c 'import hashlib,json,sys
d=json.load(open(sys.argv[1]+"/removal-helper.json"))
print(all(hashlib.sha256(open(sys.argv[1]+"/"+n,"rb").read()).hexdigest()==e["sha256"] for n,e in d["files"].items()) and d["purpose"]=="uninstall-recovery-helper" and d["owner"]["package"]==sys.argv[2])' "$folder" "$RC")"
  check "the helper's removal ends with the information box" answered "$(answer_box Return)"
  local log="$RD/logs/uninstall-helper.log"
  for _ in $(seq 100); do grep -q '"removed": true' "$log" 2>/dev/null && break; sleep 0.1; done
  for _ in $(seq 100); do pgrep -f -- "$folder/vurn" >/dev/null || break; sleep 0.1; done
  check "the helper's result: data kept, program files removed" "True False True" \
    "$(python3 -c 'import json,sys,re; t=open(sys.argv[1]).read(); d=json.loads(t[t.index("{"):t.rindex("}")+1]); print(d["data_preserved"], d["package_cleanup_pending"], d["removed"])' "$log" 2>/dev/null)"
  grep -qs '"removed": true' "$log" ||
    { grep -v -E '^ +#|^$|[Ll]eak|SUMMARY|^=+$' "$log" 2>/dev/null | head -n 20 | sed 's/^/  helper log: /'; }
  check "user removal: no installed default, no entries, no unit, no code" "0 0 0 gone" \
    "$(find "$XDG_DATA_HOME/VURNService/installation" -name default.json | wc -l) $( (find "$XDG_DATA_HOME/applications" "$HOME/Desktop" -name '*.desktop' 2>/dev/null || true) | wc -l) $(units) $([[ -e $RC ]] && echo present || echo gone)"
  check "user removal: the service has stopped" "<no answer>" "$("$PV" --data-dir "$RD" service status >/dev/null 2>&1 && echo answers || echo '<no answer>')"
  local backup
  backup=$(find "$RD" -name manifest.json -path '*backup*' -printf '%h\n' 2>/dev/null | sort | tail -1)
  check "user removal: the data is kept with its backup" "uninstalled yes" \
    "$(json "$RD/control/windows-deployment.json" 'd["phase"]') $([[ -n $backup && -f $backup/vurn.sqlite ]] && echo yes || echo no)"
  echo "  kept: ${backup#$HOME/}"

  echo "== vurn-service --uninstall with nothing installed: the error box"
  check "nothing installed: the error box, exit 1 with discovery's text" \
    "answered 1 VURN service: No installed default; supply --data-dir for development or installation" \
    "$(remove_as_user "$PRODUCTION/vurn-service" Return)"
}

# production_round NAME CONDITION FINISH(reconcile|install) N: inside
# production_install (PV, PPK and its home set).
uninstall_stopped() { grep -qs '^  "phase": "stopped"' "$1/control/windows-uninstall.json"; }
production_round() {
  local name="production, killed $1" cond=$2 how=$3 n=$4 out
  local D="$HOME/pk$n" C="$HOME/pkcode$n"
  "$PV" --data-dir "$D" service install --package "$PPK" --target-app "$C" --no-start >"$work/pk$n.out" 2>&1 &
  child=$!
  kill_when "$cond" "$D" "$C"
  check "$name: killed there" yes "$killed"
  if [[ $how == install ]]; then
    out=$("$PV" --data-dir "$D" service install --package "$PPK" --target-app "$C" --no-start 2>&1) || true
  else
    out=$("$PV" --data-dir "$D" service reconcile-install --no-start 2>&1) || true
  fi
  check "$name: finished ready" ready "$(json "$out" 'd["binding"]["phase"]')"
  [[ $(json "$out" 'd["binding"]["phase"]') == ready ]] || echo "  it said: $out" | head -3
  check "$name: installed default and entry" "$D 1" \
    "$(json "$XDG_DATA_HOME/VURNService/installation/default.json" 'd["data_dir"]') $(find "$XDG_DATA_HOME/applications" -name '*.desktop' | wc -l)"
  check "$name: no staging folder left" "" "$(cd "$HOME" && compgen -G '.vurn-*' || true)"
  "$PV" --data-dir "$D" service uninstall >"$work/pu$n.out" 2>&1 &
  child=$!
  kill_when uninstall_stopped "$D"
  out=$("$PV" --data-dir "$D" service reconcile-uninstall 2>&1) || true
  check "$name: uninstall killed when stopped ($killed), finished" "True" "$(json "$out" 'd["uninstalled"]')"
  check "$name: no installed default, no entry left" "0 0" \
    "$(find "$XDG_DATA_HOME/VURNService/installation" -name default.json | wc -l) $(find "$XDG_DATA_HOME/applications" -name '*.desktop' | wc -l)"
}

untrusted_text="VURN: Catalog trust/member verification failed; put its signing authority in the system trust store or SSL_CERT_FILE and inspect the signed package"
if [[ -f $PROGRAMS/vurn-desktop.runtime.json ]]; then
  make_signer "$work/trusted"
  make_signer "$work/untrusted"
  export SSL_CERT_FILE=$work/trusted/ca.pem SSL_CERT_DIR=$work/trusted/none
  fp=$(openssl x509 -in "$work/trusted/signer.pem" -outform DER | sha256sum | cut -d' ' -f1)
  SD="$work/signed-dev"
  bash "$root/scripts/package.sh" "$SD" --sign "$work/trusted/signer.key" "$work/trusted/signer.pem" --development >/dev/null
  pc=$("$vurn" service package-check --package "$SD" --allow-development-package 2>&1) || true
  check "signed development package: catalog signer verified" "$fp $(sha256sum <"$SD/service-package.cat" | cut -d' ' -f1)" \
    "$(json "$pc" 'd["package"]["signer_sha256"], d["package"]["catalog_sha256"]' | tr -d "(),'")"
  dataset "$work/d7"
  out=$("$vurn" --data-dir "$D" service install --package "$SD" --target-app "$work/code7" --allow-development-package --no-workers --no-start 2>&1) || true
  check "signed development package: installed with its signer and catalog" "ready $fp True" \
    "$(json "$out" 'd["binding"]["phase"], d["binding"]["signer_sha256"], d["binding"]["catalog_sha256"] != ""' | tr -d "(),'")"
  check "signed development package: the code copy holds the catalog" yes "$([[ -f $work/code7/service-package.cat ]] && echo yes || echo no)"

  bash "$root/scripts/package.sh" "$work/signed-untrusted" --sign "$work/untrusted/signer.key" "$work/untrusted/signer.pem" --development >/dev/null
  check "refused: signed by an untrusted key" "$untrusted_text" \
    "$("$vurn" service package-check --package "$work/signed-untrusted" --allow-development-package 2>&1)"
  cp -a "$SD" "$work/signed-changed"
  printf 'X' | dd of="$work/signed-changed/resources/MODEL_LICENSES.md" bs=1 count=1 conv=notrunc 2>/dev/null
  check "refused: a file changed after signing" "VURN: Package file digest/size mismatch" \
    "$("$vurn" service package-check --package "$work/signed-changed" --allow-development-package 2>&1)"
  cp -a "$SD" "$work/signed-short"
  openssl cms -verify -noverify -binary -inform DER -in "$SD/service-package.cat" -out "$work/catalog.txt" 2>/dev/null
  grep -v ' vurn$' "$work/catalog.txt" >"$work/catalog-short.txt"
  openssl cms -sign -binary -nodetach -outform DER -md sha256 -signer "$work/trusted/signer.pem" \
    -inkey "$work/trusted/signer.key" -in "$work/catalog-short.txt" -out "$work/signed-short/service-package.cat"
  check "refused: a catalog missing the member vurn" "$untrusted_text" \
    "$("$vurn" service package-check --package "$work/signed-short" --allow-development-package 2>&1)"

  SP="$work/signed-production"
  bash "$root/scripts/package.sh" "$SP" --sign "$work/trusted/signer.key" "$work/trusted/signer.pem" >/dev/null
  check "signed production package: contract 1, not development, its signer" "1 False $fp" \
    "$(json "$SP/service-package.json" 'd["installation_contract"], d["development"], d["signer_sha256"]' | tr -d "(),'")"
  check "signed production package of development programs (contract 0): refused" \
    "VURN: Runtime role/build does not match the sealed package" "$("$vurn" service package-check --package "$SP" 2>&1)"
  check "signed production package signed by an untrusted key: refused at its manifest" "$untrusted_text" \
    "$(SSL_CERT_FILE=$work/untrusted/ca.pem "$vurn" service package-check --package "$SP" 2>&1)"
  production_install
  unset SSL_CERT_FILE SSL_CERT_DIR
else
  echo "NOTE no vurn-desktop role file; the signed packages are left out"
fi

((failures == 0)) || exit 1
