#!/usr/bin/env bash
# The message history through the console program, against a real
# vurn-service (delivery muted, so the jobs stay queued) after 30 events
# posted through the local API with distinct titles: paging, search, bounds,
# one message's detail and events with its revision, the sources, the
# automation rules and the history lock status. Each check prints PASS or
# FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-messages.sh
#
# SERVICE and VURN naming the programs skip the build (of all build/test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"

# vurn_json ARGS... [< params]: the console's answer, compact, or its error line.
vurn_json() {
  local out
  if out=$("$VURN" --data-dir "$D" "$@" 2>&1); then
    printf '%s' "$out" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin),separators=(",",":"),ensure_ascii=False))'
  else
    printf '%s\n' "$out"
  fi
}
# py EXPR JSON: evaluates EXPR with `d` the parsed JSON.
py() { python3 -c 'import json,sys; d=json.loads(sys.argv[2]); print(eval(sys.argv[1]))' "$1" "$2"; }

start_service
stop_service
set_config settings muted true
start_service

for i in $(seq 1 30); do
  title="Event $i $(printf 'w%02d' "$i")"
  [[ $i == 7 ]] && title="Event 7 qz"
  [[ $i == 12 ]] && title="Event 12 xylophone"
  body=$(python3 -c 'import json,sys; print(json.dumps({"title":sys.argv[1],"body":"body "+sys.argv[2],"conversation_id":"c"+sys.argv[2]}))' "$title" "$i")
  curl -s -o /dev/null -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$body" "$url/v1/events"
done

echo "== the list"
all=$(vurn_json messages list)
check "30 items" 30 "$(py 'len(d["items"])' "$all")"
check "keys in order" "archived ... wait_reason" "$(py 'list(d["items"][0])[0]+" ... "+list(d["items"][0])[-1]' "$all")"
check "keys ascending" True "$(py 'all(list(i)==sorted(i) for i in d["items"])' "$all")"
check "detail_loaded false" True "$(py 'all(i["detail_loaded"] is False for i in d["items"])' "$all")"
first=$(vurn_json messages list --params-stdin <<<'{"limit":10}')
check "limit 10" 10 "$(py 'len(d["items"])' "$first")"
check "next is the tenth item" True "$(py 'd["next"]==[d["items"][9]["created_at"],d["items"][9]["id"]]' "$first")"
walked=$(py '" ".join(i["id"] for i in d["items"])' "$first")
next=$(py 'json.dumps(d["next"])' "$first")
while [[ $next != null ]]; do
  page=$(vurn_json messages list --params-stdin <<<"{\"limit\":10,\"before\":$next}")
  walked="$walked $(py '" ".join(i["id"] for i in d["items"])' "$page")"
  next=$(py 'json.dumps(d["next"])' "$page")
done
check "walk: all 30 once, newest first" "$(py '" ".join(i["id"] for i in d["items"])' "$all")" "$walked"

echo "== search and bounds"
two=$(vurn_json messages list --params-stdin <<<'{"search":"qz"}')
check "2-character search" "Event 7 qz|True" "$(py 'd["items"][0]["title"]+"|"+str(len(d["items"])==1 and "qz" in d["items"][0]["search_excerpt"])' "$two")"
three=$(vurn_json messages list --params-stdin <<<'{"search":"xylophone"}')
check "3-character search" "Event 12 xylophone|True" "$(py 'd["items"][0]["title"]+"|"+str(len(d["items"])==1 and "xylophone" in d["items"][0]["search_excerpt"])' "$three")"
check "limit 101" "VURN: query_failed: Message query failed" "$(vurn_json messages list --params-stdin <<<'{"limit":101}')"
check "null params" "VURN: invalid_params: Invalid message query" "$(vurn_json call messages.list --params-stdin <<<'null')"

echo "== one message"
id=$(py 'd["items"][0]["id"]' "$all")
detail=$(vurn_json messages get --params-stdin <<<"{\"id\":\"$id\"}")
check "detail" "True True True True" "$(py '" ".join(str(x) for x in ("revision" in d, d["job"]["detail_loaded"] is True, "original_available" in d["job"], "presentation_count" in d["job"]))' "$detail")"
revision=$(py 'd["revision"]' "$detail")
events=$(vurn_json messages events --params-stdin <<<"{\"id\":\"$id\",\"revision\":$revision}")
check "events of the revision" "$(py 'd["job"]["event_ids"][0]' "$detail")" "$(py 'd["events"][0]["id"]' "$events")"
"$VURN" --data-dir "$D" --request-key "handled-$id" messages handled --params-stdin <<<"{\"id\":\"$id\"}" >/dev/null
check "stale revision" "VURN: content_changed: Content changed; reopen the record before continuing" \
  "$(vurn_json messages events --params-stdin <<<"{\"id\":\"$id\",\"revision\":$revision}")"

echo "== records"
sources=$(vurn_json sources list)
check "built-in sources" True "$(py 'len(d)>0 and all("id" in s for s in d)' "$sources")"
echo "  $(py '", ".join(s["id"] for s in d)' "$sources")"
check "automations" "[]" "$(vurn_json automations list)"
check "history status" '{"enabled":false,"locked":false}' "$(vurn_json call history.status)"

stop_service
echo "$failures failed"
exit "$failures"
