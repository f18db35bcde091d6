#!/usr/bin/env bash
# A throw-away pgbouncer in transaction mode in front of a test PostgreSQL cluster,
# configured from deploy/pgbouncer.ini.
#
#   test-pgbouncer.sh start DIR PG_DIR [POOL_SIZE]  start it in front of the cluster whose
#                                                   files scripts/test-postgres.sh wrote in
#                                                   PG_DIR; DIR gets the file port
#   test-pgbouncer.sh stop  DIR                     stop it and remove its files
#
# Every database of the cluster is reached under its own name, with the cluster's user
# and password. POOL_SIZE (default 4) is the number of server connections per database:
# fewer than the clients, so that their transactions share server connections.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 start DIR PG_DIR [POOL_SIZE] | stop DIR" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
dir=$2

# as_postgres, listening, random_port
source "$(dirname "${BASH_SOURCE[0]}")/test-helpers.sh"

rundir() { cat "$dir/rundir" 2>/dev/null || true; }

stop() {
  local run pid
  run=$(rundir)
  if [[ -n $run && -f $run/pgbouncer.pid ]]; then
    pid=$(cat "$run/pgbouncer.pid")
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  [[ -n $run ]] && rm -rf -- "$run"
  rm -f -- "$dir/rundir" "$dir/port"
}

# The deployed configuration with this run's port, files, database and pool size.
configure() {
  local run=$1 port=$2 pg_port=$3 pool_size=$4
  sed -e "s|^kovo = .*|* = host=127.0.0.1 port=$pg_port|" \
    -e "s|^listen_port = .*|listen_port = $port|" \
    -e "s|^default_pool_size = .*|default_pool_size = $pool_size|" \
    -e "s|^auth_file = .*|auth_file = $run/userlist.txt|" \
    -e "s|^logfile = .*|logfile = $run/pgbouncer.log|" \
    -e "s|^pidfile = .*|pidfile = $run/pgbouncer.pid|" \
    "$root/deploy/pgbouncer.ini" >"$run/pgbouncer.ini"
}

# Stops the pgbouncer of an attempt that did not come up.
stop_attempt() {
  local run=$1 pid
  [[ -f $run/pgbouncer.pid ]] || return 0
  pid=$(cat "$run/pgbouncer.pid")
  kill -KILL "$pid" 2>/dev/null || true
  rm -f -- "$run/pgbouncer.pid"
}

start() {
  local pg_dir=${1:-} pool_size=${2:-4} run tmp=${TMPDIR:-/tmp} port bin
  [[ -n $pg_dir ]] || usage
  bin=$(command -v pgbouncer || echo /usr/sbin/pgbouncer)
  if [[ ! -x $bin ]]; then
    echo "pgbouncer is not installed; run scripts/deps.sh." >&2
    exit 1
  fi
  stop
  # The postgres user may not reach root's own TMPDIR or the build tree; /tmp it can.
  if [[ $(id -u) -eq 0 ]]; then tmp=/tmp; fi
  run=$(mktemp -d "$tmp/kovo-test-pgbouncer.XXXXXX")
  mkdir -p "$dir"
  printf '%s\n' "$run" >"$dir/rundir"
  (umask 077 && printf '"%s" "%s"\n' "$(cat "$pg_dir/user")" "$(cat "$pg_dir/password")" \
    >"$run/userlist.txt")
  [[ $(id -u) -ne 0 ]] || chown postgres: "$run" "$run/userlist.txt"
  for _ in $(seq 1 20); do
    port=$(random_port)
    listening "$port" && continue
    configure "$run" "$port" "$(cat "$pg_dir/port")" "$pool_size"
    if as_postgres "$bin" -d -q "$run/pgbouncer.ini"; then
      for _ in $(seq 1 100); do
        if listening "$port"; then
          printf '%s\n' "$port" >"$dir/port"
          return 0
        fi
        sleep 0.05
      done
    fi
    stop_attempt "$run"
  done
  tail -n 5 "$run/pgbouncer.log" >&2 2>/dev/null || true
  stop
  echo "Could not start the test pgbouncer." >&2
  exit 1
}

case $command in
  start) start "${@:3}" ;;
  stop) stop ;;
  *) usage ;;
esac
