#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (g++, or the compiler in CXX) in
# build-tsan and runs those that put threads against each other: the log under
# concurrent writers, event loops stopped while they sleep, the connection pools
# under contention, lending across event loops and through outages, many
# concurrent requests to the whole server over loopback (also while the
# database goes away and comes back, while thousands of connections stall, while
# it stops on SIGTERM, and up to the server being killed). Fails at the first race
# or lock-order report, with both stacks.
#
#   scripts/tsan.sh              # the concurrency tests
#   scripts/tsan.sh -R Journal   # other arguments go to ctest instead
#   KOVO_JOBS=4 scripts/tsan.sh  # the build on four jobs (default: one per CPU)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Test names (ctest -R) of the concurrency tests in tests/unit, tests/db, tests/http and
# tests/faults.
concurrency='PrometheusScrape|RequestLog\.|AdminTest\.Metrics|LogStream\.|StalledLog|ListenerBudget|HostileClients|RunEventLoop\.|PoolTest\.|Pools\.|Outage|Concurrent|ConnectionLoad\.Stalled|KilledServer|StoppedServer'

bash scripts/deps.sh

generator=()
if [[ ! -f build-tsan/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
# KOVO_WERROR=ON makes every warning an error.
cmake --preset tsan -DKOVO_WERROR="${KOVO_WERROR:-OFF}" "${generator[@]}" >/dev/null
cmake --build --preset tsan -j"${KOVO_JOBS:-$(nproc)}" --target unit_tests db_tests http_tests fault_tests

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
if [[ $# -eq 0 ]]; then set -- -R "$concurrency"; fi
# Few at a time: every test runs a server with a thread per core, and the
# sanitizer makes each thread several times slower.
exec ctest --test-dir build-tsan --output-on-failure -j4 "$@"
