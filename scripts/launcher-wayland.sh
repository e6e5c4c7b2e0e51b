#!/usr/bin/env bash
# launcher-wayland.sh [SERVICE]: the launcher's boxes on a GNOME-like Wayland
# session (the test environment's wayland part: mutter with its Xwayland,
# WAYLAND_DISPLAY and DISPLAY both set). vurn-service without arguments and
# with --uninstall, here without an installed default, each show the error
# box on the session; it is answered with Return, and each exits 1 with the
# failure's line last on standard error. Without a display both exit 1 with
# the note that no box could be shown before that line. Then the removal of
# a production install (a package signed by an authority made here, given in
# SSL_CERT_FILE to the install only; the removal runs without it, as from
# the desktop): without a display `vurn-service --uninstall` exits 1 and
# removes nothing (unit, login link, code, launcher entry); on the session
# its confirmation is shown, answered Yes, and the helper's removal leaves
# only the data. SERVICE defaults to build/test/apps/vurn-service; the
# production programs are built beside it (apps/production of its build)
# unless PRODUCTION names a folder of them. Prints PASS/FAIL lines; exits 1
# on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
service=${1:-$root/build/test/apps/vurn-service}
[[ -x $service ]] || { echo "no program at $service" >&2; exit 2; }
if [[ -z ${PRODUCTION:-} ]]; then
  BUILD_TARGETS=vurn-production-programs bash "$root/scripts/build.sh" "$(dirname "$(dirname "$service")")" >/dev/null
  PRODUCTION=$(dirname "$service")/production
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
chmod 700 "$work"
env_dir=$work/env
cleanup() {
  [[ -f $work/pid ]] && kill -KILL "$(cat "$work/pid")" 2>/dev/null
  bash "$root/scripts/test-env.sh" stop "$env_dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM
bash "$root/scripts/test-env.sh" start "$env_dir" session-bus wayland >/dev/null
session() { (set -a; . "$env_dir/env"; printf '%s' "${!1:-}"); }
mkdir -p "$work/home"
failures=0
check() {
  if [[ $2 == "$3" ]]; then echo "PASS $1"; else echo "FAIL $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
line="VURN service: No installed default; supply --data-dir for development or installation"
trust=()

# launch ARGS...: the service program with the session's variables (or,
# with NO_DISPLAY=1, none) and a home without an installation.
launch() {
  local vars=(PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_RUNTIME_DIR="$env_dir"
    ASAN_OPTIONS="$ASAN_OPTIONS" "${trust[@]}")
  if [[ -z ${NO_DISPLAY:-} ]]; then
    vars+=(WAYLAND_DISPLAY="$(session WAYLAND_DISPLAY)" DISPLAY="$(session DISPLAY)"
      XAUTHORITY="$(session XAUTHORITY)" XDG_SESSION_TYPE=wayland
      DBUS_SESSION_BUS_ADDRESS="$(session DBUS_SESSION_BUS_ADDRESS)")
  fi
  env -i "${vars[@]}" "${program:-$service}" "$@" </dev/null >/dev/null 2>"$work/err" &
  echo $! >"$work/pid"
}
# shown_and_answered [KEY]: the box captioned VURN appears on the session's
# Xwayland and goes once answered with KEY (default Return); says what
# happened.
shown_and_answered() {
  local win="" display xauth
  display=$(session DISPLAY)
  xauth=$(session XAUTHORITY)
  for _ in $(seq 300); do
    win=$(DISPLAY=$display XAUTHORITY=$xauth xdotool search --onlyvisible --name '^VURN$' 2>/dev/null | head -1 || true)
    [[ -n $win ]] && break
    sleep 0.1
  done
  [[ -n $win ]] || { echo "no box"; return; }
  DISPLAY=$display XAUTHORITY=$xauth xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  for _ in $(seq 50); do
    DISPLAY=$display XAUTHORITY=$xauth xdotool windowactivate --sync "$win" key --clearmodifiers "${1:-Return}" >/dev/null 2>&1 || true
    DISPLAY=$display XAUTHORITY=$xauth xdotool search --onlyvisible --name '^VURN$' >/dev/null 2>&1 || { echo answered; return; }
    sleep 0.2
  done
  echo "still shown"
}
# finish: sets ended to "CODE|LAST LINE" of the launched program, within 30 s.
finish() {
  local pid code=0
  pid=$(cat "$work/pid")
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then ended="still running"; return; fi
  wait "$pid" || code=$?
  rm -f "$work/pid"
  ended="$code|$(tail -n 1 "$work/err")"
}

for form in launcher --uninstall; do
  args=()
  [[ $form == launcher ]] || args=("$form")
  launch "${args[@]}"
  check "$form on Wayland: the error box is shown and answered" answered "$(shown_and_answered)"
  finish
  check "$form on Wayland: exit 1, the failure's line last" "1|$line" "$ended"
  check "$form on Wayland: nothing said of an unshown box" "" "$(grep 'No message box' "$work/err" || true)"
  NO_DISPLAY=1 launch "${args[@]}"
  finish
  check "$form without a display: exit 1, the failure's line last" "1|$line" "$ended"
  check "$form without a display: the unshown box is said" "VURN service: No message box could be shown: no display is set" \
    "$(head -n 1 "$work/err")"
done

# The removal of a production install.
source "$root/scripts/package-signer.sh"
make_signer "$work/trusted"
trust=(SSL_CERT_FILE="$work/trusted/ca.pem" SSL_CERT_DIR="$work/trusted/none")
PROGRAMS=$PRODUCTION bash "$root/scripts/package.sh" "$work/package" --sign "$work/trusted/signer.key" \
  "$work/trusted/signer.pem" >/dev/null
code=$work/home/vurn-app
installed=$(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_RUNTIME_DIR="$env_dir" \
  ASAN_OPTIONS="$ASAN_OPTIONS" "${trust[@]}" "$PRODUCTION/vurn" --data-dir "$work/home/VURN" service install \
  --package "$work/package" --target-app "$code" --no-start 2>&1 |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["binding"]["phase"])' 2>&1 || true)
check "production install" ready "$installed"
# installation: what the removal takes away, with every file's digest (the
# installations' empty lock file stays).
installation() {
  (cd "$work/home" && find .config/systemd share/applications share/VURNService/installation vurn-app \
    \( -type f -o -type l \) -not -name windows-install.lock 2>/dev/null | sort | while read -r f; do
    if [[ -L $f ]]; then echo "$f -> $(readlink "$f")"; else echo "$f $(sha256sum <"$f" | cut -c1-16)"; fi
  done)
}
before=$(installation)
echo "  installed:"; sed 's/^/    /' <<<"$before"
check "the install left its unit, code and launcher entry" "yes yes yes" \
  "$(grep -q '^.config/systemd/user/VURN-Service-.*\.service ' <<<"$before" && echo yes || echo no) \
$(grep -q '^vurn-app/vurn-service ' <<<"$before" && echo yes || echo no) \
$(grep -q '^share/applications/.*\.desktop ' <<<"$before" && echo yes || echo no)"
program=$code/vurn-service
# The removal as the desktop starts it: the session's environment has no
# SSL_CERT_FILE; the install's trust store is in the unit only.
trust=()
NO_DISPLAY=1 launch --uninstall
finish
check "production removal without a display: exit 1 with its reason" \
  "1|VURN service: Removal was not confirmed; nothing was removed" "$ended"
check "production removal without a display: nothing removed" "$before" "$(installation)"
launch --uninstall
check "production removal on Wayland: the confirmation is shown and answered Yes" answered "$(shown_and_answered alt+y)"
finish
check "production removal on Wayland: the service program ends with 0, no failure line" "0 " \
  "${ended%%|*} $(grep '^VURN service:' "$work/err" || true)"
check "production removal on Wayland: the helper's closing box is shown and answered" answered "$(shown_and_answered)"
removed() { [[ -z $(installation) ]]; }
for _ in $(seq 300); do removed && break; sleep 0.1; done
check "production removal on Wayland: unit, link, code, installed default and entry removed" "" "$(installation)"
check "production removal on Wayland: the data is kept" yes "$([[ -f $work/home/VURN/vurn.sqlite ]] && echo yes || echo no)"
((failures == 0)) || exit 1
