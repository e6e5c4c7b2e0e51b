#!/usr/bin/env bash
# Runs every example of the README's "Try every feature" section (its
# ```sh try blocks, in order, in one shell) against a real vurn-service on a
# fresh data directory, with the test environment's Dovecot and calendar feed
# in place of the reader's mail server and calendar, and checks each `#=>`
# line: the output of the command before it must contain that text. The
# README's example values (build paths, mail server, account, password,
# calendar address) are replaced by the test's before a block runs. Prints
# PASS or FAIL per check; the exit code is the number of failures.
#
# SERVICE=path/to/vurn-service skips the build; VURN=path/to/vurn (default:
# the vurn beside it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
EXTRA_PARTS="imap ics" source "$root/scripts/speak-service.sh"
VURN=$(realpath "${VURN:-$(dirname "$SERVICE")/vurn}")
source "$root/scripts/demo-check.sh"
# The service trusts both test CAs: the mail server's and the feed's.
cat "$IMAP_CA_FILE" "$SSL_CERT_FILE" >"$work/ca.pem"
export SSL_CERT_FILE="$work/ca.pem"
# The reader's chat program, as an installed application.
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Chat\nExec=true\n' >"$XDG_DATA_HOME/applications/org.example.Chat.desktop"
start_service

# The README's values and the test's, in the order they are replaced.
replacements=(
  '"$PWD/build/release/apps/vurn"' "\"$VURN\""
  '"$PWD/build/run/data"' "\"$D\""
  'imap.example.com' "$IMAP_HOST"
  '"port":993' "\"port\":$IMAP_PORT"
  'me@example.com' "$IMAP_USER"
  'app-password' "$IMAP_PASSWORD"
  'https://calendar.example.com/me.ics' "$ICS_URL"
)

# The examples as one script: each command's output is kept and compared
# with the `#=>` lines after it. The first (untagged) block defines vurn.
python3 - "$root/README.md" "$work/examples.sh" "${replacements[@]}" <<'PY'
import shlex, sys
readme, out, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(readme, encoding="utf-8").read()
section = text.split("\n## Try every feature\n", 1)[1].split("\n## ", 1)[0]
for old, new in zip(pairs[::2], pairs[1::2]):
    if old not in section:
        sys.exit("README example value not found: " + old)
    section = section.replace(old, new)
lines = section.split("\n")
script, block, tagged, command, n = [], None, False, [], 0
def complete(command):
    try:
        shlex.split("\n".join(command), comments=True)
        return True
    except ValueError:
        return False
def flush():
    global command, n
    if command:
        n += 1
        script.append("{ %s\n} >\"$work/out.%d\" 2>&1 || echo \"exit status $?\" >>\"$work/out.%d\"" % ("\n".join(command), n, n))
        script.append("last=%d; echo \"\\$ %s\"" % (n, command[0].replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$").replace("`", "\\`")))
        command = []
for line in lines:
    if block is None:
        if line.startswith("```sh"):
            block, tagged = [], line.strip() == "```sh try"
        continue
    if line.startswith("```"):
        flush()
        block = None
        continue
    if line.startswith("#=> "):
        flush()
        script.append("expect \"$last\" %s" % shlex.quote(line[4:]))
    elif line.startswith("#") or not line.strip():
        flush()
    elif not tagged:
        script.append(line)  # the definition of vurn
    else:
        # A line that continues the one before: after a pipe, a backslash or
        # inside a quoted text.
        if command and (command[-1].endswith("|") or command[-1].endswith("\\") or not complete(command)):
            command.append(line)
        else:
            flush()
            command.append(line)
if n < 10:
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
cd "$work"
# shellcheck disable=SC1091
source "$work/examples.sh"
exit "$failures"
