#!/usr/bin/env bash
# scripts/test-postgres.sh against a cluster left running in another network namespace,
# as a test run killed inside `unshare -n` leaves it: start and resume must stop that
# server and bring up one that answers here, and stop must leave no server behind.
#
#   test_postgres_namespaces.sh WORK_DIR
#
# Needs unshare (root); exits 77 (skipped) without it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cluster=$root/scripts/test-postgres.sh
dir=$1/pg
pg_isready=/usr/lib/postgresql/15/bin/pg_isready

if ! unshare -n true 2>/dev/null; then
  echo "Skipped: unshare -n is not permitted here." >&2
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
trap 'bash "$cluster" stop "$dir" >/dev/null 2>&1 || true' EXIT
rm -rf -- "$dir"

answers_here() { "$pg_isready" -q -h 127.0.0.1 -p "$(cat "$dir/port")" -t 2; }
postmaster() { head -1 "$(cat "$dir/datadir")/postmaster.pid"; }
# Whether the process ends within 5 seconds (pg_ctl waits for the pid file only).
gone() {
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
# Runs test-postgres.sh with the command in a network namespace of its own, which ends
# with it; the server it started lives on there, out of reach.
# shellcheck disable=SC2016
elsewhere() { unshare -n bash -c 'ip link set lo up && bash "$0" "$1" "$2" >/dev/null' "$cluster" "$1" "$dir"; }

# The cases: what was done elsewhere, then the command run here.
for case in "start start" "start resume" "resume start"; do
  read -r before command <<<"$case"
  [[ $before == resume ]] && elsewhere start && bash "$cluster" pause "$dir"
  elsewhere "$before"
  left=$(postmaster)
  ! answers_here || fail "$case: the server of another namespace answers here"
  output=$(bash "$cluster" "$command" "$dir" 2>&1) || fail "$case: $command failed: $output"
  grep -q 'does not answer' <<<"$output" || fail "$case: $command did not say it starts afresh: $output"
  answers_here || fail "$case: after $command the cluster does not answer here"
  gone "$left" || fail "$case: the server left in another namespace ($left) still runs"
  output=$(bash "$cluster" start "$dir" 2>&1)
  [[ -z $output ]] || fail "$case: a start on an answering cluster said: $output"
  bash "$cluster" stop "$dir"
done
echo "passed"
