# Sourced by backup.sh and restore.sh: where the planner's database is and how to
# log in to it, as the server does.
#
# The server reaches localhost:15432 as role kovo, database kovo; KOVO_DB_HOST,
# KOVO_DB_PORT, KOVO_DB_USER and KOVO_DB_NAME point the scripts at a copy elsewhere.
# The password, first found of:
#   - the embedded cluster's password file, when that cluster serves the port
#     (a checkout of the project, as scripts/run.sh does);
#   - KOVO_DB_PASSWORD when set and not empty;
#   - the KOVO_DB_PASSWORD line of the service's env file (KOVO_ENV_FILE, default
#     /etc/kovo/kovo.env) when it is readable, read as systemd reads it (env-file.sh);
#   - libpq's own sources (PGPASSWORD, ~/.pgpass or PGPASSFILE).
# Sets DB_HOST, DB_PORT, DB_USER, DB_NAME, PG_BIN, and exports PGPASSWORD when found.

DB_HOST=${KOVO_DB_HOST:-localhost}
DB_PORT=${KOVO_DB_PORT:-15432}
DB_USER=${KOVO_DB_USER:-kovo}
DB_NAME=${KOVO_DB_NAME:-kovo}

# The PostgreSQL 15 client, else whatever client is on the PATH.
PG_BIN=/usr/lib/postgresql/15/bin
[[ -x $PG_BIN/pg_dump ]] || PG_BIN=$(dirname "$(command -v pg_dump || echo /usr/bin/pg_dump)")
if [[ ! -x $PG_BIN/pg_dump || ! -x $PG_BIN/pg_restore || ! -x $PG_BIN/psql ]]; then
  echo "The PostgreSQL client (pg_dump, pg_restore, psql) is not installed: apt-get install postgresql-client-15" >&2
  exit 1
fi

source "$(dirname "${BASH_SOURCE[0]}")/env-file.sh"

# The password, in the variable password; empty when none is found.
db_login_password() {
  local here embedded root env_file=${KOVO_ENV_FILE:-/etc/kovo/kovo.env} status=0
  here=$(dirname "${BASH_SOURCE[0]}")
  embedded=$here/embedded-db.sh
  password=
  if [[ $DB_HOST == localhost && $DB_PORT == 15432 && -f $embedded ]] &&
    bash "$embedded" status >/dev/null 2>&1; then
    root=$(cd "$here/.." && pwd)
    password=$(<"$root/.kovo/db-password")
  elif [[ -n ${KOVO_DB_PASSWORD:-} ]]; then
    password=$KOVO_DB_PASSWORD
  elif [[ -r $env_file ]]; then
    env_file_value "$env_file" KOVO_DB_PASSWORD password || status=$?
    if ((status == 2)); then
      echo "$env_file holds a line that is not valid UTF-8, which systemd refuses; fix it first." >&2
      exit 1
    fi
  fi
}

db_login_password
if [[ -n $password ]]; then
  export PGPASSWORD=$password
fi
unset password

# Connection options for pg_dump, pg_restore and psql.
DB_OPTIONS=(--host="$DB_HOST" --port="$DB_PORT" --username="$DB_USER" --no-password)
DB_WHERE="database $DB_NAME at $DB_HOST:$DB_PORT"
