#!/usr/bin/env bash
# One instance's throughput with its database connected directly and through pgbouncer in
# transaction mode (deploy/pgbouncer.ini), on the same machine, under the same loads.
#
#   bash bench/pooler.sh     as root (each run is in a network namespace of its own)
#
# Builds Release into build/ (BENCH_BINARY: a server binary to measure instead). For each
# of the two ways, in a fresh network namespace: a throw-away PostgreSQL cluster, for the
# pooler run behind a pgbouncer on 127.0.0.1:15432, the server on 8080, then for each
# scenario of bench/load.lua (64 connections) a warm-up and a measured wrk run. Prints
# requests/s and the median and 99th percentile latency per scenario and way. Every load
# goes to 127.0.0.1 inside the namespace and is bounded in time.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${BENCH_SECONDS:-10}
scenarios=(journal_get journal_post inbox_post mixed)

[[ $(id -u) -eq 0 ]] || { echo "Run as root: each run has a network namespace of its own." >&2; exit 1; }
bash "$root/scripts/deps.sh"
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null
binary=${BENCH_BINARY:-}
if [[ -z $binary ]]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j --target kovo_backend >/dev/null
  binary=$root/build/kovo_backend
fi

# One way, inside its namespace: prints "way scenario rps p50_us p99_us" lines.
measure() {
  local way=$1 work pg_port=15432 password server
  ip link set lo up
  work=$(mktemp -d /tmp/kovo-bench-pooler.XXXXXX)
  chmod 755 "$work"
  trap 'kill "${server:-}" 2>/dev/null; [[ -f $work/pgbouncer/pid ]] && kill "$(cat "$work/pgbouncer/pid")" 2>/dev/null; bash "$root/scripts/test-postgres.sh" stop "$work/pg" >/dev/null 2>&1; rm -rf "$work"' EXIT
  [[ $way == pooler ]] && pg_port=25432
  bash "$root/scripts/test-postgres.sh" start "$work/pg" "$pg_port" >/dev/null
  password=$(cat "$work/pg/password")
  PGPASSWORD=$password psql -X -q -h 127.0.0.1 -p "$pg_port" -U kovo -d postgres -c "CREATE DATABASE kovo"
  if [[ $way == pooler ]]; then
    mkdir -p "$work/pgbouncer"
    printf '"kovo" "%s"\n' "$password" >"$work/pgbouncer/userlist.txt"
    sed -e "s|^kovo = .*|kovo = host=127.0.0.1 port=$pg_port dbname=kovo|" \
      -e "s|^auth_file = .*|auth_file = $work/pgbouncer/userlist.txt|" \
      -e "s|^logfile = .*|logfile = $work/pgbouncer/log|" \
      -e "s|^pidfile = .*|pidfile = $work/pgbouncer/pid|" \
      "$root/deploy/pgbouncer.ini" >"$work/pgbouncer/pgbouncer.ini"
    chown -R postgres: "$work/pgbouncer"
    chmod 600 "$work/pgbouncer/userlist.txt"
    runuser -u postgres -- pgbouncer -d -q "$work/pgbouncer/pgbouncer.ini"
  fi
  KOVO_DB_PASSWORD=$password "$binary" >/dev/null 2>"$work/server.log" &
  server=$!
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.1
  done
  local scenario line
  for scenario in "${scenarios[@]}"; do
    export BENCH_SCENARIO=$scenario BENCH_EXPECTED_STATUS=
    [[ $scenario == mixed ]] && BENCH_EXPECTED_STATUS=200,501
    timeout 40 wrk -t4 -c64 -d2s -s "$root/bench/load.lua" http://127.0.0.1:8080/ >/dev/null 2>&1 || true
    line=$(timeout $((seconds + 30)) wrk -t4 -c64 -d"${seconds}s" -s "$root/bench/load.lua" \
      http://127.0.0.1:8080/ 2>&1 | grep '^BENCH ' || true)
    sed -E 's/.*rps=([0-9.]+).*p50_us=([0-9]+).*p99_us=([0-9]+).*/\1 \2 \3/' <<<"$line" |
      { read -r rps p50 p99; echo "$way $scenario ${rps:-?} ${p50:-?} ${p99:-?}"; }
  done
}

if [[ ${1:-} == --measure ]]; then
  measure "$2"
  exit
fi

results=()
for way in direct pooler; do
  while read -r line; do results+=("$line"); done < <(unshare -n bash "$0" --measure "$way")
done
printf '%-14s %10s %10s %10s %10s %10s\n' scenario direct/s pooler/s ratio "p99 direct" "p99 pooler"
for scenario in "${scenarios[@]}"; do
  direct=$(printf '%s\n' "${results[@]}" | awk -v s="$scenario" '$1 == "direct" && $2 == s')
  pooled=$(printf '%s\n' "${results[@]}" | awk -v s="$scenario" '$1 == "pooler" && $2 == s')
  read -r _ _ d_rps _ d_p99 <<<"$direct"
  read -r _ _ p_rps _ p_p99 <<<"$pooled"
  ratio=$(awk -v a="$p_rps" -v b="$d_rps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')
  printf '%-14s %10s %10s %10s %8s us %8s us\n' "$scenario" "$d_rps" "$p_rps" "$ratio" "$d_p99" "$p_p99"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
