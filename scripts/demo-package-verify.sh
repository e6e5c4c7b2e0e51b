#!/usr/bin/env bash
# Makes a sealed development package from the build's programs and a data
# directory bound to it, starts the package's own vurn-service on it with
# the binding's arguments and waits for SERVICE_CONTROL_READY, stops it;
# then breaks the package one way at a time and shows each start refused
# with exit status 1, its sentence, and no instance.lock taken. Each check
# prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-package-verify.sh
#
# SERVICE, CLI and MAKE_PACKAGE (paths to vurn-service, vurn and
# vurn_make_package of one build) skip the build of build/test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${SERVICE:-} || -z ${CLI:-} || -z ${MAKE_PACKAGE:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn_make_package" bash "$root/scripts/build.sh" "$root/build/test"
  SERVICE="$root/build/test/apps/vurn-service" CLI="$root/build/test/apps/vurn"
  MAKE_PACKAGE="$root/build/test/tests/vurn_make_package"
fi
source "$root/scripts/demo-check.sh"

source "$root/scripts/service-work.sh"
mkdir -p "$work/home"
pkg="$work/package" data="$work/data"
export HOME="$work/home" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run" ASAN_OPTIONS=detect_leaks=0
"$MAKE_PACKAGE" "$pkg" "$data" "$SERVICE" "$CLI"

start_args=(--data-dir "$data" --resources "$pkg/resources" --gui-app "$pkg/vurn-desktop" --no-workers --background)
log="$data/logs/vurn-service.log"
ready_lines() { if [[ -f $log ]]; then grep -c SERVICE_CONTROL_READY "$log" || true; else echo 0; fi; }

# start_ready NAME: the package's service starts (one more ready line in the
# log) and stops on SIGTERM with status 0.
start_ready() {
  local before status=0
  before=$(ready_lines)
  rm -f "$data/instance.lock"
  "$pkg/vurn-service" "${start_args[@]}" 2>"$work/err" &
  pid=$!
  for _ in $(seq 300); do
    (($(ready_lines) > before)) && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  check "$1: ready" $((before + 1)) "$(ready_lines)"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  pid=
  check "$1: stopped" 0 "$status"
}

# refused NAME SENTENCE [SERVICE_ARGS...]: the start fails with status 1 and
# the sentence, and takes no instance lock.
refused() {
  local name=$1 sentence=$2 status=0
  shift 2
  refused_start "$name" "$sentence" "$@"
  check "$name: no lock taken" absent "$([[ -e $data/instance.lock ]] && echo present || echo absent)"
}
# refused_after_lock NAME SENTENCE [SERVICE_ARGS...]: as refused, for a check
# made once the lock is held: the lock is free again.
refused_after_lock() {
  refused_start "$@"
  check "$1: lock released" free "$(flock -n "$data/instance.lock" true && echo free || echo held)"
}
refused_start() {
  local name=$1 sentence=$2 status=0
  shift 2
  local args=("${start_args[@]}")
  (($#)) && args=("$@")
  rm -f "$data/instance.lock"
  "$pkg/vurn-service" "${args[@]}" 2>"$work/err" || status=$?
  check "$name: exit status" 1 "$status"
  check "$name: sentence" "VURN service: $sentence" "$(cat "$work/err")"
}
keep() { cp -p "$1" "$work/saved"; }
restore() { cp -p "$work/saved" "$1"; }

start_ready "the bound package"

file="$pkg/resources/MODEL_LICENSES.md"
keep "$file"
printf 'X' | dd of="$file" bs=1 seek=0 conv=notrunc status=none
refused "one byte changed" "Package file digest/size mismatch"
restore "$file"

mkdir -p "$pkg/resources/extra"
start_ready "an empty extra folder"
echo x >"$pkg/resources/extra/stray.txt"
refused "an extra file" "Package files differ from the sealed inventory"
rm -rf "$pkg/resources/extra"

# A role file of another build, with the manifest resealed over it, so that
# only the role file disagrees with the manifest.
role="$pkg/vurn.runtime.json" manifest="$pkg/service-package.json"
cp -p "$role" "$work/role" && cp -p "$manifest" "$work/manifest"
sed -i 's/"build_id":"[^"]*"/"build_id":"other"/' "$role"
python3 - "$pkg" <<'PY'
import hashlib, json, os, sys
root = sys.argv[1]
path = os.path.join(root, "service-package.json")
m = json.load(open(path))
data = open(os.path.join(root, "vurn.runtime.json"), "rb").read()
m["files"]["vurn.runtime.json"] = {"sha256": hashlib.sha256(data).hexdigest(), "bytes": len(data)}
open(path, "w").write(json.dumps(m, separators=(",", ":")))
PY
refused "a role file of another build" "Runtime role/build does not match the sealed package"
cp -p "$work/role" "$role" && cp -p "$work/manifest" "$manifest"

# One byte of the manifest (the identity's publisher), which still passes
# every rule: the binding recorded another manifest.
keep "$manifest"
sed -i 's/"CN=Telvaro"/"CN=Telvarp"/' "$manifest"
refused "a changed manifest byte" "Windows installed package build/inventory/signer changed; reconcile before startup"
restore "$manifest"

mkdir -p "$work/resources"
refused_after_lock "another --resources" "Windows host arguments/executable differ from installed binding" \
  --data-dir "$data" --resources "$work/resources" --gui-app "$pkg/vurn-desktop" --no-workers --background

start_ready "the restored package"
exit "$failures"
