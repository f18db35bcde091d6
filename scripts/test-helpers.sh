# Helpers of the scripts that run throw-away servers for the tests and the benchmark;
# sourced, not run.

# PostgreSQL and pgbouncer refuse to run as root: as root, runs the command as the
# postgres system user.
as_postgres() {
  if [[ $(id -u) -eq 0 ]]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

# Whether something accepts connections on the loopback port.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

random_port() { echo $((20000 + (RANDOM * 32768 + RANDOM) % 40000)); }

# Whether a PostgreSQL server answers on the loopback port within about 3 seconds
# (a server still starting up counts: it answers, if only to refuse).
answering() {
  local port=$1 try status
  for try in 1 2 3; do
    status=0
    /usr/lib/postgresql/15/bin/pg_isready -q -h 127.0.0.1 -p "$port" -t 1 || status=$?
    [[ $status -le 1 ]] && return 0
    [[ $try -lt 3 ]] && sleep 0.5
  done
  return 1
}

# Stops the server of the data directory even when it listens in another network
# namespace, where a run killed inside `unshare -n` leaves it: pg_ctl signals it, and
# if pg_ctl cannot, the postmaster named in its pid file is killed.
stop_postmaster() {
  local data=$1 mode=${2:-immediate} pid
  as_postgres /usr/lib/postgresql/15/bin/pg_ctl stop -w -t 20 -m "$mode" -D "$data" \
    >/dev/null 2>&1 && return 0
  pid=$(head -1 "$data/postmaster.pid" 2>/dev/null || true)
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == postgres ]] || return 0
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f -- "$data/postmaster.pid"
}
