# Sourced by the benchmarks that run the service on a seeded data directory:
# exports SERVICE, VURN and SEED, building the release programs into
# build/bench unless SERVICE is set (VURN and SEED default to beside it).
if [[ -z ${SERVICE:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn_seed_jobs" bash "$root/scripts/build.sh" "$root/build/bench" \
    -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON >/dev/null
  SERVICE="$root/build/bench/apps/vurn-service"
fi
bin=$(dirname "$SERVICE")
export SERVICE VURN=${VURN:-$bin/vurn} SEED=${SEED:-$bin/../bench/vurn_seed_jobs}
