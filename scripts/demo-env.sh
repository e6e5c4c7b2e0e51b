# Sourced by the demonstrations and benchmarks that run on the test
# environment of real parts. start_demo_env PART... starts the parts of
# scripts/test-env.sh under $envdir (the caller's fresh 0700 directory, in
# $work, which it stops on exit), exports their variables as they are (the
# mail server's passwords hold quotes and backslashes: the file is read line
# by line, not sourced), and gives the programs a fresh data home
# $work/share (XDG_DATA_HOME) and an empty $work/resources.
start_demo_env() {
  # Run as root, Dovecot's mail processes are "nobody", who must pass $work.
  if [[ " $* " == *" imap "* ]]; then chmod 0711 "$work"; fi
  bash "$root/scripts/test-env.sh" start "$envdir" "$@"
  local line
  while IFS= read -r line; do
    [[ $line == *=* ]] && export "${line%%=*}=${line#*=}"
  done <"$envdir/env"
  export XDG_DATA_HOME="$work/share"
  mkdir -p "$work/resources" "$XDG_DATA_HOME"
}
