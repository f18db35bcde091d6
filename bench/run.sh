#!/usr/bin/env bash
# The benchmark: the server under load beside the limits of what it stands on.
#
#   bash bench/run.sh               full run (about 7 minutes after the build)
#   BENCH_QUICK=1 bash bench/run.sh short check of every step (about 2 minutes)
#   bash bench/run.sh --pin         each party on CPUs of its own (see below)
#
# Builds Release into build/, starts a PostgreSQL cluster of its own in bench/results/db
# (scripts/embedded-db.sh with KOVO_STATE_DIR) and empties its tables: the load writes
# journal entries of 3650 dates, tracking entries and notes, which must never land among the
# planner's own, so 127.0.0.1:15432 must be free or that cluster's. Then it starts the server
# with its process log in bench/results/server.log and its statement log in
# bench/results/statements.log, and for each scenario runs a wrk load (64 connections) and,
# right after it on the same data, the baseline: pgbench sending the route's own statement
# for the database routes, nginx answering the same fixed body for the route that touches
# no database. Then the RSS over a longer mixed load and the RSS cost of idle persistent
# connections. The table goes to stdout and bench/results/summary.txt.
#
# With --pin the CPUs the script may use are split: about a fifth for the load generators
# (wrk, pgbench), two fifths for the server and for nginx in its place, the rest for
# PostgreSQL; each runs under taskset on its share. Without it every process may use every
# CPU the script may use, so `taskset -c 0,1 bash bench/run.sh` runs everything on two.
#
# Settings (environment): BENCH_QUICK=1, BENCH_THREADS (wrk and pgbench threads, 4),
# BENCH_IDLE_CONNECTIONS (5000), BENCH_PERF=<scenario> (perf profile of that scenario's
# measured run into bench/results/perf-<scenario>.txt), BENCH_BINARY (a server binary to
# measure instead of building one), BENCH_AB=<binary> (see below).
#
# After each measured run a short counted run (BENCH_COUNT_SECONDS, 3) has perf count, in the
# measured processes only, their system calls, their context switches (a thread put to sleep
# and woken is one, so they tell the wake-ups) and their calls to malloc (a probe on the C
# library's), each per request. The probe slows every allocation, which is why the counts come
# from a run of their own and the measured run is left alone. Without perf they are "-".
#
# With BENCH_AB=<binary> two servers are measured against each other instead of against the
# baselines: the one built (or BENCH_BINARY) as A and the given one as B, started in turn on the
# same database, for BENCH_ROUNDS rounds (3) of the scenarios named in BENCH_SCENARIOS
# (month-get,journal-get,journal-post), the order A-B, then B-A, then A-B... so that a change in
# the machine's load falls on both. It prints each round and the medians of each.
#
# Every load goes to 127.0.0.1 only and is bounded in time; the script stops the server
# and nginx it started, and stops its database only if it started it.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/bench
results=$bench/results
# The benchmark's own cluster, kept between runs (its files are made once).
db_state=$results/db
pg_bin=/usr/lib/postgresql/15/bin

if [[ ${BENCH_QUICK:-0} == 1 ]]; then
  warmup=1 duration=3 soak=10 idle_default=1000
else
  warmup=2 duration=10 soak=60 idle_default=5000
fi
connections=64
threads=${BENCH_THREADS:-4}
idle_connections=${BENCH_IDLE_CONNECTIONS:-$idle_default}
server_port=8080
db_port=15432
journal_get_date=2024-01-15
month_path=/api/v1/plan/month/entry/2024-01-01
month_body='"GetPlanMonthForDate method not implemented"'

log() { printf '%s %s\n' "$(date '+%H:%M:%S')" "$*" >&2; }
die() {
  log "bench: $*"
  exit 1
}

pin=0
for arg in "$@"; do
  case $arg in
    --pin) pin=1 ;;
    *) die "unknown argument: $arg (only --pin)" ;;
  esac
done

# ---------------------------------------------------------------- tools

install_missing() {
  local packages=()
  command -v wrk >/dev/null || packages+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || packages+=(nginx-light)
  [[ -x $pg_bin/pgbench ]] || packages+=(postgresql-15)
  command -v curl >/dev/null || packages+=(curl)
  command -v python3 >/dev/null || packages+=(python3)
  command -v cmake >/dev/null || packages+=(cmake)
  command -v ninja >/dev/null || packages+=(ninja-build)
  [[ ${#packages[@]} -eq 0 ]] && return
  if [[ $(id -u) -ne 0 ]]; then
    die "missing tools; run as root: apt-get install -y ${packages[*]}"
  fi
  log "installing ${packages[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
}

nginx_bin() { command -v nginx || echo /usr/sbin/nginx; }

# as_postgres, listening, stop_postmaster
source "$root/scripts/test-helpers.sh"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# ---------------------------------------------------------------- CPU shares

# The CPUs this script may use, comma-separated.
allowed_cpus() {
  python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))'
}

# COUNT CPUs of a comma-separated list from position FROM on.
cpus_slice() {
  local list=$1 from=$2 count=$3
  tr , '\n' <<<"$list" | tail -n +$((from + 1)) | head -n "$count" | paste -sd,
}

cpus_count() { tr , '\n' <<<"$1" | grep -c .; }

all_cpus=$(allowed_cpus)
load_cpus=$all_cpus server_cpus=$all_cpus db_cpus=$all_cpus
on_load=() on_server=() on_db=()
if [[ $pin == 1 ]]; then
  total_cpus=$(cpus_count "$all_cpus")
  ((total_cpus >= 3)) || die "--pin needs at least 3 CPUs, this script may use $total_cpus"
  load_count=$(((total_cpus + 2) / 5))
  ((load_count >= 1)) || load_count=1
  server_count=$(((total_cpus - load_count + 1) / 2))
  load_cpus=$(cpus_slice "$all_cpus" 0 "$load_count")
  server_cpus=$(cpus_slice "$all_cpus" "$load_count" "$server_count")
  db_cpus=$(cpus_slice "$all_cpus" $((load_count + server_count)) "$total_cpus")
  on_load=(taskset -c "$load_cpus")
  on_server=(taskset -c "$server_cpus")
  on_db=(taskset -c "$db_cpus")
fi
load_count=$(cpus_count "$load_cpus")
server_count=$(cpus_count "$server_cpus")

# ---------------------------------------------------------------- cleanup

server_pid=
nginx_pid=
nginx_dir=
background_pid=
started_db=0
made_probe=0

stop_pid() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
  [[ $made_probe == 1 ]] && perf probe -q -d "$malloc_probe" >/dev/null 2>&1
  stop_pid "$background_pid"
  stop_pid "$nginx_pid"
  stop_pid "$server_pid"
  [[ -n $nginx_dir ]] && rm -rf "$nginx_dir"
  if [[ $started_db == 1 ]]; then
    KOVO_STATE_DIR=$db_state bash "$root/scripts/embedded-db.sh" stop >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
# The cleanup runs on an interruption too, and the exit status tells which.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- measuring

vm_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }

file_size() { stat -c %s "$1"; }

# Lines added to a log since the given size that match a pattern.
count_since() {
  local file=$1 from=$2 pattern=$3
  tail -c +$((from + 1)) "$file" | grep -c -- "$pattern" || true
}

# CPU time in clock ticks that a process and its children (nginx's workers, PostgreSQL's
# backends) used: the running children's own and that of the children already ended.
cpu_ticks() {
  local pid total ticks
  total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat" 2>/dev/null || echo 0)
  for pid in $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  echo "$total"
}

# The main process of the benchmark's PostgreSQL server.
db_pid=
db_datadir() {
  if [[ -f $db_state/datadir ]]; then cat "$db_state/datadir"; else echo "$db_state/data"; fi
}
postmaster_pid() { head -1 "$(db_datadir)/postmaster.pid" 2>/dev/null || true; }

# CPU seconds that the children a subshell waited for used, from its `times` output.
children_seconds() {
  tail -1 "$1" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
                        printf "%.3f", s }'
}

# Ticks the hypervisor took from the CPUs this script may use (steal) and their ticks in
# all, as "steal total": on a virtual machine whose host is busy, a share of every CPU
# second goes to other guests, and every figure of that run is skewed by it.
steal_ticks() {
  awk -v cpus=",$all_cpus," '$1 ~ /^cpu[0-9]+$/ && index(cpus, "," substr($1, 4) ",") {
      for (i = 2; i <= 9; i++) total += $i; steal += $9 }
    END { printf "%d %d", steal, total }' /proc/stat
}

# Percent of the ticks between two steal_ticks readings that were stolen.
steal_percent() {
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); t = y[2] - x[2]
    printf "%.1f", (t > 0 ? 100 * (y[1] - x[1]) / t : 0) }'
}

# Nanoseconds that the threads of a process have spent waiting for a CPU (run queue).
runqueue_ns() { cat "/proc/$1/task/"*/schedstat 2>/dev/null | awk '{ n += $2 } END { printf "%.0f", n }'; }

bench_field() { sed -n "s/.*[ ]$2=\([^ ]*\).*/\1/p" <<<"$1"; }

socket_errors() {
  echo $(($(bench_field "$1" connect) + $(bench_field "$1" read) + $(bench_field "$1" write) +
    $(bench_field "$1" timeout)))
}

ms() { awk -v u="$1" 'BEGIN { printf "%.2f", u / 1000 }'; }

# ---------------------------------------------------------------- counting

count_seconds=${BENCH_COUNT_SECONDS:-3}
malloc_probe=kovobench:malloc
count_events=()

# The events perf can count here: system calls and context switches, and malloc when a probe
# on the C library's can be set (as root). None without perf.
setup_counting() {
  command -v perf >/dev/null || return 0
  perf stat -e raw_syscalls:sys_enter,context-switches -- true >/dev/null 2>&1 || return 0
  count_events=(raw_syscalls:sys_enter context-switches)
  local libc
  libc=$(ldd "$server_binary" | awk '$1 ~ /^libc\.so/ { print $3 }')
  if ! perf probe -l "$malloc_probe" 2>/dev/null | grep -q .; then
    [[ -n $libc ]] && perf probe -q -x "$libc" -a "$malloc_probe=malloc" >/dev/null 2>&1 &&
      made_probe=1
  fi
  perf probe -l "$malloc_probe" 2>/dev/null | grep -q . && count_events+=("$malloc_probe")
  return 0
}

# counted PERF_TARGET OUT -- COMMAND...: runs the command while perf counts the events in the
# target (perf's "-p PIDS", or nothing for the command itself, whose mallocs are not counted:
# under the probe pgbench takes longer to connect its clients than its run lasts) into OUT.
counted() {
  local target=$1 out=$2
  shift 3
  if [[ ${#count_events[@]} -eq 0 ]]; then
    : >"$out"
    "$@"
    return
  fi
  local events
  events=$(IFS=,; echo "${count_events[*]}")
  [[ -z $target ]] && events=${events/,$malloc_probe/}
  # shellcheck disable=SC2086
  perf stat -x, -o "$out" -e "$events" $target -- "$@"
}

# "sys=... cs=... mal=..." per request from perf's counts in FILE over REQUESTS requests.
per_request() {
  awk -F, -v n="$2" -v probe="$malloc_probe" '
    $3 == "raw_syscalls:sys_enter" { sys = $1 } $3 == "context-switches" { cs = $1 }
    $3 == probe { mal = $1 }
    function per(v) { return (v == "" || v !~ /^[0-9]+$/ || n <= 0) ? "-" : sprintf("%.2f", v / n) }
    END { printf "sys=%s cs=%s mal=%s", per(sys), per(cs), per(mal) }' "$1"
}

# The process and its children, comma-separated (nginx's workers).
with_children() {
  local pids=$1 pid
  for pid in $(cat "/proc/$1/task/"*/children 2>/dev/null); do pids+=",$pid"; done
  echo "$pids"
}

# wrk NAME SCENARIO URL EXPECTED_STATUSES PID: warm-up, then the measured run; prints the
# BENCH line with the CPU time PID used per request (cpu_us) and keeps wrk's whole output
# in results/NAME.wrk.txt.
run_wrk() {
  local name=$1 scenario=$2 url=$3 expected=$4 pid=$5 seconds=$duration
  export BENCH_SCENARIO=$scenario BENCH_EXPECTED_STATUS=$expected
  export BENCH_GET_DATE=$journal_get_date
  timeout $((warmup + 30)) "${on_load[@]}" wrk -t"$threads" -c"$connections" -d"${warmup}s" \
    -s "$bench/load.lua" "$url" >/dev/null
  local perf_pid=
  if [[ ${BENCH_PERF:-} == "$name" && $url == *":$server_port"* ]] && command -v perf >/dev/null; then
    perf record -F 499 -g -p "$server_pid" -o "$results/perf-$name.data" \
      -- sleep "$seconds" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  local ticks_before ticks_after wait_before wait_after db_before=0 db_after=0 line
  local steal_before steal_after
  steal_before=$(steal_ticks)
  ticks_before=$(cpu_ticks "$pid")
  wait_before=$(runqueue_ns "$pid")
  [[ -n $db_pid ]] && db_before=$(cpu_ticks "$db_pid")
  (
    timeout $((seconds + 30)) "${on_load[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" \
      --latency -s "$bench/load.lua" "$url" >"$results/$name.wrk.txt"
    times >"$results/$name.times"
  )
  ticks_after=$(cpu_ticks "$pid")
  steal_after=$(steal_ticks)
  wait_after=$(runqueue_ns "$pid")
  [[ -n $db_pid ]] && db_after=$(cpu_ticks "$db_pid")
  if [[ -n $perf_pid ]]; then
    wait "$perf_pid" || true
    perf report -i "$results/perf-$name.data" --no-children --percent-limit 0.5 --stdio \
      2>/dev/null | head -400 >"$results/perf-$name.txt" || true
  fi
  # The counted run, on its own: the malloc probe slows the server.
  local counts_out=$results/$name.counts.txt count_requests
  counted "-p $(with_children "$pid")" "$counts_out" -- timeout $((count_seconds + 30)) \
    "${on_load[@]}" wrk -t"$threads" -c"$connections" -d"${count_seconds}s" \
    -s "$bench/load.lua" "$url" >"$results/$name.count.wrk.txt"
  count_requests=$(bench_field "$(grep '^BENCH ' "$results/$name.count.wrk.txt")" requests)
  line=$(grep '^BENCH ' "$results/$name.wrk.txt")
  line+=" $(per_request "$counts_out" "$count_requests")"
  awk -v l="$line" -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" \
    -v w=$((wait_after - wait_before)) -v db=$((db_after - db_before)) -v has_db="$db_pid" \
    -v lg="$(children_seconds "$results/$name.times")" \
    -v st="$(steal_percent "$steal_before" "$steal_after")" '
    BEGIN { n = l; sub(/.* requests=/, "", n); sub(/ .*/, "", n)
            secs = l; sub(/.* seconds=/, "", secs); sub(/ .*/, "", secs)
            printf "%s cpu_us=%.1f runqueue=%.2f db_us=%s load_cpus=%.2f steal=%s\n", l,
              (n > 0 ? t * 1e6 / hz / n : 0), (secs > 0 ? w / 1e9 / secs : 0),
              (has_db != "" && n > 0 ? sprintf("%.1f", db * 1e6 / hz / n) : "-"),
              (secs > 0 ? lg / secs : 0), st }'
}

# pgbench NAME SQL_FILE [pgbench options]: warm-up, then the measured run; prints
# "BASE rps=... mean_us=... p99_us=... cpu_us=... db_us=... load_cpus=...": the mean is
# pgbench's own, the p99 comes from a sample of its transaction log (whose latencies are
# taken with a coarse clock, so a share of them reads 0 and the median is not usable; the
# tail is); cpu_us is pgbench's CPU per transaction, db_us PostgreSQL's, load_cpus the CPUs
# pgbench kept busy on average.
run_pgbench() {
  local name=$1 script=$2
  shift 2
  local common=(-h 127.0.0.1 -p "$db_port" -U kovo -n -M prepared -c "$connections"
    -j "$threads" -f "$script" "$@" kovo)
  local out=$results/$name.pgbench.txt sample_dir
  PGPASSWORD=$db_password timeout $((warmup + 60)) "${on_load[@]}" "$pg_bin/pgbench" \
    -T "$warmup" "${common[@]}" >"$out" 2>&1 || die "pgbench failed for $name (see $out)"
  sample_dir=$(mktemp -d /tmp/kovo-bench-pgbench.XXXXXX)
  local db_before=0 db_after=0 steal_before steal_after
  steal_before=$(steal_ticks)
  [[ -n $db_pid ]] && db_before=$(cpu_ticks "$db_pid")
  (
    PGPASSWORD=$db_password timeout $((duration + 60)) "${on_load[@]}" "$pg_bin/pgbench" \
      -T "$duration" -l --sampling-rate=0.1 --log-prefix="$sample_dir/tx" "${common[@]}" \
      >"$out" 2>&1 || die "pgbench failed for $name (see $out)"
    times >"$results/$name.pgbench.times"
  )
  steal_after=$(steal_ticks)
  # pgbench's backends end with it; their time counts once the server has reaped them.
  [[ -n $db_pid ]] && sleep 1 && db_after=$(cpu_ticks "$db_pid")
  # The counted run, on its own as for the server.
  local count_out=$results/$name.count.pgbench.txt counts_out=$results/$name.counts.txt
  PGPASSWORD=$db_password counted "" "$counts_out" -- timeout $((count_seconds + 60)) \
    "${on_load[@]}" "$pg_bin/pgbench" -T "$count_seconds" "${common[@]}" >"$count_out" 2>&1 ||
    die "pgbench failed for $name (see $count_out)"
  local counts
  counts=$(per_request "$counts_out" \
    "$(sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' "$count_out")")
  local tps mean_ms
  tps=$(sed -n 's/^tps = \([0-9.]*\) .*/\1/p' "$out" | head -1)
  mean_ms=$(sed -n 's/^latency average = \([0-9.]*\) ms.*/\1/p' "$out" | head -1)
  # The third field of each logged transaction is its latency in microseconds.
  cat "$sample_dir"/tx.* | awk '{ print $3 }' | sort -n | awk -v tps="$tps" -v mean="$mean_ms" \
    -v lg="$(children_seconds "$results/$name.pgbench.times")" -v secs="$duration" \
    -v db=$((db_after - db_before)) -v has_db="$db_pid" -v hz="$(getconf CLK_TCK)" \
    -v st="$(steal_percent "$steal_before" "$steal_after")" -v counts="$counts" '
    { v[NR] = $1 }
    END {
      p99 = NR ? v[int((NR - 1) * 0.99) + 1] : 0
      n = tps * secs
      printf "BASE rps=%s mean_us=%d p99_us=%d cpu_us=%.1f db_us=%s load_cpus=%.2f steal=%s %s\n",
        tps, mean * 1000, p99, (n > 0 ? lg * 1e6 / n : 0),
        (has_db != "" && n > 0 ? sprintf("%.1f", db * 1e6 / hz / n) : "-"), lg / secs, st, counts
    }'
  rm -rf "$sample_dir"
}

start_nginx() {
  local port
  port=$(free_port)
  nginx_dir=$(mktemp -d /tmp/kovo-bench-nginx.XXXXXX)
  chmod 755 "$nginx_dir"
  # The same status, content type and body as the month route; keep-alive unlimited
  # like the server's, and no access log.
  cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes $server_count;
pid $nginx_dir/nginx.pid;
error_log $results/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  server {
    listen 127.0.0.1:$port;
    location / {
      default_type "application/json; charset=UTF-8";
      return 501 '$month_body\n';
    }
  }
}
EOF
  "${on_server[@]}" "$(nginx_bin)" -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -g 'daemon off;' \
    2>>"$results/nginx-error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/") == 501 ]] && {
      nginx_port=$port
      return
    }
    kill -0 "$nginx_pid" 2>/dev/null || die "nginx did not start (see $results/nginx-error.log)"
    sleep 0.1
  done
  die "nginx does not answer on 127.0.0.1:$port"
}

stop_nginx() {
  stop_pid "$nginx_pid"
  nginx_pid=
  rm -rf "$nginx_dir"
  nginx_dir=
}

# ---------------------------------------------------------------- the run

install_missing
mkdir -p "$results"
rm -f "$results"/*.wrk.txt "$results"/*.pgbench.txt "$results"/perf-*

server_binary=${BENCH_BINARY:-$root/build/kovo_backend}
if [[ -z ${BENCH_BINARY:-} ]]; then
  log "building Release into build/"
  # The generator can only be chosen for a new build folder (scripts/run.sh shares it).
  generator=()
  [[ ! -f $root/build/CMakeCache.txt ]] && generator=(-G Ninja)
  (cd "$root" && cmake --preset release "${generator[@]}" >"$results/build.log" &&
    cmake --build --preset release -j >>"$results/build.log" 2>&1) ||
    die "the build failed (see $results/build.log)"
fi
[[ -x $server_binary ]] || die "no server binary at $server_binary"

if listening "$db_port"; then
  # Only its own cluster, left running by an interrupted run, will do.
  KOVO_STATE_DIR=$db_state bash "$root/scripts/embedded-db.sh" status >/dev/null 2>&1 ||
    die "something listens on $db_port, the planner's own database maybe; the benchmark's load would overwrite its entries: stop it first (bash scripts/embedded-db.sh stop)"
else
  if KOVO_STATE_DIR=$db_state bash "$root/scripts/embedded-db.sh" status >/dev/null 2>&1; then
    # Running yet not listening here: left by a run in another network namespace, where
    # no load of this run could reach it.
    log "the benchmark's database in $db_state runs but does not answer on 127.0.0.1:$db_port (left by a run in another network namespace?); starting it afresh"
    stop_postmaster "$(db_datadir)" fast
  fi
  log "starting the benchmark's own database in $db_state"
  # Set before the start, so that an interruption during it stops what it started.
  started_db=1
  KOVO_STATE_DIR=$db_state "${on_db[@]}" bash "$root/scripts/embedded-db.sh" start >/dev/null
fi
db_pid=$(postmaster_pid)
if [[ $pin == 1 ]]; then
  # A cluster that was already running moves to its share; new backends follow it.
  for pid in "$db_pid" $(cat "/proc/$db_pid/task/"*/children 2>/dev/null); do
    taskset -a -cp "$db_cpus" "$pid" >/dev/null 2>&1 || true
  done
fi
db_password=$(cat "$db_state/db-password")
# Every run starts from empty tables, which the server makes anew: what earlier runs wrote
# (notes, mostly) would make this one's figures differ.
PGPASSWORD=$db_password "$pg_bin/psql" -h 127.0.0.1 -p "$db_port" -U kovo -d kovo -qX \
  -v ON_ERROR_STOP=1 -c 'DROP OWNED BY kovo' >/dev/null ||
  die "emptying the benchmark's database failed"

listening "$server_port" && die "port $server_port is taken; stop what listens there first"
: >"$results/server.log"
: >"$results/statements.log"
# start_server BINARY: starts it on the server's CPUs and waits until it answers.
start_server() {
  # Appending, so that the logs can be measured per scenario while the server writes.
  KOVO_DB_PASSWORD=$db_password "${on_server[@]}" "$1" \
    >>"$results/statements.log" 2>>"$results/server.log" &
  server_pid=$!
  for _ in $(seq 200); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$server_port$month_path") == 501 ]] &&
      break
    kill -0 "$server_pid" 2>/dev/null || die "the server ended at start (see $results/server.log)"
    sleep 0.1
  done
  listening "$server_port" || die "the server does not answer on $server_port"
}
stop_server() {
  stop_pid "$server_pid"
  server_pid=
}
setup_counting
start_server "$server_binary"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
log "server $server_pid answers; scenarios of ${duration}s after ${warmup}s warm-up"

# The entry that the journal GET reads.
curl -s -o /dev/null -X POST "http://127.0.0.1:$server_port/api/v1/journal/entry/" \
  -H 'Content-Type: application/json' \
  -d '{"date":"'$journal_get_date'","thankful":["coffee","sunshine"],"looking_forward":["the weekend"],"been_great":["a long walk"],"do_better":["sleep earlier"],"journal":"A quiet day."}'
grep -q sunshine <(curl -s "http://127.0.0.1:$server_port/api/v1/journal/entry/$journal_get_date") ||
  die "the journal entry of $journal_get_date does not read back"

# ---------------------------------------------------------------- A against B

# The scenarios by name: wrk's scenario and the path.
declare -A scenario_paths=(
  [journal-get]="journal_get /api/v1/journal/entry/$journal_get_date"
  [journal-post]="journal_post /api/v1/journal/entry/"
  [tracking-post]="tracking_post /api/v1/tracking/entry"
  [inbox-post]="inbox_post /api/v1/inbox/"
  [month-get]="month_get $month_path")

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

ab_report() {
  printf 'A against B %s, %s, %d cores; %d connections, %d threads, %ds measured after %ds warm-up, %d rounds\n' \
    "$(date '+%Y-%m-%d %H:%M')" "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo -)" \
    "$(nproc)" "$connections" "$threads" "$duration" "$warmup" "$rounds"
  printf 'A: %s\nB: %s\n' "$server_binary" "$BENCH_AB"
  printf 'load average before: %s; at the end: %s\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
  [[ $pin == 1 ]] && printf 'pinned: load generators on CPUs %s, servers on %s, PostgreSQL on %s\n' \
    "$load_cpus" "$server_cpus" "$db_cpus"
  printf '\n%-5s %-2s %-13s %8s %7s %6s %6s %6s %6s %5s %5s %6s\n' round '' scenario 'req/s' p99 errors \
    cpu sys cs mal rq 'st%'
  local entry round side name line
  for entry in "${ab_lines[@]}"; do
    IFS='|' read -r round side name line <<<"$entry"
    printf '%-5s %-2s %-13s %8.0f %7s %6d %6s %6s %6s %5s %5s %6s\n' "$round" "$side" "$name" \
      "$(bench_field "$line" rps)" "$(ms "$(bench_field "$line" p99_us)")" \
      "$(($(socket_errors "$line") + $(bench_field "$line" "$([[ $name == month-get ]] && echo unexpected || echo status)")))" \
      "$(bench_field "$line" cpu_us)" "$(bench_field "$line" sys)" "$(bench_field "$line" cs)" \
      "$(bench_field "$line" mal)" "$(bench_field "$line" runqueue)" "$(bench_field "$line" steal)"
  done
  printf '\nmedians  %-13s %9s %9s %6s %7s %7s %6s %6s %6s %6s %6s %6s %6s\n' scenario 'A req/s' 'B req/s' 'B/A' \
    'A cpu' 'B cpu' 'B/A' 'A sys' 'B sys' 'A cs' 'B cs' 'A mal' 'B mal'
  local field
  for name in "${ab_scenarios[@]}"; do
    declare -A med=()
    for side in A B; do
      for field in rps cpu_us sys cs mal; do
        med[$side$field]=$(for entry in "${ab_lines[@]}"; do
          IFS='|' read -r round s n line <<<"$entry"
          if [[ $s == "$side" && $n == "$name" ]]; then bench_field "$line" "$field"; fi
        done | { grep -E '^[0-9.]+$' || true; } | median)
      done
    done
    awk -v n="$name" -v ar="${med[Arps]}" -v br="${med[Brps]}" -v ac="${med[Acpu_us]}" \
      -v bc="${med[Bcpu_us]}" -v as="${med[Asys]:--}" -v bs="${med[Bsys]:--}" -v ax="${med[Acs]:--}" \
      -v bx="${med[Bcs]:--}" -v am="${med[Amal]:--}" -v bm="${med[Bmal]:--}" 'BEGIN {
      printf "         %-13s %9.0f %9.0f %6.3f %7.1f %7.1f %6.3f %6s %6s %6s %6s %6s %6s\n", n, ar, br,
        (ar > 0 ? br / ar : 0), ac, bc, (ac > 0 ? bc / ac : 0), as, bs, ax, bx, am, bm }'
    unset med
  done
  printf '\ncpu: CPU microseconds the server used per request; sys, cs, mal: its system calls,\n'
  printf 'context switches and malloc calls per request, from the counted run after each measured one.\n'
}

if [[ -n ${BENCH_AB:-} ]]; then
  [[ -x $BENCH_AB ]] || die "no server binary at $BENCH_AB"
  rounds=${BENCH_ROUNDS:-3}
  IFS=, read -r -a ab_scenarios <<<"${BENCH_SCENARIOS:-month-get,journal-get,journal-post}"
  ab_lines=()
  for round in $(seq "$rounds"); do
    order=(A B)
    ((round % 2 == 0)) && order=(B A)
    for side in "${order[@]}"; do
      binary=$server_binary
      [[ $side == B ]] && binary=$BENCH_AB
      stop_server
      start_server "$binary"
      for name in "${ab_scenarios[@]}"; do
        read -r wrk_scenario path <<<"${scenario_paths[$name]:-}"
        [[ -n ${wrk_scenario:-} ]] || die "unknown scenario $name"
        expected=""
        [[ $wrk_scenario == month_get ]] && expected=501
        log "round $round, $side: $name"
        ab_lines+=("$round|$side|$name|$(run_wrk "$name" "$wrk_scenario" \
          "http://127.0.0.1:$server_port$path" "$expected" "$server_pid")")
      done
    done
  done
  ab_report | tee "$results/ab.txt"
  exit 0
fi

rows=()
# scenario NAME WRK_SCENARIO PATH BASELINE_KIND [pgbench script and options]
scenario() {
  local name=$1 wrk_scenario=$2 path=$3 kind=$4
  shift 4
  local expected="" statements_from server_from line base_line
  [[ $wrk_scenario == month_get ]] && expected=501
  statements_from=$(file_size "$results/statements.log")
  server_from=$(file_size "$results/server.log")
  log "$name: server"
  line=$(run_wrk "$name" "$wrk_scenario" "http://127.0.0.1:$server_port$path" "$expected" \
    "$server_pid")
  local entries slow db_errors
  entries=$(count_since "$results/statements.log" "$statements_from" '\[rows:')
  slow=$(count_since "$results/statements.log" "$statements_from" 'SLOW SQL')
  db_errors=$((entries - slow + $(count_since "$results/server.log" "$server_from" 'Error ')))
  if [[ $kind == nginx ]]; then
    log "$name: nginx"
    start_nginx
    base_line=$(run_wrk "$name-nginx" "$wrk_scenario" "http://127.0.0.1:$nginx_port$path" \
      "$expected" "$nginx_pid")
    stop_nginx
  else
    log "$name: pgbench"
    base_line=$(run_pgbench "$name" "$@")
  fi
  rows+=("$name|$kind|$line|$base_line|$db_errors|$slow")
}

scenario journal-get journal_get "/api/v1/journal/entry/$journal_get_date" pgbench \
  "$bench/pg_journal_get.sql" -D "date=$journal_get_date"
scenario journal-post journal_post /api/v1/journal/entry/ pgbench \
  "$bench/pg_journal_post.sql" -D 'thankful=["coffee","sunshine"]' \
  -D 'looking_forward=["the weekend"]' -D 'been_great=["a long walk"]' \
  -D 'do_better=["sleep earlier"]' -D 'journal=A quiet day.'
scenario tracking-post tracking_post /api/v1/tracking/entry pgbench \
  "$bench/pg_tracking_post.sql" -D type1=mood -D value1=good -D type2=sleep -D value2=7h \
  -D type3=water -D value3=2l
scenario inbox-post inbox_post /api/v1/inbox/ pgbench \
  "$bench/pg_inbox_post.sql" -D 'item=Call the plumber'
scenario month-get month_get "$month_path" nginx

# The mixed load runs before the idle connections, whose memory the allocator keeps and
# would hand out again, hiding growth.
log "mixed load for ${soak}s"
export BENCH_SCENARIO=mixed BENCH_EXPECTED_STATUS=200,501 BENCH_GET_DATE=$journal_get_date
timeout $((warmup + 30)) "${on_load[@]}" wrk -t"$threads" -c"$connections" -d"${warmup}s" \
  -s "$bench/load.lua" "http://127.0.0.1:$server_port/" >/dev/null
timeout $((soak + 30)) "${on_load[@]}" wrk -t"$threads" -c"$connections" -d"${soak}s" --latency \
  -s "$bench/load.lua" "http://127.0.0.1:$server_port/" >"$results/mixed.wrk.txt" &
background_pid=$!
sleep 1
soak_samples=("$(vm_kib "$server_pid" VmRSS)")
for _ in 1 2 3 4 5; do
  sleep $(((soak - 2) / 5))
  soak_samples+=("$(vm_kib "$server_pid" VmRSS)")
done
wait "$background_pid" || log "the mixed load ended with an error"
background_pid=
mixed_line=$(grep '^BENCH ' "$results/mixed.wrk.txt" || true)
log "idle connections: $idle_connections"
idle_line=$(timeout 300 "${on_load[@]}" python3 "$bench/idle_connections.py" --pid "$server_pid" \
  --port "$server_port" --count "$idle_connections" --path "$month_path") ||
  log "idle connections: not all opened ($idle_line)"

# Large work last, as it leaves the most behind: 7 MiB journal POSTs at once, sent slowly (200,
# within the request budget) and held unfinished (450), and inbox lists of 10 k, 100 k and 1 M
# notes of the benchmark's own (removed afterwards), one and 16 at once.
log "memory under large posts and lists"
if [[ ${BENCH_QUICK:-0} == 1 ]]; then
  memory_args=(--posts 20 --slow 20 --held 20 --hold 2 --lists 10000,100000 --concurrent 4)
else
  memory_args=(--posts 100 --slow 200 --held 450 --lists 10000,100000,1000000 --concurrent 16)
fi
memory_lines=$(PGPASSWORD=$db_password timeout 1200 python3 "$bench/memory.py" --pid "$server_pid" \
  --port "$server_port" --psql "$pg_bin/psql -h 127.0.0.1 -p $db_port -U kovo -d kovo" \
  "${memory_args[@]}") ||
  log "memory: not every request was answered as it should be, or the slow posts passed the budget"

peak_kib=$(vm_kib "$server_pid" VmHWM)
kill -0 "$server_pid" 2>/dev/null || die "the server ended during the run (see $results/server.log)"

# ---------------------------------------------------------------- the report

# Whether a load generator that kept this many CPUs busy had none to spare: its threads or
# its CPUs, whichever are fewer, were 90 % busy.
saturated() {
  local cap=$((threads < load_count ? threads : load_count))
  awk -v used="$1" -v cap="$cap" 'BEGIN { exit !(used >= 0.9 * cap) }'
}

whole_or_dash() { if [[ -n $1 ]]; then printf '%.0f' "$1"; else printf -- -; fi; }


report() {
  local misses=0
  printf 'Benchmark %s, %s, %d cores; %d connections, %d threads, %ds measured after %ds warm-up\n' \
    "$(date '+%Y-%m-%d %H:%M')" "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo -)" \
    "$(nproc)" "$connections" "$threads" "$duration" "$warmup"
  # Other work on the machine skews every figure; the load average shows how much there was.
  printf 'load average before: %s; at the end: %s\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
  if [[ $pin == 1 ]]; then
    printf 'pinned: load generators on CPUs %s, server and nginx on %s, PostgreSQL on %s\n' \
      "$load_cpus" "$server_cpus" "$db_cpus"
  else
    printf 'not pinned: every process on CPUs %s\n' "$all_cpus"
  fi
  printf '\n%-14s %8s %7s %7s %7s %6s %5s %6s %5s %6s %5s %5s %5s  %-8s %8s %7s %7s %6s %6s %5s %5s %6s\n' \
    scenario 'req/s' 'mean' 'p50' 'p99' errors slow 'cpu' 'xngx' 'db' 'rq' 'lg' 'st%' baseline \
    'base/s' 'mean' 'p99' 'cpu' 'db' 'lg' 'st%' ratio
  local row name kind line base db_errors slow
  # What nginx spends answering the month route, CPU and system calls per request: the
  # measure of what the HTTP exchange alone costs, against which every route's CPU is set.
  local nginx_cpu="" nginx_sys=""
  for row in "${rows[@]}"; do
    IFS='|' read -r name kind line base db_errors slow <<<"$row"
    [[ $kind == nginx ]] && nginx_cpu=$(bench_field "$base" cpu_us) nginx_sys=$(bench_field "$base" sys)
  done
  for row in "${rows[@]}"; do
    IFS='|' read -r name kind line base db_errors slow <<<"$row"
    local rps p99 errors ratio base_rps
    rps=$(bench_field "$line" rps)
    p99=$(bench_field "$line" p99_us)
    base_rps=$(bench_field "$base" rps)
    errors=$(($(socket_errors "$line") + db_errors))
    if [[ $kind == nginx ]]; then
      errors=$((errors + $(bench_field "$line" unexpected)))
    else
      errors=$((errors + $(bench_field "$line" status)))
    fi
    ratio=$(awk -v a="$rps" -v b="$base_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    local times_nginx
    times_nginx=$(awk -v c="$(bench_field "$line" cpu_us)" -v n="$nginx_cpu" \
      'BEGIN { if (n > 0) printf "%.2f", c / n; else printf "-" }')
    printf '%-14s %8.0f %7s %7s %7s %6d %5d %6.1f %5s %6s %5.1f %5.2f %5s  %-8s %8.0f %7s %7s %6s %6s %5.2f %5s %6s' \
      "$name" "$rps" "$(ms "$(bench_field "$line" mean_us)")" \
      "$(ms "$(bench_field "$line" p50_us)")" "$(ms "$p99")" "$errors" "$slow" \
      "$(bench_field "$line" cpu_us)" "$times_nginx" "$(whole_or_dash "$(bench_field "$line" db_us)")" \
      "$(bench_field "$line" runqueue)" "$(bench_field "$line" load_cpus)" \
      "$(bench_field "$line" steal)" "$kind" "$base_rps" \
      "$(ms "$(bench_field "$base" mean_us)")" "$(ms "$(bench_field "$base" p99_us)")" \
      "$(whole_or_dash "$(bench_field "$base" cpu_us)")" \
      "$(whole_or_dash "$(bench_field "$base" db_us)")" "$(bench_field "$base" load_cpus)" \
      "$(bench_field "$base" steal)" "$ratio"
    local missed=() floor=""
    saturated "$(bench_field "$line" load_cpus)" && floor="  (load generator saturated: a floor)"
    # The targets, CPU set against nginx's per month route (xngx): the route without database
    # at least 0.9 of nginx's rate, CPU at most 1.15 times, system calls at most 0.3 more per
    # request and p99 under 5 ms; a read at least 0.95 of pgbench and 2.0 times; a write 0.97
    # and 4.0 times; the database routes' p99 within 1.5 times pgbench's plus 1 ms. The CPU
    # targets hold for a server on CPUs of its own (--pin).
    local least=0.95 cpu_times=2.0 base_p99
    base_p99=$(bench_field "$base" p99_us)
    [[ $name == *-post ]] && least=0.97 cpu_times=4.0
    [[ $kind == nginx ]] && least=0.9 cpu_times=1.15
    awk -v r="$ratio" -v l="$least" 'BEGIN { exit !(r < l) }' && missed+=("ratio<$least")
    if [[ $kind == nginx ]]; then
      ((p99 >= 5000)) && missed+=("p99>=5ms")
      awk -v s="$(bench_field "$line" sys)" -v n="$nginx_sys" \
        'BEGIN { exit !(s ~ /^[0-9.]+$/ && n ~ /^[0-9.]+$/ && s > n + 0.3) }' &&
        missed+=("sys>nginx+0.3")
    else
      awk -v p="$p99" -v b="$base_p99" 'BEGIN { exit !(p > 1.5 * b + 1000) }' &&
        missed+=("p99>1.5*base+1ms")
    fi
    [[ $pin == 1 ]] && awk -v x="$times_nginx" -v m="$cpu_times" 'BEGIN { exit !(x != "-" && x > m) }' &&
      missed+=("cpu>${cpu_times}xngx")
    ((errors > 0)) && missed+=(errors)
    if [[ ${#missed[@]} -gt 0 ]]; then
      printf '  MISSED: %s%s\n' "${missed[*]}" "$floor"
      misses=$((misses + 1))
    else
      printf '  met%s\n' "$floor"
    fi
  done
  printf '\n%-14s %6s %6s %6s  %-8s %6s %6s %6s\n' 'per request' sys cs mal baseline sys cs mal
  for row in "${rows[@]}"; do
    IFS='|' read -r name kind line base db_errors slow <<<"$row"
    printf '%-14s %6s %6s %6s  %-8s %6s %6s %6s\n' "$name" "$(bench_field "$line" sys)" \
      "$(bench_field "$line" cs)" "$(bench_field "$line" mal)" "$kind" "$(bench_field "$base" sys)" \
      "$(bench_field "$base" cs)" "$(bench_field "$base" mal)"
  done
  printf '\nTimes in ms. errors: socket errors, unexpected statuses (the month route answers 501 by\n'
  printf 'design), statement-log error entries and store error lines of the server run; slow: its\n'
  printf 'statement-log entries for statements over 200 ms; cpu: CPU microseconds the server (or\n'
  printf 'nginx with its workers) used per request; xngx: that CPU over what nginx used per month\n'
  printf 'route request; rq: server threads waiting for a CPU, on\n'
  printf 'average (other work on the machine). pgbench p99 is from a 10 %% sample. db: CPU\n'
  printf 'microseconds PostgreSQL used per request; base cpu for pgbench: its own CPU per\n'
  printf 'transaction. lg: CPUs the load generator (wrk or pgbench) kept busy on average, of %d\n' \
    "$load_count"
  printf 'CPUs and %d threads; where it is saturated the ratio measured is only a floor. st%%: share\n' \
    "$threads"
  printf 'of the CPU time the hypervisor gave to other guests during the run (steal): on a virtual\n'
  printf 'machine with a busy host, every figure of a run with much of it is skewed. Per request:\n'
  printf 'sys, cs, mal: system calls, context switches (wake-ups) and malloc calls of the server (of\n'
  printf 'nginx with its workers, of pgbench) per request, from a counted run after the measured one.\n\n'

  printf 'peak RSS (VmHWM): %d KiB\n' "$peak_kib"
  if [[ -n ${idle_line:-} ]]; then
    local per
    per=$(bench_field "$idle_line" kib_per_connection)
    printf 'idle connections: %s opened, %s still open when measured, VmRSS %s -> %s KiB: %s KiB per connection' \
      "$(bench_field "$idle_line" connections)" "$(bench_field "$idle_line" open_at_measure)" \
      "$(bench_field "$idle_line" rss_before_kib)" "$(bench_field "$idle_line" rss_after_kib)" "$per"
    if awk -v p="$per" 'BEGIN { exit !(p <= 3) }'; then printf '  met\n'; else
      printf '  MISSED: > 3 KiB\n'
      misses=$((misses + 1))
    fi
  else
    printf 'idle connections: not measured\n'
    misses=$((misses + 1))
  fi
  local first=${soak_samples[0]} last=${soak_samples[-1]}
  local growth=$((last - first))
  # Noise: what the allocator keeps or returns between samples; 2 MiB or 2 %.
  local noise=$((first / 50 > 2048 ? first / 50 : 2048))
  printf 'mixed load %ds: %.0f req/s, p99 %s ms, errors %d; VmRSS samples %s KiB; growth %d KiB' \
    "$soak" "$(bench_field "$mixed_line" rps)" "$(ms "$(bench_field "$mixed_line" p99_us)")" \
    "$(($(socket_errors "$mixed_line") + $(bench_field "$mixed_line" unexpected)))" \
    "${soak_samples[*]}" "$growth"
  if ((growth <= noise)); then printf '  met (noise %d KiB)\n' "$noise"; else
    printf '  MISSED: beyond %d KiB of noise\n' "$noise"
    misses=$((misses + 1))
  fi
  printf '\nmemory (KiB; peak is VmHWM during the work, after is VmRSS 5 s later):\n'
  local line
  while read -r line; do
    [[ -n $line ]] && printf '  %s\n' "$line"
  done <<<"${memory_lines:-}"
  printf '\ntargets missed: %d\n' "$misses"
}

report | tee "$results/summary.txt"
