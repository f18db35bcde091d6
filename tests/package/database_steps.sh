#!/usr/bin/env bash
# The database steps of docs/operations.md for the package, run as they stand, in their
# order, on the package as dpkg lays it out after its postinst has run; the steps' systemctl
# starts the service's command as its unit does (user, group, env file, umask, open
# file limit). The server must then make its tables and keep and answer what it is
# sent, and stop cleanly.
#
# Run as root in a mount and network namespace of its own (unshare -m -n): the
# package's files are laid over /usr and /etc, and everything the steps write (the
# user kovo, the cluster, the env file) goes to overlays in WORK, so the host's
# files, users, clusters and ports stay as they are.
#   database_steps.sh PACKAGE_ROOT CONTROL_DIR OPERATIONS_MD WORK
set -euo pipefail

package=$1
control=$2
guide=$3
work=$4

mount --make-rprivate /
ip link set lo up
rm -rf "$work"
mkdir -p "$work/bin" "$work/log"
mount -t overlay overlay -o "lowerdir=$package/usr:/usr" /usr
for dir in etc var/lib; do
  mkdir -p "$work/$dir/upper" "$work/$dir/work"
  lower=/$dir
  [[ -d $package/$dir ]] && lower=$package/$dir:/$dir
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/$dir/upper,workdir=$work/$dir/work" "/$dir"
done
for dir in /var/log/postgresql /run/postgresql; do
  mount -t tmpfs -o mode=2775 tmpfs "$dir"
  chown postgres:postgres "$dir"
done

cleanup() {
  if [[ -f $work/log/pid ]]; then kill -KILL "$(cat "$work/log/pid")" 2>/dev/null || true; fi
  pg_ctlcluster 15 kovo stop -m immediate >/dev/null 2>&1 || true
}
trap cleanup EXIT

# What dpkg runs after unpacking a first install; no systemd runs here.
DPKG_MAINTSCRIPT_PACKAGE=kovo-backend DPKG_MAINTSCRIPT_NAME=postinst sh "$control/postinst" configure

# systemctl for the two calls of the steps. The env file's values are taken as they
# stand: the steps write a password of hexadecimal digits.
cat >"$work/bin/systemctl" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
unit=/usr/lib/systemd/system/kovo-backend.service
setting() { sed -n "s/^$1=//p" "$unit"; }
case "$*" in
  "enable --now kovo-backend.service")
    mapfile -t values < <(grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$(setting EnvironmentFile)")
    read -r -a command <<<"$(setting ExecStart)"
    # As systemd does: the user's ids set, then the command itself, its pid the server's.
    (
      umask "$(setting UMask)"
      # systemd raises the hard limit too; a container may hold it lower.
      ulimit -n "$(setting LimitNOFILE)" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
      cd /
      setpriv --reuid="$(setting User)" --regid="$(setting Group)" --init-groups \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${values[@]}" "${command[@]}" &
      echo $! >"$STEPS_LOG/pid"
      status=0
      wait $! || status=$?
      echo $status >"$STEPS_LOG/status"
    ) >"$STEPS_LOG/statement.log" 2>"$STEPS_LOG/process.log" </dev/null &
    for ((i = 0; i < 50; i++)); do [[ -s $STEPS_LOG/pid ]] && break; sleep 0.1; done
    ;;
  "status kovo-backend.service")
    kill -0 "$(cat "$STEPS_LOG/pid")" && echo "kovo-backend.service: active (running)"
    ;;
  *)
    echo "systemctl $*: not one of the steps' calls" >&2
    exit 1
    ;;
esac
EOF
chmod +x "$work/bin/systemctl"

steps=$(awk '/^```sh$/ { inside = 1; lines = ""; next }
  inside && /^```$/ { inside = 0; if (lines ~ /^pg_createcluster /) { printf "%s", lines; exit } next }
  inside { lines = lines $0 "\n" }' "$guide")
if [[ -z $steps ]]; then
  echo "FAIL: docs/operations.md has no block of database steps starting with pg_createcluster" >&2
  exit 1
fi
if ! (cd "$work" && STEPS_LOG=$work/log PATH="$work/bin:$PATH" bash -euo pipefail -c "$steps") \
  >"$work/log/steps.log" 2>&1; then
  echo "FAIL: the database steps of docs/operations.md failed:" >&2
  cat "$work/log/steps.log" >&2
  echo "The server's log:" >&2
  cat "$work/log/process.log" >&2 2>/dev/null || true
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if [[ $(stat -c '%a %U' /etc/kovo/kovo.env) != "600 root" ]]; then
  fail "after the steps the env file is $(stat -c '%a %U' /etc/kovo/kovo.env), not 600 root"
fi
if [[ $(getent passwd kovo | cut -d: -f6) != /var/lib/kovo-backend || ! -d /var/lib/kovo-backend ]]; then
  fail "the user kovo's home is not the folder /var/lib/kovo-backend: $(getent passwd kovo)"
fi

pid=$(cat "$work/log/pid")
for ((i = 0; i < 300; i++)); do
  grep -q 'Starting server\.' "$work/log/process.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'Starting server\.' "$work/log/process.log"; then
  echo "FAIL: the server did not start; its log:" >&2
  cat "$work/log/process.log" >&2
  exit 1
fi

# One request on a connection of its own; prints the status line's code and the body.
request() {
  local method=$1 target=$2 body=${3:-} answer
  exec 3<>/dev/tcp/127.0.0.1/8080
  printf '%s %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$method" "$target" "${#body}" "$body" >&3
  answer=$(timeout 10 cat <&3)
  exec 3<&-
  echo "${answer:9:3} ${answer#*$'\r\n\r\n'}"
}
written='{"date":"2026-03-02","journal":"kept by the packaged server"}'
answer=$(request POST /api/v1/journal/entry/ "$written")
if [[ $answer != 2* ]]; then fail "POST of a journal entry answered: $answer"; fi
answer=$(request GET /api/v1/journal/entry/2026-03-02)
if [[ $answer != "200 "*'"journal":"kept by the packaged server"'* ]]; then
  fail "GET of the journal entry answered: $answer"
fi

kill -TERM "$pid"
for ((i = 0; i < 150; i++)); do
  [[ -s $work/log/status ]] && break
  sleep 0.1
done
if [[ ! -s $work/log/status ]]; then
  fail "the server was still running 15 s after SIGTERM"
else
  rm -f "$work/log/pid"
  if [[ $(cat "$work/log/status") != 0 ]]; then fail "the server exited with status $(cat "$work/log/status") on SIGTERM"; fi
fi
if ! grep -q 'Server stopped\.' "$work/log/process.log"; then fail "the server did not log its stop"; fi

if ((failures > 0)); then
  echo "The server's process log:" >&2
  cat "$work/log/process.log" >&2
  exit 1
fi
echo "The database steps of docs/operations.md: the packaged server started, kept a journal" \
  "entry and stopped."
