#!/usr/bin/env bash
# Mail account set-up against real parts: Dovecot with its test CA
# (scripts/test-env.sh part "imap"), the loopback chat service
# (scripts/chat-fixture.py) and vurn-service, driven through `vurn mail setup`
# with a fresh --request-key for every write; rows are read from the data
# directory's database read-only. Shows a test-only draft (wrong and right
# password, nothing stored), a save that activates, a failed save that
# leaves the live source as it was, a new password that replaces the old one
# (whose owned credential is then collected), a kill -9 while a save's test
# waits on a silent listener (repaired at the next start, listed, then
# discarded), and test_connection of a stored source. Prints PASS or FAIL
# per check; the exit code is the number of failures.
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/mail-demo.sh"

# A loopback listener that accepts and never answers: a connection test
# against it waits.
python3 - "$work/silent.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1], "w").write("%d\n" % s.getsockname()[1])
held = []
while True:
    held.append(s.accept()[0])
PY
helpers+=($!)
for _ in $(seq 50); do [[ -s $work/silent.port ]] && break; sleep 0.1; done
silent_port=$(head -1 "$work/silent.port")

mail_source_config demo-unset "未配置的邮箱" VURN_MAIL_DEMO_UNSET_PASSWORD
start_service
# vurn_cli FAMILY ACTION PARAMS [options...]: the answer under a fresh request key.
vurn_cli() {
  local family=$1 action=$2 params=$3
  shift 3
  printf '%s' "$params" | "$VURN" --data-dir "$data" "$family" "$action" --params-stdin \
    --request-key "demo-$(date +%s%N)-$RANDOM" "$@" 2>&1 || true
}
# setup_params SAVE PASSWORD [PORT HOST]: the mail_setup params of the demo mailbox.
id=$(python3 -c 'import uuid; print(uuid.uuid4())')
setup_params() {
  python3 - "$id" "$1" "$2" "${3:-$IMAP_PORT}" "${4:-localhost}" "$IMAP_USER" <<'PY'
import json, sys
id, save, password, port, host, user = sys.argv[1:]
draft = {"id": id, "name": "演示邮箱", "kind": "mail", "enabled": True, "sensitivity": "normal",
         "summary_enabled": True, "created_at": 0,
         "config": {"id": id, "host": host, "port": int(port), "username": user, "mailbox": "INBOX",
                    "secret_env": "", "credential_mode": "managed", "vip_senders": ["boss@example.com"]}}
print(json.dumps({"draft": draft, "password": password, "save": save == "true"}, ensure_ascii=False))
PY
}
# canonical: the value of stdin's answer (a write prints its operation record
# beside it) as compact JSON with sorted keys, else the text itself.
canonical() {
  python3 -c '
import json, sys
text = sys.stdin.read()
try:
    value = json.loads(text)
    if isinstance(value, dict) and set(value) == {"operation", "value"}:
        value = value["value"]
    print(json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":")))
except ValueError:
    print(text.strip())'
}
source_row() { sql "SELECT data FROM sources WHERE id=?" "$id"; }
config_of() { sql "SELECT json_extract(data,'\$.config.$1') FROM sources WHERE id=?" "$id"; }
attempts() { sql "SELECT group_concat(state) FROM (SELECT state FROM mail_setup_attempts WHERE source_id=? ORDER BY sequence)" "$id"; }
owned_of() { sql "SELECT state FROM mail_owned_credentials WHERE variable=?" "$1"; }
drafts() { sql "SELECT count(*) FROM meta WHERE key=?" "mail_draft:$id"; }
stored_for_id() {
  sql "SELECT (SELECT count(*) FROM sources WHERE id=?1)+(SELECT count(*) FROM mail_setup_attempts WHERE source_id=?1)+(SELECT count(*) FROM mail_owned_credentials WHERE source_id=?1)+(SELECT count(*) FROM meta WHERE key='mail_draft:'||?1)" "$id"
}
cursor() { sql "SELECT count(*) FROM meta WHERE key LIKE ?" "mail_cursor:$id:%"; }
mail_jobs() { sql "SELECT count(*) FROM jobs WHERE json_extract(data,'\$.source_id')=?" "$id"; }

# 1. Test only: a wrong and then the right password; nothing is stored.
check "test only, wrong password" \
  '{"activated":false,"message":"IMAP 认证：服务器拒绝认证，请检查账号、专用授权码及 IMAP 是否已启用","saved":false,"success":false}' \
  "$(vurn_cli mail setup "$(setup_params false wrong-password)" | canonical)"
check "test only stores no source, draft, attempt or owned credential" 0 "$(stored_for_id)"
check "test only, right password" \
  '{"activated":false,"message":"只读连接验证成功，支持 IDLE","saved":false,"success":true}' \
  "$(vurn_cli mail setup "$(setup_params false "$IMAP_PASSWORD")" | canonical)"
check "still nothing stored" 0 "$(stored_for_id)"

# 2. Save with expected revision 0: activated, a managed credential of its own.
mail 0 "旧邮件" "Carol <carol@example.com>" "设置之前就在的邮件。"
check "save activates" \
  '{"activated":true,"message":"配置已保存并通过只读验证，新的接收设置已生效。","saved":true,"success":true}' \
  "$(vurn_cli mail setup "$(setup_params true "$IMAP_PASSWORD")" --expected-revision 0 | canonical)"
check "credential_mode" managed "$(config_of credential_mode)"
credential=$(config_of credential_id)
check "credential_id is the id, '-' and a UUID" yes \
  "$(python3 -c 'import sys,uuid; p=sys.argv[1]; i=sys.argv[2]; print("yes" if p.startswith(i+"-") and str(uuid.UUID(p[len(i)+1:]))==p[len(i)+1:] else "no")' "$credential" "$id")"
variable1=$(config_of secret_env)
check "secret_env is VURN_MAIL_..._PASSWORD" yes "$([[ $variable1 == VURN_MAIL_*_PASSWORD ]] && echo yes || echo no)"
tested1=$(sql "SELECT value FROM meta WHERE key=?" "mail_test:$id")
check "mail_test: is not empty" yes "$([[ -n $tested1 ]] && echo yes || echo no)"
check "the attempt is activated" activated "$(attempts)"
check "no draft is left" 0 "$(drafts)"
check "the owned credential is owned" owned "$(owned_of "$variable1")"
check "the mail worker sets its baseline" 1 "$(wait_for 30 1 cursor)"
check "no job for the mail before the set-up" 0 "$(mail_jobs)"
mail 0 "[ordinary] 项目周会改到周四" "Carol <carol@example.com>" "周会改到周四下午三点，请带上进度。"
check "a mail saved afterwards becomes a job" 1 "$(wait_for 60 1 mail_jobs)"

# 3. A wrong password for the live source: saved, not active, the live row as it was.
revision=$(sql "SELECT json_extract(data,'\$.revision') FROM sources WHERE id=?" "$id")
before=$(source_row)
answer=$(vurn_cli mail setup "$(setup_params true wrong-password)" --expected-revision "$revision" | canonical)
check "failed save: saved, not activated" 'true|false|false' \
  "$(printf '%s' "$answer" | python3 -c 'import json,sys; a=json.load(sys.stdin); print("|".join(str(a[k]).lower() for k in ("saved","activated","success")))' 2>/dev/null || echo "$answer")"
check "failed save: its message" yes \
  "$(printf '%s' "$answer" | python3 -c 'import json,sys; print("yes" if json.load(sys.stdin)["message"].startswith("草稿已保存，未生效；原连接保持不变。") else "no")' 2>/dev/null || echo "$answer")"
check "failed save: the source row is byte for byte as before" "$before" "$(source_row)"
mail 0 "[ordinary] 第二封邮件" "Carol <carol@example.com>" "失败的保存之后仍然收取。"
check "a mail saved now is still collected" 2 "$(wait_for 60 2 mail_jobs)"

# 4. A new right password activates and the earlier one is collected.
check "a new right password activates" \
  '{"activated":true,"message":"配置已保存并通过只读验证，新的接收设置已生效。","saved":true,"success":true}' \
  "$(vurn_cli mail setup "$(setup_params true "$IMAP_PASSWORD")" --expected-revision "$revision" | canonical)"
variable3=$(config_of secret_env)
tested3=$(sql "SELECT value FROM meta WHERE key=?" "mail_test:$id")
check "the live source has a new variable" yes "$([[ $variable3 != "$variable1" ]] && echo yes || echo no)"
# One clean-up step runs after a save and one a minute; they resume at a cursor.
check "the earlier password's owned credential is collected" collected \
  "$(wait_for 70 collected owned_of "$variable1")"
check "the attempts in order" activated,failed,activated "$(attempts)"

# 5. kill -9 while a save's test waits on the silent listener.
revision=$(sql "SELECT json_extract(data,'\$.revision') FROM sources WHERE id=?" "$id")
before=$(source_row)
printf '%s' "$(setup_params true silent-password "$silent_port" 127.0.0.1)" | "$VURN" --data-dir "$data" mail setup \
  --params-stdin --request-key "demo-kill-$RANDOM" --expected-revision "$revision" >/dev/null 2>&1 &
client=$!
draft_state() { sql "SELECT json_extract(value,'\$.state') FROM meta WHERE key=?" "mail_draft:$id"; }
check "the draft is published for its test" testing "$(wait_for 30 testing draft_state)"
sleep 1
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
wait "$client" 2>/dev/null || true
setup_id=$(sql "SELECT json_extract(value,'\$.setup_id') FROM meta WHERE key=?" "mail_draft:$id")
variable4=$(sql "SELECT json_extract(value,'\$.source.config.secret_env') FROM meta WHERE key=?" "mail_draft:$id")
start_service
check "after the restart the attempt is interrupted" interrupted \
  "$(sql "SELECT state FROM mail_setup_attempts WHERE id=?" "$setup_id")"
check "the draft's state is interrupted" interrupted "$(draft_state)"
check "the live source is unchanged" "$before" "$(source_row)"
listed=$(vurn_cli mail drafts '{}')
check "vurn mail drafts lists the draft" yes "$([[ $listed == *"$setup_id"* ]] && echo yes || echo no)"
check "vurn mail discard-draft answers null" null \
  "$(vurn_cli mail discard-draft "{\"id\":\"$setup_id\"}" | canonical)"
check "the draft is gone" 0 "$(drafts)"
check "the attempt's owned credential is collected" collected "$(wait_for 70 collected owned_of "$variable4")"

# 6. test_connection of a stored source, and of a reference whose variable is unset.
tested=$(vurn_cli call test_connection "{\"kind\":\"mail\",\"source_id\":\"$id\"}")
check "test_connection answers the verification text" yes \
  "$([[ $tested == *"只读连接验证成功，支持 IDLE"* ]] && echo yes || echo "$tested")"
check "mail_test: holds the source's fingerprint (as the activation wrote it)" "$tested3" \
  "$(sql "SELECT value FROM meta WHERE key=?" "mail_test:$id")"
# The failure's own text stays in the service; the client is told it failed.
unset_answer=$(vurn_cli call test_connection '{"kind":"mail","source_id":"demo-unset"}')
check "a failed test is answered as a failure" yes "$([[ $unset_answer == *action_failed* ]] && echo yes || echo "$unset_answer")"
check "a failed test writes the empty text" "[]" \
  "$(sql "SELECT '['||value||']' FROM meta WHERE key='mail_test:demo-unset'")"
check "no password in the service log" 0 \
  "$(grep -c -F -e "$IMAP_PASSWORD" -e wrong-password -e silent-password "$log" "$work/service.out" 2>/dev/null | awk -F: '{s+=$NF} END {print s+0}')"

if ((failures > 0)) && [[ -n ${SHOW_LOG:-} ]]; then tail -n 40 "$log"; fi
exit "$failures"
