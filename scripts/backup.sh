#!/usr/bin/env bash
# Writes a consistent dump of the planner's database (pg_dump's custom format,
# one snapshot while the server keeps serving) to FILE, or to a new
# kovo-<UTC time>.dump in DIR or in the current directory.
#
#   backup.sh [FILE | DIR]
#
# The database and the password are found as the server finds them (see
# db-login.sh). The dump is readable by its owner only; it is written beside its
# name first and takes the name only when complete. Exits 0 on success, 1 when the
# dump fails, 2 on wrong use.
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")

if [[ $# -gt 1 || ${1:-} == -* ]]; then
  echo "usage: $0 [FILE | DIR]" >&2
  exit 2
fi

target=${1:-.}
if [[ -d $target ]]; then
  target=${target%/}/kovo-$(date -u +%Y%m%dT%H%M%SZ).dump
fi

source "$here/db-login.sh"

partial=$target.partial
trap 'rm -f -- "$partial"' EXIT
umask 077
if ! "$PG_BIN/pg_dump" "${DB_OPTIONS[@]}" --dbname="$DB_NAME" --format=custom \
  --file="$partial"; then
  echo "The backup of the $DB_WHERE failed; nothing was written to $target." >&2
  exit 1
fi
mv -f -- "$partial" "$target"
trap - EXIT
echo "Backed up the $DB_WHERE to $target ($(stat -c %s "$target") bytes)." >&2
