#!/usr/bin/env bash
# Runs the README's examples as a reader runs them, as written: the blocks of
# its "Headless machine" section (the test environment, the service started
# by run-service.sh, the first spoken text), then every ```sh try block of
# "Try every feature", in order, in one shell, from a scratch folder laid out
# as the clone (scripts/ and the release programs linked in, a fresh
# build/run). Only what keeps the run apart from others differs: the test
# environment's folder is this run's own in place of /tmp/vurn-env (in every
# block), and
# VURN_API_PORT, which the README's commands follow, is a free port. Each
# `#=>` line: the output of the command before it must contain that text.
# Prints PASS or FAIL per check; the exit code is the number of failures.
#
# SERVICE=path/to/vurn-service (with vurn beside it) skips the build;
# without it the release programs are built as run-service.sh builds them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
  SERVICE=$root/build/release/apps/vurn-service
fi
apps=$(cd "$(dirname "$SERVICE")" && pwd)
export SERVICE ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/scripts/free-port.sh"
source "$root/scripts/demo-check.sh"

work=$(mktemp -d)
# Run as root, the test mail server's processes are "nobody", who must pass.
chmod 0711 "$work"
envdir="$work/env"
clone="$work/clone"
mkdir -p "$clone/build/release" "$clone/build/run"
ln -s "$root/scripts" "$clone/scripts"
ln -s "$apps" "$clone/build/release/apps"
export VURN_API_PORT
VURN_API_PORT=$(free_port)
# The README's programs run in the background of this shell (the service,
# the stand-ins it starts): each is ended by its pid.
cleanup() {
  local status=$? p log
  for p in $(jobs -p); do kill -TERM "$p" 2>/dev/null || true; done
  for p in $(jobs -p); do wait "$p" 2>/dev/null || true; done
  # A failed run keeps what the service said: its output and its log files.
  if ((status != 0)); then
    for log in "$work/service.out" "$clone"/build/run/data/logs/*.log "$clone"/build/run/data.before/logs/*.log; do
      [[ -f $log ]] || continue
      echo "=== $log" >&2
      cat "$log" >&2
    done
  fi
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM
# A fresh data home: the desktop entry an example makes stays in this run.
export XDG_DATA_HOME="$work/share"
mkdir -p "$XDG_DATA_HOME"

# await_service: run-service.sh has started its service (after the first
# start's own start and stop) and the service answers on its local API.
await_service() {
  for _ in $(seq 600); do
    if grep -q '^curl ' "$work/service.out" 2>/dev/null &&
      [[ $(curl -s -m 2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$VURN_API_PORT/v1/health" || true) != 000 ]]; then
      return 0
    fi
    sleep 0.1
  done
  echo "the service of run-service.sh did not answer; its output:" >&2
  cat "$work/service.out" >&2
  return 1
}

# The examples as one script: each command's output is kept and compared
# with the `#=>` lines after it. The untagged block of "Try every feature"
# defines vurn and api.
python3 - "$root/README.md" "$work/examples.sh" <<'PY'
import shlex, subprocess, sys
readme, out = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
def section(title):
    return text.split("\n## %s\n" % title, 1)[1].split("\n## ", 1)[0]
def blocks(body, tagged_only):
    found, block, tagged = [], None, False
    for line in body.split("\n"):
        if block is None:
            if line.startswith("```sh"):
                block, tagged = [], line.strip() == "```sh try"
            continue
        if line.startswith("```"):
            if tagged or not tagged_only:
                found.append((tagged, block))
            block = None
            continue
        block.append(line)
    return found
script, command, n = [], [], 0
def complete(command):
    # Whole as the shell reads it: no open quote, pipe, loop or condition,
    # and no backslash before the line's end.
    if command[-1].endswith("\\"):
        return False
    return subprocess.run(["bash", "-n", "-c", "\n".join(command)], capture_output=True).returncode == 0
def flush():
    global command, n
    if command:
        n += 1
        script.append("{ %s\n} >\"$work/out.%d\" 2>&1 || echo \"exit status $?\" >>\"$work/out.%d\"" % ("\n".join(command), n, n))
        script.append("last=%d; echo \"\\$ %s\"" % (n, command[0].replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$").replace("`", "\\`")))
        command = []
def run(lines, headless):
    for line in lines:
        line = line.replace("/tmp/vurn-env", "$envdir")
        if line.startswith("#=> "):
            flush()
            script.append("expect \"$last\" %s" % shlex.quote(line[4:]))
        elif line.startswith("#") or not line.strip():
            flush()
        elif headless and line.endswith("bash scripts/run-service.sh"):
            # Terminal 1 holds the service in the foreground; here it is in the background.
            flush()
            script.append(line + " >\"$work/service.out\" 2>&1 &")
            script.append("await_service")
        elif command and not complete(command):
            # A line that continues the one before: after a pipe, a backslash,
            # inside a quoted text, a loop or a condition.
            command.append(line)
        else:
            flush()
            command.append(line)
    flush()
headless = blocks(section("Headless machine"), False)
if len(headless) != 2:
    sys.exit("Headless machine: expected its two blocks, found %d" % len(headless))
for _, lines in headless:
    run(lines, True)
for tagged, lines in blocks(section("Try every feature"), False):
    if tagged:
        run(lines, False)
    else:
        script.extend(lines)  # the definitions of vurn and api
if n < 20:
    sys.exit("only %d examples found" % n)
open(out, "w", encoding="utf-8").write("\n".join(script) + "\n")
PY

# expect N TEXT: the output of example N holds TEXT.
expect() {
  local got
  got=$(cat "$work/out.$1")
  if [[ $got == *"$2"* ]]; then
    check "example $1 answers $2" "$2" "$2"
  else
    check "example $1 answers $2" "$2" "$got"
  fi
}
cd "$clone"
# shellcheck disable=SC1091
source "$work/examples.sh"
# The mail source reached the test mail server in every start, the restored
# one too: no poll of it failed on its authority.
tls=$(cat "$clone"/build/run/data/logs/*.log "$clone"/build/run/data.before/logs/*.log 2>/dev/null |
  grep 'MAIL_FOLDER_POLL_FAILED' | grep -c 'TLS' || true)
check "no mail poll failed on TLS" 0 "$tls"
exit "$failures"
