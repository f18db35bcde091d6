#!/usr/bin/env bash
# Puts a dump written by backup.sh back into the planner's database.
#
#   restore.sh [--force] FILE
#
# The database must exist (the server's start or the embedded cluster made it);
# it may be empty or hold the server's tables without rows. When any table of the
# dump holds a row in the database, nothing is changed unless --force is given;
# then the dump replaces those tables. The restore is one transaction: it lands
# whole or not at all. Stop the server first, so that no write lands in between.
# The database and the password are found as the server finds them (see
# db-login.sh). Exits 0 on success, 1 on failure or refusal, 2 on wrong use.
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")

usage() {
  echo "usage: $0 [--force] FILE" >&2
  exit 2
}

force=0
file=
for argument in "$@"; do
  case $argument in
    --force) force=1 ;;
    -*) usage ;;
    *)
      [[ -z $file ]] || usage
      file=$argument
      ;;
  esac
done
[[ -n $file ]] || usage

source "$here/db-login.sh"

if [[ ! -r $file ]]; then
  echo "Cannot read $file." >&2
  exit 1
fi
if ! contents=$("$PG_BIN/pg_restore" --list "$file" 2>/dev/null); then
  echo "$file is not a dump written by backup.sh (pg_dump's custom format)." >&2
  exit 1
fi
# Table entries of the list read "<id>; <oid> <oid> TABLE <schema> <name> <owner>".
tables=$(awk '$4 == "TABLE" { print $6 }' <<<"$contents" | tr '\n' ' ')

# Whether any of those tables holds a row; the names are quoted by the server.
if ! rows=$("$PG_BIN/psql" "${DB_OPTIONS[@]}" --dbname="$DB_NAME" --no-psqlrc --quiet \
  --tuples-only --no-align --set=ON_ERROR_STOP=1 --set=tables="$tables" <<'SQL'
SELECT count(*) FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
 WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p')
   AND c.relname = ANY (string_to_array(btrim(:'tables'), ' '))
   AND (xpath('/row/found/text()',
              query_to_xml(format('SELECT EXISTS (SELECT FROM %I.%I) AS found',
                                  n.nspname, c.relname), false, true, '')))[1]::text::boolean;
SQL
); then
  echo "Cannot read the $DB_WHERE." >&2
  exit 1
fi
if [[ $rows != 0 && $force -eq 0 ]]; then
  echo "The $DB_WHERE holds planner data (rows in $rows of the tables of the dump); nothing was changed." >&2
  echo "To replace it with the dump: $0 --force $file" >&2
  exit 1
fi

if ! "$PG_BIN/pg_restore" "${DB_OPTIONS[@]}" --dbname="$DB_NAME" --clean --if-exists \
  --no-owner --no-privileges --single-transaction --exit-on-error "$file"; then
  echo "The restore into the $DB_WHERE failed; nothing was changed." >&2
  exit 1
fi
echo "Restored $file into the $DB_WHERE." >&2
