#!/usr/bin/env bash
# Lists and keeps the planner's tracking categories, which the API only lists.
#
#   categories.sh list                          one line each: name, type, choices (a JSON list)
#   categories.sh add NAME TYPE [CHOICE...]     a new category; without choices, free text
#   categories.sh change NAME TYPE [CHOICE...]  a category's type and choices, replaced
#   categories.sh rename NAME NEW_NAME          the values tracked under NAME move with it
#   categories.sh remove NAME                   values tracked under NAME stay in the database
#
# The database and the password are found as the server finds them (see db-login.sh).
# Every value reaches the database as a quoted literal of psql, never as SQL text.
# Exits 0 on success, 1 when the database refuses or the category is missing or
# already there, 2 on wrong use.
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")

usage() {
  cat >&2 <<EOF
usage: $0 list
       $0 add NAME TYPE [CHOICE...]
       $0 change NAME TYPE [CHOICE...]
       $0 rename NAME NEW_NAME
       $0 remove NAME
EOF
  exit 2
}

[[ $# -ge 1 ]] || usage
command=$1
shift

# A choice of "" would read as no value on the page; a line feed cannot be told apart
# from the separator of the list handed to psql.
choices=
choices_of() {
  local choice
  local -A seen=()
  for choice in "$@"; do
    if [[ -z $choice || $choice == *$'\n'* ]]; then
      echo "A choice must be one line of text, not empty." >&2
      exit 2
    fi
    if [[ -n ${seen[$choice]+x} ]]; then
      echo "The choice \"$choice\" is given twice." >&2
      exit 2
    fi
    seen[$choice]=1
    choices+=${choices:+$'\n'}$choice
  done
}

name_of() {
  if [[ -z $1 ]]; then
    echo "A name must not be empty." >&2
    exit 2
  fi
}

case $command in
  list) [[ $# -eq 0 ]] || usage ;;
  add | change)
    [[ $# -ge 2 ]] || usage
    name_of "$1"
    [[ -n $2 ]] || {
      echo "A type must not be empty." >&2
      exit 2
    }
    choices_of "${@:3}"
    ;;
  rename)
    [[ $# -eq 2 ]] || usage
    name_of "$1"
    name_of "$2"
    ;;
  remove)
    [[ $# -eq 1 ]] || usage
    name_of "$1"
    ;;
  *) usage ;;
esac

source "$here/db-login.sh"

# Runs the SQL on stdin with the given psql variables; prints its unaligned output.
run_sql() {
  "$PG_BIN/psql" "${DB_OPTIONS[@]}" --dbname="$DB_NAME" -X -q -A -t -F $'\t' \
    -v ON_ERROR_STOP=1 "$@"
}

failed() {
  echo "The $DB_WHERE refused: nothing was changed." >&2
  exit 1
}

# Tells done when the statement changed one category (its count), else why not, and fails.
one_changed() {
  if [[ $1 != 1 ]]; then
    echo "$2; nothing was changed." >&2
    exit 1
  fi
  echo "$3" >&2
}

missing="There is no category named \"${1:-}\""

# The list of choices as a JSON array, or NULL when there are none.
choices_json="(SELECT jsonb_agg(c ORDER BY n) FROM unnest(string_to_array(:'choices', E'\\n')) WITH ORDINALITY AS t(c, n))"

case $command in
  list)
    run_sql <<'SQL' || failed
SELECT name, type, coalesce(items::text, '') FROM tracking_categories ORDER BY name;
SQL
    exit 0
    ;;
  add)
    count=$(run_sql -v name="$1" -v type="$2" -v choices="$choices" <<SQL
WITH added AS (
  INSERT INTO tracking_categories (name, type, items) VALUES (:'name', :'type', $choices_json)
  ON CONFLICT (name) DO NOTHING RETURNING 1)
SELECT count(*) FROM added;
SQL
) || failed
    one_changed "$count" "A category named \"$1\" is already there" "Added the category \"$1\"."
    ;;
  change)
    count=$(run_sql -v name="$1" -v type="$2" -v choices="$choices" <<SQL
WITH changed AS (
  UPDATE tracking_categories SET type = :'type', items = $choices_json WHERE name = :'name' RETURNING 1)
SELECT count(*) FROM changed;
SQL
) || failed
    one_changed "$count" "$missing" "Changed the category \"$1\"."
    ;;
  rename)
    # One statement: the category and its tracked values take the new name together,
    # or, when NEW_NAME is taken, nothing does.
    count=$(run_sql -v name="$1" -v new_name="$2" <<'SQL'
WITH renamed AS (
  UPDATE tracking_categories SET name = :'new_name' WHERE name = :'name' RETURNING 1),
moved AS (
  UPDATE tracking_items SET type = :'new_name' WHERE type = :'name' AND EXISTS (SELECT 1 FROM renamed))
SELECT count(*) FROM renamed;
SQL
) || failed
    one_changed "$count" "$missing" "Renamed the category \"$1\" to \"$2\"."
    ;;
  remove)
    count=$(run_sql -v name="$1" <<'SQL'
WITH removed AS (DELETE FROM tracking_categories WHERE name = :'name' RETURNING 1)
SELECT count(*) FROM removed;
SQL
) || failed
    one_changed "$count" "$missing" "Removed the category \"$1\"; the values tracked under it stay."
    ;;
esac
