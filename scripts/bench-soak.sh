#!/usr/bin/env bash
# The busy hour: vurn-service on a data directory seeded with 10,000 stored
# jobs, under mixed load at about 1,700 items an hour for SOAK_MINUTES
# (default 30) while the user stays present (the pointer moves every 3 s):
# events and texts to speak over the local API, desktop notifications
# (notify-send to the test notification daemon), mails saved into the test
# Dovecot's INBOX, coding-agent hook turns (`vurn hook claude`) and a
# reminder plan due every minute; one restart (SIGTERM) at a third of the
# load and one kill -9 at two thirds. Then up to DRAIN_MINUTES (default 10)
# for the backlog to drain. Everything runs on the test environment (PulseAudio
# null sink, system bus with the logind mock, Xvfb, session bus with the
# notification daemon, Dovecot) and the loopback chat service, in a fresh
# directory. bench/soak.py drives the load and prints the figures, each
# beside its goal; the anchor of the spoken rate is espeak-ng's own speaking
# time for the same texts. The AI stand-in answers as a concise model does
# (the chat fixture's "brief" mode: a message's gist is its first sentence),
# in SOAK_LANGUAGE (default "en"; with "zh" the system voice's Chinese, at
# about 0.4 s a character, is slower than this load's demand).
#
#   SOAK_MINUTES=3 DRAIN_MINUTES=2 bash scripts/bench-soak.sh
#
# SERVICE=path/to/vurn-service (with VURN and SEED beside it) skips the build
# (default: the release build in build/bench). KEEP_WORK=1 keeps the directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export SOAK_MINUTES=${SOAK_MINUTES:-30} DRAIN_MINUTES=${DRAIN_MINUTES:-10} SOAK_LANGUAGE=${SOAK_LANGUAGE:-en}
source "$root/scripts/bench-programs.sh"

source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
source "$root/scripts/config-toml.sh"
source "$root/scripts/mail-source-toml.sh"
source "$root/scripts/presence-demo.sh"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
export D="$work/data" R="$work/resources"
pid= fixture= driver=
cleanup() {
  if [[ -n $driver ]]; then kill -TERM "$driver" 2>/dev/null && wait "$driver" 2>/dev/null || true; fi
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  if [[ -n $fixture ]]; then kill "$fixture" 2>/dev/null && wait "$fixture" 2>/dev/null || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap "exit 143" INT TERM
start_demo_env imap pulse bus x session-bus notify-daemon >/dev/null
source "$root/scripts/chat-fixture.sh"
start_chat_fixture brief
export port=$(free_port) T=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
export KEY=sk-bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n') work
# The notification application: one desktop entry, no system folders.
mkdir -p "$XDG_DATA_HOME/applications" "$work/dirs"
export XDG_DATA_DIRS="$work/dirs"
printf '[Desktop Entry]\nType=Application\nName=Chat\nExec=true\n' >"$XDG_DATA_HOME/applications/org.example.Chat.desktop"

# The first start writes config.toml and the database; then the settings,
# one mail source and the seeded history, the service stopped.
log="$D/logs/vurn-service.log"
VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" "$SERVICE" --data-dir "$D" --resources "$R" >>"$work/service.out" 2>&1 &
pid=$!
await_ready 0
stop_service
set_config_toml "$D/config.toml" settings.summary base_url "\"http://127.0.0.1:$chat_port/v1\""
set_config_toml "$D/config.toml" settings.summary model '"bench-model"'
set_config_toml "$D/config.toml" settings.speech provider '"system"'
set_config_toml "$D/config.toml" settings output_language "\"$SOAK_LANGUAGE\""
set_config_toml "$D/config.toml" settings notifications_enabled true
set_config_toml "$D/config.toml" settings caption_mode '"off"'
add_mail_source_toml "$D/config.toml" soak-mail Mail VURN_MAIL_DEMO_PASSWORD true
# The local API's messages are summarised too.
summarise_env_client
"$SEED" "$D" 10000 >/dev/null

load=$(cut -d' ' -f1-3 /proc/loadavg)
python3 "$root/bench/soak.py" &
driver=$!
wait "$driver"
driver=
echo "  load average before / after: $load / $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (a shared machine)"
