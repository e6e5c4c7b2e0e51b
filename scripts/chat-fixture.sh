# Sourced by the demonstrations that use the loopback chat service
# (scripts/chat-fixture.py) as their AI service. start_chat_fixture [MODE]
# starts it in the background: it answers as $work/mode says (MODE, "ok" by
# default) and notes each request in $work/requests. Sets fixture (its pid,
# for the caller's clean-up) and chat_port.
start_chat_fixture() {
  echo "${1:-ok}" >"$work/mode"
  : >"$work/requests"
  python3 "$root/scripts/chat-fixture.py" "$work/mode" "$work/requests" >"$work/fixture.port" &
  fixture=$!
  for _ in $(seq 50); do [[ -s $work/fixture.port ]] && break; sleep 0.1; done
  chat_port=$(head -1 "$work/fixture.port")
}
