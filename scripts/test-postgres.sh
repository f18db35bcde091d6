#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests.
#
#   test-postgres.sh start  DIR [PORT]  create and start a cluster; DIR gets the files
#                                       port, user, password (mode 600) and datadir
#   test-postgres.sh pause  DIR         stop the server, keep its data
#   test-postgres.sh resume DIR         start the paused server again on the same port
#   test-postgres.sh stop   DIR         stop the server and remove its data, and
#                                       those of the clusters in DIR/private/*
#
# Without PORT a free loopback port is chosen. The data lives in a fresh mktemp
# directory rather than under DIR: run as root, the server runs as the postgres
# system user, which must be able to reach its data but perhaps not the build tree.
# The superuser is "kovo"; its password is random. Every command is idempotent.
# With KOVO_TEST_PG_SOCKET_DIR set at the start, the server also listens on a Unix
# socket in that directory, which processes in other network namespaces reach too.
set -euo pipefail

PG_BIN=/usr/lib/postgresql/15/bin
SUPERUSER=kovo

usage() {
  echo "usage: $0 start DIR [PORT] | pause DIR | resume DIR | stop DIR" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
dir=$2
requested_port=${3:-}

if [[ ! -x $PG_BIN/postgres ]]; then
  echo "PostgreSQL 15 is not installed ($PG_BIN); run scripts/deps.sh." >&2
  exit 1
fi

# as_postgres, listening, random_port, answering, stop_postmaster
source "$(dirname "${BASH_SOURCE[0]}")/test-helpers.sh"

datadir() { cat "${1:-$dir}/datadir" 2>/dev/null || true; }

running() {
  local data
  data=$(datadir)
  [[ -n $data && -f $data/PG_VERSION ]] && as_postgres "$PG_BIN/pg_ctl" status -D "$data" >/dev/null 2>&1
}

random_password() {
  local password
  password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32 || true)
  echo "$password"
}

# Starts the server of the data dir on the port; fails if the port is taken.
start_server() {
  local data=$1 port=$2
  if ! as_postgres "$PG_BIN/pg_ctl" start -w -t 60 -D "$data" -l "$data/server.log" \
    -o "-p $port" >/dev/null; then
    return 1
  fi
}

# Stops and removes the cluster whose files are in the directory (default DIR).
remove_data() {
  local files=${1:-$dir} data
  data=$(datadir "$files")
  if [[ -n $data && -d $data ]]; then
    as_postgres "$PG_BIN/pg_ctl" stop -w -m immediate -D "$data" >/dev/null 2>&1 || true
    rm -rf -- "$data"
  fi
  rm -f -- "$files/port" "$files/user" "$files/password" "$files/datadir"
}

create_cluster() {
  local data password pwfile tmp=${TMPDIR:-/tmp}
  # The postgres user may not reach root's own TMPDIR; /tmp it can.
  if [[ $(id -u) -eq 0 ]]; then tmp=/tmp; fi
  data=$(mktemp -d "$tmp/kovo-test-pg.XXXXXX")
  pwfile=$(mktemp "$tmp/kovo-test-pg-pw.XXXXXX")
  password=$(random_password)
  printf '%s\n' "$password" >"$pwfile"
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres: "$data" "$pwfile"
  fi
  if ! as_postgres "$PG_BIN/initdb" -D "$data" -U "$SUPERUSER" --pwfile="$pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$data.initdb.log" 2>&1; then
    cat "$data.initdb.log" >&2
    rm -rf -- "$data" "$data.initdb.log" "$pwfile"
    echo "initdb failed." >&2
    exit 1
  fi
  rm -f -- "$pwfile" "$data.initdb.log"
  # Speed over durability: the data is thrown away anyway.
  as_postgres tee -a "$data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '${KOVO_TEST_PG_SOCKET_DIR:-}'
max_connections = 500
shared_buffers = 32MB
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  mkdir -p "$dir"
  printf '%s\n' "$data" >"$dir/datadir"
  printf '%s\n' "$SUPERUSER" >"$dir/user"
  (umask 077 && printf '%s\n' "$password" >"$dir/password")
  chmod 600 "$dir/password"
}

# A cluster whose server runs but does not answer on its port (one left behind in
# another network namespace) is stopped, so that it can be started afresh.
stop_if_unreachable() {
  local port
  running || return 0
  port=$(cat "$dir/port" 2>/dev/null || true)
  [[ -n $port ]] && answering "$port" && return 0
  echo "The test PostgreSQL in $dir runs but does not answer on 127.0.0.1:${port:-?} (another network namespace?); starting it afresh." >&2
  stop_postmaster "$(datadir)"
}

start() {
  stop_if_unreachable
  if running; then
    return 0
  fi
  remove_data
  create_cluster
  local data port
  data=$(datadir)
  for _ in $(seq 1 20); do
    port=${requested_port:-$(random_port)}
    if ! listening "$port" && start_server "$data" "$port"; then
      printf '%s\n' "$port" >"$dir/port"
      return 0
    fi
    [[ -z $requested_port ]] || break
  done
  tail -n 20 "$data/server.log" >&2 2>/dev/null || true
  remove_data
  echo "Could not start the test PostgreSQL${requested_port:+ on port $requested_port}." >&2
  exit 1
}

pause() {
  local data
  data=$(datadir)
  [[ -n $data ]] || return 0
  as_postgres "$PG_BIN/pg_ctl" stop -w -m fast -D "$data" >/dev/null 2>&1 || true
}

resume() {
  stop_if_unreachable
  running && return 0
  local data port
  data=$(datadir)
  port=$(cat "$dir/port" 2>/dev/null || true)
  if [[ -z $data || -z $port ]]; then
    echo "No test PostgreSQL in $dir; use start." >&2
    exit 1
  fi
  if ! start_server "$data" "$port"; then
    tail -n 20 "$data/server.log" >&2 2>/dev/null || true
    echo "Could not restart the test PostgreSQL on port $port." >&2
    exit 1
  fi
}

# Tests make clusters of their own in DIR/private/; one that dies before removing
# its cluster leaves it to be removed with the shared one.
stop() {
  local private
  for private in "$dir"/private/*/; do
    [[ -d $private ]] || continue
    remove_data "${private%/}"
    rm -rf -- "$private"
  done
  rmdir -- "$dir/private" 2>/dev/null || true
  remove_data
}

case $command in
  start) start ;;
  pause) pause ;;
  resume) resume ;;
  stop) stop ;;
  *) usage ;;
esac
