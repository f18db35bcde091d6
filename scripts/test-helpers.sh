# Helpers of the scripts that run throw-away servers for the tests; sourced, not run.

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
