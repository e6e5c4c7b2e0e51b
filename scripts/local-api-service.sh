# Sourced by the local API demonstration and benchmark: builds the release
# programs (unless SERVICE names a vurn-service already), starts vurn-service
# on a temporary data directory with the local API token $T (and the Codex
# hook token $OTHER when set) on $port, stops it on exit and waits until the
# listener answers. Sets: work, url, pid.
if [[ $port == auto ]]; then
  source "$root/scripts/free-port.sh"
  port=$(free_port)
fi
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
  SERVICE="$root/build/release/apps/vurn-service"
fi
source "$root/scripts/service-work.sh"
url="http://127.0.0.1:$port"
XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run" VURN_LOCAL_API_TOKEN="$T" VURN_CODEX_HOOK_TOKEN="${OTHER:-}" \
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$work/data" --resources "$work/resources" --background &
pid=$!
# Until the listener is bound (each probe that reaches it counts against
# this address's 180 requests a minute).
for _ in $(seq 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" "$url/v1/health" || true)
  [[ $code != 000 ]] && break
  sleep 0.1
done
