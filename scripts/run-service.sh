#!/usr/bin/env bash
# Sets up, builds the release programs and runs the service in the
# foreground until it is stopped (Ctrl-C, SIGTERM or SIGHUP; or
# `vurn --data-dir D service stop`).
# Without arguments it runs `vurn-service --data-dir D --resources R` with
# D = build/run/data and R = build/run/resources (created when missing);
# VURN_DATA_DIR and VURN_RESOURCES choose others. This development road:
#   - on the first start of D (no D/config.toml yet) the service is started
#     once to write its config.toml, stopped, and the system voice (espeak-ng,
#     no key needed) chosen in it; later starts leave config.toml alone;
#   - a local API token is generated once into the owner-only file
#     D.local-api-token beside D and passed to the service
#     (VURN_LOCAL_API_TOKEN);
#   - the curl line that has the service speak is printed before it starts,
#     or, when another program holds the local API's port, that it is taken.
# VURN_API_PORT moves the local API off its port (default 17654).
# With arguments, they are passed to vurn-service unchanged.
# SERVICE=path/to/vurn-service skips the setup and the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
  SERVICE="$root/build/release/apps/vurn-service"
fi
if [[ $# -gt 0 ]]; then exec "$SERVICE" "$@"; fi
source "$root/scripts/config-toml.sh"
data=$(realpath -m "${VURN_DATA_DIR:-$root/build/run/data}")
resources=$(realpath -m "${VURN_RESOURCES:-$root/build/run/resources}")
mkdir -p "$resources" "$(dirname "$data")"

token_file="$data.local-api-token"
if [[ ! -e $token_file ]]; then
  (
    umask 077
    head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$token_file.new"
    mv "$token_file.new" "$token_file"
  )
elif [[ ! -O $token_file || $(stat -c %a "$token_file") != 600 ]]; then
  echo "$token_file must be yours and owner-only (0600); remove it to have a new token made" >&2
  exit 1
fi
VURN_LOCAL_API_TOKEN=$(<"$token_file")
export VURN_LOCAL_API_TOKEN

if [[ ! -e $data/config.toml ]]; then
  echo "first start of $data: choosing the system voice in its config.toml" >&2
  log="$data/logs/vurn-service.log"
  "$SERVICE" --data-dir "$data" --resources "$resources" &
  first=$!
  for _ in $(seq 300); do
    if grep -q SERVICE_CONTROL_READY "$log" 2>/dev/null || ! kill -0 "$first" 2>/dev/null; then break; fi
    sleep 0.1
  done
  kill -TERM "$first" 2>/dev/null || true
  wait "$first" || true
  if [[ ! -e $data/config.toml ]]; then
    echo "vurn-service wrote no config.toml in $data (see $log)" >&2
    exit 1
  fi
  set_config_toml "$data/config.toml" settings.speech provider '"system"'
fi

# The address the service listens on: VURN_API_PORT over config.toml's.
read -r host port < <(python3 - "$data/config.toml" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    server = tomllib.load(f).get("settings", {}).get("server", {})
print(server.get("host", "127.0.0.1"), server.get("port", 17654))
PY
)
port=${VURN_API_PORT:-$port}
echo "vurn-service --data-dir $data --resources $resources" >&2
echo "log: $data/logs/vurn-service.log; local API token: $token_file" >&2
# The service runs without its local API while another program holds the
# port (LOCAL_API_BIND_FAILED in its log) and binds once it is free.
if python3 - "$host" "$port" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((sys.argv[1], int(sys.argv[2])))
except OSError:
    sys.exit(0)
sys.exit(1)
PY
then
  echo "port $port on $host is taken by another program: the local API stays off until it is free" \
    "(LOCAL_API_BIND_FAILED in the log); stop the service and start it with VURN_API_PORT=ANOTHER_PORT" >&2
fi
echo "To hear it speak:" >&2
# shellcheck disable=SC2016 # the $(cat ...) is for the user's shell
printf 'curl -s -m 10 -X POST -H "Authorization: Bearer $(cat %q)" -H "Content-Type: application/json" -d %s http://%s:%s/v1/speak\n' \
  "$token_file" "'{\"text\":\"Hello from VURN\"}'" "$host" "$port"
exec "$SERVICE" --data-dir "$data" --resources "$resources"
