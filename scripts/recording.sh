# await_recording WAV: waits (up to 10 s) until the parecord writing WAV has
# delivered its first samples. A recording of a sink's monitor misses what
# the sink rewrites in its first seconds (a player that starts at once
# rewrites the audio the sink had mixed ahead), so speech starts after this.
await_recording() {
  local i
  for ((i = 0; i < 100; i++)); do
    (($(stat -c %s "$1" 2>/dev/null || echo 0) > 44)) && return 0
    sleep 0.1
  done
  echo "the recording $1 delivered nothing within 10 s" >&2
  return 1
}
