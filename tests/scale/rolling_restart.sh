#!/usr/bin/env bash
# Two instances of the server behind nginx, each in a network namespace of its own with a
# pgbouncer in transaction mode where the server expects its database; under a mixed load
# through nginx, one instance is stopped with SIGTERM and started again, then the other.
# Passes when no request failed, each stop ended with status 0, and the database holds
# every write answered 200, once.
#
#   rolling_restart.sh KOVO_BACKEND LOAD_CLIENT
#
# Needs root (network namespaces), nginx and pgbouncer; exits 77 (skipped) without them.
# Every address used is in 127.0.0.0/8: the namespaces' links carry loopback-range
# addresses (route_localnet), so no load leaves the namespaces made here. Everything
# started is stopped and every namespace removed on exit, also on failure.
set -euo pipefail

backend=$1
load_client=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
clients=${KOVO_SCALE_CLIENTS:-32}

skip() {
  echo "Skipped: $*" >&2
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "network namespaces need root."
for tool in ip nginx pgbouncer runuser; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || skip "$tool is not installed."
done
PATH=$PATH:/usr/sbin

tag=kovo$$
hub=$tag-hub
work=$(mktemp -d /tmp/kovo-scale.XXXXXX)
chmod 755 "$work"
pids=()
namespaces=()

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do
    # pgbouncer and nginx daemons of the namespace.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  bash "$root/scripts/test-postgres.sh" stop "$work/pg" >/dev/null 2>&1 || true
  if [[ $status -ne 0 ]]; then
    for log in "$work"/*.log; do
      [[ -f $log ]] || continue
      echo "--- $(basename "$log") (last lines)" >&2
      tail -n 15 "$log" >&2
    done
  fi
  rm -rf -- "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# A namespace whose loopback holds 127.0.0.1 only, so other loopback-range addresses
# can name its links.
make_namespace() {
  local ns=$1
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  ip -n "$ns" addr del 127.0.0.1/8 dev lo
  ip -n "$ns" addr add 127.0.0.1/32 dev lo
  in_ns "$ns" sysctl -qw net.ipv4.conf.all.route_localnet=1
  in_ns "$ns" sysctl -qw net.ipv4.conf.default.route_localnet=1
}

listening() { in_ns "$hub" bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null; }

await_listening() {
  local address=$1 port=$2
  for _ in $(seq 1 300); do
    listening "$address" "$port" && return 0
    sleep 0.1
  done
  echo "Nothing listens on $address:$port." >&2
  return 1
}

# The database, reached by the instances' poolers through its Unix socket.
mkdir -p "$work/socket"
chown postgres: "$work/socket"
KOVO_TEST_PG_SOCKET_DIR=$work/socket bash "$root/scripts/test-postgres.sh" start "$work/pg" >/dev/null
pg_port=$(cat "$work/pg/port")
password=$(cat "$work/pg/password")
psql_db() { PGPASSWORD=$password psql -X -q -A -t -h "$work/socket" -p "$pg_port" -U kovo "$@"; }
psql_db -d postgres -c "CREATE DATABASE kovo"

make_namespace "$hub"
upstreams=""
for i in 1 2; do
  ns=$tag-$i
  make_namespace "$ns"
  ip link add "$tag-h$i" type veth peer name "$tag-i$i"
  ip link set "$tag-h$i" netns "$hub"
  ip link set "$tag-i$i" netns "$ns"
  ip -n "$hub" addr add "127.1.$i.1/30" dev "$tag-h$i"
  ip -n "$ns" addr add "127.1.$i.2/30" dev "$tag-i$i"
  in_ns "$hub" sysctl -qw "net.ipv4.conf.$tag-h$i.route_localnet=1"
  in_ns "$ns" sysctl -qw "net.ipv4.conf.$tag-i$i.route_localnet=1"
  ip -n "$hub" link set "$tag-h$i" up
  ip -n "$ns" link set "$tag-i$i" up
  upstreams+="        server 127.1.$i.2:8080 max_fails=1 fail_timeout=2s;\n"

  # The instance's pooler, as deployed, on 127.0.0.1:15432 of its namespace.
  mkdir -p "$work/pgbouncer$i"
  printf '"kovo" "%s"\n' "$password" >"$work/pgbouncer$i/userlist.txt"
  sed -e "s|^kovo = .*|kovo = host=$work/socket port=$pg_port dbname=kovo|" \
    -e "s|^auth_file = .*|auth_file = $work/pgbouncer$i/userlist.txt|" \
    -e "s|^logfile = .*|logfile = $work/pgbouncer$i.log|" \
    -e "s|^pidfile = .*|pidfile = $work/pgbouncer$i/pid|" \
    "$root/deploy/pgbouncer.ini" >"$work/pgbouncer$i/pgbouncer.ini"
  touch "$work/pgbouncer$i.log"
  chown -R postgres: "$work/pgbouncer$i" "$work/pgbouncer$i.log"
  chmod 600 "$work/pgbouncer$i/userlist.txt"
  in_ns "$ns" runuser -u postgres -- pgbouncer -d -q "$work/pgbouncer$i/pgbouncer.ini"
done

# nginx as deployed, with these instances and files of its own.
mkdir -p "$work/nginx"
awk -v upstreams="$upstreams" -v work="$work" '
  /^ *server [0-9.]+:8080/ { if (!done) printf "%s", upstreams; done = 1; next }
  /^pid / { print "pid " work "/nginx/nginx.pid;"; next }
  /^error_log / { print "error_log " work "/nginx.log;"; next }
  /access_log / { print "    access_log off;"; next }
  /listen 80;/ { print "        listen 127.0.0.1:8080;"; next }
  { print }
' "$root/deploy/nginx.conf" >"$work/nginx/nginx.conf"
ip netns exec "$hub" nginx -q -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off; user root;' &
pids+=($!)

declare -A server_pid
start_instance() {
  local i=$1
  # Not through a function: $! must be the server's own process.
  ip netns exec "$tag-$i" env KOVO_DB_PASSWORD="$password" "$backend" >>"$work/statements$i.log" \
    2>>"$work/server$i.log" &
  server_pid[$i]=$!
  pids+=($!)
  await_listening "127.1.$i.2" 8080
}

# Stops the instance with SIGTERM; prints how long it took to end.
stop_instance() {
  local i=$1 started ended status=0
  started=$(date +%s%N)
  kill -TERM "${server_pid[$i]}"
  wait "${server_pid[$i]}" || status=$?
  ended=$(date +%s%N)
  echo "instance $i stopped in $(((ended - started) / 1000000)) ms with status $status"
  [[ $status -eq 0 ]] || { echo "Instance $i ended with status $status." >&2; return 1; }
  grep -q "Server stopped\.$" "$work/server$i.log" || { echo "Instance $i logged no stop." >&2; return 1; }
}

start_instance 1
start_instance 2
await_listening 127.0.0.1 8080

mkdir -p "$work/load"
ip netns exec "$hub" "$load_client" 8080 "$clients" "$work/load/stop" "$work/load" >"$work/load.log" 2>&1 &
load_pid=$!
pids+=($load_pid)

started=$(date +%s%N)
sleep 2
for i in 1 2; do
  stop_instance "$i"
  sleep 0.5
  start_instance "$i"
  # Back in nginx's rotation once its failure is older than fail_timeout.
  sleep 3
done
touch "$work/load/stop"
load_status=0
wait "$load_pid" || load_status=$?
echo "load of $clients clients for $((($(date +%s%N) - started) / 1000000)) ms: $(head -n 1 "$work/load.log")"
[[ $load_status -eq 0 ]] || { cat "$work/load.log" >&2; exit 1; }

# Fails unless the two sorted lists are the same.
expect_same() {
  local what=$1 expected=$2 found=$3
  diff -q "$expected" "$found" >/dev/null && return 0
  echo "$what:" >&2
  diff "$expected" "$found" | head -n 10 >&2
  return 1
}

# Every note answered 200 is stored once, and nothing else is; each journal date holds the
# last text its client was answered 200 for.
sort "$work/load/notes" >"$work/notes.sent"
psql_db -d kovo -c "SELECT item FROM inboxes" | sort >"$work/notes.stored"
expect_same "The stored notes differ from those answered 200" "$work/notes.sent" \
  "$work/notes.stored"
sort "$work/load/journals" >"$work/journals.sent"
psql_db -d kovo -c "SELECT date::text || ' ' || journal FROM journals" | sort >"$work/journals.stored"
expect_same "The stored journal entries differ from the last ones answered 200" \
  "$work/journals.sent" "$work/journals.stored"
echo "stored notes: $(wc -l <"$work/notes.stored"), journal dates: $(wc -l <"$work/journals.stored")"
