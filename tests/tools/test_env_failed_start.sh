#!/usr/bin/env bash
# A start of scripts/test-env.sh that is refused or fails part-way leaves
# none of the parts it had started running: an unknown part after two that
# came up, a compositor that ends at once (its log is then shown), and, run as
# root, the mail server refused in a folder that "nobody" cannot pass. The
# compositor comes up whatever XDG_DATA_DIRS its caller has.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
chmod 0700 "$work"
failures=0
# The processes whose command line, environment or open files name the
# folder $1.
running_in() {
  local f
  for f in /proc/[0-9]*; do
    { tr '\0' '\n' <"$f/cmdline"; tr '\0' '\n' <"$f/environ"; find "$f/fd" -mindepth 1 -printf '%l\n'; } 2>/dev/null |
      grep -qF -- "$1" && echo "${f#/proc/}"
  done
}
# Whatever a failed check left running is ended by its pid.
trap 'for p in $(running_in "$work"); do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# start_refused NAME PART...: the start answers non-zero after its first
# parts came up, and then nothing of it runs.
start_refused() {
  local name=$1 dir="$work/$1"
  shift
  bash "$root/scripts/test-env.sh" start "$dir" "$@" >"$work/$name.out" 2>&1
  local rc=$?
  local left
  left=$(running_in "$dir")
  if ((rc == 0)); then
    echo "FAIL $name: the start succeeded"; failures=$((failures + 1))
  elif [[ -n $left ]]; then
    echo "FAIL $name: still running after the refused start: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
    failures=$((failures + 1))
  else
    echo "PASS $name ($(tail -n 1 "$work/$name.out"))"
  fi
}

start_refused unknown-part pulse bus no-such-part

# A compositor that dies at once: the start fails with its log's lines.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "GLib-GIO-ERROR: No GSettings schemas are installed on the system"\nexit 1\n' >"$work/bin/mutter"
chmod +x "$work/bin/mutter"
PATH="$work/bin:$PATH" start_refused compositor-ends session-bus wayland
if grep -q '^test-env: mutter: GLib-GIO-ERROR: No GSettings schemas' "$work/compositor-ends.out"; then
  echo "PASS compositor-ends: its log is shown"
else
  echo "FAIL compositor-ends: its log is not shown: $(cat "$work/compositor-ends.out")"; failures=$((failures + 1))
fi

# The caller's data folders lack the schemas: the real compositor still comes up.
if command -v mutter >/dev/null; then
  dir="$work/foreign-data-dirs"
  if XDG_DATA_DIRS="$work/nothing" bash "$root/scripts/test-env.sh" start "$dir" session-bus wayland \
    >"$work/foreign.out" 2>&1; then
    echo "PASS foreign-data-dirs"
  else
    echo "FAIL foreign-data-dirs: $(cat "$work/foreign.out")"; failures=$((failures + 1))
  fi
  bash "$root/scripts/test-env.sh" stop "$dir"
fi
if (($(id -u) == 0)); then start_refused private-folder pulse bus x imap; fi
exit "$failures"
