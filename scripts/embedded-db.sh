#!/usr/bin/env bash
# The project's own PostgreSQL 15 on 127.0.0.1:15432, kept in .kovo/.
#
#   embedded-db.sh start   create (the first time) and start it; reuse it when running
#   embedded-db.sh stop    stop it; the data stays
#   embedded-db.sh status  exit 0 when it runs, 3 when stopped, 4 when something
#                          else listens on 127.0.0.1:15432
#
# The role kovo logs in with a password (scram-sha-256) that is generated at the
# first start and kept in .kovo/db-password, readable by its owner only; it owns
# the database kovo. As root the server runs as the postgres system user; when
# that user cannot reach .kovo/ (a home directory closed to others, say), the data
# lives in /var/lib/postgresql/kovo-<hash of the project path> instead, and
# .kovo/datadir names it.
#
# KOVO_STATE_DIR (an absolute path) keeps a cluster of its own there instead of in .kovo/
# (its fallback data directory is named by the hash of that path): the benchmark's, whose
# load would overwrite the planner's entries.
set -euo pipefail

PG_BIN=/usr/lib/postgresql/15/bin
PORT=15432
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
STATE=${KOVO_STATE_DIR:-$ROOT/.kovo}
PASSWORD_FILE=$STATE/db-password

is_root() { [[ $(id -u) -eq 0 ]]; }

# PostgreSQL refuses to run as root.
as_server() {
  if is_root; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

datadir() {
  if [[ -f $STATE/datadir ]]; then
    cat "$STATE/datadir"
  else
    echo "$STATE/data"
  fi
}

ours_running() {
  local data
  data=$(datadir)
  [[ -f $data/PG_VERSION ]] && as_server "$PG_BIN/pg_ctl" status -D "$data" >/dev/null 2>&1
}

random_password() {
  local password
  password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32 || true)
  echo "$password"
}

# Runs SQL, one statement a line, in single-user mode (the server is stopped): no
# network, no login needed. Such a session exits 0 even when a statement fails, so
# its messages tell; only the ERROR lines are shown, for the statements may hold
# the password.
single_user() {
  local data=$1 sql=$2 messages
  messages=$(printf '%s\n' "$sql" |
    as_server "$PG_BIN/postgres" --single -D "$data" postgres 2>&1 >/dev/null) || {
    echo "$messages" | grep -E 'ERROR|FATAL' >&2 || true
    echo "Setting up the roles of the embedded PostgreSQL failed." >&2
    exit 1
  }
  if grep -qE 'ERROR|FATAL' <<<"$messages"; then
    grep -E 'ERROR|FATAL' <<<"$messages" >&2
    echo "Setting up the roles of the embedded PostgreSQL failed." >&2
    exit 1
  fi
}

# A new password for kovo, written to the password file and set in the cluster.
set_password() {
  local data=$1 password
  password=$(random_password)
  single_user "$data" "ALTER ROLE kovo WITH LOGIN PASSWORD '$password';"
  (umask 077 && printf '%s\n' "$password" >"$PASSWORD_FILE.new")
  mv -f "$PASSWORD_FILE.new" "$PASSWORD_FILE"
  chmod 600 "$PASSWORD_FILE"
}

choose_datadir() {
  mkdir -p "$STATE"
  chmod 755 "$STATE"
  if is_root && ! runuser -u postgres -- test -x "$STATE"; then
    local hash
    hash=$(printf '%s' "${KOVO_STATE_DIR:-$ROOT}" | sha256sum | cut -c1-12)
    printf '%s\n' "/var/lib/postgresql/kovo-$hash" >"$STATE/datadir"
    echo "The postgres user cannot reach $STATE; the data goes to $(datadir)." >&2
  fi
}

create_cluster() {
  choose_datadir
  local data
  data=$(datadir)
  mkdir -p "$data"
  chmod 700 "$data"
  if is_root; then chown postgres: "$data"; fi
  echo "Creating the embedded PostgreSQL in $data" >&2
  if ! as_server "$PG_BIN/initdb" -D "$data" --auth-local=peer --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$STATE/initdb.log" 2>&1; then
    cat "$STATE/initdb.log" >&2
    echo "initdb failed." >&2
    exit 1
  fi
  rm -f "$STATE/initdb.log"
  as_server tee -a "$data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
port = $PORT
unix_socket_directories = ''
max_connections = 200
EOF
  single_user "$data" "CREATE ROLE kovo LOGIN;
CREATE DATABASE kovo OWNER kovo;"
  set_password "$data"
}

start() {
  if listening; then
    if ours_running; then
      echo "The embedded PostgreSQL is running on 127.0.0.1:$PORT (data in $(datadir))." >&2
      return 0
    fi
    echo "Something else listens on 127.0.0.1:$PORT; it is used as it is." >&2
    return 0
  fi
  local data
  data=$(datadir)
  if [[ ! -f $data/PG_VERSION ]]; then
    create_cluster
    data=$(datadir)
  elif [[ ! -f $PASSWORD_FILE ]]; then
    echo "$PASSWORD_FILE is missing; setting a new password for kovo." >&2
    set_password "$data"
  fi
  if ! as_server "$PG_BIN/pg_ctl" start -w -t 60 -D "$data" -l "$data/server.log" >/dev/null; then
    tail -n 20 "$data/server.log" >&2 2>/dev/null || true
    echo "The embedded PostgreSQL did not start." >&2
    exit 1
  fi
  echo "The embedded PostgreSQL is running on 127.0.0.1:$PORT (data in $data)." >&2
}

stop() {
  if ours_running; then
    as_server "$PG_BIN/pg_ctl" stop -w -m fast -D "$(datadir)" >/dev/null
    echo "The embedded PostgreSQL is stopped." >&2
  else
    echo "The embedded PostgreSQL is not running." >&2
  fi
}

status() {
  if ours_running; then
    echo "running on 127.0.0.1:$PORT, data in $(datadir)"
  elif listening; then
    echo "something else listens on 127.0.0.1:$PORT"
    exit 4
  else
    echo "stopped"
    exit 3
  fi
}

if [[ ! -x $PG_BIN/postgres ]]; then
  echo "PostgreSQL 15 is not installed ($PG_BIN); run scripts/deps.sh." >&2
  exit 1
fi

case ${1:-} in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
