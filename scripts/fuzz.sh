#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz and runs every target at once
# for the given number of seconds (default 60), each from its seed corpus in
# fuzz/corpus/<target> plus what earlier runs found (build-fuzz/corpus/<target>).
# Prints executions per second and coverage per target; fails when a target
# finds a crash, a leak, a hang (over 10 s for one input) or a failed check, and
# names the input it kept (build-fuzz/artifacts/).
#
#   scripts/fuzz.sh [seconds]
#   KOVO_FUZZ_FORKS=4 scripts/fuzz.sh 600   # four worker processes per target
#   KOVO_JOBS=4 scripts/fuzz.sh             # the build on four jobs (default: one per CPU)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
forks=${KOVO_FUZZ_FORKS:-1}
targets=(json_records text_params request)
build=build-fuzz  # the fuzz preset's build folder

# Among the packages it checks: clang-14 and libclang-rt-14-dev (the libFuzzer runtime).
bash scripts/deps.sh

generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
# KOVO_WERROR=ON (as the test command passes it on) makes every warning an error.
cmake --preset fuzz -DKOVO_WERROR="${KOVO_WERROR:-OFF}" "${generator[@]}" >/dev/null
cmake --build --preset fuzz -j"${KOVO_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$target-")
  # The entropic schedule spends most of the time on bookkeeping in these
  # targets, whose runs touch many features; the plain one runs several times faster.
  options+=(-entropic=0)
  case $target in
    text_params) options+=(-max_len=64) ;;
    request) options+=(-dict=fuzz/request.dict) ;;
  esac
  if [[ $forks -gt 1 ]]; then options+=(-fork="$forks" -ignore_crashes=0); fi
  "$build/fuzz/fuzz_$target" "${options[@]}" "$build/corpus/$target" "fuzz/corpus/$target" \
    >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$build/logs/$target.log
  if wait "${pids[$i]}"; then
    last=$(grep -E 'cov: [0-9]+' "$log" | tail -n 1 || true)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    [[ -n $speed ]] || speed=$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' <<<"$last")
    printf '%-13s ok   %s s, %s runs, %s exec/s, cov %s, ft %s\n' "$target" "$seconds" \
      "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}"
  else
    status=1
    printf '%-13s FAILED, log %s\n' "$target" "$log"
    grep -E 'ERROR|SUMMARY|^detail|^input|Test unit written|artifact' "$log" | head -n 20 || true
  fi
done
exit $status
