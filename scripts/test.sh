#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-test and runs them all through CTest, then each fuzz target for
# KOVO_FUZZ_SECONDS (default 20; 0 skips it); fails when either fails. Ends with the
# skipped tests and the reason each gave. Arguments go to ctest (for example -R Inbox),
# and then nothing is fuzzed. A first -j N (or KOVO_JOBS=N) bounds the jobs of the
# builds and of ctest on a shared machine; the default is one per CPU.
#
#   scripts/test.sh -j 4 -R Inbox
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=${KOVO_JOBS:-$(nproc)}
case ${1:-} in
  -j)
    jobs=${2:?-j takes a number of jobs}
    shift 2
    ;;
  -j*)
    jobs=${1#-j}
    shift
    ;;
esac
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: the number of jobs must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
export KOVO_JOBS=$jobs

# Two runs on one build folder rebuild and reuse each other's files and test cluster.
mkdir -p build-test
exec 9>build-test/test.lock
if ! flock -n 9; then
  echo "test.sh: another run uses build-test (it holds build-test/test.lock); wait for it to end" >&2
  exit 1
fi

bash scripts/deps.sh

generator=()
if [[ ! -f build-test/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
# KOVO_WERROR=ON makes every warning an error.
cmake --preset sanitize -DKOVO_WERROR="${KOVO_WERROR:-OFF}" "${generator[@]}"
cmake --build --preset sanitize -j"$jobs"

# Stop at the first report, with a stack trace, and fail the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
junit=$PWD/build-test/Testing/results.xml
rm -f "$junit"
ctest --test-dir build-test --output-on-failure --output-junit "$junit" -j"$jobs" "$@" ||
  status=$?
fuzz_seconds=${KOVO_FUZZ_SECONDS:-20}
if [[ $# -eq 0 && $fuzz_seconds -gt 0 ]]; then
  bash scripts/fuzz.sh "$fuzz_seconds" || status=1
fi
# ctest names a skipped test only; its reason is in its output.
bash scripts/skip-reasons.sh "$junit" || status=1
exit $status
