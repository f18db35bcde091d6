#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-test and runs them all through CTest; the exit status is CTest's.
# Arguments go to ctest (for example -R Inbox).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh

generator=()
if [[ ! -f build-test/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B build-test -DKOVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${generator[@]}"
cmake --build build-test -j

# Stop at the first report, with a stack trace, and fail the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"
