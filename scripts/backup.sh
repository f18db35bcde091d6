#!/usr/bin/env bash
# Writes a consistent dump of the planner's database (pg_dump's custom format,
# one snapshot while the server keeps serving) to FILE, or to a new
# kovo-<UTC time>.dump in DIR or in the current directory.
#
#   backup.sh [--keep N] [FILE | DIR]
#
# The database and the password are found as the server finds them (see
# db-login.sh). The dump is readable by its owner only. It is written beside its
# name first, read through by pg_restore and flushed to disk, and only then takes
# its name: a dump that is cut short (pg_dump may exit 0 when the disk fills up
# during its last write) fails and leaves FILE as it was. In DIR a dump never takes
# the name of another file. With --keep N, after a dump in DIR only the newest N of
# the dumps named kovo-<UTC time>.dump there are kept (0 keeps all).
# Exits 0 on success, 1 when the dump fails, 2 on wrong use.
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")

usage() {
  echo "usage: $0 [--keep N] [FILE | DIR]" >&2
  exit 2
}

keep=
target=
while [[ $# -gt 0 ]]; do
  case $1 in
    --keep)
      [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage
      keep=$((10#$2))
      shift 2
      ;;
    -*) usage ;;
    *)
      [[ -z $target ]] || usage
      target=$1
      shift
      ;;
  esac
done
target=${target:-.}

dir=
if [[ -d $target ]]; then
  dir=${target%/}
  folder=$dir
else
  [[ -z $keep ]] || usage
  folder=$(dirname -- "$target")
fi

source "$here/db-login.sh"

failed() {
  echo "The backup of the $DB_WHERE failed: $1; nothing was written to ${dir:-$target}." >&2
  exit 1
}

umask 077
partial=
trap '[[ -z $partial ]] || rm -f -- "$partial"' EXIT
trap 'exit 1' HUP INT TERM
partial=$(mktemp -p "$folder" --suffix=.partial kovo-backup.XXXXXX 2>/dev/null) ||
  failed "cannot create a file in $folder"
# The time of the snapshot in milliseconds names a dump in DIR.
taken=$(date -u +%s%3N)
if ! "$PG_BIN/pg_dump" "${DB_OPTIONS[@]}" --dbname="$DB_NAME" --format=custom \
  --file="$partial"; then
  failed "pg_dump failed"
fi
if ! "$PG_BIN/pg_restore" --file=/dev/null "$partial"; then
  failed "the dump does not read back whole (is the disk full?)"
fi
sync -- "$partial" "$folder" 2>/dev/null || failed "it could not be flushed to disk"

# A name of its own in DIR, that of the first free millisecond from the snapshot's on:
# mv -n renames only where the name is free (atomically, by renameat2's
# RENAME_NOREPLACE), so two backups at once never take the same name.
if [[ -n $dir ]]; then
  for ((ms = taken; ; ms++)); do
    target=$dir/kovo-$(date -u -d "@$((ms / 1000))" +%Y%m%dT%H%M%S).$(printf %03d $((ms % 1000)))Z.dump
    mv -n -- "$partial" "$target" 2>/dev/null || true
    [[ -e $partial ]] || break
    if [[ ! -e $target ]] || ((ms - taken >= 1000)); then failed "it cannot be named in $dir"; fi
  done
else
  mv -f -- "$partial" "$target" || failed "it cannot be named $target"
fi
partial=
sync -- "$folder" 2>/dev/null ||
  echo "The dump is in place, yet $folder could not be flushed to disk." >&2
echo "Backed up the $DB_WHERE to $target ($(stat -c %s -- "$target") bytes)." >&2

if [[ -n $keep && $keep -gt 0 ]]; then
  # The names hold the time, so their order is that of the dumps; the one just written
  # stays whatever the others' names say.
  mapfile -t old < <(find "$dir" -maxdepth 1 -type f -name 'kovo-[0-9]*T[0-9]*Z.dump' -printf '%f\n' |
    LC_ALL=C sort -r | tail -n +$((keep + 1)) | grep -vxF -- "${target##*/}")
  for name in "${old[@]}"; do
    rm -f -- "$dir/$name"
  done
  ((${#old[@]} == 0)) || echo "Removed ${#old[@]} older dumps from $dir, keeping the newest $keep." >&2
fi
