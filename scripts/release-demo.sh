# Sourced by the demonstrations of the release programs: installs what is
# missing, builds build/release (without the tests) and sets vurn and
# service to its programs; a fresh directory $work (removed on exit, after
# the service $pid), the programs' data home $work/share, $work/resources,
# the local API on a free port (VURN_API_PORT) and the data directory
# $data in it.
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
vurn="$root/build/release/apps/vurn"
service="$root/build/release/apps/vurn-service"
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/resources" "$work/share"
export XDG_DATA_HOME="$work/share"
source "$root/scripts/free-port.sh"
VURN_API_PORT=$(free_port)
export VURN_API_PORT
data="$work/data"
